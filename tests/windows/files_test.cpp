// Opening photos only when they are regular files, and comparing folder
// names as Windows does.
#include "app/platform/files.h"
#include "win_test_support.h"

#include <io.h>

#include <fstream>

namespace lumetra {
namespace {

// A folder of its own under the temporary folder, removed afterwards.
class ScratchFolder {
public:
    // The process id in the name keeps test processes that run at the same time apart. Within one
    // process the path is the same for each instance, so two must not be alive together: the first
    // to go would delete the other's files.
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() /
               ("lumetra-files-" + std::to_string(GetCurrentProcessId()))) {
        std::filesystem::create_directories(path);
    }
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::filesystem::path path;
};

TEST(OpenRegularFile, ReadsAFileAndRefusesFoldersDevicesAndTheMissing) {
    ScratchFolder scratch;
    const auto photo = scratch.path / L"ph\u00f6to.jpg";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened again below.
    std::ofstream(photo, std::ios::binary) << "JPEG";

    std::string reason;
    const int fd = platform::open_regular_file(photo, reason);
    ASSERT_GE(fd, 0) << reason;
    // The buffer is larger than the four bytes written, so a count of 4 shows that the file ended
    // there.
    char bytes[8] = {};
    EXPECT_EQ(_read(fd, bytes, sizeof bytes), 4);
    EXPECT_EQ(std::string(bytes, 4), "JPEG");
    _close(fd);

    for (const std::filesystem::path& bad :
         {scratch.path, scratch.path / L"missing.jpg", std::filesystem::path(L"\\\\.\\NUL")}) {
        // Cleared so that the text of the previous case cannot satisfy the check below.
        reason.clear();
        EXPECT_EQ(platform::open_regular_file(bad, reason), -1) << wintest::utf8(bad.wstring());
        EXPECT_FALSE(reason.empty());
    }
}

TEST(FolderNames, IgnoreLetterCaseAndSeparatorStyle) {
    struct Case {
        std::u16string a, b;
        bool same;
    };
    // The umlaut pair needs case folding beyond ASCII, and "Photos2" fails a comparison that stops
    // at the shorter name.
    const Case cases[] = {
        {u"C:\\Users\\Ann\\Photos", u"C:\\Users\\Ann\\Photos", true},
        {u"C:\\Users\\Ann\\Photos", u"c:/users/ann/PHOTOS", true},
        {u"C:\\Users\\Ann\\\u00c4rger", u"C:\\Users\\Ann\\\u00e4rger", true},
        {u"C:\\Users\\Ann\\Photos", u"C:\\Users\\Ann\\Photos2", false},
        {u"", u"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::same_folder_name(c.a, c.b), c.same) << "case " << (&c - cases);
    }
}

}  // namespace
}  // namespace lumetra
