#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

class Reply;

// The arguments of one command call, already checked against the command's row of the table:
// every accessor answers the value of a key that the row declares with that kind.
class CommandArgs {
  public:
    explicit CommandArgs(const nlohmann::json& args) : args_(args) {}

    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    double number(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<double> optional_number(std::string_view key) const;
    std::vector<std::string> texts(std::string_view key) const;
    // A tray-item list, as the page sent it (decoded by its own reader).
    const nlohmann::json& raw(std::string_view key) const;

  private:
    const nlohmann::json& args_;
};

// The body of one command: reads its arguments and answers through `reply` exactly once
// (a JSON value, null for nothing, or an error text). Runs on the main thread for immediate
// commands and in a task of its own for spawning ones, as the command table says.
using CommandBody = std::function<void(const CommandArgs& args, Reply& reply)>;

// Binds the body of a command of the table; each subsystem binds its own commands at start-up.
// A command whose body is not bound answers an error text saying it is not available.
void register_command(std::string_view name, CommandBody body);

struct CommandSpec;

// The body bound to a command of the table; empty while none is.
CommandBody bound_command(const CommandSpec& spec);

// The error text of an argument that cannot be read: names the command and the key, then the
// problem ("is missing", "has the wrong type (expected a boolean)", ...). Bodies that decode an
// argument further (tray-item lists) answer their own errors in the same words.
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view problem);

}  // namespace gw
