// GoogleTest main with the Qt application object the PDF writer needs, on
// the platform the environment names (offscreen unless told otherwise).
#include <gtest/gtest.h>

#include <QGuiApplication>

// Under LeakSanitizer: fontconfig keeps its caches for the life of the
// process and never frees them; leaks of our own code are still reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
