// The program's own data files as a careless user or a crash may leave them: settings.json,
// a reading cache, accounts.json and a preferences domain, each read from a private folder.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "accounts/accounts_file.hpp"
#include "base/files.hpp"
#include "core/settings_file.hpp"
#include "fuzz_input.hpp"
#include "platform/preferences.hpp"
#include "refresh/source_cache.hpp"

namespace {

// A folder of this process, also made its home so that log lines stay inside it.
const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        const auto path =
            std::filesystem::temp_directory_path() / ("gw-fuzz-data-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "prefs");
        ::setenv("HOME", path.c_str(), 1);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [which, text] = gw::fuzz::choice_of(data, size, 4);
    const std::filesystem::path& folder = scratch_folder();
    switch (which) {
        case 0:
            gw::write_file_atomic(folder / "settings.json", text);
            (void)gw::settings_flag(folder, "dock");
            (void)gw::settings_load(folder);
            break;
        case 1:
            gw::write_file_atomic(folder / "last-codex.json", text);
            if (const auto cached = gw::read_cache_file(folder / "last-codex.json"))
                (void)cached->data.dump();
            break;
        case 2:
            gw::write_file_atomic(folder / "accounts.json", text);
            (void)gw::accounts_load(folder);
            break;
        default:
            gw::write_file_atomic(folder / "prefs" / "panel.json", text);
            (void)gw::Preferences(folder / "prefs").read_number("panel", "x");
            break;
    }
    return 0;
}
