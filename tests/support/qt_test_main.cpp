// The main of the test binaries that run on Qt. Every test runs with its home
// folder in a fresh temporary directory and Qt's offscreen platform, so
// nothing touches the real profile or screen. The offscreen screen is a small
// laptop's, 1366 x 768: windows must fit it.
//
// LUMETRA_TEST_APPLICATION names the application object: the core and
// script layers' tests run on a QCoreApplication, which shows that those
// layers need no widgets; the app layer's on a QApplication.
#include <gtest/gtest.h>

#include LUMETRA_TEST_APPLICATION_HEADER
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    if (!home.isValid()) return 2;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    // Folders that would otherwise lead outside the temporary home (the
    // autostart entry, the user's themes).
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    const QString screens = home.path() + "/offscreen-screens.json";
    {
        QFile f(screens);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1366, "height": 768,)"
                R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    const QByteArray platform = "offscreen:configfile=" + screens.toUtf8();
    setenv("QT_QPA_PLATFORM", platform.constData(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().toUtf8().constData(), 1);
    // Qt and the libraries under it (the file dialog's QtProject.conf,
    // fontconfig's cache) find their folders once, from the home of that
    // moment, and write there later on: a test's own home, set for a while
    // and removed at its end, would be made again after it. These stay in
    // the run's home whatever a test does with HOME.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QByteArray folder = home.path().toUtf8() + "/xdg/" + QByteArray(name).toLower();
        setenv(name, folder.constData(), 1);
    }
    // One application object for the whole run: Qt allows only one per
    // process.
    LUMETRA_TEST_APPLICATION app(argc, argv);
    return RUN_ALL_TESTS();
}
