/*
 * Carries a page's call from its name to its answer: find the command's table row, check the
 * arguments against it, run the bound body and reply. The row's class picks the thread, and both
 * ways end in the same function. Failures found before the body runs go straight to the caller's
 * reply; from then on the body's answers pass through a wrapper that lets just the first one out.
 */
#include "app/dispatcher.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "core/command_registry.hpp"
#include "core/command_table.hpp"
#include "platform/bridge.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Passes on the first answer only, and remembers whether one was given.
class OnceReply : public Reply {
  public:
    explicit OnceReply(std::shared_ptr<Reply> target) : target_(std::move(target)) {}

    void ok(const json& value) override {
        // The exchange sets the flag and reads its old value in one step, so of two threads
        // answering together one alone gets through.
        if (!answered_.exchange(true)) target_->ok(value);
    }
    void ok_json_text(const std::string& json_text) override {
        if (!answered_.exchange(true)) target_->ok_json_text(json_text);
    }
    void err(const std::string& text) override {
        if (!answered_.exchange(true)) target_->err(text);
    }
    bool answered() const { return answered_; }

  private:
    std::shared_ptr<Reply> target_;
    std::atomic<bool> answered_{false};
};

bool is_text(const json& value) {
    return value.is_string() && is_valid_utf8(value.get_ref<const std::string&>());
}

bool fits_int64(const json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return true;
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() <=
               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// What an argument of `kind` must be, for the wrong-type error; empty when `value` is one.
std::string_view type_problem(ArgKind kind, const json& value) {
    switch (kind) {
        case ArgKind::text:
            return is_text(value) ? "" : "a text";
        case ArgKind::boolean:
            return value.is_boolean() ? "" : "a boolean";
        case ArgKind::number:
            return value.is_number() ? "" : "a number";
        case ArgKind::integer:
            return fits_int64(value) ? "" : "a whole number within 64 bits";
        case ArgKind::optional_number:
            return value.is_number() || value.is_null() ? "" : "a number or null";
        case ArgKind::text_list: {
            const bool ok =
                value.is_array() && std::all_of(value.begin(), value.end(),
                                                [](const json& item) { return is_text(item); });
            return ok ? "" : "a list of texts";
        }
        case ArgKind::tray_items:
            return value.is_array() ? "" : "a list of tray items";
    }
    return "";
}

// The first argument, in the table's order, that cannot be read; none when all can.
std::optional<std::string> argument_error(const CommandSpec& spec, const json& args) {
    for (const ArgSpec& arg : spec.args) {
        const auto found = args.is_object() ? args.find(arg.key) : args.end();
        // Arguments that are not an object hold nothing: a required one counts as missing, while a
        // command that needs none still runs. Keys the table does not name are ignored.
        if (!args.is_object() || found == args.end()) {
            if (arg.kind == ArgKind::optional_number) continue;
            return argument_error_text(spec.name, arg.key, "is missing");
        }
        const std::string_view expected = type_problem(arg.kind, *found);
        if (!expected.empty()) {
            return argument_error_text(
                spec.name, arg.key, "has the wrong type (expected " + std::string(expected) + ")");
        }
    }
    return std::nullopt;
}

// The answer of a call whose body threw instead of answering.
std::string failure_text(std::string_view name, const std::string& what) {
    return command_text(name) + " failed: " + what;
}

// Reads the arguments, runs the bound body and answers, on the calling thread.
void run_call(const CommandSpec& spec, const json& args, const std::shared_ptr<Reply>& target) {
    if (auto error = argument_error(spec, args)) return target->err(*error);
    const CommandBody body = bound_command(spec);
    if (!body) {
        return target->err(command_text(spec.name) + " is not available in this build yet");
    }
    // Lives on this stack frame, so a body may not keep it past its return. A body that calls ok
    // and then throws has its error dropped, because the first answer already went out.
    OnceReply reply(target);
    const std::string name(spec.name);
    run_guarded(
        name,
        [&] {
            body(CommandArgs(args), reply);
            if (!reply.answered()) reply.ok(nullptr);
        },
        [&](const std::string& what) { reply.err(failure_text(name, what)); });
}

}  // namespace

bool dispatch_command(const std::string& name, const json& args, std::shared_ptr<Reply> reply) {
    const CommandSpec* spec = find_command(name);
    if (!spec) return false;
    if (spec->command_class == CommandClass::immediate) {
        // Borrows args and reply, so it relies on run_on_main finishing the call before it
        // returns; the spawned task below copies them because it can outlive this function.
        run_on_main([&] { run_call(*spec, args, reply); });
        return true;
    }
    const bool started = spawn(
        name, [spec, args, reply] { run_call(*spec, args, reply); },
        [name, reply](const std::string& what) { reply->err(failure_text(name, what)); });
    // The name was known, so the call still counts as handled; without this answer the page would
    // get none.
    if (!started) reply->err(command_text(name) + " could not start: no thread was available");
    return true;
}

}  // namespace gw
