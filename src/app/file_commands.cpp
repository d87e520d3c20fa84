#include "app/file_commands.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "core/command_registry.hpp"
#include "core/history_file.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "platform/bridge.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Reads a JSON text without building it, keeping the reader's description of the first error.
class SyntaxCheck : public nlohmann::json_sax<json> {
  public:
    std::optional<std::string> error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const json::exception& failure) override {
        error = without_exception_tag(failure.what());
        return false;
    }

  private:
    // "[json.exception.parse_error.101] parse error at line 1, ..." -> "parse error at line 1, ..."
    static std::string without_exception_tag(std::string_view what) {
        if (what.starts_with('[')) {
            const auto end = what.find("] ");
            if (end != std::string_view::npos) what.remove_prefix(end + 2);
        }
        return std::string(what);
    }
};

// The reader's error for `text`, or none when it is one JSON value as given. The reader would
// skip a leading byte-order mark; a stored settings text must not start with one. A text that
// every later load would refuse as too large or too deep is refused here already.
std::optional<std::string> json_syntax_error(const std::string& text) {
    if (auto error = json_bounds_error(text)) return error;
    if (text.starts_with(kBom)) {
        return "parse error at line 1, column 1: syntax error while parsing value - "
               "unexpected U+FEFF; expected JSON";
    }
    SyntaxCheck check;
    json::sax_parse(text, &check);
    return check.error;
}

std::filesystem::path data_file(std::string_view name) {
    return app_data_dir() / name;
}

void answer(Reply& reply, const FileError& error) {
    if (error) return reply.err(*error);
    reply.ok(nullptr);
}

void settings_read(const CommandArgs&, Reply& reply) {
    reply.ok(settings_load(app_data_dir()));
}

void settings_write(const CommandArgs& args, Reply& reply) {
    const std::string text = args.text("text");
    if (auto error = json_syntax_error(text)) return reply.err(*error);
    answer(reply, settings_store(app_data_dir(), text));
}

void history_read(const CommandArgs&, Reply& reply) {
    reply.ok(read_history_text(data_file("history.jsonl")));
}

void history_append(const CommandArgs& args, Reply& reply) {
    if (auto error = create_private_dirs(app_data_dir())) return reply.err(*error);
    answer(reply, append_file(data_file("history.jsonl"), args.text("line") + "\n"));
}

// Rewrites the history whole; the data folder must already exist (nothing is created here).
void history_replace(const CommandArgs& args, Reply& reply) {
    answer(reply, history_replace_text(data_file("history.jsonl"), args.text("text")));
}

}  // namespace

void register_file_commands() {
    register_command("settings_read", settings_read);
    register_command("settings_write", settings_write);
    register_command("history_read", history_read);
    register_command("history_append", history_append);
    register_command("history_replace", history_replace);
}

}  // namespace gw
