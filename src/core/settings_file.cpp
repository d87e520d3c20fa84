#include "core/settings_file.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "core/poll_log.hpp"

namespace gw {

namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

}  // namespace

std::string settings_load(const std::filesystem::path& data_dir) {
    const auto bytes = read_file(data_dir / "settings.json");
    if (!bytes) return "{}";
    std::string text = utf8_lossy(*bytes);
    if (is_blank(text)) return "{}";
    if (nlohmann::json::accept(strip_leading_boms(text))) return text;
    std::error_code ignored;
    std::filesystem::copy_file(data_dir / "settings.json", data_dir / "settings.json.bad",
                               std::filesystem::copy_options::overwrite_existing, ignored);
    poll_log("settings.json was not readable; kept as settings.json.bad");
    return "{}";
}

bool settings_flag(const std::filesystem::path& data_dir, std::string_view key) {
    const std::string text = settings_load(data_dir);
    const auto value = nlohmann::json::parse(strip_leading_boms(text), nullptr, false);
    if (!value.is_object()) return true;
    const auto found = value.find(key);
    return found == value.end() || !found->is_boolean() || found->get<bool>();
}

}  // namespace gw
