#include "core/settings_file.hpp"

#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/data_files.hpp"

namespace gw {

namespace {

std::filesystem::path settings_path(const std::filesystem::path& data_dir) {
    return data_dir / "settings.json";
}

}  // namespace

std::string settings_load(const std::filesystem::path& data_dir) {
    const FileRead read = load_data_file(settings_path(data_dir));
    if (!read.read_whole()) return "{}";
    std::string text = utf8_lossy(read.bytes);
    if (trim_white_space(text).empty()) return "{}";
    if (!parse_json(strip_leading_boms(text)).is_discarded()) return text;
    // Moved rather than copied: a broken or oversized file is then set aside and logged once,
    // and not read again by every later load. Behind a link it is copied, and the link stays.
    set_aside_damaged(settings_path(data_dir), read);
    return "{}";
}

FileError settings_store(const std::filesystem::path& data_dir, std::string_view text) {
    if (auto error = create_private_dirs(data_dir)) return error;
    const auto path = settings_path(data_dir);
    if (auto error = unreadable_error(path, load_data_file(path))) return error;
    return write_file_atomic(path, text);
}

bool settings_flag(const std::filesystem::path& data_dir, std::string_view key) {
    const std::string text = settings_load(data_dir);
    const auto value = parse_json(strip_leading_boms(text));
    if (!value.is_object()) return true;
    const auto found = value.find(key);
    return found == value.end() || !found->is_boolean() || found->get<bool>();
}

}  // namespace gw
