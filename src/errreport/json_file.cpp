#include "errreport/json_file.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/utf8.hpp"

namespace gw {

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
    const std::optional<std::string> text = read_file(path);
    if (!text) return std::nullopt;
    auto value = parse_json(strip_leading_boms(*text));
    if (value.is_discarded()) return std::nullopt;
    return value;
}

}  // namespace gw
