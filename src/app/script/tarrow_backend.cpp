/*
 * Implements the device SDK interface by calling a Python package through pybind11.
 * load_tarrow_sdk starts the interpreter, imports the package and wraps it in a TarrowSdk, whose
 * calls into Python go through _call, which takes the GIL and turns Python errors into C++
 * exceptions. Python objects that the host has to give back later, such as resolutions and picture
 * data, travel as opaque NativeRef handles. Attach and detach events come the other way, through a
 * CallbackGate that the SDK object shares with the Python functions it registers.
 */
#include "app/script/tarrow_backend.h"

#include "app/script/interpreter.h"
#include "app/script/pil_image.h"

#include "app/script/gil_deleter.h"

#include <pybind11/pybind11.h>

#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace lumetra::script {

namespace {

// Needs the GIL.
NativeRef keep(py::handle obj) {
    // Borrowing adds a reference, so the Python object lives as long as any copy of the NativeRef.
    // Lowering that count needs the GIL, and the last copy can go in host code that does not hold
    // it, hence the special deleter.
    return std::shared_ptr<py::object>(new py::object(py::reinterpret_borrow<py::object>(obj)),
                                       GilDeleter{});
}

// Needs the GIL.
py::object native(const NativeRef& ref) {
    // A null ref becomes None. The cast below is valid only for refs made by keep, which point at
    // a py::object.
    if (!ref) return py::none();
    return *static_cast<const py::object*>(ref.get());
}

// Needs the GIL.
Resolution to_resolution(py::handle r) {
    // None gives a default Resolution. Otherwise the package's own record is kept beside the two
    // numbers, because set_video_param has to hand that record back.
    if (r.is_none()) return {};
    return Resolution{py::int_(r.attr("width")).cast<int>(), py::int_(r.attr("height")).cast<int>(),
                      keep(r)};
}

// The names are looked up on the package's RetCode when the SDK object is built. One that the
// package lacks is skipped, and an error code without an entry is reported as UNKNOWN.
constexpr std::pair<const char*, RetCode> NAMED_CODES[] = {
    {"LOWLEVEL_ERROR", RetCode::LOWLEVEL_ERROR},
    {"NO_DEVICE", RetCode::NO_DEVICE},
    {"STATE_UNREADY", RetCode::STATE_UNREADY},
    {"PROCESSOR_UNREADY", RetCode::PROCESSOR_UNREADY},
    {"WRONG_SDK_STATE", RetCode::WRONG_SDK_STATE},
    {"GENERAL_ERROR", RetCode::GENERAL_ERROR},
    {"INVALID_PARAMETER", RetCode::INVALID_PARAMETER},
};

// The callbacks the package calls. They outlive the backend inside the
// package's own references, so they reach the service only through this
// gate, which is closed (waiting for a call in progress) when the SDK stops
// or the backend goes away. The gate is never taken while holding the GIL.
struct CallbackGate {
    // Callbacks hold this shared for the whole of their call into the host, so several may run at
    // once; setting or clearing the functions takes it exclusively. A host callback must therefore
    // not call stop or register_callbacks on the same SDK, as it would wait for its own lock.
    std::shared_mutex mutex;
    AttachCallback attach;
    DetachCallback detach;
};

class TarrowSdk final : public DeviceSdk {
public:
    // Needs the GIL, which load_tarrow_sdk holds. A package without TarrowError, RetCode or
    // DeviceState makes this throw, and the loader then reports that as the reason.
    explicit TarrowSdk(py::module_ mod) : _py(std::make_unique<Py>()) {
        _py->mod = std::move(mod);
        _py->error_type = _py->mod.attr("TarrowError");
        const py::object codes = _py->mod.attr("RetCode");
        for (const auto& [name, code] : NAMED_CODES) {
            if (py::hasattr(codes, name)) _py->codes.emplace_back(codes.attr(name), code);
        }
        const py::object states = _py->mod.attr("DeviceState");
        _py->created = states.attr("CREATED");
        _py->running = states.attr("RUNNING");
    }

    ~TarrowSdk() override {
        // Closed before the GIL is taken: a running callback that calls into this SDK needs the
        // GIL to finish, and waiting for it with the GIL held would block both.
        _close_gate();
        // Destroying the references now would change counts in an interpreter that no longer
        // exists, so the holder is given up undeleted.
        if (!Py_IsInitialized()) {
            // The interpreter is gone and its objects with it.
            (void)_py.release();
            return;
        }
        py::gil_scoped_acquire gil;
        // Reset by hand, because members are destroyed after the destructor body, when the guard
        // has already given the GIL back.
        _py.reset();
    }

    void load_sdk(const std::string& dll) override {
        _call("load_sdk", [&] {
            // An empty path leaves the argument out altogether, so the package's own default
            // applies.
            if (dll.empty()) {
                _py->mod.attr("load_sdk")();
            } else {
                _py->mod.attr("load_sdk")(dll);
            }
        });
    }

    void register_callbacks(AttachCallback on_attach, DetachCallback on_detach) override {
        {
            // The host's functions are in place before the package learns of the callbacks, so an
            // event delivered at once finds them. The lock ends with this block, before _call
            // takes the GIL.
            std::unique_lock lock(_gate->mutex);
            _gate->attach = std::move(on_attach);
            _gate->detach = std::move(on_detach);
        }
        // The Python functions capture this pointer in place of `this`, so the gate lives for as
        // long as the package keeps them.
        std::shared_ptr<CallbackGate> gate = _gate;
        _call("register_callbacks", [&] {
            py::cpp_function attach(
                [gate](const py::object& handle, const py::object& resolutions) {
                    try {
                        const auto h = py::int_(handle).cast<DeviceHandle>();
                        std::vector<Resolution> list;
                        if (!resolutions.is_none()) {
                            for (py::handle r : resolutions) list.push_back(to_resolution(r));
                        }
                        // The arguments are converted by now, so the GIL can go before the gate is
                        // locked. Locals are destroyed in reverse order, which unlocks the gate
                        // before the GIL is taken again, also when the host's function throws.
                        py::gil_scoped_release nogil;
                        std::shared_lock lock(gate->mutex);
                        if (gate->attach) gate->attach(h, std::move(list));
                    } catch (const std::exception& e) {
                        // Raising into the SDK's thread could stop its discovery.
                        std::fprintf(stderr, "tarrow attach callback: %s\n", e.what());
                    }
                });
            py::cpp_function detach([gate](const py::object& handle) {
                try {
                    const auto h = py::int_(handle).cast<DeviceHandle>();
                    py::gil_scoped_release nogil;
                    std::shared_lock lock(gate->mutex);
                    if (gate->detach) gate->detach(h);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "tarrow detach callback: %s\n", e.what());
                }
            });
            _py->mod.attr("register_callbacks")(attach, detach);
        });
    }

    void start(int loglevel) override {
        _call("start", [&] { _py->mod.attr("start")(loglevel); });
    }

    void enable_sdk_screen_processor(bool enable) override {
        _call("enable_sdk_screen_processor",
              [&] { _py->mod.attr("enable_sdk_screen_processor")(enable); });
    }

    void stop() override {
        // The package may still deliver a callback while it stops; one that
        // comes later finds the gate closed.
        try {
            _call("stop", [&] { _py->mod.attr("stop")(); });
        } catch (...) {
            // A failed stop closes the gate as well, so the host gets no events after the
            // exception. _call has already given the GIL back here.
            _close_gate();
            throw;
        }
        _close_gate();
    }

    std::vector<DeviceListItem> get_device_list() override {
        return _call("get_device_list", [&] {
            std::vector<DeviceListItem> items;
            for (py::handle item : _py->mod.attr("get_device_list")()) {
                items.push_back(DeviceListItem{py::int_(item.attr("handle")).cast<DeviceHandle>()});
            }
            return items;
        });
    }

    DeviceInfo get_device_info(DeviceHandle handle) override {
        return _call("get_device_info", [&] {
            const py::object info = _py->mod.attr("get_device_info")(handle);
            DeviceInfo out;
            const py::object state = info.attr("state");
            // Compared by Python equality with the two members fetched in the constructor. Any
            // other state becomes OTHER, while state_label still carries the package's wording for
            // it.
            out.state = state.equal(_py->created)   ? DeviceState::CREATED
                        : state.equal(_py->running) ? DeviceState::RUNNING
                                                    : DeviceState::OTHER;
            out.state_label = py::str(info.attr("state_label")).cast<std::string>();
            const py::object resolutions = info.attr("resolutions");
            // None reads as an empty list of resolutions.
            if (!resolutions.is_none()) {
                for (py::handle r : resolutions) out.resolutions.push_back(to_resolution(r));
            }
            out.cur_reso = to_resolution(info.attr("cur_reso"));
            // Python truth decides, so None or 0 counts as no JPEG support.
            out.jpeg_support = py::bool_(info.attr("jpeg_support"));
            return out;
        });
    }

    bool check_device_screen_capability(DeviceHandle handle) override {
        return _call("check_device_screen_capability", [&] {
            return static_cast<bool>(
                py::bool_(_py->mod.attr("check_device_screen_capability")(handle)));
        });
    }

    void set_video_param(DeviceHandle handle, const Resolution& reso) override {
        // Only the native record is sent; the width and height in `reso` are not looked at. A
        // Resolution without a native record sends None.
        _call("set_video_param",
              [&] { _py->mod.attr("set_video_param")(handle, native(reso.native)); });
    }

    Picture convert_image(const QImage& image) override {
        return _call(TARROW_CONVERT, [&] {
            // Passing _py->frame lets one Pillow image serve frame after frame. The picture's data
            // is kept as a reference, and send_picture later gives that same object back to the
            // package.
            const py::object picture =
                _py->mod.attr(TARROW_CONVERT)(pil_from_qimage(image, _py->frame));
            return Picture{py::int_(picture.attr("width")).cast<int>(),
                           py::int_(picture.attr("height")).cast<int>(),
                           keep(picture.attr("data"))};
        });
    }

    void send_picture(DeviceHandle handle, int width, int height, const NativeRef& data,
                      bool encode_jpeg) override {
        _call("send_picture", [&] {
            _py->mod.attr("send_picture")(handle, width, height, native(data), encode_jpeg);
        });
    }

private:
    // All the Python references sit in one heap object, so the destructor can either drop them
    // together under the GIL or give them up together.
    struct Py {
        py::module_ mod;
        py::object error_type;
        std::vector<std::pair<py::object, RetCode>> codes;
        py::object created;
        py::object running;
        // The Pillow image of the last frame handed to the package, written
        // into again once the package has let go of it.
        py::object frame;
    };

    void _close_gate() {
        std::unique_lock lock(_gate->mutex);
        _gate->attach = nullptr;
        _gate->detach = nullptr;
    }

    // Needs the GIL. An error without a `code` attribute, or with one that equals no collected
    // value, gives UNKNOWN.
    RetCode _code_of(py::handle error) const {
        if (!py::hasattr(error, "code")) return RetCode::UNKNOWN;
        const py::object code = error.attr("code");
        for (const auto& [value, host_code] : _py->codes) {
            if (code.equal(value)) return host_code;
        }
        return RetCode::UNKNOWN;
    }

    // Runs `fn` under the GIL and turns the package's errors into the host's
    // kinds: TarrowError with its code, anything else a runtime error.
    template <class Fn>
    auto _call(const char* operation, Fn&& fn) -> decltype(fn()) {
        // Declared outside the try block so that the GIL is still held in the handlers, which read
        // the Python exception. What they throw carries only text and a host code, so it can
        // travel on without the GIL.
        py::gil_scoped_acquire gil;
        try {
            return fn();
        } catch (py::error_already_set& e) {
            std::string text;
            // str() on an exception may run Python code that fails itself; pybind11's own
            // description then takes its place.
            try {
                text = py::str(e.value()).cast<std::string>();
            } catch (...) {
                text = e.what();
            }
            if (e.matches(_py->error_type)) throw TarrowError(_code_of(e.value()), text);
            // A ValueError("bad level") raised by start, for example, arrives as "tarrow.start:
            // bad level".
            throw std::runtime_error(std::string("tarrow.") + operation + ": " + text);
        } catch (const py::cast_error& e) {
            throw std::runtime_error(std::string("tarrow.") + operation + ": " + e.what());
        }
    }

    std::unique_ptr<Py> _py;
    std::shared_ptr<CallbackGate> _gate = std::make_shared<CallbackGate>();
};

}  // namespace

// On success `why_not` is left as it was, so only a null result gives it meaning.
std::unique_ptr<DeviceSdk> load_tarrow_sdk(std::string* why_not) {
    try {
        start_interpreter();
    } catch (const std::exception& e) {
        if (why_not) *why_not = e.what();
        return nullptr;
    }
    py::gil_scoped_acquire gil;
    try {
        return std::make_unique<TarrowSdk>(py::module_::import(TARROW_MODULE));
    } catch (py::error_already_set& e) {
        // The package itself missing is no failure to report: the caller
        // says how to install it. Anything else (a missing native library,
        // a dependency, an error in the package) is the reason it cannot be
        // used, in Python's words without the traceback.
        const bool not_installed =
            e.matches(PyExc_ModuleNotFoundError) && py::hasattr(e.value(), "name") &&
            py::str(e.value().attr("name")).cast<std::string>() == TARROW_MODULE;
        if (why_not) {
            *why_not = not_installed ? std::string()
                                     : py::str(e.type().attr("__name__")).cast<std::string>() +
                                           ": " + py::str(e.value()).cast<std::string>();
        }
    } catch (const std::exception& e) {
        if (why_not) *why_not = e.what();
    }
    return nullptr;
}

}  // namespace lumetra::script
