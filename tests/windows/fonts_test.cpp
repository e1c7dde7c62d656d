// Candidates in a Windows fonts folder, through Win32 file names.
#include "app/platform/fonts.h"
#include "win_test_support.h"

#include <fstream>

namespace lumetra {
namespace {

using namespace wintest;

TEST(FontCandidates, FilesOfTheFolderInSearchOrder) {
    // A folder name outside the ANSI code page: paths in and out are UTF-8.
    TempFolder fonts(L"Fonts \u00E4 \u5B57\u4F53");
    for (const wchar_t* name : {L"msyh.ttc", L"arial.ttf", L"simsun.ttc", L"unrelated.ttf"})
        std::ofstream(fonts.path() / name) << "font";
    std::filesystem::create_directories(fonts.path() / L"segoeui.ttf");  // not a file
    const std::string folder = utf8(fonts.path().wstring());
    const auto in_folder = [&](const char* name) { return folder + "\\" + name; };

    const struct {
        bool bold, cjk;
        std::vector<std::string> expected;
    } cases[] = {
        {false, false, {in_folder("msyh.ttc"), in_folder("arial.ttf"), in_folder("simsun.ttc")}},
        {true, false, {in_folder("msyh.ttc"), in_folder("simsun.ttc")}},
        // CJK: the Chinese faces first, then the bold list, repeats included.
        {false,
         true,
         {in_folder("msyh.ttc"), in_folder("msyh.ttc"), in_folder("simsun.ttc"),
          in_folder("msyh.ttc"), in_folder("simsun.ttc")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bold " << c.bold << " cjk " << c.cjk);
        EXPECT_EQ(platform::font_candidates(c.bold, c.cjk, folder), c.expected);
    }
}

// Windows has no lookup beyond the folder: without it the built-in font is used.
TEST(FontCandidates, NoFolderMeansNoCandidates) {
    TempFolder parent;
    const std::string missing = utf8((parent.path() / L"Fonts").wstring());
    EXPECT_TRUE(platform::font_candidates(true, true, missing).empty());
    EXPECT_TRUE(platform::system_font_matches(false, false).empty());
}

// The fixed default is the stock folder of this system, whatever the case
// Windows spells it in.
TEST(FontCandidates, DefaultFolderExists) {
    const DWORD attributes = GetFileAttributesW(wide(platform::FONTS_FOLDER).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
}  // namespace lumetra
