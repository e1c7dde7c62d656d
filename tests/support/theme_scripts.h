#pragma once

// Theme scripts in a temporary folder for the tests of the layers that run
// them on threads (control, app), and a wait for what those threads report.

#include "app/core/slideshow/slideshow.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace lumetra::test {

// A theme class for a script: `extra` is appended to the class body as it
// stands (four-space indented lines).
inline std::string theme_class(const std::string& cls, const std::string& id, int width, int height,
                               const std::string& extra = {}) {
    return "class " + cls + "(Theme):\n    id = '" + id + "'\n    name = '" + cls +
           "'\n    width = " + std::to_string(width) + "\n    height = " + std::to_string(height) +
           "\n    description = 'about " + cls +
           "'\n    def render(self, snap, now, t=0.0):\n"
           "        return Image.new('RGB', (self.width, self.height), (30, 60, 90))\n" +
           extra;
}

inline std::string theme_script(const std::string& classes) {
    return "from PIL import Image\nfrom app.themes.base import Theme\n" + classes;
}

// The process-wide theme cache pointed at a temporary folder, and the
// default photos folder beside it; both restored afterwards.
class ThemeFolder {
public:
    ThemeFolder() {
        script::start_interpreter();
        QDir().mkpath(themes());
        theme_cache().set_themes_path(themes());
        set_default_photos_dir(photos());
    }
    ~ThemeFolder() {
        theme_cache().set_themes_path({});
        set_default_photos_dir({});
    }
    ThemeFolder(const ThemeFolder&) = delete;
    ThemeFolder& operator=(const ThemeFolder&) = delete;

    QString themes() const { return _dir.path() + "/themes"; }
    QString photos() const { return _dir.path() + "/photos"; }
    QString root() const { return _dir.path(); }

    void write(const QString& name, const std::string& text) const {
        QFile f(themes() + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }
    void remove(const QString& name) const { QFile::remove(themes() + "/" + name); }

    // Makes the cache see the folder as it is now.
    void discover() const { theme_cache().discover_themes(true); }

private:
    QTemporaryDir _dir;
};

// Runs the event loop until `done` holds or `timeout_ms` of real time pass:
// for results that arrive from worker threads.
template <class Pred>
bool wait_until(Pred done, int timeout_ms = 10000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

}  // namespace lumetra::test
