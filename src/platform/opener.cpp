/*
 * Hands links and paths to xdg-open as a child process. `open` filters links by scheme first,
 * `open_path` does not, and both end in `hand_over`, which checks for a display, finds the program
 * and starts it. Failures before the start are returned; a bad ending is reported later through
 * `failed_`.
 */
#include "platform/opener.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "base/desktop_programs.hpp"
#include "base/process.hpp"
#include "base/unwaited_child.hpp"

namespace gw {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

bool has_variable(const char* name) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    return value && *value;
}

// Where neither an X display nor a Wayland one is named, xdg-open could only start a browser
// in a terminal the program does not have.
bool on_desktop_session() {
    return has_variable("DISPLAY") || has_variable("WAYLAND_DISPLAY");
}

std::string ending_text(const ExitStatus& status) {
    return status.code ? "xdg-open exit " + std::to_string(*status.code)
                       : "xdg-open signal " + std::to_string(status.signal);
}

}  // namespace

bool is_openable_link(const std::string& url) {
    constexpr std::array<std::string_view, 4> kSchemes = {"https:", "http:", "mailto:", "tel:"};
    // Plain `char` may be signed; without the cast the bytes of non-ASCII UTF-8 text would be
    // negative and count as control characters.
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return !control && std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) {
        return starts_with_ignoring_case(url, s);
    });
}

XdgOpener::XdgOpener(Failed failed, std::string program)
    : failed_(std::move(failed)), program_(std::move(program)) {}

std::optional<std::string> XdgOpener::open(const std::string& url) {
    if (!is_openable_link(url)) return "this link cannot be opened";
    return hand_over(url, "the link");
}

std::optional<std::string> XdgOpener::open_path(const std::filesystem::path& path) {
    return hand_over(path.string(), "the application");
}

std::optional<std::string> XdgOpener::hand_over(const std::string& target,
                                                const std::string& what) {
    if (!on_desktop_session()) return "there is no desktop here to open " + what + " on";
    const char* search_path = std::getenv("PATH");
    const auto program = program_.empty() ? find_program("xdg-open", search_path ? search_path : "")
                                          : std::optional<std::string>(program_);
    if (!program) return "xdg-open is not installed";
    // The callback holds copies of `failed_` and `what`, because it can run after this call has
    // returned.
    return start_unwaited(
        {*program, target}, "opener", [failed = failed_, what](const ExitStatus& status) {
            // A child ended by a signal has no `code`, which compares unequal to 0 and so counts
            // as a failure. Exit code 3 for a link gives "the link could not be opened (xdg-open
            // exit 3)".
            if (status.code != 0 && failed)
                failed(what + " could not be opened (" + ending_text(status) + ")");
        });
}

}  // namespace gw
