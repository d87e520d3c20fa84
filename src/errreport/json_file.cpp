/*
 * Folds a failed read and a failed parse into one empty answer, so each caller picks its own
 * default for an absent or damaged file.
 */
#include "errreport/json_file.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/utf8.hpp"

namespace gw {

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    const FileRead read = read_data_file(path);
    if (!read.read_whole()) return std::nullopt;
    auto value = parse_json(strip_leading_boms(read.bytes));
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace gw
