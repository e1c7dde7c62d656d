// Small facts about the system: DPI awareness and the running executable.
#include "app/platform/os.h"
#include "win_test_support.h"

#include "app/platform/child_process.h"
#include "app/platform/clock.h"

#include <shellscalingapi.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace lumetra {
namespace {

PROCESS_DPI_AWARENESS dpi_awareness() {
    PROCESS_DPI_AWARENESS level = PROCESS_DPI_UNAWARE;
    EXPECT_EQ(GetProcessDpiAwareness(nullptr, &level), S_OK);
    return level;
}

// The call asks for system awareness and ignores the answer: Windows then
// reports that level, while a system that refuses (Wine starts every process
// per-monitor aware and answers E_ACCESSDENIED) keeps the level it had. A
// second call, which meets "already set", is just as quiet.
TEST(DpiAwareness, AsksForSystemAwarenessWhateverTheAnswer) {
    const PROCESS_DPI_AWARENESS before = dpi_awareness();
    platform::set_dpi_awareness();
    platform::set_dpi_awareness();
    const PROCESS_DPI_AWARENESS after = dpi_awareness();
    EXPECT_NE(after, PROCESS_DPI_UNAWARE);
    if (after != PROCESS_SYSTEM_DPI_AWARE) {
        EXPECT_EQ(after, before) << "only a refused call leaves another level";
    }
}

TEST(ExecutablePath, IsTheRunningModule) {
    const auto path = platform::executable_path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.wstring(), wintest::own_module_path());
}

// The subsystem field of an executable's PE headers; 0 when unreadable.
WORD subsystem_of(const std::filesystem::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    IMAGE_DOS_HEADER dos{};
    if (bytes.size() < sizeof dos) return 0;
    std::memcpy(&dos, bytes.data(), sizeof dos);
    IMAGE_NT_HEADERS64 nt{};
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0 ||
        bytes.size() < static_cast<std::size_t>(dos.e_lfanew) + sizeof nt)
        return 0;
    std::memcpy(&nt, bytes.data() + dos.e_lfanew, sizeof nt);
    return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

// Made as the product's executable is made, a program is a GUI program, so
// that a start from the Run key opens no console window; its main() runs.
// The console stand-in shows that the check tells the two apart.
TEST(GuiProgram, HasTheGuiSubsystemAndRunsMain) {
    const auto dir = std::filesystem::path(wintest::own_module_path()).parent_path();
    EXPECT_EQ(subsystem_of(dir / LUMETRA_GUI_STANDIN), IMAGE_SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(subsystem_of(wintest::standin_path()), IMAGE_SUBSYSTEM_WINDOWS_CUI);
    const auto r = platform::run_child(dir / LUMETRA_GUI_STANDIN, {}, 30.0, clock());
    EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::exited);
    EXPECT_EQ(r.exit_code, 7);
}

// The single-instance guard's name stays as it is: Windows keeps such
// names per session.
TEST(PerUserName, IsTheNameItself) {
    EXPECT_EQ(platform::per_user_name("Lumetra.SingleInstance"), "Lumetra.SingleInstance");
}

}  // namespace
}  // namespace lumetra
