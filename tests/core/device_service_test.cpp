/*
 * Checks how DeviceService finds, binds and feeds a display, with a scripted FakeSdk behind it and
 * a fake clock in place of real time. A typical test plugs a display into the fake, calls
 * start_sdk(), lets wait_for_device() bind a session, sends a frame, then reads the fake's call
 * counts and the clock to see what the service did. Displays reach the service by two roads:
 * attach callbacks that fill its table, and the SDK's own list, asked while that table is empty.
 * Where the order or content of an announcement matters, DeviceServiceTestAccess calls on_attach()
 * or bind() directly. Failures have to be armed on the fake before the call they are meant to hit.
 */
#include "app/core/device/device_service.h"

#include "fake_clock.h"
#include "fake_sdk.h"
#include "test_access.h"

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace lumetra {
namespace {

using test::FakeSdk;

Resolution reso(int w, int h) {
    return Resolution{w, h, nullptr};
}

// Not announced by the SDK's start: the tests announce it themselves.
FakeSdk::Display unannounced(FakeSdk::Display d) {
    d.announce_on_start = false;
    return d;
}

// A display that answers but never counts as ready.
FakeSdk::Display never_ready() {
    FakeSdk::Display d;
    // The mode list stays empty as well: one listed mode would make even a display in state OTHER
    // count as ready.
    d.info.state = DeviceState::OTHER;
    d.info.state_label = "SUSPENDED";
    d.announce_on_start = false;
    return d;
}

// Catches the named type alone. An exception of another type leaves the helper and fails the test,
// so a matching text also proves the type. When nothing is thrown, the returned words differ from
// the expected text and show up in the failure message.
template <class Error>
std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

class DeviceServiceTest : public ::testing::Test {
protected:
    DeviceServiceTest() {
        auto sdk = std::make_unique<FakeSdk>();
        // The raw pointer is taken before the move, because the service owns the fake from then
        // on. It may be used only while the service is alive, so not after service.reset().
        fake = sdk.get();
        service = std::make_unique<DeviceService>(std::move(sdk));
    }

    double elapsed() { return clock.clock.monotonic_s() - start_s; }

    // Members are built in this order and destroyed in reverse. The clock has to come first:
    // start_s reads it, and the service runs on it until its own destructor is done.
    test::ScopedFakeClock clock;
    const double start_s = clock.clock.monotonic_s();
    FakeSdk* fake = nullptr;
    std::unique_ptr<DeviceService> service;
    const QImage frame{QSize(8, 6), QImage::Format_RGB888};
};

TEST(DeviceServiceMissing, EveryOperationRefusesWithItsFixedText) {
    test::ScopedFakeClock clock;
    DeviceService service(nullptr);
    EXPECT_FALSE(service.available());
    EXPECT_EQ(error_of<std::runtime_error>([&] { service.start_sdk(); }), SDK_NOT_INSTALLED);
    EXPECT_EQ(error_of<std::runtime_error>([&] { service.wait_for_device(15.0); }),
              SDK_UNAVAILABLE);
    // The fake clock starts at 1000.0, so an unchanged reading shows that the 15 s wait was
    // refused at once instead of being sat out.
    EXPECT_EQ(clock.clock.monotonic_s(), 1000.0) << "refused without waiting";
    EXPECT_EQ(error_of<std::runtime_error>(
                  [&] { service.send_image(QImage(4, 4, QImage::Format_RGB888), false); }),
              DEVICE_NOT_READY);
    service.stop_sdk();
    // NO_DEVICE is recoverable when the second argument is true, as the table of codes further
    // down shows. With false the same error must not be.
    EXPECT_FALSE(is_recoverable_send_error(TarrowError(RetCode::NO_DEVICE, ""), false));
}

TEST_F(DeviceServiceTest, StartsOnceAndAgainAfterStop) {
    service->stop_sdk();
    EXPECT_EQ(fake->calls("stop"), 0) << "stop before start does nothing";

    service->start_sdk();
    service->start_sdk();
    // The whole log is compared, so the second start_sdk() is shown to add no call at all.
    // Callbacks are registered before start, since a display may be announced as soon as the SDK
    // runs.
    EXPECT_EQ(fake->log(), (std::vector<std::string>{"load_sdk", "register_callbacks", "start",
                                                     "enable_sdk_screen_processor"}));
    EXPECT_TRUE(service->started());

    service->stop_sdk();
    EXPECT_FALSE(service->started());
    service->start_sdk();
    EXPECT_EQ(fake->calls("load_sdk"), 2);
    EXPECT_EQ(fake->calls("register_callbacks"), 2);
    EXPECT_EQ(fake->calls("start"), 2);
}

TEST_F(DeviceServiceTest, FailedStartStaysStoppedAndScreenProcessorFailureIsHarmless) {
    // The armed failure hits one call: the start_sdk() that follows gets past "start" without
    // being disarmed.
    fake->fail("start", RetCode::LOWLEVEL_ERROR);
    EXPECT_THROW(service->start_sdk(), TarrowError);
    EXPECT_FALSE(service->started());

    fake->fail("enable_sdk_screen_processor", RetCode::GENERAL_ERROR);
    service->start_sdk();
    EXPECT_TRUE(service->started());
    // The failed attempt had already loaded the SDK. The retry begins again from load_sdk instead
    // of resuming at start, hence two loads.
    EXPECT_EQ(fake->calls("load_sdk"), 2);

    fake->fail("stop", RetCode::GENERAL_ERROR);
    service->stop_sdk();
    EXPECT_FALSE(service->started());
}

// A backend error of another kind (a Python exception from the vendor's
// package arrives as a runtime error) is as harmless there as the SDK's own.
TEST_F(DeviceServiceTest, ScreenProcessorAndStopFailuresOfAnyKindAreHarmless) {
    fake->set_hook([](const std::string& op) {
        if (op == "enable_sdk_screen_processor" || op == "stop") {
            throw std::runtime_error("tarrow." + op + ": RuntimeError: firmware says no");
        }
    });
    fake->plug(1, FakeSdk::ready(8, 6));
    EXPECT_NO_THROW(service->start_sdk());
    EXPECT_TRUE(service->started());
    service->wait_for_device(5.0);
    EXPECT_NO_THROW(service->send_image(frame, false));
    EXPECT_NO_THROW(service->stop_sdk());
    EXPECT_FALSE(service->started());
    // The backend's stop threw, yet the service still dropped its session and counts as stopped.
    // Its own state must not depend on the backend agreeing.
    EXPECT_EQ(service->session(), nullptr);
    fake->set_hook({});
}

TEST_F(DeviceServiceTest, NothingAnsweringTimesOutAfterTheDeadline) {
    service->start_sdk();
    // 4.9 s rather than a whole number of passes, whose sum of 0.4 s steps
    // would land a rounding error away from the deadline.
    const std::string text = error_of<TimeoutError>([&] { service->wait_for_device(4.9); });
    EXPECT_EQ(text, NO_USB_DISPLAY);
    EXPECT_GE(elapsed(), 4.9);
    EXPECT_LT(elapsed(), 4.9 + DeviceService::PASS_INTERVAL_S);
    // One pass every 0.4 s, each asking the SDK's list while the table is empty.
    EXPECT_EQ(fake->calls("get_device_list"), 13);
    EXPECT_EQ(service->session(), nullptr);
}

TEST_F(DeviceServiceTest, NeverReadyDisplayIsBoundOnlyAtTheDeadline) {
    fake->plug(4, never_ready());
    service->start_sdk();
    // Passes begin at 0, 0.4, 0.8, 1.2 and 1.6 s, hence the five queries below. Binding at the
    // deadline uses what the last pass read, otherwise there would be a sixth. The settling time
    // comes on top of the 1.9 s.
    const DeviceSession s = service->wait_for_device(1.9);
    EXPECT_GE(elapsed(), 1.9 + DeviceService::SETTLE_S);
    EXPECT_EQ(s.handle, 4);
    EXPECT_EQ(s.state_label, "SUSPENDED");
    EXPECT_EQ(fake->calls("get_device_info"), 5) << "one query per pass";
    ASSERT_NE(service->session(), nullptr);
    EXPECT_EQ(service->session()->handle, 4);
}

TEST_F(DeviceServiceTest, HandleZeroIsNeverQueriedAndAFullTableSkipsTheList) {
    service->start_sdk();
    // Handle 0 does enter the table, so the table is not empty and the list is never asked. The
    // passes skip the handle itself, which leaves nothing to bind until the timeout.
    DeviceServiceTestAccess::on_attach(*service, 0, {reso(480, 480)});
    EXPECT_THROW(service->wait_for_device(1.0), TimeoutError);
    EXPECT_EQ(fake->calls("get_device_info"), 0);
    EXPECT_EQ(fake->calls("get_device_list"), 0);
}

TEST_F(DeviceServiceTest, BindsTheFirstReadyDisplayInAnnouncementOrder) {
    fake->plug(7, never_ready());
    fake->plug(9, unannounced(FakeSdk::ready(480, 480)));
    fake->plug(3, unannounced(FakeSdk::ready(320, 240)));
    service->start_sdk();
    // 7 comes first but is not ready, so the search moves on to 9. Display 3 is ready too and has
    // the lower number, so a table sorted by handle would wrongly give 3.
    DeviceServiceTestAccess::on_attach(*service, 7, {});
    DeviceServiceTestAccess::on_attach(*service, 9, {});
    DeviceServiceTestAccess::on_attach(*service, 3, {});
    EXPECT_EQ(service->wait_for_device(5.0).handle, 9);
    EXPECT_NEAR(elapsed(), DeviceService::SETTLE_S, 1e-9) << "bound in the first pass";

    // Re-announcing keeps a display's place in the order.
    DeviceServiceTestAccess::on_attach(*service, 9, {reso(1, 1)});
    EXPECT_EQ(DeviceServiceTestAccess::device_handles(*service),
              (std::vector<DeviceHandle>{7, 9, 3}));
}

TEST_F(DeviceServiceTest, ReadinessFromStateOrEitherResolutionList) {
    struct Case {
        const char* name;
        DeviceState state;
        std::vector<Resolution> info_list;
        std::vector<Resolution> attach_list;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"created", DeviceState::CREATED, {}, {}, true},
        {"running", DeviceState::RUNNING, {}, {}, true},
        {"other state with info modes", DeviceState::OTHER, {reso(800, 480)}, {}, true},
        {"other state with attach modes", DeviceState::OTHER, {}, {reso(800, 480)}, true},
        {"other state, no modes", DeviceState::OTHER, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSdk::Display d = never_ready();
        d.info.state = c.state;
        d.info.resolutions = c.info_list;
        fake->plug(5, d);
        service->start_sdk();
        DeviceServiceTestAccess::on_attach(*service, 5, c.attach_list);
        const double before = clock.clock.monotonic_s();
        service->wait_for_device(3.0);
        const double waited = clock.clock.monotonic_s() - before;
        // A ready display is bound in the first pass and costs little more than the settling time.
        // One that is not ready is still bound, but only at the 3 s deadline, so the time waited
        // tells the two apart and the call throws in neither case.
        EXPECT_EQ(waited < 3.0, c.ready) << waited;
        service->stop_sdk();
    }
}

TEST_F(DeviceServiceTest, UnqueryableDisplayIsDroppedAndTheListTakesOver) {
    fake->plug(6, unannounced(FakeSdk::ready(480, 480)));
    service->start_sdk();
    // Handle 5 is announced but was never plugged into the fake, so its query fails. Dropping it
    // empties the table, and only then does the list bring up 6.
    DeviceServiceTestAccess::on_attach(*service, 5,
                                       {reso(480, 480)});  // announced, then gone before the query
    const DeviceSession s = service->wait_for_device(5.0);
    EXPECT_EQ(s.handle, 6);
    EXPECT_EQ(fake->calls("get_device_list"), 1)
        << "the list is asked only once the table is empty";
    EXPECT_TRUE(DeviceServiceTestAccess::device_handles(*service).empty())
        << "handle 5 dropped, 6 never added";
}

TEST_F(DeviceServiceTest, SizeFallbacks) {
    struct Case {
        const char* name;
        Resolution cur;
        std::vector<Resolution> info_list;
        std::vector<Resolution> attach;
        int w, h;
    };
    // A side of 0 is filled from the first attach mode, each side on its own: 0x800 with 480x480
    // gives 480x800. A negative side is not filled: -5x600 stays as it is. If a side is still not
    // positive after that, the whole size becomes 720x1280, as with 300x0 and 480x-1, which gives
    // 300x-1 first.
    const std::vector<Case> cases = {
        {"reported mode", reso(800, 480), {}, {reso(1024, 600)}, 800, 480},
        {"0x0 with an attach list", reso(0, 0), {}, {reso(1024, 600)}, 1024, 600},
        {"0x0 without one", reso(0, 0), {}, {}, 720, 1280},
        {"width 0, height 800", reso(0, 800), {}, {reso(480, 480)}, 480, 800},
        {"negative width", reso(-5, 600), {}, {reso(480, 480)}, 720, 1280},
        {"negative attach height", reso(300, 0), {}, {reso(480, -1)}, 720, 1280},
        {"info modes are never a fallback", reso(0, 0), {reso(1920, 480)}, {}, 720, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSdk::Display d = FakeSdk::ready(1, 1);
        d.info.cur_reso = c.cur;
        d.info.resolutions = c.info_list;
        fake->plug(2, d);  // capable: the mode is kept as reported
        // Binds without start_sdk() or a wait, so the info and attach list passed here are exactly
        // what the size is worked out from.
        const DeviceSession s = DeviceServiceTestAccess::bind(*service, 2, d.info, c.attach);
        EXPECT_EQ(s.width, c.w);
        EXPECT_EQ(s.height, c.h);
    }
    EXPECT_EQ(fake->calls("set_video_param"), 0);
}

TEST_F(DeviceServiceTest, IncapableDisplayGetsTheFirstModeOfItsOwnListElseTheAttachList) {
    FakeSdk::Display d = FakeSdk::ready(1, 1);
    d.capable = false;
    d.info.cur_reso = reso(0, 0);
    d.info.resolutions = {reso(800, 480), reso(1024, 600)};
    fake->plug(2, d);
    // The info passed in still says 0x0. Without a second read after the mode change, the size
    // would fall back to the attach list and come out as 480x480, so 800x480 proves both the
    // chosen mode and the fresh read.
    DeviceSession s = DeviceServiceTestAccess::bind(*service, 2, d.info, {reso(480, 480)});
    EXPECT_EQ(fake->video_params().back().second.width, 800);
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(800, 480))
        << "read again after the change";

    // With no modes of its own, the display gets the first attach mode, 480x320. The requested
    // width of 480 differs from the 800 of the first half, so a leftover entry in video_params()
    // could not pass.
    d.info.resolutions.clear();
    fake->plug(2, d);
    s = DeviceServiceTestAccess::bind(*service, 2, d.info, {reso(480, 320), reso(480, 480)});
    EXPECT_EQ(fake->video_params().back().second.width, 480);
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(480, 320));
}

TEST_F(DeviceServiceTest, CapabilityAndModeErrorsNeverFailTheBinding) {
    FakeSdk::Display d = FakeSdk::ready(1, 1);
    d.info.cur_reso = reso(0, 0);
    d.info.jpeg_support = false;
    fake->plug(2, d);

    fake->fail("check_device_screen_capability", RetCode::GENERAL_ERROR);  // counts as "no"
    fake->fail("set_video_param", RetCode::STATE_UNREADY);
    // Counted before the binding, because only the difference matters: bind() is handed its info
    // and needs no query unless a mode change succeeds.
    const int infos = fake->calls("get_device_info");
    const DeviceSession s = DeviceServiceTestAccess::bind(*service, 2, d.info, {reso(640, 480)});
    EXPECT_EQ(fake->calls("set_video_param"), 1);
    EXPECT_EQ(fake->calls("get_device_info"), infos) << "no second read after a failed change";
    // The reported mode is 0x0 and the change failed, so the size comes from the attach list.
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(640, 480));
    EXPECT_FALSE(s.jpeg_support);
}

TEST_F(DeviceServiceTest, DetachEmptiesTheSessionOnlyForTheBoundDisplay) {
    fake->plug(1, FakeSdk::ready(480, 480));
    service->start_sdk();
    service->wait_for_device(5.0);

    // Handle 2 was never bound. Its detach must leave the session for handle 1 usable, which the
    // send below confirms.
    fake->detach(2);
    ASSERT_NE(service->session(), nullptr);
    service->send_image(frame, false);

    fake->detach(1);
    EXPECT_EQ(service->session(), nullptr);
    EXPECT_TRUE(DeviceServiceTestAccess::device_handles(*service).empty());
    EXPECT_EQ(error_of<std::runtime_error>([&] { service->send_image(frame, false); }),
              DEVICE_NOT_READY);
    // The refused second frame never reached the SDK: a missing session is noticed before the
    // send.
    EXPECT_EQ(fake->sent_count(), 1);
}

TEST_F(DeviceServiceTest, CallbacksAfterStopAreHarmless) {
    fake->plug(1, FakeSdk::ready(480, 480));
    service->start_sdk();
    service->wait_for_device(5.0);
    service->stop_sdk();
    EXPECT_EQ(service->session(), nullptr);
    fake->detach(1);
    fake->attach(1);
    service.reset();  // the SDK's thread is joined before the table goes
}

TEST_F(DeviceServiceTest, FailedSendEmptiesTheSessionAndKeepsTheCode) {
    fake->plug(1, FakeSdk::ready(480, 480));
    service->start_sdk();
    // One code is recoverable and the other is not, but the session is emptied for both. That is
    // why each round has to call wait_for_device() again before it can send.
    for (RetCode code : {RetCode::NO_DEVICE, RetCode::INVALID_PARAMETER}) {
        service->wait_for_device(5.0);
        fake->fail("send_picture", code);
        try {
            service->send_image(frame, true);
            ADD_FAILURE() << "send did not fail";
        } catch (const TarrowError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(is_recoverable_send_error(e, true), code == RetCode::NO_DEVICE);
        }
        EXPECT_EQ(service->session(), nullptr);
    }
}

TEST_F(DeviceServiceTest, ConversionErrorLeavesTheSession) {
    fake->plug(1, FakeSdk::ready(480, 480));
    service->start_sdk();
    service->wait_for_device(5.0);
    // Conversion comes before the send and concerns the picture, not the link to the display. So
    // the session stays, unlike after a failed send_picture.
    fake->fail("convert_image", RetCode::INVALID_PARAMETER);
    EXPECT_THROW(service->send_image(frame, false), TarrowError);
    EXPECT_NE(service->session(), nullptr);
}

TEST(DeviceServiceErrors, RecoverableAreTheSixLinkCodesOfTheSdkError) {
    const std::vector<std::pair<RetCode, bool>> codes = {
        {RetCode::LOWLEVEL_ERROR, true},     {RetCode::NO_DEVICE, true},
        {RetCode::STATE_UNREADY, true},      {RetCode::PROCESSOR_UNREADY, true},
        {RetCode::WRONG_SDK_STATE, true},    {RetCode::GENERAL_ERROR, true},
        {RetCode::INVALID_PARAMETER, false}, {RetCode::UNKNOWN, false},
    };
    for (const auto& [code, recoverable] : codes) {
        EXPECT_EQ(is_recoverable_send_error(TarrowError(code, "x"), true), recoverable)
            << to_string(code);
        // The overload for a stored exception has to give the same answer as the one for a caught
        // reference. A null pointer, checked below, is not recoverable.
        EXPECT_EQ(is_recoverable_send_error(std::make_exception_ptr(TarrowError(code, "")), true),
                  recoverable);
    }
    EXPECT_FALSE(is_recoverable_send_error(std::runtime_error(DEVICE_NOT_READY), true));
    EXPECT_FALSE(is_recoverable_send_error(TimeoutError(NO_USB_DISPLAY), true));
    EXPECT_FALSE(is_recoverable_send_error(std::exception_ptr(), true));
    // The kinds stay apart: a handler for the service's runtime errors
    // catches neither of the other two.
    static_assert(!std::is_base_of_v<std::runtime_error, TimeoutError>);
    static_assert(!std::is_base_of_v<std::runtime_error, TarrowError>);
    // With an empty message, what() falls back to the name of the code, so a log line is never
    // blank.
    EXPECT_EQ(TarrowError(RetCode::NO_DEVICE, "").what(), std::string("NO_DEVICE"));
}

}  // namespace
}  // namespace lumetra
