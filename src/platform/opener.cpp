#include "platform/opener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/process.hpp"

namespace gw {

namespace {

// xdg-open hands the link to the desktop and returns; a handler that blocks is not waited for.
constexpr std::chrono::seconds kOpenWait{10};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

}  // namespace

bool is_openable_link(const std::string& url) {
    constexpr std::array<std::string_view, 4> kSchemes = {"https:", "http:", "mailto:", "tel:"};
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    return !control && std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view s) {
        return starts_with_ignoring_case(url, s);
    });
}

XdgOpener::XdgOpener(std::string program) : program_(std::move(program)) {}

std::optional<std::string> XdgOpener::open(const std::string& url) {
    if (!is_openable_link(url)) return "this link cannot be opened";
    return hand_over(url, "the link");
}

std::optional<std::string> XdgOpener::open_path(const std::filesystem::path& path) {
    return hand_over(path.string(), "the application");
}

std::optional<std::string> XdgOpener::hand_over(const std::string& target, std::string_view what) {
    ChildCommand command;
    command.program = program_;
    command.args = {target};
    command.for_user = true;
    int error = 0;
    auto child = ChildProcess::start(command, error);
    if (!child) return program_ + ": " + os_error_text(error);
    ChildProcess::Drained drained;
    const auto end = child->drain(4096, system_clock().monotonic_now() + kOpenWait, drained);
    if (end == ChildProcess::DrainEnd::timed_out) return std::nullopt;
    if (end == ChildProcess::DrainEnd::failed) return program_ + " could not be waited for";
    if (drained.status.code == 0) return std::nullopt;
    return std::string(what) + " could not be opened (xdg-open exit " +
           (drained.status.code ? std::to_string(*drained.status.code)
                                : "signal " + std::to_string(drained.status.signal)) +
           ")";
}

}  // namespace gw
