// GoogleTest main with a Qt application object (the HTTP client and the
// window need one).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The locks of the devices' ports in a folder of this test program's
    // own (the programs it starts inherit it), not the machine's. Named by
    // the process: QTemporaryDir's random name crashed the Windows core
    // tests under Wine (in QRandomGenerator, before any test ran).
    const QString locks =
        QDir::temp().filePath(QStringLiteral("sensortest-locks-%1").arg(QCoreApplication::applicationPid()));
    const bool own = std::getenv("SENSORTEST_LOCK_DIR") == nullptr && QDir().mkpath(locks);
    if (own) qputenv("SENSORTEST_LOCK_DIR", QDir::toNativeSeparators(locks).toLocal8Bit());
    const int failed = RUN_ALL_TESTS();
    if (own) QDir(locks).removeRecursively();
    return failed;
}
