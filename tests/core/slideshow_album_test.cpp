// The album's play order, timing, cross-fade, cache and settings pushes, on
// the fake clock.
#include "app/core/slideshow/slideshow.h"
#include "app/platform/files.h"
#include "fake_clock.h"
#include "photo_folders.h"
#include "test_access.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumetra {
namespace {

const QSize SIZE(16, 16);
const QRgb RED = qRgb(200, 0, 0);
const QRgb GREEN = qRgb(0, 180, 0);
const QRgb BLUE = qRgb(0, 0, 100);

// A reader that opens a FIFO no one writes to would wait for ever. Should
// the test still be running after a long while, this opens the FIFO's other
// end and closes it again, which lets such a reader go: the test then fails
// instead of hanging. Stops with the test, however that ends.
class FifoRescuer {
public:
    explicit FifoRescuer(const QString& path)
        : _path(path.toStdString()), _thread([this] { _watch(); }) {}
    ~FifoRescuer() {
        done();
        _thread.join();
    }
    FifoRescuer(const FifoRescuer&) = delete;
    FifoRescuer& operator=(const FifoRescuer&) = delete;

    void done() {
        {
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _wake.notify_all();
    }
    bool rescued() const { return _rescued.load(); }

private:
    void _watch() {
        std::unique_lock lock(_mutex);
        while (!_wake.wait_for(lock, std::chrono::seconds(10), [this] { return _done; })) {
            _rescued = true;
            const int fd = ::open(_path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }

    std::string _path;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _done = false;
    std::atomic<bool> _rescued{false};
    std::thread _thread;
};

class Album : public ::testing::Test, protected test::PhotoFolders {
protected:
    static QString add_bytes(const QString& dir, const QString& name, const QByteArray& bytes) {
        const QString path = dir + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    static void push(SlideshowAlbum& album, const QString& dir, double interval_s,
                     const char* mode) {
        AppSettings s;
        s.slideshow_folder = dir.toStdString();
        s.slideshow_interval_s = interval_s;
        s.slideshow_mode = mode;
        album.apply_settings(s);
    }

    SlideFrame after(SlideshowAlbum& album, double seconds) {
        fake.clock.advance(seconds);
        return album.frame(SIZE, placeholder);
    }

    bool is_placeholder(const SlideFrame& f) const {
        return f.image.cacheKey() == placeholder.cacheKey() && f.path.isEmpty() && !f.fading;
    }

    static QRgb colour(const SlideFrame& f) { return f.image.pixel(8, 8); }

    test::ScopedFakeClock fake;
    QImage placeholder = [] {
        QImage p(4, 4, QImage::Format_RGB888);
        p.fill(qRgb(1, 2, 3));
        return p;
    }();
};

TEST_F(Album, NewAlbumShowsTheDefaultFolderInNameOrderEveryTenSeconds) {
    const QString dir = folder("default");
    const QString b = add(dir, "b.png", BLUE);
    const QString a = add(dir, "A.png", RED);
    SlideshowAlbum album;
    EXPECT_EQ(album.folder(), dir);
    EXPECT_EQ(album.file_count(), 2);
    // The album only reads the folder; the note is the slideshow mode's.
    EXPECT_FALSE(QFileInfo::exists(dir + "/README.txt"));
    EXPECT_EQ(after(album, 0).path, a);
    EXPECT_EQ(after(album, 9.9).path, a);
    EXPECT_EQ(after(album, 0.1).path, b);
}

TEST_F(Album, WithoutAReadablePhotoEveryFrameIsThePlaceholder) {
    const QString empty = folder("empty");
    const QString broken = folder("broken");
    add_bytes(broken, "a.jpg", "not a picture");
    add_bytes(broken, "b.png", QByteArray());
    for (const QString& dir : {empty, broken, root.path() + "/missing"}) {
        SlideshowAlbum album;
        push(album, dir, 1, "sequential");
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(is_placeholder(after(album, 0.7))) << dir.toStdString() << " frame " << i;
        }
    }
}

TEST_F(Album, OnePhotoIsShownInEveryModeAndNeverFades) {
    const QString dir = folder("one");
    const QString only = add(dir, "only.png", GREEN);
    for (const char* mode : {"sequential", "shuffle", "single"}) {
        SlideshowAlbum album;
        push(album, dir, 1, mode);
        for (int i = 0; i < 12; ++i) {
            const SlideFrame f = after(album, 0.4);
            EXPECT_EQ(f.path, only) << mode;
            EXPECT_FALSE(f.fading) << mode;
            EXPECT_EQ(colour(f), GREEN) << mode;
        }
    }
}

TEST_F(Album, SingleModeStaysOnTheFirstFileByName) {
    const QString dir = folder("single");
    add(dir, "c.png", BLUE);
    const QString a = add(dir, "a.png", RED);
    add(dir, "b.png", GREEN);
    SlideshowAlbum album;
    push(album, dir, 1, "single");
    for (int i = 0; i < 30; ++i) {
        const SlideFrame f = after(album, 0.5);
        EXPECT_EQ(f.path, a);
        EXPECT_FALSE(f.fading);
    }
}

TEST_F(Album, SlideChangesAtTheFirstFrameAfterTheIntervalThenCrossFades) {
    const QString dir = folder("fade");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 10, "sequential");
    const double start = fake.clock.monotonic_s();

    // Frames every 0.1 s until the slide changes.
    double previous_offset = 0;
    SlideFrame f;
    for (int k = 1; k <= 200; ++k) {
        fake.clock.advance(start + k * 0.1 - fake.clock.monotonic_s());
        f = album.frame(SIZE, placeholder);
        if (f.path != a) break;
        EXPECT_FALSE(f.fading);
        previous_offset = fake.clock.monotonic_s() - start;
    }
    EXPECT_EQ(f.path, b);
    EXPECT_LT(previous_offset, 10.0);
    EXPECT_GE(fake.clock.monotonic_s() - start, 10.0);
    EXPECT_TRUE(f.fading);
    EXPECT_EQ(colour(f), RED);  // the fade starts from the old slide

    // Times from here on are set, not added up, so that 0.6 s is 0.6 s.
    const double changed = fake.clock.monotonic_s();
    auto at = [&](double offset) {
        fake.clock.advance(changed + offset - fake.clock.monotonic_s());
        return album.frame(SIZE, placeholder);
    };
    // Pillow's blend of the two at 0.5: red 200 + 0.5 * (0 - 200), blue 0 + 0.5 * 100.
    f = at(0.3);
    EXPECT_TRUE(f.fading);
    EXPECT_EQ(f.path, b);
    EXPECT_LE(std::abs(qRed(colour(f)) - 100), 1);
    EXPECT_LE(std::abs(qBlue(colour(f)) - 50), 1);
    EXPECT_TRUE(at(0.5).fading);

    for (double offset : {0.6, 0.7, 5.0}) {
        f = at(offset);
        EXPECT_FALSE(f.fading) << offset;
        EXPECT_EQ(colour(f), BLUE) << offset;
    }
}

TEST_F(Album, AStalledStreamSkipsOneSlideAndTimesTheNextFromThatFrame) {
    const QString dir = folder("stall");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", GREEN);
    const QString c = add(dir, "c.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 2, "sequential");
    EXPECT_EQ(after(album, 0).path, a);
    EXPECT_EQ(after(album, 7).path, b);  // three intervals passed, one change
    EXPECT_EQ(after(album, 1.75).path, b);
    EXPECT_EQ(after(album, 0.25).path, c);
}

TEST_F(Album, ShuffleNeverRepeatsTheShowingSlideAfterAReloadOrAWrap) {
    const QString three = folder("three");
    for (const char* name : {"a.png", "b.png", "c.png"}) add(three, name, RED);
    SlideshowAlbum album;
    push(album, three, 1, "shuffle");
    for (int i = 0; i < 40; ++i) {
        const QString before = after(album, 0).path;
        album.reload();
        EXPECT_NE(after(album, 0).path, before) << "reload " << i;
    }

    // Every pass shows each photo once; passes join without a repeat.
    album.reload();
    QStringList shown{after(album, 0).path};
    for (int i = 1; i < 60; ++i) shown << after(album, 1).path;
    for (int i = 1; i < shown.size(); ++i) EXPECT_NE(shown[i], shown[i - 1]) << "slide " << i;
    for (int pass = 0; pass + 3 <= shown.size(); pass += 3) {
        EXPECT_EQ(QSet<QString>(shown.begin() + pass, shown.begin() + pass + 3).size(), 3);
    }

    // With two photos every change is a wrap.
    const QString two = folder("two");
    add(two, "a.png", RED);
    add(two, "b.png", BLUE);
    push(album, two, 1, "shuffle");
    QString previous = after(album, 0).path;
    for (int i = 0; i < 40; ++i) {
        const QString next = after(album, 1).path;
        EXPECT_NE(next, previous) << "change " << i;
        previous = next;
    }
}

TEST_F(Album, PushesThatChangeNothingKeepTheSlideTimerAndCache) {
    const QString dir = folder("Photos");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 10, "sequential");
    EXPECT_EQ(after(album, 0).path, a);
    EXPECT_EQ(after(album, 6).path, a);
    add(dir, "c.png", GREEN);  // a rescan would find it

    struct Push {
        QString folder;
        double interval_s;
        const char* mode;
    };
    const Push unchanged[] = {
        {dir, 10, "sequential"},
        {"  " + dir + " \t", 10, "sequential"},
        {dir, 10 + 5e-7, "sequential"},
        {dir, 10, "sequential"},  // the interval stored last is what the next push meets
        {dir, 10 - 5e-7, " Sequential "},
    };
    for (const Push& p : unchanged) {
        push(album, p.folder, p.interval_s, p.mode);
        EXPECT_EQ(album.file_count(), 2) << p.folder.toStdString() << " " << p.interval_s;
        EXPECT_EQ(SlideshowAlbumTestAccess::cache_size(album), 1u);
    }
    push(album, dir, 10, "sequential");
    EXPECT_EQ(after(album, 3.9).path, a);
    EXPECT_EQ(after(album, 0.1).path, b);  // ten seconds after the slide began, pushes or not

    const Push changed[] = {
        {dir, 10 + 2e-6, "sequential"},
        {dir, 10, "shuffle"},
        {dir, 10, "single"},
        {folder("other"), 10, "sequential"},
    };
    int added = 0;
    for (const Push& p : changed) {
        SlideshowAlbum fresh;
        push(fresh, dir, 10, "sequential");
        const int before = fresh.file_count();
        add(dir, QString("z%1.png").arg(added++), GREEN);
        push(fresh, p.folder, p.interval_s, p.mode);
        const int expected = p.folder == dir ? before + 1 : 0;
        EXPECT_EQ(fresh.file_count(), expected) << p.folder.toStdString() << " " << p.mode;
    }
}

TEST_F(Album, SettingsAreNormalisedOnTheWayIn) {
    const QString dir = folder("norm");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 0.2, "no such mode");
    EXPECT_EQ(after(album, 0.5).path, a);  // the interval is at least one second
    EXPECT_EQ(after(album, 0.5).path, b);  // and the mode sequential
    push(album, "   ", 10, "sequential");
    EXPECT_EQ(album.folder(), root.path() + "/default");
}

TEST_F(Album, CacheIsEmptiedWholeOnceItHoldsMoreThanEight) {
    const QString dir = folder("ten");
    std::vector<QString> paths;
    for (int i = 0; i < 10; ++i)
        paths.push_back(add(dir, QString("p%1.png").arg(i), qRgb(i * 20, 0, 0)));
    SlideshowAlbum album;
    const QImage first = SlideshowAlbumTestAccess::load(album, paths[0], SIZE);
    for (int i = 0; i < 10; ++i) {
        ASSERT_FALSE(SlideshowAlbumTestAccess::load(album, paths[i], SIZE).isNull());
        EXPECT_EQ(SlideshowAlbumTestAccess::cache_size(album), i < 9 ? std::size_t(i + 1) : 1u)
            << "after picture " << i;
    }
    // Same file and size: the very picture kept; another size is another entry.
    EXPECT_EQ(SlideshowAlbumTestAccess::load(album, paths[9], SIZE).cacheKey(),
              SlideshowAlbumTestAccess::load(album, paths[9], SIZE).cacheKey());
    EXPECT_EQ(SlideshowAlbumTestAccess::load(album, paths[9], QSize(8, 4)).size(), QSize(8, 4));
    EXPECT_EQ(SlideshowAlbumTestAccess::cache_size(album), 2u);
    EXPECT_TRUE(SlideshowAlbumTestAccess::load(album, dir + "/missing.png", SIZE).isNull());
    EXPECT_EQ(SlideshowAlbumTestAccess::cache_size(album), 2u);
    EXPECT_FALSE(first.isNull());
}

TEST_F(Album, UnreadableFilesAreSkippedWithoutStalling) {
    const QString dir = folder("mixed");
    const QString a = add(dir, "a.png", RED);
    add_bytes(dir, "b.jpg", "garbage named as a photo");
    QImage big(64, 64, QImage::Format_RGB888);
    big.fill(GREEN);
    big.save(dir + "/c.jpg", "JPEG");
    QFile c(dir + "/c.jpg");
    ASSERT_TRUE(c.resize(c.size() / 2));
    const QString d = add(dir, "d.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 1, "sequential");
    for (int pass = 0; pass < 2; ++pass) {
        const SlideFrame first = after(album, pass == 0 ? 0 : 1);
        EXPECT_EQ(first.path, a);
        EXPECT_EQ(first.fading, pass > 0);  // fading in from d after a wrap
        EXPECT_TRUE(is_placeholder(after(album, 1))) << "b and c both fail in one frame";
        const SlideFrame next = after(album, 0.1);
        EXPECT_EQ(next.path, d);
        EXPECT_FALSE(next.fading);  // nothing to fade from
        EXPECT_EQ(colour(next), BLUE);
    }

    // In single mode an unreadable first file leaves only the placeholder.
    const QString bad_first = folder("bad-first");
    add_bytes(bad_first, "a.jpg", QByteArray());
    add(bad_first, "b.png", RED);
    push(album, bad_first, 1, "single");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(is_placeholder(after(album, 1)));
}

TEST_F(Album, RewrittenFileIsDecodedAgainAndVanishedFileSkipped) {
    const QString dir = folder("changing");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", GREEN);
    SlideshowAlbum album;
    push(album, dir, 10, "sequential");
    EXPECT_EQ(colour(after(album, 0)), RED);

    add(dir, "a.png", BLUE);
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(colour(after(album, 1)), BLUE);

    ASSERT_TRUE(QFile::remove(a));
    const SlideFrame f = after(album, 1);
    EXPECT_EQ(f.path, b);
    EXPECT_FALSE(f.fading);
    EXPECT_EQ(colour(f), GREEN);
}

TEST_F(Album, FrameSizeOutOfRangeThrows) {
    SlideshowAlbum album;
    for (QSize bad : {QSize(0, 10), QSize(10, 0), QSize(-1, -1), QSize(20000, 20000)}) {
        EXPECT_THROW(album.frame(bad, placeholder), std::invalid_argument);
    }
}

TEST_F(Album, FramesFromTwoThreadsWhileAThirdPushesSettings) {
    const QString one = folder("one");
    const QString two = folder("two");
    for (const char* name : {"a.png", "b.png", "c.png"}) add(one, name, RED);
    add(two, "a.png", GREEN);
    add(two, "b.png", BLUE);
    add_bytes(two, "c.jpg", "unreadable");
    SlideshowAlbum album;
    push(album, one, 1, "sequential");

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::atomic<int> wrong{0};
    auto worker = [&](QSize size) {
        while (!stop.load()) {
            fake.clock.advance(0.05);
            const SlideFrame f = album.frame(size, placeholder);
            const bool ok = f.path.isEmpty() ? f.image.cacheKey() == placeholder.cacheKey()
                                             : f.image.size() == size && (f.path.startsWith(one) ||
                                                                          f.path.startsWith(two));
            if (!ok) ++wrong;
            ++frames;
        }
    };
    std::thread stream(worker, QSize(16, 16));
    std::thread preview(worker, QSize(24, 12));
    const char* modes[] = {"sequential", "shuffle", "single"};
    // Paced by the frames: a push restarts a listing in progress, so pushes
    // that never wait would keep the workers listing on a loaded machine.
    for (int i = 0; i < 300 || frames.load() < 600; ++i) {
        push(album, i % 2 ? one : two, 1 + (i % 3) * 0.5, modes[i % 3]);
        if (i % 7 == 0) album.reload();
        // A guard against a hang, not a time-out under test.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frames.load() < i / 4 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
        if (frames.load() < i / 4) break;
    }
    stop = true;
    stream.join();
    preview.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(frames.load(), 600);
}

// Any program may leave a name that is not UTF-8 in a folder on Linux. Its
// file is skipped whatever its extension; the folder's photos still show.
TEST_F(Album, NamesThatAreNotTextAreSkipped) {
    const QString dir = folder("odd-names");
    const QString a = add(dir, "a.png", RED);
    const QString c = add(dir, "c.png", BLUE);
    for (const char* raw : {"notes\xff.txt", "b\xfe\xff.png"}) {
        std::ofstream(std::filesystem::path(dir.toStdString()) / raw) << "x";
    }
    EXPECT_EQ(scan_images(dir), (QStringList{a, c}));
    SlideshowAlbum album;
    ASSERT_NO_THROW(push(album, dir, 10, "sequential"));
    EXPECT_EQ(album.file_count(), 2);
    EXPECT_EQ(colour(after(album, 0)), RED);
}

// The default folder lies in the application folder, which may be
// read-only: the album then shows nothing, and creates nothing either.
TEST_F(Album, UncreatableDefaultFolderLeavesTheAlbumEmpty) {
    add_bytes(root.path(), "plain-file", "x");
    set_default_photos_dir(root.path() + "/plain-file/photos");
    std::optional<SlideshowAlbum> album;
    ASSERT_NO_THROW(album.emplace());
    ASSERT_NO_THROW(push(*album, "", 10, "sequential"));
    EXPECT_EQ(album->file_count(), 0);
    EXPECT_TRUE(is_placeholder(after(*album, 0)));

    set_default_photos_dir(root.path() + "/not-yet");
    SlideshowAlbum other;
    EXPECT_FALSE(QFileInfo::exists(root.path() + "/not-yet"));
}

// A photo that becomes a FIFO after the scan is refused at once rather than
// opened and waited on: the album moves on to the next photo.
TEST_F(Album, PhotoReplacedByAFifoIsSkippedWithoutWaiting) {
    const QString dir = folder("fifo");
    const QString a = add(dir, "a.png", RED);
    const QString b = add(dir, "b.png", GREEN);
    const QString c = add(dir, "c.png", BLUE);
    SlideshowAlbum album;
    push(album, dir, 1, "sequential");
    EXPECT_EQ(after(album, 0).path, a);

    ASSERT_TRUE(QFile::remove(b));
    ASSERT_EQ(::mkfifo(b.toLocal8Bit().constData(), 0600), 0);
    FifoRescuer rescuer(b);
    const SlideFrame next = after(album, 1);
    EXPECT_THROW(decode_photo(b), PhotoError);
    rescuer.done();
    EXPECT_FALSE(rescuer.rescued()) << "a FIFO was opened and waited on";
    EXPECT_EQ(next.path, c);
    EXPECT_FALSE(next.fading);  // nothing to fade from: b cannot be read
    EXPECT_EQ(colour(next), BLUE);
}

// A decode may take seconds (a large photo) or stall: a settings push from
// the GUI thread goes through meanwhile instead of waiting for it.
TEST_F(Album, SettingsPushesNeverWaitForADecode) {
    const QString one = folder("one");
    const QString a = add(one, "a.png", RED);
    const QString two = folder("two");
    add(two, "x.png", GREEN);
    add(two, "y.png", BLUE);
    SlideshowAlbum album;
    push(album, one, 10, "sequential");

    std::promise<void> decoding;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> decodes{0};
    std::atomic<bool> gave_up{false};
    SlideshowAlbumTestAccess::set_loader(album, [&](const QString& path, QSize size) {
        if (decodes++ == 0) {
            decoding.set_value();
            // Held until the pushes are through; a push that waited for
            // this decode lets the wait run out instead of hanging.
            gave_up = released.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        }
        return cover_fit(QImage(path), size);
    });
    SlideFrame under_way;
    std::thread worker([&] { under_way = album.frame(SIZE, placeholder); });
    decoding.get_future().wait();
    push(album, two, 10, "sequential");
    const int count = album.file_count();
    const QString shown = album.folder();
    release.set_value();
    worker.join();

    EXPECT_FALSE(gave_up.load()) << "the push waited for the decode";
    EXPECT_EQ(count, 2);
    EXPECT_EQ(shown, two);
    // The frame under way shows what it decoded; the folder left behind is
    // not kept in the cache.
    EXPECT_EQ(under_way.path, a);
    EXPECT_EQ(colour(under_way), RED);
    EXPECT_EQ(SlideshowAlbumTestAccess::cache_size(album), 0u);
    EXPECT_EQ(colour(after(album, 0)), GREEN);
}

// Listing a folder may stall too (a share, a huge folder): the GUI thread's
// pushes only ask for it, and the worker that asks for the next frame lists
// the folder named last.
TEST_F(Album, FoldersAreListedByTheWorkersNeverByTheThreadThatPushes) {
    const QString one = folder("one");
    add(one, "a.png", RED);
    const QString two = folder("two");
    const QString x = add(two, "x.png", GREEN);
    SlideshowAlbum album;

    std::mutex m;
    std::vector<std::pair<std::thread::id, QString>> listed;
    std::promise<void> listing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> gave_up{false};
    SlideshowAlbumTestAccess::set_scanner(album, [&](const QString& dir) {
        std::size_t n = 0;
        {
            std::lock_guard lock(m);
            listed.emplace_back(std::this_thread::get_id(), dir);
            n = listed.size();
        }
        if (n == 1) {
            listing.set_value();
            gave_up = released.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
        }
        return scan_images(dir);
    });
    push(album, one, 10, "sequential");
    EXPECT_TRUE(listed.empty()) << "a push listed the folder";

    SlideFrame shown;
    std::thread worker([&] { shown = album.frame(SIZE, placeholder); });
    listing.get_future().wait();
    push(album, two, 10, "sequential");  // while the worker lists `one`
    release.set_value();
    worker.join();

    EXPECT_FALSE(gave_up.load()) << "the push waited for the listing";
    EXPECT_EQ(shown.path, x);
    EXPECT_EQ(colour(shown), GREEN);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].second, one);
    EXPECT_EQ(listed[1].second, two);
    for (const auto& [thread, dir] : listed) EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(album.file_count(), 1);  // nothing pending: no third listing
    EXPECT_EQ(listed.size(), 2u);
}

// On Linux Photos and photos are two folders: choosing the other one shows
// the other one.
TEST_F(Album, FoldersDifferingInLetterCaseAreDifferentFolders) {
    const QString upper = folder("Photos");
    add(upper, "a.png", RED);
    const QString lower = folder("photos");
    add(lower, "b.png", GREEN);
    add(lower, "c.png", BLUE);
    SlideshowAlbum album;
    push(album, upper, 10, "sequential");
    EXPECT_EQ(colour(after(album, 0)), RED);
    push(album, lower, 10, "sequential");
    EXPECT_EQ(album.file_count(), 2);
    EXPECT_EQ(colour(after(album, 0)), GREEN);
}

TEST(FolderNames, DifferInAnyCharacterOnLinux) {
    struct Case {
        std::u16string a, b;
        bool same;
    };
    const Case cases[] = {
        {u"/home/ann/Photos", u"/home/ann/Photos", true},
        {u"/home/ann/Photos", u"/home/ann/photos", false},
        {u"/home/ann/Ä", u"/home/ann/ä", false},
        {u"/home/ann/a\\b", u"/home/ann/a/b", false},
        {u"", u"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::same_folder_name(c.a, c.b), c.same) << "case " << (&c - cases);
    }
}

}  // namespace
}  // namespace lumetra
