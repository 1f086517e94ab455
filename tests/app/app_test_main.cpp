// GoogleTest main for the window tests: a QApplication on the platform the
// environment names (offscreen unless told otherwise).
#include <QApplication>
#include <gtest/gtest.h>

// Under LeakSanitizer: fontconfig and D-Bus (which the X11 platform brings
// in) keep caches for the life of the process and never free them; leaks of
// our own code are still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}

// Under ThreadSanitizer, beside tests/tsan.supp: Qt's own threads. Qt
// orders them with futex-based mutexes the tool cannot see: QThread's end
// (its last broadcast and the destruction of its wait condition look
// unordered), and the memory that Qt Gui's pooled threads (text and image
// work) and its thread pool allocate and free. Only Qt's frames and Qt Gui's own allocations are
// named here.
extern "C" const char* __tsan_default_suppressions() {
    return "race:QWaitCondition::~QWaitCondition\n"
           "race:QThreadPrivate::finish\n"
           "race:QThreadPoolPrivate::enqueueTask\n"
           "race:QThreadPoolThread::run\n"
           "race:QRunnable::create\n"
           "called_from_lib:libQt6Gui.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // death tests re-run this program for the one test, so the child has
    // its own QApplication and no inherited threads
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
