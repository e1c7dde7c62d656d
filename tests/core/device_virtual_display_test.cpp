/*
 * Exercises the simulated screen that stands in for the SDK backend, the PNG encoder, and the
 * parsing of the switches that turn the screen on. A picture goes through convert_image(), then
 * send_picture(), and becomes the screen's content; with a directory given, it may also be saved
 * as latest.png next to a count in frames.txt. The screen accepts pictures only after load_sdk()
 * and start(), in that order. Both its announcement and its saves can finish after the call that
 * caused them has returned, so the tests wait on a condition variable or on wait_for_saves(), or
 * call stop(), before they look at the results.
 */
#include "app/core/device/virtual_display.h"
#include "app/core/imaging/png_encoder.h"

#include "app/core/device/device_service.h"
#include "app/core/device/virtual_display_options.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

QImage solid(int w, int h, QRgb colour, QImage::Format format = QImage::Format_RGB888) {
    QImage image(w, h, format);
    // QColor::fromRgba keeps the alpha of the value, while building a QColor straight from a QRgb
    // would make it opaque. The tests with transparent frames depend on this.
    image.fill(QColor::fromRgba(colour));
    return image;
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    // A missing file reads as a text of its own, so a failed comparison tells it apart from an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

TEST(VirtualDisplay, StreamsThroughTheDeviceServiceAsAReadyJpegScreen) {
    test::ScopedFakeClock clock;
    auto owned = std::make_unique<VirtualDisplay>(720, 1280);
    // Taken before the pointer is moved into the service. It stays valid because the service,
    // declared after it, keeps the display alive to the end of the test.
    VirtualDisplay& display = *owned;
    DeviceService service(std::move(owned));
    ASSERT_TRUE(service.available());
    service.start_sdk();

    const DeviceSession s = service.wait_for_device(15.0);
    EXPECT_EQ(s.handle, VirtualDisplay::HANDLE);
    EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(720, 1280));
    EXPECT_TRUE(s.jpeg_support);
    EXPECT_EQ(s.state_label, "RUNNING");

    const QImage rgb = solid(720, 1280, qRgb(10, 20, 30));
    service.send_image(rgb, true);
    EXPECT_EQ(display.content(), rgb);
    EXPECT_TRUE(display.last_encode_jpeg());

    // RGBA shows its colour channels; the screen has no alpha.
    service.send_image(solid(720, 1280, qRgba(200, 100, 50, 0), QImage::Format_RGBA8888), false);
    EXPECT_EQ(display.content().format(), QImage::Format_RGB888);
    EXPECT_EQ(display.content().pixel(5, 5), qRgb(200, 100, 50));
    EXPECT_EQ(display.frames_received(), 2);
    EXPECT_FALSE(display.last_encode_jpeg());
}

TEST(VirtualDisplay, AnnouncesItselfOnItsOwnThreadShortlyAfterStart) {
    VirtualDisplay display(480, 480);
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<DeviceHandle, int>> seen;
    std::thread::id callback_thread;
    display.register_callbacks(
        [&](DeviceHandle h, std::vector<Resolution> list) {
            std::lock_guard lock(mutex);
            // An empty list is noted as width 0, because front() on an empty vector is undefined.
            // The comparison below then fails in a readable way.
            seen.emplace_back(h, list.empty() ? 0 : list.front().width);
            callback_thread = std::this_thread::get_id();
            cv.notify_all();
        },
        [](DeviceHandle) {});
    display.load_sdk("");
    display.start(1);
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so an announcement that came before this
    // thread took the lock is not missed. The 10 s are real time and only limit how long a broken
    // announcement can hold up the run.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !seen.empty(); }));
    EXPECT_EQ(seen.front(), std::make_pair(VirtualDisplay::HANDLE, 480));
    EXPECT_NE(callback_thread, std::this_thread::get_id());
}

TEST(VirtualDisplay, StopBeforeTheAnnouncementSilencesIt) {
    VirtualDisplay display(480, 480);
    // Atomic because the callback would run on the display's own thread.
    std::atomic<int> attached{0};
    display.register_callbacks([&](DeviceHandle, std::vector<Resolution>) { ++attached; },
                               [](DeviceHandle) {});
    display.load_sdk("");
    display.start(1);
    display.stop();  // returns only once the announcing thread is gone
    EXPECT_EQ(attached.load(), 0);
}

TEST(VirtualDisplay, RefusesWhatNoScreenWouldTake) {
    VirtualDisplay display(64, 48);
    const Picture picture = display.convert_image(solid(64, 48, qRgb(1, 2, 3)));
    // 48x64 has the same 3072 pixels as 64x48, so a check of the byte count alone would accept it.
    // The refusal has to come from comparing the sides.
    const Picture wrong = display.convert_image(solid(48, 64, qRgb(1, 2, 3)));
    struct Case {
        const char* name;
        std::function<void()> call;
        RetCode code;
    };
    // Building the lists calls nothing: the lambdas run inside check(). What matters is that this
    // list is checked before load_sdk() and the other one after start().
    const std::vector<Case> before_start = {
        {"start before load", [&] { display.start(1); }, RetCode::WRONG_SDK_STATE},
        {"list before start", [&] { display.get_device_list(); }, RetCode::WRONG_SDK_STATE},
        {"send before start", [&] { display.send_picture(1, 64, 48, picture.data, false); },
         RetCode::WRONG_SDK_STATE},
    };
    // Empty callbacks are accepted. The test needs no announcement, since it addresses the display
    // by its handle.
    display.register_callbacks({}, {});
    const std::vector<Case> after_start = {
        {"unknown handle", [&] { display.get_device_info(2); }, RetCode::NO_DEVICE},
        {"send to unknown handle", [&] { display.send_picture(2, 64, 48, picture.data, false); },
         RetCode::NO_DEVICE},
        {"picture of another size", [&] { display.send_picture(1, 48, 64, wrong.data, false); },
         RetCode::INVALID_PARAMETER},
        {"foreign mode",
         [&] {
             display.set_video_param(1, Resolution{1024, 600, nullptr});
         },
         RetCode::INVALID_PARAMETER},
        {"empty image", [&] { display.convert_image(QImage()); }, RetCode::INVALID_PARAMETER},
    };
    auto check = [](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            try {
                c.call();
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const TarrowError& e) {
                EXPECT_EQ(e.code(), c.code) << c.name;
            }
        }
    };
    check(before_start);
    display.load_sdk("");
    // Succeeds although start() was refused a moment ago: a refusal leaves the display able to go
    // through load and start normally.
    display.start(1);
    check(after_start);
    // Refused pictures are not counted as received.
    EXPECT_EQ(display.frames_received(), 0);
}

TEST(VirtualDisplay, SavesAtMostOnceASecondAndTheLastPictureOnStop) {
    test::ScopedFakeClock clock;
    QTemporaryDir dir;
    const QString out = dir.path() + "/shots";  // created on first use
    VirtualDisplay display(32, 24, out);
    display.register_callbacks({}, {});
    display.load_sdk("");
    display.start(1);
    // The Picture is gone when this lambda returns, yet stop() can still write a picture that was
    // held back. The display therefore has to keep its own share of the data.
    auto send = [&](QRgb colour) {
        const Picture p = display.convert_image(solid(32, 24, colour));
        display.send_picture(VirtualDisplay::HANDLE, 32, 24, p.data, false);
    };
    auto saved = [&] { return QImage(out + "/latest.png").convertToFormat(QImage::Format_RGB888); };

    // The times are 0, 0.5, 1.1 and 1.2 s. Red is written at 0 s. Green comes 0.5 s after that
    // write and is held back. Blue comes 1.1 s after it and is written. Yellow comes 0.1 s after
    // blue and waits for stop().
    send(qRgb(255, 0, 0));  // the first picture is written at once
    ASSERT_TRUE(display.wait_for_saves());
    EXPECT_EQ(read_all(out + "/frames.txt"), "1\n");
    EXPECT_EQ(saved(), solid(32, 24, qRgb(255, 0, 0)));

    clock.clock.advance(0.5);
    send(qRgb(0, 255, 0));  // held back: less than a second later
    // Needed although no write is expected: without it, an unchanged file might only mean that the
    // write had not happened yet.
    ASSERT_TRUE(display.wait_for_saves());
    EXPECT_EQ(read_all(out + "/frames.txt"), "1\n");

    clock.clock.advance(0.6);
    send(qRgb(0, 0, 255));
    ASSERT_TRUE(display.wait_for_saves());
    // The file goes from 1 to 3, since it holds the number of pictures received, not of files
    // written. Green was counted but replaced by blue before it could be saved.
    EXPECT_EQ(read_all(out + "/frames.txt"), "3\n");

    clock.clock.advance(0.1);
    send(qRgb(255, 255, 0));  // held back, then written by the stop
    display.stop();
    EXPECT_EQ(read_all(out + "/frames.txt"), "4\n");
    EXPECT_EQ(saved(), solid(32, 24, qRgb(255, 255, 0)));
}

TEST(VirtualDisplay, SavedPictureReadsBackPixelForPixel) {
    QTemporaryDir dir;
    // A row of 37 pixels has 111 bytes, which QImage pads to 112. A save that treated the rows as
    // one unbroken block would shift the picture from the second row on.
    VirtualDisplay display(37, 23, dir.path());
    display.register_callbacks({}, {});
    display.load_sdk("");
    display.start(1);
    QImage picture(37, 23, QImage::Format_RGB888);
    // A fixed seed gives the same noise in every run. The bytes are taken from bit 16 up, because
    // the lowest bits of such a generator repeat after a few steps; the overflow is well defined
    // for unsigned numbers.
    unsigned seed = 12345;
    for (int y = 0; y < 23; ++y) {
        uchar* p = picture.scanLine(y);
        for (int i = 0; i < 37 * 3; ++i) p[i] = uchar((seed = seed * 1103515245U + 12345U) >> 16);
    }
    const Picture p = display.convert_image(picture);
    display.send_picture(VirtualDisplay::HANDLE, 37, 23, p.data, false);
    ASSERT_TRUE(display.wait_for_saves());
    const QImage saved(dir.path() + "/latest.png");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB888), picture);
}

// Pictures that follow one another, changed in some bands only, in all of
// them, not at all, in another format and at another size: each file reads
// back as its own picture, whichever bands were compressed again.
TEST(PngEncoder, EachFileReadsBackAsItsPictureWhateverChangedSinceTheLast) {
    unsigned seed = 99;
    auto noise = [&](int w, int h) {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            uchar* p = image.scanLine(y);
            for (int i = 0; i < w * 3; ++i)
                p[i] = uchar((seed = seed * 1103515245U + 12345U) >> 16);
        }
        return image;
    };
    PngEncoder encoder;
    QByteArray png;
    EXPECT_FALSE(encoder.encode(png));  // nothing taken yet
    auto round_trip = [&](const QImage& picture) {
        encoder.take(picture);
        // A failed encode gives a null image, which equals none of the real pictures compared
        // below.
        if (!encoder.encode(png)) return QImage();
        return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888);
    };

    // Three full bands and one of four rows, so the short last band is covered too.
    QImage picture = noise(50, 3 * PngEncoder::BAND_ROWS + 4);
    EXPECT_EQ(round_trip(picture), picture);
    // Row BAND_ROWS + 3 lies in the second band, and byte 7 is the green value of the third pixel.
    // The first and third bands stay as they were, so pieces kept from the last file have to fit
    // together with newly compressed ones. Calling scanLine() gives this image its own copy first,
    // so the encoder's shared one does not change along with it.
    picture.scanLine(PngEncoder::BAND_ROWS + 3)[7] ^= 0xFF;  // one byte of the second band
    picture.scanLine(picture.height() - 1)[0] ^= 0xFF;       // and of the short last band
    EXPECT_EQ(round_trip(picture), picture);
    EXPECT_EQ(round_trip(picture), picture);  // nothing changed
    QImage flat(50, picture.height(), QImage::Format_RGB888);
    flat.fill(QColor(10, 20, 30));
    EXPECT_EQ(round_trip(flat), flat);  // every band

    QImage rgba(50, picture.height(), QImage::Format_RGBA8888);
    rgba.fill(QColor(200, 100, 50, 7));
    QImage want(50, picture.height(), QImage::Format_RGB888);
    want.fill(QColor(200, 100, 50));
    EXPECT_EQ(round_trip(rgba), want);  // alpha dropped, colours kept

    const QImage small = noise(37, 23);
    EXPECT_EQ(round_trip(small), small);

    // The encoder shares what it took: the owner drawing into its image
    // before the encode changes its own copy, not the file.
    QImage drawn = noise(37, 23);
    const QImage taken = drawn.copy();
    encoder.take(drawn);
    drawn.fill(Qt::black);
    ASSERT_TRUE(encoder.encode(png));
    EXPECT_EQ(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888), taken);
    EXPECT_TRUE(encoder.encode(png)) << "again, with nothing new taken";
    EXPECT_EQ(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB888), taken);
    // Taking a null picture drops the one held before: encode() then refuses instead of writing
    // the old picture again.
    EXPECT_EQ(round_trip(QImage()), QImage());
    EXPECT_FALSE(encoder.has_picture());
}

TEST(VirtualDisplay, ConversionReusesItsBufferOnceTheScreenLetsGo) {
    VirtualDisplay display(16, 16);
    display.register_callbacks({}, {});
    display.load_sdk("");
    display.start(1);
    const QImage rgba = solid(16, 16, qRgba(9, 9, 9, 255), QImage::Format_RGBA8888);
    std::vector<const uchar*> buffers;
    for (int i = 0; i < 4; ++i) {
        // The first turn fills buffer A and puts it on screen. The second finds A in use and fills
        // B, and sending B releases A for the third turn. This works only because p ends with each
        // turn; a Picture kept longer would hold its buffer back.
        Picture p = display.convert_image(rgba);
        buffers.push_back(static_cast<const QImage*>(p.data.get())->constBits());
        display.send_picture(VirtualDisplay::HANDLE, 16, 16, p.data, false);
    }
    // Two buffers in turn: the one on screen and the one being filled.
    EXPECT_EQ(buffers[0], buffers[2]);
    EXPECT_EQ(buffers[1], buffers[3]);
    EXPECT_NE(buffers[0], buffers[1]);

    // An RGB frame is shown as it is, without a copy.
    const QImage rgb = solid(16, 16, qRgb(1, 1, 1));
    const Picture same = display.convert_image(rgb);
    // constBits() reads the address without detaching. With bits() the shared image would be
    // copied first and the addresses would differ.
    EXPECT_EQ(static_cast<const QImage*>(same.data.get())->constBits(), rgb.constBits());
}

// What the program's --virtual-display and --virtual-display-dir values
// turn into; either switch alone turns the simulated screen on.
TEST(VirtualDisplayOptions, SwitchValuesPickTheSimulatedScreen) {
    using Opt = std::optional<std::string>;
    // nullopt means that the switch was not given, an empty text that it was given without a
    // value. Either switch, even when empty, turns the screen on, and a size that is missing or
    // empty becomes 480x480.
    struct Case {
        Opt size, dir;
        bool enabled;
        int w, h;
        QString saved;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, false, 480, 480, ""},
        {"", std::nullopt, true, 480, 480, ""},
        {"720x1280", std::nullopt, true, 720, 1280, ""},
        {"1024X600", std::nullopt, true, 1024, 600, ""},
        {std::nullopt, "/tmp/vd", true, 480, 480, "/tmp/vd"},
        {"64x64", "/tmp/a b", true, 64, 64, "/tmp/a b"},
        {std::nullopt, "", true, 480, 480, ""},
    };
    for (const Case& c : cases) {
        const VirtualDisplayOptions o = virtual_display_options(c.size, c.dir);
        const std::string label = c.size.value_or("-") + " " + c.dir.value_or("-");
        EXPECT_EQ(o.enabled, c.enabled) << label;
        EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(c.w, c.h)) << label;
        EXPECT_EQ(o.save_dir, c.saved) << label;
    }
    // Both sides have to be present, positive and not too large, with nothing around them. Spaces
    // are not trimmed, so " 720x1280" is refused instead of being read as 720x1280.
    for (const std::string bad :
         {"720", "0x480", "-1x480", "720x1280x3", "99999x480", " 720x1280", "x", "720x"}) {
        EXPECT_THROW(virtual_display_options(bad, std::nullopt), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace lumetra
