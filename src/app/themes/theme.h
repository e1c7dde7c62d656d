#pragma once

#include "app/core/settings/settings.h"
#include "app/core/stream/stream_worker.h"

#include <QDateTime>
#include <QImage>

#include <array>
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
// where() gives "file.py:LINE" in the theme's own files where the error
// arose, or "" when unknown; the stream shows it with the error.
class ThemeError : public FrameError {
public:
    using FrameError::FrameError;
};

// What render_frame returned is no image that the host can use: for the
// preview, a failure to show the result rather than to draw it.
class UnusableImageError : public ThemeError {
public:
    using ThemeError::ThemeError;
};

// How long one call of a theme's drawing or of its slideshow hook may take
// before the host interrupts it. A frame normally takes tens of
// milliseconds; this leaves room for a first frame that loads fonts and
// pictures on a slow machine, and stays within the window's bounded waits.
constexpr double RENDER_DEADLINE_S = 3.0;
constexpr double HOOK_DEADLINE_S = 3.0;

// What the host reads of a theme object, read once when the object is made
// (on the discovery thread) and kept in plain C++, so that the window never
// needs the interpreter to show a theme.
struct ThemeInfo {
    std::string id;
    std::string name;
    std::string description;  // "" when absent or None
    int width = 0;
    int height = 0;
    std::string resolution_label;
    // canvas_size for 0, 90, 180 and 270 degrees, in that order; floats
    // taken as whole numbers. An angle whose answer failed holds (width,
    // height) and the failure in canvas_error; "" for the angles that
    // answered.
    std::array<std::pair<int, int>, 4> canvas{};
    std::array<std::string, 4> canvas_error{};
    // The angle the theme asks for when picked, already normalised; empty
    // when the theme has no preference.
    std::optional<int> preferred_orientation;
    bool has_slideshow_hook = false;
    // The folder of the script that made the object, as discovery read it
    // (Qt's separators); "" for an object made elsewhere.
    std::string folder;
};

// A theme object created by a theme script, seen from C++. Copies share the
// object and its record. Reading the record never takes the GIL; the calls
// into the script take it, run under a deadline and turn any Python error
// into ThemeError; none may be called while holding a C++ mutex.
class ThemeHandle {
public:
    ThemeHandle() = default;
    // Reads the record; needs the GIL. A missing attribute, or one of the
    // wrong type, is a ThemeError: such an object is no theme.
    explicit ThemeHandle(const pybind11::object& obj, std::string folder = {});

    bool valid() const { return static_cast<bool>(_obj); }

    const ThemeInfo& info() const;
    std::string id() const { return info().id; }
    std::string name() const { return info().name; }
    std::string description() const { return info().description; }
    int width() const { return info().width; }
    int height() const { return info().height; }
    std::string resolution_label() const { return info().resolution_label; }
    std::pair<int, int> canvas_size(int orient) const;
    // Why the theme gave no canvas size for that angle: it does not support
    // that mounting. "" when it did.
    const std::string& canvas_error(int orient) const;
    std::optional<int> preferred_orientation() const { return info().preferred_orientation; }

    // Draws one logical frame: render_frame(snap, now, t, orient=orient)
    // with `now` as a naive local datetime. The result is copied into `out`
    // (RGB, or RGBA when the script drew RGBA), reusing its buffer when it
    // fits. A result that is not a Pillow image is a ThemeError. `mode`,
    // when given, receives the Pillow mode the script drew in ("RGB", "P").
    // `deadline_s` bounds the call as RENDER_DEADLINE_S does by default.
    void render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                      QImage& out, std::string* mode = nullptr,
                      double deadline_s = RENDER_DEADLINE_S) const;
    QImage render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient) const;

    // Hands the hook a copy of the settings, when the theme has the hook.
    void apply_slideshow_settings(const AppSettings& settings) const;

    // The Python object itself; the GIL must be held while using it.
    const pybind11::object& object() const;

    bool operator==(const ThemeHandle& other) const { return _obj == other._obj; }

private:
    const pybind11::object& _object() const;

    std::shared_ptr<pybind11::object> _obj;
    std::shared_ptr<const ThemeInfo> _info;
};

// Text of a pending Python error as str(exception) gives it, and its stack
// trace printed to standard error when `print_trace` is set. Needs the GIL.
std::string python_error_text(bool print_trace);

// The theme as the stream worker draws it; shares the theme's object. A
// stream's frame may be late: it is interrupted only once the theme has
// not answered for StreamWorker::NOT_RESPONDING_S. Its errors are drawn
// over a frame as `lumetra-theme watch` draws them. With `hook_settings`,
// the theme's slideshow hook gets them on the drawing thread before the
// first frame, so that the first frame already shows them.
std::shared_ptr<const FrameSource> as_frame_source(
    const ThemeHandle& theme, std::optional<AppSettings> hook_settings = std::nullopt);

}  // namespace lumetra
