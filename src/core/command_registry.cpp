#include "core/command_registry.hpp"

#include <nlohmann/json.hpp>

namespace gw {

// The dispatcher has checked every declared key against its kind before a body runs, so these
// only convert; a body asking for an undeclared key gets an exception, answered as its failure.

std::string CommandArgs::text(std::string_view key) const {
    return args_.at(key).get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
    return args_.at(key).get<bool>();
}

double CommandArgs::number(std::string_view key) const {
    return args_.at(key).get<double>();
}

std::int64_t CommandArgs::integer(std::string_view key) const {
    return args_.at(key).get<std::int64_t>();
}

std::optional<double> CommandArgs::optional_number(std::string_view key) const {
    if (!args_.is_object()) return std::nullopt;
    const auto found = args_.find(key);
    if (found == args_.end() || found->is_null()) return std::nullopt;
    return found->get<double>();
}

std::vector<std::string> CommandArgs::texts(std::string_view key) const {
    return args_.at(key).get<std::vector<std::string>>();
}

const nlohmann::json& CommandArgs::raw(std::string_view key) const {
    return args_.at(key);
}

}  // namespace gw
