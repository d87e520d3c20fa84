/*
 * Takes script errors and the report language from the page and narrows both before passing them
 * on. Each handler is tied to its command name at registration, and both answer null whatever the
 * arguments held.
 */
#include "errreport/commands.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "core/command_registry.hpp"
#include "errreport/context.hpp"
#include "errreport/report.hpp"
#include "platform/bridge.hpp"

namespace gw {

namespace {

void report_js_error(const CommandArgs& args, Reply& reply) {
    const std::string message = args.text("message");
    const std::string stack = args.text("stack");
    // Any value but "strip" becomes "main", so no other page text reaches the report.
    const std::string where = args.text("page") == "strip" ? "strip" : "main";
    report_failure("js", first_chars(message, 2000), first_chars(stack, 8000), where);
    reply.ok(nullptr);
}

void error_report_lang(const CommandArgs& args, Reply& reply) {
    std::string kept;
    for (const char c : args.text("lang")) {
        // The limit counts kept characters, not those read: "de_DE" loses its underscore and
        // becomes "deDE".
        if (kept.size() >= 16) break;
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (allowed) kept += c;
    }
    set_report_lang(std::move(kept));
    reply.ok(nullptr);
}

}  // namespace

void register_error_report_commands() {
    register_command("report_js_error", report_js_error);
    register_command("error_report_lang", error_report_lang);
}

}  // namespace gw
