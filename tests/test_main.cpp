// Every test runs with its home folder in a fresh temporary directory and
// Qt's offscreen platform, so nothing touches the real profile or screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 1);
    // One application object for the whole run: widgets, pixmaps and fonts
    // need it, and Qt allows only one per process.
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
