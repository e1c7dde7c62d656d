// Small facts about the system: DPI awareness and the running executable.
#include "app/platform/os.h"
#include "win_test_support.h"

#include <shellscalingapi.h>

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

}  // namespace
}  // namespace lumetra
