/*
 * Theme scripts are written into a themes folder below a temporary directory, and a ThemeCache
 * scans it; the tests check which themes come out, in what order, and what is reported for the
 * files that fail. The errors belong to the latest discovery, so a test runs the scan first and
 * reads last_errors() after it. Lookup by id and the texts for an empty result work on what that
 * scan left in the cache. The last test uses the process-wide theme_cache() in place of the
 * fixture's own and clears its path when done.
 */
#include "app/core/text/i18n.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"

#include "fake_clock.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace py = pybind11;

namespace lumetra {
namespace {

// A theme script with one class per (class name, id) pair.
std::string theme_script(std::initializer_list<std::pair<const char*, const char*>> classes) {
    // Each class uses its own name as the theme name, so lookups can tell apart two themes that
    // share an id. Its render returns None, which does no harm because these tests load themes
    // without rendering them.
    std::string src = "from app.themes.base import Theme\n";
    for (const auto& [cls, id] : classes) {
        src += std::string("class ") + cls + "(Theme):\n    id = '" + id + "'\n    name = '" + cls +
               "'\n    width = 10\n    height = 20\n    def render(self, snap, now, t=0.0):\n"
               "        return None\n";
    }
    return src;
}

class ThemeLoader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // The folder does not exist yet at this point; write() creates it with the first script.
    void SetUp() override { cache.set_themes_path(dir.path() + "/themes"); }

    void write(const QString& name, const std::string& text) {
        QDir().mkpath(dir.path() + "/themes");
        QFile f(dir.path() + "/themes/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    // Forces a new scan unless told otherwise, so a test sees the files it has just written.
    std::vector<std::string> ids(bool force = true) {
        std::vector<std::string> out;
        for (const auto& t : cache.discover_themes(force)) out.push_back(t.id());
        return out;
    }

    // Works only while the cache holds no theme: with at least one loaded, an unknown id such as
    // "x" returns the first theme and nothing is thrown.
    std::string no_themes_text() {
        try {
            cache.get_theme("x");
        } catch (const NoThemesError& e) {
            return e.what();
        }
        ADD_FAILURE() << "no NoThemesError";
        return {};
    }

    QTemporaryDir dir;
    ThemeCache cache;
};

TEST_F(ThemeLoader, WindowsOrderUnderscoreFilesAndUpperCaseSuffix) {
    write("b.py", theme_script({{"B", "b"}}));
    write("A.py", theme_script({{"A", "a"}}));
    write("C.PY", theme_script({{"C", "c"}}));
    write("_helpers.py", theme_script({{"H", "h"}}));
    write("notes.txt", "not a script");
    // The order ignores case: by plain code points C.PY would come before b.py. The underscore
    // file and the text file are left out without an error.
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(cache.last_errors().empty());
}

TEST_F(ThemeLoader, FailuresCostOnlyTheirOwnEntry) {
    write("a_syntax.py", "def broken(:\n");
    // Classes are created in name order and the first failure ends the file: T1 stays, T2 raises,
    // and T3 is not loaded although nothing is wrong with it. The file therefore adds a single
    // error line.
    write("b_three.py", R"(
from app.themes.base import Theme
class T1(Theme):
    id = "t1"; name = "1"; width = 1; height = 1
    def render(self, snap, now, t=0.0): return None
class T2(T1):
    id = "t2"
    def __init__(self):
        raise ValueError("second one fails")
class T3(T1):
    id = "t3"
)");
    write("c_only_import.py", "from app.themes.base import Theme\n");
    write("d_exit.py", "import sys\nsys.exit(3)\n");
    // Half has no render and so stays abstract. It is passed over as if the file had no theme
    // class, which gives the same text as a file that only imports Theme.
    write("e_abstract.py",
          "from app.themes.base import Theme\nclass Half(Theme):\n    id = 'half'\n");
    write("f_ok.py", theme_script({{"Ok", "ok"}}));

    // Only the discovery is captured, since that is when the Python tracebacks checked below are
    // printed.
    testing::internal::CaptureStderr();
    const auto loaded = ids();
    const std::string trace = testing::internal::GetCapturedStderr();

    EXPECT_EQ(loaded, (std::vector<std::string>{"t1", "ok"}));
    const auto errors = cache.last_errors();
    ASSERT_EQ(errors.size(), 5u);
    // Only the start is compared, because Python adds its own details after "invalid syntax".
    EXPECT_EQ(errors[0].rfind("a_syntax.py: invalid syntax", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "b_three.py: second one fails");
    EXPECT_EQ(errors[2], "c_only_import.py: 未找到 Theme 子类");
    EXPECT_EQ(errors[3], "d_exit.py: 3");
    EXPECT_EQ(errors[4], "e_abstract.py: 未找到 Theme 子类");
    EXPECT_NE(trace.find("Traceback"), std::string::npos);
    EXPECT_NE(trace.find("ValueError: second one fails"), std::string::npos);
}

// The kinds of broken theme files that users make each cost only their own
// entry: a class without a name, an id that is a number, a file that never
// finishes loading (interrupted at the load deadline). The themes after
// them in discovery order still load.
TEST_F(ThemeLoader, BrokenFilesAreLoadErrorsOfTheirOwn) {
    // The script that loops at import would otherwise keep the test waiting for the real load
    // deadline.
    test::ScopedFakeClock fake;
    QDir().mkpath(dir.path() + "/themes");
    for (const char* name : {"nameless.py", "id_number.py", "loops_at_import.py"}) {
        ASSERT_TRUE(QFile::copy(QString(LUMETRA_TEST_FIXTURES) + "/themes/" + name,
                                dir.path() + "/themes/" + name));
    }
    write("a_first.py", theme_script({{"First", "first"}}));
    write("z_last.py", theme_script({{"Last", "last"}}));

    {
        // Imported beforehand, so that the deadline measures the scripts.
        py::gil_scoped_acquire gil;
        py::module_::import("PIL.Image");
    }
    std::vector<std::string> loaded;
    std::atomic<bool> done{false};
    // Discovery runs on its own thread so that this one can advance the clock until the looping
    // script is interrupted. The list is read only after the join.
    std::thread discovery([&] {
        for (const auto& t : cache.discover_themes(true)) loaded.push_back(t.id());
        done = true;
    });
    ASSERT_TRUE(test::advance_until(
        fake.clock, [&] { return done.load(); }, 0.25));
    discovery.join();

    EXPECT_EQ(loaded, (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(cache.last_errors(),
              (std::vector<std::string>{
                  "id_number.py: theme 'id' must be str, not int",
                  "loops_at_import.py: " + i18n::t("load_timeout", {{"seconds", "5"}}),
                  "nameless.py: theme has no 'name'"}));
}

TEST_F(ThemeLoader, MembersInCodePointOrderAndClassesBoundTwiceListedTwice) {
    write("t.py", theme_script({{"beta", "lower"}, {"Zeta", "upper"}}) + "Alias = beta\n");
    // Code-point order puts upper case first: Alias, Zeta, beta. Alias is the same class as beta,
    // so its id "lower" appears at both places.
    EXPECT_EQ(ids(), (std::vector<std::string>{"lower", "upper", "lower"}));
}

TEST_F(ThemeLoader, LookupByIdFallsBackToTheFirst) {
    write("a.py", theme_script({{"First", "dup"}, {"Second", "other"}}));
    write("b.py", theme_script({{"Third", "dup"}}));
    cache.discover_themes(true);
    // Both files have a theme with the id "dup"; the one found first wins, which is First from
    // a.py.
    EXPECT_EQ(cache.get_theme("dup").name(), "First");
    EXPECT_EQ(cache.get_theme("other").name(), "Second");
    EXPECT_EQ(cache.get_theme("unknown").name(), "First");
}

TEST_F(ThemeLoader, CacheIsKeptUntilForced) {
    write("a.py", theme_script({{"A", "a"}}));
    // The cache is still empty here, so even an unforced call scans the folder. The next unforced
    // call answers from the cache and misses b.py.
    EXPECT_EQ(ids(false), (std::vector<std::string>{"a"}));
    write("b.py", theme_script({{"B", "b"}}));
    EXPECT_EQ(ids(false), (std::vector<std::string>{"a"}));
    EXPECT_EQ(ids(true), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ThemeLoader, NoThemesTexts) {
    const std::string folder = QDir::toNativeSeparators(dir.path() + "/themes").toStdString();
    // A file with a leading underscore does not count, so the text says that the folder has no .py
    // file.
    write("_only_helper.py", "x = 1\n");
    EXPECT_EQ(no_themes_text(), "未在 " + folder + " 加载到可用风格模板。\n目录下没有 .py 文件");

    for (int i = 0; i < 12; ++i) {
        write(QString("bad%1.py").arg(i, 2, 10, QChar('0')),
              "raise RuntimeError('boom %d' % " + std::to_string(i) + ")\n");
    }
    testing::internal::CaptureStderr();
    // Leaves the cache with no themes and twelve errors, which the text below draws on.
    cache.discover_themes(true);
    testing::internal::GetCapturedStderr();
    write("Zlate.py", theme_script({{"Late", "late"}}));  // found, not loaded yet
    const std::string text = no_themes_text();
    // The list of files is read anew for the text, so Zlate.py shows up although the last scan did
    // not see it. It stands before the bad files because 'Z' sorts before 'b' here, unlike the
    // case-blind order of discovery.
    std::string expected = "未在 " + folder + " 加载到可用风格模板。\n已找到文件: Zlate.py, ";
    for (int i = 0; i < 12; ++i) {
        expected += "bad" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".py" +
                    (i < 11 ? ", " : "");
    }
    expected += "\n加载失败:";
    // All thirteen files are named, but only the first eight of the twelve failures are quoted.
    for (int i = 0; i < 8; ++i)
        expected += "\n- bad0" + std::to_string(i) + ".py: boom " + std::to_string(i);
    EXPECT_EQ(text, expected);
}

TEST_F(ThemeLoader, ScriptsReachTheCacheThroughTheAppModule) {
    write("a.py", theme_script({{"A", "a"}}));
    // The Python module works on the process-wide cache, so the folder has to be set there and not
    // on the fixture's cache.
    theme_cache().set_themes_path(dir.path() + "/themes");
    py::gil_scoped_acquire gil;
    // A separate namespace keeps the script's names out of __main__. It is declared after the GIL
    // scope and so is released while the GIL is still held.
    py::dict ns;
    py::exec(R"(
import app.themes as themes
from app.themes.loader import discover_themes
found = [t.id for t in discover_themes(True)]
got = themes.get_theme("a").id
path = str(themes.themes_path())
import app.themes.loader as loader
errors = loader.last_errors
)",
             ns);
    EXPECT_EQ(py::repr(ns["found"]).cast<std::string>(), "['a']");
    EXPECT_EQ(ns["got"].cast<std::string>(), "a");
    EXPECT_EQ(ns["path"].cast<std::string>(), (dir.path() + "/themes").toStdString());
    // The script reads last_errors as an attribute without calling it, and what it gets is already
    // the list.
    EXPECT_EQ(py::repr(ns["errors"]).cast<std::string>(), "[]");
    // The temporary folder goes away with the fixture, so the shared cache must not keep pointing
    // to it.
    theme_cache().set_themes_path({});
}

}  // namespace
}  // namespace lumetra
