/*
 * Works out the user's folders from environment variables, reading them anew on each call and
 * creating nothing on disk. The data, log, configuration and preferences folders all go through
 * xdg_base, which needs a home folder. The runtime folder reads its variable directly and has no
 * fallback.
 */
#include "core/paths.hpp"

#include <cstdlib>

#include "base/utf8.hpp"
#include "core/config.hpp"

namespace gw {

namespace {

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // Text that is not valid UTF-8 counts as unset, so the caller's fallback applies.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid
// and ignored), else `fallback` under the home folder.
std::optional<std::filesystem::path> xdg_base(const char* variable, const char* fallback) {
    const std::optional<std::string> home = home_dir();
    // Tested before the variable, so without a home folder the answer is none even when the
    // variable holds an absolute path.
    if (!home) return std::nullopt;
    if (const auto value = env_text(variable); value && !value->empty() && value->front() == '/')
        return std::filesystem::path(*value);
    // With HOME=/home/u and XDG_DATA_HOME=data, the relative value is passed over and the result
    // is /home/u/.local/share.
    return std::filesystem::path(*home) / fallback;
}

}  // namespace

std::optional<std::string> home_dir() {
    if (auto home = env_text("HOME"); home && !home->empty()) return home;
    return env_text("USERPROFILE");
}

std::filesystem::path app_data_dir() {
    const auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return {};
    return *base / config::app_identifier();
}

std::optional<std::filesystem::path> log_dir() {
    const auto base = xdg_base("XDG_STATE_HOME", ".local/state");
    if (!base) return std::nullopt;
    return *base / config::product_name();
}

std::optional<std::filesystem::path> config_home() {
    return xdg_base("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> preferences_dir() {
    const auto base = config_home();
    if (!base) return std::nullopt;
    return *base / config::product_name() / "preferences";
}

std::optional<std::filesystem::path> runtime_dir() {
    const auto value = env_text("XDG_RUNTIME_DIR");
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace gw
