#include "common/http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "common/errors.h"

namespace st {

std::string HttpClient::Get(const std::string& url) {
    QUrl qurl(QString::fromStdString(url));
    if (!qurl.isValid() || qurl.host().isEmpty()) throw IoError("invalid URL '" + url + "'");
    if (port_override > 0) qurl.setPort(port_override);

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(qurl);
    request.setRawHeader("Accept", QByteArray::fromStdString(Accept));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromStdString(UserAgent));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool too_large = false;
    QEventLoop loop;

    // Time without progress: ConnectTimeout until the request is out,
    // ReadTimeout between arrivals after that (0 = only the overall limit).
    // Precise timers: a coarse one may fire 5 % early.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    bool idle_expired = false;
    QObject::connect(&idle, &QTimer::timeout, reply, [&] {
        idle_expired = true;
        reply->abort();
    });
    const auto progress = [&](int ms) {
        if (ms > 0) {
            idle.start(ms);
        } else {
            idle.stop();
        }
    };
    progress(ConnectTimeout);
    QObject::connect(reply, &QNetworkReply::requestSent, &idle, [&] { progress(ReadTimeout); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, [&] { progress(ReadTimeout); });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle, [&] { progress(ReadTimeout); });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        progress(ReadTimeout);
        body += reply->read(static_cast<qint64>(kMaxBodyBytes + 1) - body.size());
        if (static_cast<size_t>(body.size()) > kMaxBodyBytes) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer overall;
    overall.setSingleShot(true);
    overall.setTimerType(Qt::PreciseTimer);
    QObject::connect(&overall, &QTimer::timeout, reply, &QNetworkReply::abort);
    overall.start(kOverallLimitMs);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    idle.stop();

    const bool timed_out = idle_expired || !overall.isActive();
    if (!too_large && reply->isOpen()) body += reply->read(static_cast<qint64>(kMaxBodyBytes + 1) - body.size());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto error = reply->error();
    const std::string error_text = reply->errorString().toStdString();
    delete reply;

    if (too_large || static_cast<size_t>(body.size()) > kMaxBodyBytes) {
        throw IoError("HTTP body larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    }
    if (timed_out) throw IoError("HTTP request timed out");
    if (error != QNetworkReply::NoError) throw IoError("HTTP request failed: " + error_text);
    if (status < 200 || status > 299) throw IoError("HTTP status " + std::to_string(status));
    return body.toStdString();
}

}  // namespace st
