#include "app/themes/theme.h"

#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/script/metrics_module.h"
#include "app/script/modules.h"
#include "app/script/pil_image.h"

#include "app/core/text/i18n.h"
#include "app/script/deadline.h"
#include "app/script/error_location.h"
#include "app/script/error_overlay.h"
#include "app/script/gil_deleter.h"
#include "app/script/interpreter.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace py = pybind11;

namespace lumetra {

namespace {

std::string error_text(const py::error_already_set& e) {
    try {
        return py::str(e.value()).cast<std::string>();
    } catch (...) {
        return e.what();
    }
}

std::string seconds_text(double s) {
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Runs `fn` under the GIL and a deadline, and turns Python errors into
// ThemeError.
template <class Fn>
auto call(const char* what, double deadline_s, Fn&& fn) -> decltype(fn()) {
    // A theme may keep things per thread, such as the frame it draws on.
    script::keep_thread_state();
    py::gil_scoped_acquire gil;
    script::ScriptDeadline deadline(deadline_s);
    try {
        return fn();
    } catch (py::error_already_set& e) {
        std::string where = script::error_location(e);
        if (e.matches(script::deadline_exception_type())) {
            throw ThemeError(
                i18n::t("script_timeout", {{"what", what}, {"seconds", seconds_text(deadline_s)}}),
                std::move(where));
        }
        const std::string msg = error_text(e);
        throw ThemeError(msg.empty() ? std::string(what) + " failed" : msg, std::move(where));
    } catch (const py::cast_error& e) {
        throw ThemeError(std::string(what) + ": " + e.what());
    }
}

std::string type_name(const py::handle& v) {
    return py::str(py::type::of(v).attr("__name__")).cast<std::string>();
}

py::object required(const py::object& obj, const char* name) {
    if (!py::hasattr(obj, name)) throw ThemeError(std::string("theme has no '") + name + "'");
    return obj.attr(name);
}

std::string read_str(const py::object& obj, const char* name) {
    py::object v = required(obj, name);
    if (!PyUnicode_Check(v.ptr())) {
        throw ThemeError(std::string("theme '") + name + "' must be str, not " + type_name(v));
    }
    return v.cast<std::string>();
}

int as_int(const py::handle& v, const std::string& what) {
    if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) {
        throw ThemeError(what + " must be int, not " + type_name(v));
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (overflow != 0 || n < INT32_MIN || n > INT32_MAX)
        throw ThemeError(what + " is out of range");
    return static_cast<int>(n);
}

// A size the script gives: a whole number, or a finite float taken as the
// whole number int() would make of it.
int as_whole(const py::handle& v, const std::string& what) {
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AsDouble(v.ptr());
        if (!std::isfinite(d) || d < INT32_MIN || d > INT32_MAX)
            throw ThemeError(what + " is out of range");
        return static_cast<int>(d);
    }
    return as_int(v, what);
}

std::pair<int, int> read_canvas(const py::object& r, const std::string& what) {
    if (!PyTuple_Check(r.ptr()) && !PyList_Check(r.ptr())) {
        throw ThemeError(what + " must give (width, height), not " + type_name(r));
    }
    py::sequence seq = r.cast<py::sequence>();
    if (seq.size() != 2) throw ThemeError(what + " must give (width, height)");
    return {as_whole(seq[0], what + " width"), as_whole(seq[1], what + " height")};
}

int read_int(const py::object& obj, const char* name) {
    return as_int(required(obj, name), std::string("theme '") + name + "'");
}

// Reads everything the host shows of a theme. Needs the GIL.
ThemeInfo read_info(const py::object& obj) {
    ThemeInfo info;
    info.id = read_str(obj, "id");
    info.name = read_str(obj, "name");
    info.width = read_int(obj, "width");
    info.height = read_int(obj, "height");
    if (py::hasattr(obj, "description")) {
        py::object v = obj.attr("description");
        if (!v.is_none()) {
            if (!PyUnicode_Check(v.ptr())) {
                throw ThemeError("theme 'description' must be str, not " + type_name(v));
            }
            info.description = v.cast<std::string>();
        }
    }
    info.resolution_label = read_str(obj, "resolution_label");
    // Asked here, on the thread that loads the theme, so that the window
    // never waits on the script to show it. An angle whose answer fails is
    // that angle's error: the theme still loads, and the window says that
    // it does not support that mounting.
    const py::object canvas_size = required(obj, "canvas_size");
    for (std::size_t i = 0; i < ORIENTATIONS.size(); ++i) {
        const std::string what = "canvas_size(" + std::to_string(ORIENTATIONS[i]) + ")";
        info.canvas[i] = {info.width, info.height};
        try {
            info.canvas[i] = read_canvas(canvas_size(ORIENTATIONS[i]), what);
        } catch (py::error_already_set& e) {
            // Only the script's own errors: an interruption or an exit
            // request is not the angle's answer.
            if (!e.matches(PyExc_Exception)) throw;
            const std::string where = script::error_location(e);
            const std::string msg = error_text(e);
            info.canvas_error[i] = (where.empty() ? std::string() : where + ": ") + what + ": " +
                                   (msg.empty() ? std::string("failed") : msg);
        } catch (const ThemeError& e) {
            info.canvas_error[i] = e.what();
        }
    }
    if (py::hasattr(obj, "preferred_orientation")) {
        py::object v = obj.attr("preferred_orientation");
        if (!v.is_none())
            info.preferred_orientation = normalize_orientation(script::value_from_py(v));
    }
    if (py::hasattr(obj, "apply_slideshow_settings")) {
        info.has_slideshow_hook = PyCallable_Check(obj.attr("apply_slideshow_settings").ptr()) != 0;
    }
    return info;
}

}  // namespace

std::string python_error_text(bool print_trace) {
    py::error_already_set e;
    if (print_trace) {
        try {
            auto or_none = [](const py::object& o) { return o ? o : py::none(); };
            py::module_::import("traceback")
                .attr("print_exception")(or_none(e.type()), or_none(e.value()), or_none(e.trace()));
        } catch (py::error_already_set&) {
        }
    }
    return error_text(e);
}

ThemeHandle::ThemeHandle(const py::object& obj, std::string folder)
    : _obj(new py::object(obj), script::GilDeleter{}), _info([&] {
          ThemeInfo info = read_info(obj);
          info.folder = std::move(folder);
          return std::make_shared<const ThemeInfo>(std::move(info));
      }()) {}

const py::object& ThemeHandle::_object() const {
    if (!_obj) throw ThemeError("no theme");
    return *_obj;
}

const py::object& ThemeHandle::object() const {
    static const py::object none;
    return _obj ? *_obj : none;
}

const ThemeInfo& ThemeHandle::info() const {
    static const ThemeInfo empty;
    return _info ? *_info : empty;
}

namespace {

std::size_t angle_index(int orient) {
    const int angle = normalize_orientation(orient);
    for (std::size_t i = 0; i < ORIENTATIONS.size(); ++i) {
        if (ORIENTATIONS[i] == angle) return i;
    }
    return 0;
}

}  // namespace

std::pair<int, int> ThemeHandle::canvas_size(int orient) const {
    return info().canvas[angle_index(orient)];
}

const std::string& ThemeHandle::canvas_error(int orient) const {
    return info().canvas_error[angle_index(orient)];
}

void ThemeHandle::render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                               QImage& out, std::string* mode, double deadline_s) const {
    call("render_frame", deadline_s, [&] {
        // The datetime module is looked up for every frame rather than
        // kept: an import that failed (the deadline interrupted it, say) is
        // an error of that frame only, and the next frame tries again.
        const QDate d = now.date();
        const QTime tm = now.time();
        py::object when = py::module_::import("datetime")
                              .attr("datetime")(d.year(), d.month(), d.day(), tm.hour(),
                                                tm.minute(), tm.second(), tm.msec() * 1000);
        py::object frame = _object().attr("render_frame")(script::snapshot_to_py(snap), when, t,
                                                          py::arg("orient") = orient);
        if (mode) {
            *mode = py::hasattr(frame, "mode") ? py::str(frame.attr("mode")).cast<std::string>()
                                               : std::string();
        }
        try {
            script::qimage_from_pil(frame, out);
        } catch (const std::runtime_error& e) {
            throw UnusableImageError(std::string("render_frame returned no usable image: ") +
                                     e.what());
        }
    });
}

QImage ThemeHandle::render_frame(const SysSnapshot& snap, const QDateTime& now, double t,
                                 int orient) const {
    QImage out;
    render_frame(snap, now, t, orient, out);
    return out;
}

void ThemeHandle::apply_slideshow_settings(const AppSettings& settings) const {
    if (!info().has_slideshow_hook) return;
    call("apply_slideshow_settings", HOOK_DEADLINE_S, [&] {
        // A copy: a script may keep the record and read it later on a worker
        // thread while the window changes its own.
        _object().attr("apply_slideshow_settings")(py::cast(settings));
    });
}

namespace {

class ThemeFrameSource final : public FrameSource {
public:
    ThemeFrameSource(const ThemeHandle& theme, std::optional<AppSettings> hook_settings)
        : _theme(theme), _hook_settings(std::move(hook_settings)) {}

    std::string resolution_label() const override { return _theme.resolution_label(); }
    void render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                      QImage& out) const override {
        if (_hook_settings && !_hooked.exchange(true)) {
            try {
                _theme.apply_slideshow_settings(*_hook_settings);
            } catch (const ThemeError&) {
                // The window's own push of the same settings reports it;
                // the frame is drawn all the same.
            }
        }
        _theme.render_frame(snap, now, t, orient, out, nullptr, StreamWorker::NOT_RESPONDING_S);
    }

    // The text is drawn with Python, which a theme stuck in C code may hold
    // for good: the drawing runs on a thread of its own and is waited for
    // ERROR_DRAW_WAIT at most; after that the frame goes out with a plain
    // band, and the thread ends whenever Python is free again.
    QImage draw_error(const QImage& frame, const std::string& text) const override {
        struct Job {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            QImage result;
        };
        auto job = std::make_shared<Job>();
        std::thread([job, copy = frame.copy(), text] {
            QImage result;
            try {
                result = script::draw_error_overlay(copy, text);
            } catch (...) {
            }
            std::lock_guard lock(job->mutex);
            job->result = std::move(result);
            job->done = true;
            job->cv.notify_all();
        }).detach();
        std::unique_lock lock(job->mutex);
        if (job->cv.wait_for(lock, ERROR_DRAW_WAIT, [&job] { return job->done; }) &&
            !job->result.isNull()) {
            return job->result;
        }
        lock.unlock();
        return _plain_band(frame);
    }

private:
    static constexpr auto ERROR_DRAW_WAIT = std::chrono::seconds(1);

    ThemeHandle _theme;
    std::optional<AppSettings> _hook_settings;
    mutable std::atomic<bool> _hooked{false};

    // The overlay's red band without its text.
    static QImage _plain_band(const QImage& frame) {
        QImage out = frame.convertToFormat(QImage::Format_RGB888);
        const int h = out.height();
        const int top = h - std::max(1, h / 8);
        for (int y = std::max(0, top); y < h; ++y) {
            std::uint8_t* row = out.scanLine(y);
            for (int x = 0; x < out.width(); ++x) {
                row[3 * x] = 150;
                row[3 * x + 1] = 20;
                row[3 * x + 2] = 24;
            }
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<const FrameSource> as_frame_source(const ThemeHandle& theme,
                                                   std::optional<AppSettings> hook_settings) {
    return std::make_shared<ThemeFrameSource>(theme, std::move(hook_settings));
}

}  // namespace lumetra
