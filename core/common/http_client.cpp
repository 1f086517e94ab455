#include "common/http_client.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>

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
    // Qt has one limit for "no progress", connecting or reading; 0 for both
    // leaves only the overall limit.
    const int idle_ms = std::max(ConnectTimeout, ReadTimeout);
    if (idle_ms > 0) request.setTransferTimeout(idle_ms);

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool too_large = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->read(static_cast<qint64>(kMaxBodyBytes + 1) - body.size());
        if (static_cast<size_t>(body.size()) > kMaxBodyBytes) {
            too_large = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer overall;
    overall.setSingleShot(true);
    QObject::connect(&overall, &QTimer::timeout, reply, &QNetworkReply::abort);
    overall.start(kOverallLimitMs);
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    const bool timed_out = !overall.isActive();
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
