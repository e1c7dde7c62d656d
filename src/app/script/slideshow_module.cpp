/*
 * Exposes the slideshow album and its helpers to Python, translating between Pillow images, path
 * objects and the Qt types the C++ side works on. A frame request converts the size with the GIL
 * held, lets the album work with the GIL released, and builds a PySlideFrame once the GIL is back.
 * Unblended slides pass through a small dict of Pillow copies stored on the module, while blended
 * frames are converted afresh. Scanning and resolving folders follow the same pattern: Python
 * values become Qt values first, and only those are used while the GIL is released.
 */
#include "app/script/slideshow_module.h"

#include "app/core/slideshow/slideshow.h"
#include "app/script/pil_image.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace py = pybind11;

namespace lumetra::script {

namespace {

// Pillow copies of the album's cached pictures, by QImage::cacheKey, kept
// in the module so that they live and die with the interpreter. A slide
// stays on screen for many frames; converting it once instead of for every
// frame saves two 2.7 MB copies at 720 x 1280 each time.
constexpr const char* PICTURES_ATTR = "_pil_pictures";
// A limit, not a ring: the fifth distinct picture empties the dict and is then stored as its one
// entry.
constexpr std::size_t PICTURES_KEPT = 4;

// The Python face of SlideFrame: `image` is a Pillow image, `path` a
// pathlib.Path or None.
struct PySlideFrame {
    py::object image;
    py::object path;
    bool fading = false;
};

py::object to_path(const QString& path) {
    return py::module_::import("pathlib").attr("Path")(path.toStdString());
}

// os.fsdecode takes str, bytes and path objects alike and raises TypeError for other values. The
// resulting text crosses over as UTF-8.
QString from_pathlike(py::handle value) {
    const py::object text = py::module_::import("os").attr("fsdecode")(value);
    return QString::fromStdString(text.cast<std::string>());
}

// Python's own int conversion is applied, so 719.9 becomes 719. Clamping keeps a large value on
// its side of zero: 3000000000 becomes 2147483647, where a bare cast to int would turn negative.
int dimension(py::handle value) {
    const long long v = py::int_(py::reinterpret_borrow<py::object>(value)).cast<long long>();
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

QSize size_from_py(py::handle size) {
    if (!PySequence_Check(size.ptr()) || PySequence_Size(size.ptr()) != 2) {
        // PySequence_Size may have failed with a Python error set; it is cleared so that the
        // ValueError is raised with no other error pending.
        PyErr_Clear();
        throw py::value_error("size must be a (width, height) pair");
    }
    const auto seq = py::reinterpret_borrow<py::sequence>(size);
    return {dimension(seq[0]), dimension(seq[1])};
}

// Needs the GIL. The cache key changes when a QImage's pixels are altered, so an entry cannot
// stand for different contents. Callers get the cached object itself, which means successive
// frames of one slide share a single Pillow image.
py::object pil_picture(const QImage& image) {
    py::dict cache = py::module_::import("app.core.slideshow").attr(PICTURES_ATTR);
    const py::int_ key(image.cacheKey());
    if (cache.contains(key)) return cache[key];
    py::object picture = pil_from_qimage(image);
    // Clearing only drops the dict's references; pictures that Python code still holds stay alive.
    if (cache.size() >= PICTURES_KEPT) cache.clear();
    cache[key] = picture;
    return picture;
}

py::object album_frame(SlideshowAlbum& album, py::handle size, py::object placeholder) {
    const QSize wanted = size_from_py(size);
    SlideFrame frame;
    {
        // Only `wanted` and `frame` are used in this block, both plain C++ values. The placeholder
        // is a Python object and has to wait until the GIL is held again.
        py::gil_scoped_release nogil;
        frame = album.frame(wanted, QImage());
    }
    // The placeholder went in as a null image; the caller gets its own
    // object back, untouched.
    if (frame.path.isEmpty())
        return py::cast(PySlideFrame{std::move(placeholder), py::none(), false});
    // A blend is new every frame; a cached slide is converted once.
    py::object image = frame.fading ? pil_from_qimage(frame.image) : pil_picture(frame.image);
    return py::cast(PySlideFrame{std::move(image), to_path(frame.path), frame.fading});
}

py::object fit_picture(py::handle img, py::handle size) {
    const QSize target = size_from_py(size);
    // Pillow allows 0 x N images, which have no QImage counterpart; they
    // fit to the empty-slide colour.
    bool empty = false;
    // An object without a size skips this check and is left to qimage_from_pil, which throws for
    // anything that is not a Pillow image. A size of (0, 480) sets `empty`, and cover_fit then
    // gets a null QImage.
    if (py::object s = py::getattr(img, "size", py::none()); !s.is_none()) {
        const auto [w, h] = s.cast<std::pair<int, int>>();
        empty = w <= 0 || h <= 0;
    }
    const QImage source = empty ? QImage() : qimage_from_pil(img);
    QImage out;
    {
        // `source` holds its own copy of the pixels, so other Python threads may change or drop
        // `img` during the resize.
        py::gil_scoped_release nogil;
        out = cover_fit(source, target);
    }
    return pil_from_qimage(out);
}

}  // namespace

void bind_slideshow(py::module_& m) {
    // pil_picture looks this attribute up on each call, so it has to exist before the first frame
    // is asked for.
    m.attr(PICTURES_ATTR) = py::dict();
    m.attr("FADE_SECONDS") = FADE_SECONDS;
    py::list exts;
    // The length is passed along because a string_view need not end in a null character.
    for (std::string_view e : IMAGE_EXTS) exts.append(py::str(e.data(), e.size()));
    m.attr("IMAGE_EXTS") = py::module_::import("builtins").attr("frozenset")(exts);

    py::class_<PySlideFrame>(m, "SlideFrame")
        .def(py::init([](py::object image, py::object path, bool fading) {
                 return PySlideFrame{std::move(image), std::move(path), fading};
             }),
             py::arg("image"), py::arg("path") = py::none(), py::arg("fading") = false)
        .def_readwrite("image", &PySlideFrame::image)
        .def_readwrite("path", &PySlideFrame::path)
        .def_readwrite("fading", &PySlideFrame::fading)
        .def("__repr__", [](const PySlideFrame& f) {
            return "SlideFrame(image=" + py::repr(f.image).cast<std::string>() +
                   ", path=" + py::repr(f.path).cast<std::string>() +
                   ", fading=" + (f.fading ? "True" : "False") + ")";
        });

    py::class_<SlideshowAlbum>(m, "SlideshowAlbum")
        .def(py::init([] {
            py::gil_scoped_release nogil;
            return std::make_unique<SlideshowAlbum>();
        }))
        .def(
            "apply_settings",
            [](SlideshowAlbum& album, const AppSettings& settings) {
                // `settings` lives inside a Python object that another thread could change once
                // the GIL is released, so the album reads from a copy taken beforehand.
                const AppSettings copy = settings;
                py::gil_scoped_release nogil;
                album.apply_settings(copy);
            },
            py::arg("settings"))
        .def("reload", &SlideshowAlbum::reload, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("folder",
                               [](const SlideshowAlbum& album) {
                                   // Declared outside the inner block so that it outlives the
                                   // release; to_path creates Python objects and needs the GIL
                                   // back.
                                   QString folder;
                                   {
                                       py::gil_scoped_release nogil;
                                       folder = album.folder();
                                   }
                                   return to_path(folder);
                               })
        .def_property_readonly("file_count",
                               [](SlideshowAlbum& album) {
                                   py::gil_scoped_release nogil;
                                   return album.file_count();
                               })
        .def("frame", &album_frame, py::arg("size"), py::arg("placeholder"));

    // The album stays owned by C++: the reference policy keeps Python from deleting it when the
    // last wrapper goes away.
    m.def(
        "shared_album",
        [] {
            py::gil_scoped_release nogil;
            return &shared_album();
        },
        py::return_value_policy::reference);

    m.def("cover_fit", &fit_picture, py::arg("img"), py::arg("size"));

    m.def(
        "scan_images",
        [](py::handle folder) {
            const QString dir = from_pathlike(folder);
            QStringList files;
            {
                py::gil_scoped_release nogil;
                files = scan_images(dir);
            }
            py::list out;
            for (const QString& f : files) out.append(to_path(f));
            return out;
        },
        py::arg("folder"));

    m.def(
        "resolve_folder",
        [](py::handle folder) {
            // None is passed on as an absent value, which keeps it distinct from an empty string.
            std::optional<QString> text;
            if (!folder.is_none()) text = from_pathlike(folder);
            QString resolved;
            {
                py::gil_scoped_release nogil;
                resolved = resolve_folder(text);
            }
            return to_path(resolved);
        },
        py::arg("folder") = py::none());

    m.def("default_photos_dir", [] { return to_path(default_photos_dir()); });
    m.def("ensure_default_photos_dir", [] {
        QString dir;
        {
            py::gil_scoped_release nogil;
            dir = ensure_default_photos_dir();
        }
        return to_path(dir);
    });
}

}  // namespace lumetra::script
