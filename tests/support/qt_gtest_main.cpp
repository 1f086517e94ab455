// GoogleTest main with a Qt application object (the HTTP client and the
// window need one).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The locks of the devices' ports in a directory of this test program's
    // own (the programs it starts inherit it), not the machine's.
    QTemporaryDir locks;
    if (std::getenv("SENSORTEST_LOCK_DIR") == nullptr && locks.isValid()) {
        qputenv("SENSORTEST_LOCK_DIR", QDir::toNativeSeparators(locks.path()).toLocal8Bit());
    }
    return RUN_ALL_TESTS();
}
