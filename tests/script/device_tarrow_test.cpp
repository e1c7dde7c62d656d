// The bridge to the vendor's package, driven against the stand-in package
// in fixtures/tarrow (put first on the interpreter's path).
#include "app/script/tarrow_backend.h"

#include "app/core/device/device_service.h"
#include "app/core/device/virtual_display_options.h"
#include "app/core/text/i18n.h"
#include "app/script/device_backend.h"
#include "app/script/interpreter.h"
#include "fake_clock.h"
#include "stream_test_support.h"
#include "test_access.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace py = pybind11;

namespace lumetra {
namespace {

// The tests share one interpreter and one cached `tarrow` module. Each helper takes the GIL for
// its own scope only, so the calls into the service are made without the fixture holding it.
class TarrowBridgeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        script::start_interpreter();
        py::gil_scoped_acquire gil;
        py::module_ sys = py::module_::import("sys");
        // The stand-in package is imported from the source tree, where a
        // test writes nothing: no __pycache__ beside it.
        sys.attr("dont_write_bytecode") = true;
        sys.attr("path").attr("insert")(0, LUMETRA_TEST_FIXTURES);
    }

    void SetUp() override {
        py::gil_scoped_acquire gil;
        // The module stays in sys.modules from test to test, so devices, hooks and recorded calls
        // would carry over without this reset.
        py::module_::import("tarrow").attr("fake_reset")();
    }

    // Runs Python statements with `tarrow` and `RetCode` in scope.
    static void exec(const std::string& code) {
        py::gil_scoped_acquire gil;
        py::dict scope;
        // Names live in a fresh dict for each call, while the module's state persists. A hook
        // defined in `code` keeps that dict alive as its globals, so it still finds `tarrow` and
        // its own variables after exec returns.
        py::exec("import tarrow\nfrom tarrow import RetCode, Resolution\n" + code, scope);
    }
    // A Python expression's repr().
    static std::string eval(const std::string& expr) {
        py::gil_scoped_acquire gil;
        py::dict scope;
        py::exec("import tarrow", scope);
        // The repr is copied into a C++ string while the GIL is still held, so callers compare
        // plain text and hold no Python object.
        return py::repr(py::eval(expr, scope)).cast<std::string>();
    }

    std::unique_ptr<DeviceService> bridged() {
        std::string why;
        auto sdk = script::load_tarrow_sdk(&why);
        EXPECT_NE(sdk, nullptr) << why;
        return std::make_unique<DeviceService>(std::move(sdk));
    }

    test::ScopedFakeClock clock;
};

TEST_F(TarrowBridgeTest, WithoutThePackageThereIsNoBackend) {
    {
        py::gil_scoped_acquire gil;
        py::module_::import("sys").attr("modules")["tarrow"] = py::none();
    }
    // Starts non-empty so that the check below proves the loader clears the text. An empty reason
    // is what tells a package that is absent from one that is broken.
    std::string why = "stale";
    EXPECT_EQ(script::load_tarrow_sdk(&why), nullptr);
    EXPECT_EQ(why, "") << "not installed is no failure to load";
    const DeviceBackend backend = make_device_backend(VirtualDisplayOptions{});
    EXPECT_EQ(backend.sdk, nullptr);
    EXPECT_EQ(backend.sdk_missing_reason, "");
    EXPECT_FALSE(DeviceService(nullptr).available());
    {
        py::gil_scoped_acquire gil;
        // Takes the None entry out again, so that the next import searches the path; otherwise the
        // package would stay absent for the rest of the process.
        py::module_::import("sys").attr("modules").attr("pop")("tarrow");
    }
    EXPECT_NE(make_device_backend(VirtualDisplayOptions{}).sdk, nullptr);
}

// A package that is there but does not load (its native library or a
// dependency missing) gives Python's reason, without the traceback.
TEST_F(TarrowBridgeTest, AnInstalledPackageThatFailsToLoadGivesTheReason) {
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("broken/tarrow"));
    QFile init(dir.filePath("broken/tarrow/__init__.py"));
    ASSERT_TRUE(init.open(QIODevice::WriteOnly));
    init.write("import tarrow_native_driver_that_is_missing\n");
    init.close();
    const std::string broken = dir.filePath("broken").toStdString();
    // Declared outside the GIL scopes because it carries the good module from the first to the
    // second. While it holds a reference it may only be changed or released under the GIL.
    py::object saved;
    {
        py::gil_scoped_acquire gil;
        py::object sys = py::module_::import("sys");
        // The cached module has to go, or the import would return it without looking at the path.
        // The broken folder then goes in at index 0, ahead of the fixtures.
        saved = sys.attr("modules").attr("pop")("tarrow", py::none());
        sys.attr("path").attr("insert")(0, broken);
    }
    std::string why;
    EXPECT_EQ(script::load_tarrow_sdk(&why), nullptr);
    EXPECT_EQ(why, "ModuleNotFoundError: No module named 'tarrow_native_driver_that_is_missing'");
    {
        py::gil_scoped_acquire gil;
        py::object sys = py::module_::import("sys");
        sys.attr("path").attr("remove")(broken);
        // The default of None lets the pop pass when the failed import has left no entry behind.
        // The same module object is then put back, together with its state.
        sys.attr("modules").attr("pop")("tarrow", py::none());
        if (!saved.is_none()) sys.attr("modules")["tarrow"] = saved;
        // Drops the reference while the GIL is held; left to the destructor at the end of the
        // test, the count would change without it.
        saved = py::object();
    }
    EXPECT_NE(script::load_tarrow_sdk(&why), nullptr);
}

TEST_F(TarrowBridgeTest, OperationsPassOneToOneWithTheSdksOwnRecords) {
    // Needs its mode set: the bridge must hand back the package's own
    // resolution object, which the stand-in checks by identity.
    exec(
        "tarrow.fake_plug(5, resolutions=[Resolution(800, 480), Resolution(1024, 600)],\n"
        "                 capable=False, cur=(0, 0))");
    auto service = bridged();
    service->start_sdk();
    // Only the first four calls are compared, which pins the order of the start-up and leaves
    // later calls free.
    EXPECT_EQ(eval("tarrow.fake_calls()[:4]"),
              "['load_sdk', 'register_callbacks', 'start', 'enable_sdk_screen_processor']");
    EXPECT_EQ(eval("tarrow.fake_state()['loaded_dll']"), "None");

    const DeviceSession s = service->wait_for_device(5.0);
    EXPECT_EQ(s.handle, 5);
    // The device starts at (0, 0) and offers two modes; the session comes up in the first,
    // 800x480, after exactly one set_video_param.
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(800, 480));
    EXPECT_TRUE(s.jpeg_support);
    EXPECT_EQ(s.state_label, "RUNNING");
    EXPECT_EQ(eval("tarrow.fake_calls().count('set_video_param')"), "1");

    QImage frame(800, 480, QImage::Format_RGBA8888);
    frame.fill(Qt::white);
    service->send_image(frame, true);
    EXPECT_EQ(eval("tarrow.fake_sent()"), "[(5, 800, 480, True)]");
}

TEST_F(TarrowBridgeTest, PackageErrorsKeepTheirKindAndCode) {
    exec("tarrow.fake_plug(5)");
    auto service = bridged();
    service->start_sdk();
    const QImage frame(480, 480, QImage::Format_RGB888);

    // BUSY is a code of the package that arrives in C++ as UNKNOWN and is not recoverable. Its own
    // name still has to appear in the message, as `send_picture failed [BUSY]`.
    struct Case {
        const char* code;
        RetCode expected;
        bool recoverable;
    };
    for (const Case& c : {Case{"NO_DEVICE", RetCode::NO_DEVICE, true},
                          Case{"LOWLEVEL_ERROR", RetCode::LOWLEVEL_ERROR, true},
                          Case{"BUSY", RetCode::UNKNOWN, false}}) {
        // Each failed send drops the session, as checked at the end of the round, so every round
        // has to open a new one before it arms the next failure.
        service->wait_for_device(5.0);
        exec(std::string("tarrow.fake_fail('send_picture', RetCode.") + c.code + ")");
        try {
            service->send_image(frame, false);
            ADD_FAILURE() << c.code << ": send did not fail";
        } catch (const TarrowError& e) {
            EXPECT_EQ(e.code(), c.expected) << c.code;
            EXPECT_EQ(std::string(e.what()), std::string("send_picture failed [") + c.code + "]");
            EXPECT_EQ(is_recoverable_send_error(e, true), c.recoverable) << c.code;
        }
        EXPECT_EQ(service->session(), nullptr);
    }

    // Anything else the package raises is a runtime error, not an SDK error,
    // and the wait lets it through.
    exec(
        "def hook(name, args):\n"
        "    if name == 'get_device_info':\n"
        "        raise ZeroDivisionError('driver bug')\n"
        "tarrow.fake_set_hook(hook)");
    try {
        service->wait_for_device(5.0);
        ADD_FAILURE() << "wait did not fail";
    } catch (const std::runtime_error& e) {
        // The text is the failing call and Python's message, without the exception's type name,
        // unlike the reason given for a failed import.
        EXPECT_EQ(std::string(e.what()), "tarrow.get_device_info: driver bug");
    }
}

TEST_F(TarrowBridgeTest, CallbacksFromThePackagesThreadReachTheTableUntilStop) {
    auto service = bridged();
    service->start_sdk();
    exec("tarrow.fake_plug(7, resolutions=[Resolution(480, 320)])");
    // Read without waiting, so this relies on fake_plug returning only after the attach callback
    // has run; the same goes for fake_unplug below.
    EXPECT_EQ(DeviceServiceTestAccess::device_handles(*service), std::vector<DeviceHandle>{7});
    exec("tarrow.fake_unplug(7)");
    EXPECT_TRUE(DeviceServiceTestAccess::device_handles(*service).empty());

    service->stop_sdk();
    // A late call of the registered callbacks finds the bridge closed.
    exec(
        "attach, detach = tarrow._driver.callbacks\n"
        "attach(9, [Resolution(480, 480)])\n"
        "detach(9)");
    EXPECT_TRUE(DeviceServiceTestAccess::device_handles(*service).empty());
}

// The flags make each step happen once. The tenth send fails with nine pictures recorded, so the
// first send to the new handle also sees a count of 9 and would pull the display again without
// `pulled`.
TEST_F(TarrowBridgeTest, StreamSurvivesADetachAndReconnects) {
    // The display is pulled out as the tenth picture goes out, and comes
    // back under a new handle once the worker asks for the device list.
    exec(
        "tarrow.fake_plug(1, 64, 48)\n"
        "state = {'pulled': False, 'back': False}\n"
        "def hook(name, args):\n"
        "    if name == 'send_picture' and not state['pulled'] and len(tarrow.fake_sent()) == 9:\n"
        "        state['pulled'] = True\n"
        "        tarrow.fake_unplug(1)\n"
        "    elif name == 'get_device_list' and state['pulled'] and not state['back']:\n"
        "        state['back'] = True\n"
        "        tarrow.fake_plug(2, 64, 48)\n"
        "tarrow.fake_set_hook(hook)");
    auto service = bridged();
    auto metrics = test::quiet_metrics();
    StreamWorker worker(std::make_shared<test::TestTheme>(64, 48), *service, *metrics, 0.1);
    test::Recorder recorder(worker);
    // Counts pictures that arrived: nine on handle 1 and eleven on handle 2 make 20, and the
    // failed tenth attempt is not among them.
    worker.set_frame_limit(20);
    ASSERT_TRUE(test::run_to_end(worker));

    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(recorder.of("failed").empty()) << recorder.texts("failed").front();
    int streaming = 0;
    int lost = 0;
    for (const auto& s : recorder.texts("status")) {
        streaming += s.find("64x48") != std::string::npos;
        lost += s.find("NO_DEVICE") != std::string::npos;
    }
    // One status with the size for each connection, before and after the loss, and a single
    // NO_DEVICE between them.
    EXPECT_EQ(streaming, 2);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(eval("[s[0] for s in tarrow.fake_sent()]"),
              "[1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]");
    EXPECT_EQ(recorder.texts("status").back(), i18n::t("stopped"));
    service->stop_sdk();
}

// Creates missing parent folders, which a fresh home needs for its site folder. A failed ASSERT
// here leaves only this function, and the caller goes on.
void write_text(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// `pip install --user tarrowkit`, the usual install on a desktop, puts the
// package in the user's site folder: the program's interpreter finds it
// there, while stray PYTHONHOME and PYTHONPATH settings neither stop the
// interpreter nor put another `tarrow` first. Run in a child, since an
// interpreter reads its settings once, when it starts.
TEST(TarrowInstall, PerUserPackageIsFoundWhateverTheEnvironmentSays) {
    QTemporaryDir home;
    QTemporaryDir stray;
    // ORIGIN names the copy that was imported, so the probe's output shows which folder won.
    write_text(stray.filePath("tarrow/__init__.py"), "ORIGIN = 'PYTHONPATH'\n");
    write_text(home.filePath("where.py"), "import site\nprint(site.getusersitepackages())\n");
    write_text(home.filePath("probe.py"), "import tarrow\nprint(tarrow.ORIGIN)\n");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    // PYTHONUSERBASE would take precedence over HOME in placing the user's site folder, which has
    // to lie inside the temporary home.
    env.remove("PYTHONUSERBASE");
    env.insert("PYTHONHOME", "/nonexistent/python-home");
    env.insert("PYTHONPATH", stray.path());
    const auto run = [&](const QString& script) {
        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(LUMETRA_THEME_TOOL, {"python", home.filePath(script)});
        EXPECT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };

    const QString user_site = run("where.py");
    // Stops the test before anything is written if the folder lies outside the temporary home, so
    // the package cannot land in the real user's site folder.
    ASSERT_TRUE(user_site.startsWith(home.path() + "/")) << user_site.toStdString();
    write_text(user_site + "/tarrow/__init__.py", "ORIGIN = 'user site'\n");
    EXPECT_EQ(run("probe.py"), "user site");
}

TEST(DeviceBackend, ChosenDisplayIsTheBackend) {
    QTemporaryDir dir;
    VirtualDisplayOptions o;
    o.enabled = true;
    o.width = 320;
    o.height = 240;
    o.save_dir = dir.path();
    const DeviceBackend backend = make_device_backend(o);
    ASSERT_NE(backend.virtual_display, nullptr);
    // Both pointers refer to one object, which `sdk` owns; `virtual_display` gives access to it as
    // the display and must not be used after `sdk` is gone.
    EXPECT_EQ(static_cast<DeviceSdk*>(backend.virtual_display), backend.sdk.get());
    EXPECT_EQ(backend.virtual_display->width(), 320);
    EXPECT_EQ(backend.virtual_display->save_dir(), dir.path());
}

}  // namespace
}  // namespace lumetra
