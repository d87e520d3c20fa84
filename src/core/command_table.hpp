#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace gw {

// How an argument of a command is read from the call's JSON object.
enum class ArgKind {
    text,             // a JSON string
    boolean,          // true or false
    number,           // any JSON number, as a 64-bit float
    integer,          // a JSON integer that fits a signed 64-bit integer
    optional_number,  // a JSON number, or null or missing for none
    text_list,        // a JSON array of strings
    tray_items,       // a JSON array, decoded strictly by the command's body
};

// Where a command's body runs: inline on the main thread, or in a task of its own.
enum class CommandClass { immediate, spawning };

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
};

struct CommandSpec {
    std::string_view name;
    CommandClass command_class;
    std::span<const ArgSpec> args;  // in the order they are read
};

inline constexpr std::size_t kCommandCount = 69;

// Every command the pages can call, in a fixed order.
std::span<const CommandSpec> command_table();

// The row whose name equals `name` byte for byte, or null. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

// The row's position in `command_table()`.
std::size_t command_index(const CommandSpec& spec);

}  // namespace gw
