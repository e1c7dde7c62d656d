#include "app/script/pil_image.h"

#include "app/core/imaging/imaging.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace lumetra::script {

namespace {

py::module_& pil_image_module() {
    // Imported once and kept for the life of the interpreter; the object is
    // leaked on purpose so that no Python object is destroyed at exit
    // after the interpreter is gone.
    static py::module_* mod = new py::module_(py::module_::import("PIL.Image"));
    return *mod;
}

// Pillow keeps each row as its own block of 4-byte pixels (RGB as RGBX) and
// hands out the row table through `unsafe_ptrs`; null when the store has
// no such table (images of 4-byte pixels have the 32-bit one too).
const unsigned char* const* row_table(py::handle core) {
    if (!py::hasattr(core, "unsafe_ptrs")) return nullptr;
    std::uintptr_t rows_addr = 0;
    std::uintptr_t rows32_addr = 0;
    for (auto item : core.attr("unsafe_ptrs")) {
        auto pair = item.cast<py::tuple>();
        const auto name = pair[0].cast<std::string>();
        if (name == "image") rows_addr = pair[1].cast<std::uintptr_t>();
        if (name == "image32") rows32_addr = pair[1].cast<std::uintptr_t>();
    }
    if (rows_addr == 0 || rows32_addr == 0) return nullptr;
    return reinterpret_cast<const unsigned char* const*>(rows_addr);
}

// Reading rows from the row table avoids the intermediate bytes object
// that tobytes() builds. Only the `wanted` rows, when given.
void copy_rows_direct(const unsigned char* const* rows, int w, int h, bool rgba, QImage& out,
                      const std::vector<bool>* wanted) {
    uchar* const bits = out.bits();
    const auto stride = static_cast<std::size_t>(out.bytesPerLine());
    for (int y = 0; y < h; ++y) {
        if (wanted && !(*wanted)[static_cast<std::size_t>(y)]) continue;
        const unsigned char* src = rows[y];
        unsigned char* dst = bits + stride * static_cast<std::size_t>(y);
        if (rgba) {
            std::memcpy(dst, src, static_cast<size_t>(w) * 4);
        } else {
            imaging::pack_rgbx(src, dst, w);
        }
    }
}

// What this thread last copied into a few buffers: the frame's serial
// number and the Pillow store it came from, by the buffer's cache key,
// which every write through Qt changes.
struct Copied {
    qint64 key = 0;
    const void* store = nullptr;
    long long serial = 0;
};
thread_local std::array<Copied, 4> t_copied;
thread_local std::size_t t_next_copied = 0;

long long copied_serial(const QImage& out, const void* store) {
    const qint64 key = out.cacheKey();
    for (const Copied& c : t_copied) {
        if (c.key == key && c.store == store && c.serial > 0) return c.serial;
    }
    return 0;
}

void remember_copied(const QImage& out, const void* store, long long serial) {
    const qint64 key = out.cacheKey();
    for (Copied& c : t_copied) {
        if (c.key == key) c.serial = 0;
    }
    if (serial <= 0) return;
    t_copied[t_next_copied++ % t_copied.size()] = Copied{key, store, serial};
}

constexpr std::size_t MAX_DAMAGE_FRAMES = 16;
constexpr std::size_t MAX_DAMAGE_SPANS = 256;

// What a frame says of the rows it drew: its serial number, and for each
// of its last frames (the newest last) the serial and its spans of rows.
struct Damage {
    long long serial = 0;
    std::vector<std::pair<long long, std::vector<std::pair<int, int>>>> frames;
};

// A row number as a script wrote it, held to what an int holds.
int row_number(const py::handle value) {
    return static_cast<int>(
        std::clamp<long long>(value.cast<long long>(), 0, std::numeric_limits<int>::max()));
}

// The frame's damage list as the script left it in `info`; nothing when it
// has none. What a script wrote there is checked as it is read: anything
// malformed counts as none, and every row is copied.
std::optional<Damage> read_damage(const py::object& img) {
    try {
        py::object info = img.attr("info");
        if (!PyDict_Check(info.ptr())) return std::nullopt;
        PyObject* entry = PyDict_GetItemString(info.ptr(), DAMAGE_KEY);
        if (!entry || !PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2) return std::nullopt;
        const auto damage = py::reinterpret_borrow<py::tuple>(entry);
        Damage out;
        out.serial = damage[0].cast<long long>();
        const auto frames = damage[1].cast<py::sequence>();
        // More than a frame of any size needs: a script's list, read no further.
        if (frames.size() > MAX_DAMAGE_FRAMES) return std::nullopt;
        for (const auto item : frames) {
            const auto frame = item.cast<py::sequence>();
            if (frame.size() != 2) return std::nullopt;
            const auto listed = frame[1].cast<py::sequence>();
            if (listed.size() > MAX_DAMAGE_SPANS) return std::nullopt;
            std::vector<std::pair<int, int>> spans;
            for (const auto span : listed) {
                const auto rows = span.cast<py::sequence>();
                if (rows.size() != 2) return std::nullopt;
                spans.emplace_back(row_number(rows[0]), row_number(rows[1]));
            }
            out.frames.emplace_back(frame[0].cast<long long>(), std::move(spans));
        }
        return out;
    } catch (const py::error_already_set&) {
        return std::nullopt;
    } catch (const py::cast_error&) {
        return std::nullopt;
    }
}

// Into `wanted`, the rows drawn since the frame of serial `since`; false
// when the list does not reach back to it and every row is to be copied.
bool rows_since(const Damage& damage, long long since, int h, std::vector<bool>& wanted) {
    if (since <= 0) return false;
    const auto from = std::find_if(damage.frames.begin(), damage.frames.end(),
                                   [since](const auto& f) { return f.first == since; });
    if (from == damage.frames.end()) return false;
    wanted.assign(static_cast<std::size_t>(h), false);
    for (auto f = std::next(from); f != damage.frames.end(); ++f)
        imaging::mark_rows(f->second, 1, wanted);
    return true;
}

// What the frame drew since the frame before it, when its list says.
std::optional<imaging::ChangedRows> changed_since_last(const std::optional<Damage>& damage) {
    if (!damage || damage->frames.size() < 2 || damage->frames.back().first != damage->serial)
        return std::nullopt;
    return imaging::ChangedRows{damage->frames[damage->frames.size() - 2].first, damage->serial,
                                damage->frames.back().second};
}

// Pillow's own pixel store type. Its size, mode and row table are what the
// pixels really are, whatever the Image object around it says.
py::handle imaging_core_type() {
    static py::object* type = new py::object(
        py::type::of(pil_image_module().attr("core").attr("new")("L", py::make_tuple(1, 1))));
    return *type;
}

std::string size_text(int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

void qimage_from_pil(py::handle image, QImage& out) {
    py::object img = py::reinterpret_borrow<py::object>(image);
    if (!py::isinstance(img, pil_image_module().attr("Image"))) {
        throw std::runtime_error("expected a PIL.Image.Image, got " +
                                 py::str(py::type::of(img).attr("__name__")).cast<std::string>());
    }
    img.attr("load")();
    // Everything below is read from the pixel store itself: a script can
    // change what the Image object claims (its size, its mode), but not
    // the buffer that Pillow allocated.
    py::object core = img.attr("im");
    if (!py::type::of(core).is(imaging_core_type())) {
        throw std::runtime_error("the image has no Pillow pixel data");
    }
    auto real = core.attr("size").cast<std::pair<int, int>>();
    if (!py::tuple(img.attr("size")).equal(py::make_tuple(real.first, real.second))) {
        throw std::runtime_error("the image claims the size " +
                                 py::str(img.attr("size")).cast<std::string>() +
                                 " but its pixel data is " + size_text(real.first, real.second));
    }
    std::string mode = core.attr("mode").cast<std::string>();
    if (mode != "RGB" && mode != "RGBA") {
        core = core.attr("convert")("RGB");
        mode = "RGB";
    }
    const bool rgba = mode == "RGBA";
    const int w = real.first;
    const int h = real.second;
    if (w <= 0 || h <= 0) throw std::runtime_error("the image is empty");
    const QImage::Format fmt = rgba ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    if (out.width() != w || out.height() != h || out.format() != fmt || !out.isDetached()) {
        out = QImage(w, h, fmt);
        if (out.isNull())
            throw std::runtime_error("out of memory for a " + size_text(w, h) + " image");
    }
    const std::optional<Damage> damage = read_damage(img);
    if (const unsigned char* const* rows = row_table(core)) {
        thread_local std::vector<bool> wanted;
        const bool partly = damage && rows_since(*damage, copied_serial(out, rows), h, wanted);
        copy_rows_direct(rows, w, h, rgba, out, partly ? &wanted : nullptr);
        imaging::set_changed_rows(out, changed_since_last(damage));
        // Last: the note is a write too, and changes the cache key.
        remember_copied(out, rows, damage ? damage->serial : 0);
        return;
    }
    remember_copied(out, nullptr, 0);
    imaging::set_changed_rows(out, std::nullopt);

    // A plain Image around the store, so that no method of a script's own
    // subclass takes part in the encoding.
    py::object plain = pil_image_module().attr("new")(mode, py::make_tuple(w, h));
    plain.attr("im") = core;
    const py::bytes data = plain.attr("tobytes")();
    std::string_view bytes = data;
    const size_t row = static_cast<size_t>(w) * (rgba ? 4 : 3);
    if (bytes.size() < row * static_cast<size_t>(h)) throw std::runtime_error("short image data");
    for (int y = 0; y < h; ++y) std::memcpy(out.scanLine(y), bytes.data() + row * y, row);
}

QImage qimage_from_pil(py::handle image) {
    QImage out;
    qimage_from_pil(image, out);
    return out;
}

py::object pil_from_qimage(const QImage& image) {
    py::object none;
    return pil_from_qimage(image, none);
}

py::object pil_from_qimage(const QImage& image, py::object& reuse) {
    QImage img = image;
    if (img.format() != QImage::Format_RGB888 && img.format() != QImage::Format_RGBA8888) {
        img = img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_RGBA8888
                                                        : QImage::Format_RGB888);
    }
    const bool rgba = img.format() == QImage::Format_RGBA8888;
    const char* mode = rgba ? "RGBA" : "RGB";
    const int w = img.width();
    const int h = img.height();

    // The earlier image is written into again only when nothing but `reuse`
    // holds it or its pixel store: whoever was handed it before (a device
    // package, say) may have kept either.
    py::object out = std::move(reuse);
    reuse = py::object();
    py::object core;
    if (out && out.ref_count() == 1 && py::type::of(out).is(pil_image_module().attr("Image"))) {
        core = out.attr("im");
        if (!py::type::of(core).is(imaging_core_type()) || core.ref_count() != 2 ||
            core.attr("mode").cast<std::string>() != mode ||
            core.attr("size").cast<std::pair<int, int>>() != std::make_pair(w, h) ||
            !py::tuple(out.attr("size")).equal(py::make_tuple(w, h)) ||
            out.attr("mode").cast<std::string>() != mode) {
            core = py::object();
        }
    }
    if (!core) {
        out = pil_image_module().attr("new")(mode, py::make_tuple(w, h));
        core = out.attr("im");
    }

    // Pillow's rows hold 4-byte pixels (RGB as RGBX), each row a block of
    // its own: written straight there, with no bytes object in between.
    std::uintptr_t rows_addr = 0;
    for (auto item : core.attr("unsafe_ptrs")) {
        auto pair = item.cast<py::tuple>();
        if (pair[0].cast<std::string>() == "image") rows_addr = pair[1].cast<std::uintptr_t>();
    }
    if (rows_addr == 0) throw std::runtime_error("the Pillow image has no row table");
    auto* const* rows = reinterpret_cast<unsigned char* const*>(rows_addr);
    {
        // Nobody else can reach `out` now, so the other threads' scripts
        // run meanwhile.
        py::gil_scoped_release nogil;
        for (int y = 0; y < h; ++y) {
            const uchar* src = img.constScanLine(y);
            unsigned char* dst = rows[y];
            if (rgba) {
                std::memcpy(dst, src, static_cast<size_t>(w) * 4);
                continue;
            }
            imaging::unpack_rgbx(src, dst, w);
        }
    }
    reuse = out;
    return out;
}

}  // namespace lumetra::script
