// GoogleTest main for the window tests: a QApplication on the platform the
// environment names (offscreen unless told otherwise).
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Under LeakSanitizer: fontconfig and D-Bus (which the X11 platform brings
// in) keep caches for the life of the process and never free them; leaks of
// our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // death tests re-run this program for the one test, so the child has
    // its own QApplication and no inherited threads
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // what the windows remember goes to a folder of this process's own,
    // never the user's settings or another test's
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    // the locks of the devices' ports in a directory of this program's own
    QTemporaryDir locks;
    if (qEnvironmentVariableIsEmpty("SENSORTEST_LOCK_DIR") && locks.isValid()) {
        qputenv("SENSORTEST_LOCK_DIR", locks.path().toLocal8Bit());
    }
    return RUN_ALL_TESTS();
}
