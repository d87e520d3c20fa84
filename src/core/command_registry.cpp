#include "core/command_registry.hpp"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>

#include "core/command_table.hpp"
#include "platform/bridge.hpp"

namespace gw {

namespace {

// The bodies bound so far, one slot per row of the table.
struct Bindings {
    std::shared_mutex mutex;
    std::array<CommandBody, kCommandCount> bodies;
};

Bindings& bindings() {
    static Bindings instance;
    return instance;
}

}  // namespace

void register_command(std::string_view name, CommandBody body) {
    const CommandSpec* spec = find_command(name);
    if (!spec) throw std::invalid_argument("no command is named " + std::string(name));
    Bindings& all = bindings();
    std::unique_lock lock(all.mutex);
    all.bodies.at(command_index(*spec)) = std::move(body);
}

CommandBody bound_command(const CommandSpec& spec) {
    Bindings& all = bindings();
    std::shared_lock lock(all.mutex);
    return all.bodies.at(command_index(spec));
}

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view problem) {
    return command_text(command) + ": argument \"" + std::string(key) + "\" " +
           std::string(problem);
}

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
