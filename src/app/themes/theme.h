#pragma once

#include "app/settings.h"

#include <QDateTime>
#include <QImage>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace pybind11 {
class object;
}

namespace lumetra {

struct SysSnapshot;

// Any failure inside a theme script, with the script's own message. A
// script's SystemExit is one of these too: it never ends the program.
class ThemeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A theme object created by a theme script, seen from C++. Copies share the
// object. Every member takes the GIL for its call and turns any Python
// error into ThemeError; none may be called while holding a C++ mutex.
class ThemeHandle {
public:
    ThemeHandle() = default;
    explicit ThemeHandle(const pybind11::object& obj);  // needs the GIL

    bool valid() const { return static_cast<bool>(obj_); }

    std::string id() const;
    std::string name() const;
    std::string description() const;  // "" when absent or None
    int width() const;
    int height() const;
    std::string resolution_label() const;
    std::pair<int, int> canvas_size(int orient) const;

    // The angle the theme asks for when picked, already normalised; empty
    // when the theme has no preference.
    std::optional<int> preferred_orientation() const;

    // Draws one logical frame: render_frame(snap, now, t, orient=orient)
    // with `now` as a naive local datetime. The result is copied into `out`
    // (RGB, or RGBA when the script drew RGBA), reusing its buffer when it
    // fits. A result that is not a Pillow image is a ThemeError.
    void render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                      QImage& out) const;
    QImage render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient) const;

    // Hands the hook a copy of the settings, when the theme has the hook.
    void apply_slideshow_settings(const AppSettings& settings) const;

    // The Python object itself; the GIL must be held while using it.
    const pybind11::object& object() const;

    bool operator==(const ThemeHandle& other) const { return obj_ == other.obj_; }

private:
    const pybind11::object& o() const;

    std::shared_ptr<pybind11::object> obj_;
};

// Text of a pending Python error as str(exception) gives it, and its stack
// trace printed to standard error when `print_trace` is set. Needs the GIL.
std::string python_error_text(bool print_trace);

}  // namespace lumetra
