/*
 * Keeps numbers in one JSON file per domain, named after the domain. Reads and writes both go
 * through file_of, which turns away an unsuitable domain before a path is built, and then load the
 * whole object.
 */
#include "platform/preferences.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"

namespace gw {

namespace {

using nlohmann::json;

bool plain_file_name(const std::string& domain) {
    // The unsigned char parameter matters: std::isalnum is undefined for the negative values a
    // plain char can hold.
    const auto allowed = [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '.' || c == '-' || c == '_';
    };
    return !domain.empty() && domain.front() != '.' &&
           std::all_of(domain.begin(), domain.end(), allowed);
}

// Absent text, or a value that is not an object, counts as an empty object, so a write then starts
// afresh with just its own key.
json read_object(const std::filesystem::path& file) {
    const auto text = read_file(file);
    json value = text ? parse_json(*text) : json::object();
    return value.is_object() ? value : json::object();
}

}  // namespace

Preferences::Preferences(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> Preferences::file_of(const std::string& domain) const {
    if (folder_.empty() || !plain_file_name(domain)) return std::nullopt;
    return folder_ / (domain + ".json");
}

std::optional<double> Preferences::read_number(const std::string& domain,
                                               const std::string& key) const {
    const auto file = file_of(domain);
    if (!file) return std::nullopt;
    const json values = read_object(*file);
    const auto it = values.find(key);
    if (it == values.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

FileError Preferences::write_number(const std::string& domain, const std::string& key,
                                    double value) const {
    const auto file = file_of(domain);
    if (!file) return "invalid preferences domain";
    if (auto failure = create_private_dirs(folder_)) return failure;
    // The whole object is read back first so the domain's other keys survive the rewrite.
    json values = read_object(*file);
    values[key] = value;
    return write_file_atomic(*file, values.dump());
}

}  // namespace gw
