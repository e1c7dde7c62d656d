#pragma once

// The control layer's fixture: theme scripts in a temporary folder under a
// temporary home, and what the theme library reported, in order.

#include "app/control/theme_library.h"
#include "app/core/text/i18n.h"

#include "test_support.h"
#include "theme_scripts.h"

#include <QObject>

#include <pybind11/embed.h>

#include <memory>
#include <string>
#include <vector>

namespace lumetra::test {

// Runs Python source in the embedded interpreter's main module.
inline void run_python(const std::string& code) {
    pybind11::gil_scoped_acquire gil;
    pybind11::exec(code);
}

inline void copy_theme_fixture(const ThemeFolder& folder, const char* name) {
    ASSERT_TRUE(QFile::copy(QString(LUMETRA_TEST_FIXTURES) + "/themes/" + name,
                            folder.themes() + "/" + name));
}

// The ids in the theme cache, in discovery order.
inline std::vector<std::string> cached_ids() {
    std::vector<std::string> ids;
    for (const auto& theme : theme_cache().all_themes(false)) ids.push_back(theme.id());
    return ids;
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("en_US"); }

    // Makes the library; `loads` collects every kind it reports.
    ThemeLibrary& make(bool watch_folder = false) {
        library = std::make_unique<ThemeLibrary>(watch_folder);
        QObject::connect(library.get(), &ThemeLibrary::loaded,
                         [this](ThemeLibrary::Load kind) { loads.push_back(kind); });
        return *library;
    }

    bool wait_idle(int timeout_ms = 10000) {
        return wait_until([&] { return !library->loading(); }, timeout_ms);
    }

    void TearDown() override {
        if (!library) return;
        library->shutdown();
        EXPECT_TRUE(wait_until([&] { return !library->has_running_threads(); }, 60000));
        library.reset();
    }

    ScopedHome home;
    ThemeFolder themes;
    std::unique_ptr<ThemeLibrary> library;
    std::vector<ThemeLibrary::Load> loads;
};

}  // namespace lumetra::test
