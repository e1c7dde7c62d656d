// lumetra-theme stream, run as the program it is.
#include "app/platform/child_process.h"
#include "app/platform/clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <string>

namespace lumetra {
namespace {

constexpr const char* TINY_THEME = R"(
from PIL import Image
from app.themes.base import Theme

class Tiny(Theme):
    id = "tiny"
    name = "Tiny"
    width = 48
    height = 64

    def render(self, snap, now, t=0.0):
        return Image.new("RGB", (self.width, self.height), (255, 0, 0))
)";

class StreamCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile f(themes.path() + "/tiny.py");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(TINY_THEME);
    }

    // Puts a theme of the fixtures beside tiny.py.
    void add_fixture(const char* name) {
        ASSERT_TRUE(QFile::copy(QString(LUMETRA_TEST_FIXTURES) + "/themes/" + name,
                                themes.path() + "/" + name));
    }

    platform::ChildResult stream(std::vector<std::string> args, const std::string& id = "tiny") {
        args.insert(args.begin(), {"stream", id, "--themes", themes.path().toStdString()});
        return platform::run_child(LUMETRA_THEME_TOOL, args, 120.0, clock());
    }

    QTemporaryDir themes;
    QTemporaryDir out;
};

TEST_F(StreamCommandTest, StreamsTheFramesAskedForAndSummarises) {
    const auto r = stream({"--virtual-display", "64x48", "--orientation", "90", "--interval", "0",
                           "--frames", "20", "--save", out.path().toStdString()});
    ASSERT_TRUE(r.succeeded()) << r.exit_code << "\n" << r.output;
    EXPECT_NE(r.output.find("64x48"), std::string::npos) << "the streaming status line";
    EXPECT_NE(r.output.find("frames=15 fps="), std::string::npos);
    // The last line is the summary.
    const auto last = r.output.rfind("\nframes=20 fps=");
    ASSERT_NE(last, std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" host_ms_per_frame=", last), std::string::npos);
    EXPECT_NE(r.output.find(" render_ms_per_frame=", last), std::string::npos);

    // The theme's 48x64 portrait frame turned onto the 64x48 screen.
    const QImage saved(out.path() + "/latest.png");
    EXPECT_EQ(saved.size(), QSize(64, 48));
    EXPECT_EQ(saved.pixel(10, 10), qRgb(255, 0, 0));
    QFile frames(out.path() + "/frames.txt");
    ASSERT_TRUE(frames.open(QIODevice::ReadOnly));
    EXPECT_EQ(frames.readAll(), "20\n");
}

// The tool streams as the window does: a frame the theme fails shows its
// error on the display and the stream goes on; the summary counts it.
TEST_F(StreamCommandTest, AFailingFrameIsCountedAndTheStreamGoesOn) {
    add_fixture("fails_then_draws.py");
    const auto r = stream({"--virtual-display", "48x64", "--interval", "0", "--frames", "10",
                           "--save", out.path().toStdString()},
                          "fails_then_draws");
    EXPECT_EQ(r.exit_code, 1) << "not every frame was drawn\n" << r.output;
    const std::string error = "frame failed: fails_then_draws.py:19: ";
    const auto first = r.output.find(error);
    ASSERT_NE(first, std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(error, first + 1), std::string::npos) << "said once while it lasts";
    EXPECT_NE(r.output.find("the theme draws again"), std::string::npos);
    EXPECT_NE(r.output.find("\nframes=7 fps="), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed_frames=3 late_frames=0"), std::string::npos) << r.output;
    // The last frame is the theme's own again.
    const QImage saved(out.path() + "/latest.png");
    EXPECT_EQ(saved.pixel(10, 10), qRgb(0, 0, 200));
}

// A frame past the render deadline is late, not lost: it is sent.
TEST_F(StreamCommandTest, ALateFrameIsSent) {
    add_fixture("late_once.py");
    const auto r = stream({"--interval", "0", "--frames", "3"}, "late_once");
    ASSERT_TRUE(r.succeeded()) << r.exit_code << "\n" << r.output;
    EXPECT_NE(r.output.find("\nframes=3 fps="), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("failed_frames=0 late_frames=1"), std::string::npos) << r.output;
}

TEST_F(StreamCommandTest, RefusesBadUseAndUnknownThemes) {
    EXPECT_EQ(stream({"--frames", "0"}).exit_code, 2);
    EXPECT_EQ(stream({"--virtual-display", "wide"}).exit_code, 2);
    EXPECT_EQ(stream({"--bogus"}).exit_code, 2);
    const auto r = platform::run_child(LUMETRA_THEME_TOOL,
                                       {"stream", "nope", "--themes", themes.path().toStdString()},
                                       120.0, clock());
    EXPECT_EQ(r.exit_code, 1);
}

}  // namespace
}  // namespace lumetra
