/*
 * Finds programs on a search path and matches desktop names, each by walking a colon-separated
 * list until a piece fits.
 */
#include "base/desktop_programs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/colon_list.hpp"

namespace gw {

namespace {

bool executable_file(const std::filesystem::path& path) {
    std::error_code error;
    // A folder can pass the X_OK check too, so the file type is tested first.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(std::string_view program, std::string_view search_path) {
    for (const std::string& folder : colon_list(search_path)) {
        // The empty test must come first: front() needs a character.
        if (folder.empty() || folder.front() != '/') continue;
        const auto path = std::filesystem::path(folder) / program;
        if (executable_file(path)) return path.string();
    }
    return std::nullopt;
}

bool names_desktop(std::string_view current_desktops, std::string_view desktop) {
    return std::ranges::any_of(colon_list(current_desktops), [&](const std::string& name) {
        // Whole names must match: "gnome" fits "GNOME" but not "GNOME-Classic".
        return std::ranges::equal(name, desktop, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    });
}

}  // namespace gw
