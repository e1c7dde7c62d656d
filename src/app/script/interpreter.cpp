#include "app/script/interpreter.h"

#include "app/script/modules.h"

#include <pybind11/embed.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace py = pybind11;

namespace lumetra::script {

namespace {

std::atomic<bool> g_running{false};
std::mutex g_start_mutex;

}  // namespace

void start_interpreter() {
    if (g_running.load()) return;
    std::lock_guard lock(g_start_mutex);
    if (g_running.load()) return;

    // No PYTHON* environment variables (a stray PYTHONHOME or PYTHONPATH
    // would break the standard library or shadow it), no '' on sys.path, and
    // the signals stay with Qt. Not fully isolated, though: the user's site
    // folder stays on sys.path, because that is where `pip install --user`
    // puts the vendor's device package. Pinning program_name to the build's
    // executable makes libpython find its own standard library even when
    // another Python comes first on PATH.
    // UTF-8 mode: scripts print and open paths in UTF-8 whatever the C
    // locale says (an isolated interpreter otherwise falls back to ASCII).
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig))) {
        throw std::runtime_error("Python: cannot pre-initialise");
    }

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.isolated = 0;
    config.use_environment = 0;
    config.safe_path = 1;
    config.user_site_directory = 1;
    config.install_signal_handlers = 0;
    config.parse_argv = 0;
    PyStatus status =
        PyConfig_SetBytesString(&config, &config.program_name, LUMETRA_PYTHON_EXECUTABLE);
    if (PyStatus_Exception(status)) {
        PyConfig_Clear(&config);
        throw std::runtime_error("Python: cannot set the program name");
    }
    try {
        py::initialize_interpreter(&config, 0, nullptr, false);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Python failed to start: ") + e.what());
    }
    {
        py::gil_scoped_acquire gil;
        register_app_modules();
    }
    PyEval_SaveThread();
    g_running.store(true);
}

namespace {

class KeptThreadState {
public:
    KeptThreadState() {
        // The thread that started Python, or one that Python started, has a
        // lasting state already.
        if (!Py_IsInitialized() || PyGILState_GetThisThreadState() != nullptr) return;
        // Counted once and never released until the thread ends, so that
        // pybind11's scoped acquisitions find the state and leave it be.
        PyGILState_Ensure();
        _state = PyEval_SaveThread();
    }
    ~KeptThreadState() {
        // The interpreter is never finalised, so the state can always go.
        if (_state == nullptr || !Py_IsInitialized()) return;
        PyEval_RestoreThread(_state);
        PyGILState_Release(PyGILState_UNLOCKED);
    }
    KeptThreadState(const KeptThreadState&) = delete;
    KeptThreadState& operator=(const KeptThreadState&) = delete;

private:
    PyThreadState* _state = nullptr;
};

}  // namespace

void keep_thread_state() {
    thread_local KeptThreadState kept;
}

}  // namespace lumetra::script
