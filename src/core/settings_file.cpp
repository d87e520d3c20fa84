#include "core/settings_file.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/poll_log.hpp"

namespace gw {

std::string settings_load(const std::filesystem::path& data_dir) {
    const auto bytes = read_file(data_dir / "settings.json");
    if (!bytes) return "{}";
    std::string text = utf8_lossy(*bytes);
    if (trim_white_space(text).empty()) return "{}";
    if (!parse_json(strip_leading_boms(text)).is_discarded()) return text;
    // Moved rather than copied: a broken or oversized file is then set aside and logged once,
    // and not read again by every later load.
    std::error_code ignored;
    std::filesystem::rename(data_dir / "settings.json", data_dir / "settings.json.bad", ignored);
    poll_log("settings.json was not readable; kept as settings.json.bad");
    return "{}";
}

bool settings_flag(const std::filesystem::path& data_dir, std::string_view key) {
    const std::string text = settings_load(data_dir);
    const auto value = parse_json(strip_leading_boms(text));
    if (!value.is_object()) return true;
    const auto found = value.find(key);
    return found == value.end() || !found->is_boolean() || found->get<bool>();
}

}  // namespace gw
