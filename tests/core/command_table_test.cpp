/*
 * Pins the table of commands that a name is looked up in. One test turns the rows into short texts
 * and compares them with a written list, and the others check that find_command and command_index
 * lead back to the very row a name came from, and that near misses find nothing. A change to a
 * command's name, class, arguments or place in the table has to be made in the list here too.
 */
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace gw {
namespace {

std::string kind_name(ArgKind kind) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // kind added later; the "?" after the switch answers for a value outside the enumeration.
    switch (kind) {
        case ArgKind::text:
            return "text";
        case ArgKind::boolean:
            return "bool";
        case ArgKind::number:
            return "number";
        case ArgKind::integer:
            return "integer";
        case ArgKind::optional_number:
            return "number?";
        case ArgKind::text_list:
            return "texts";
        case ArgKind::tray_items:
            return "tray-items";
    }
    return "?";
}

// "name class key:kind ..." for one row.
std::string describe(const CommandSpec& spec) {
    std::string text(spec.name);
    // A class other than immediate is written as "task".
    text += spec.command_class == CommandClass::immediate ? " now" : " task";
    for (const ArgSpec& arg : spec.args) {
        text += " " + std::string(arg.key) + ":" + kind_name(arg.kind);
    }
    return text;
}

// Vectors compare element by element, so the order of the rows counts as well as their content.
TEST(CommandTable, ListsEveryCommandWithItsClassAndArguments) {
    const std::vector<std::string> expected = {
        "ack now at:integer",
        "settings_read now",
        "settings_write now text:text",
        "history_read now",
        "history_append now line:text",
        "history_replace now text:text",
        "app_version now",
        "is_store now",
        "quit now",
        "notify now title:text body:text",
        "open_link now what:text",
        "claude_login now",
        "is_pinned now",
        "set_pinned now on:bool",
        "close_panel now",
        "resize_popover now height:number",
        "set_tray_items now items:tray-items",
        "set_strip_items now items:tray-items",
        "e2e_result now id:integer ok:bool value:text",
        "e2e_state now",
        "e2e_show now x:number? y:number?",
        "e2e_panel_png now path:text",
        "e2e_tray_png now path:text",
        "autostart_get now",
        "autostart_set now on:bool",
        "set_dock task on:bool",
        "check_update task",
        "install_update task",
        "strip_items now",
        "strip_set task on:bool",
        "strip_resize now width:number height:number? shift:number?",
        "strip_layout now vertical:bool",
        "strip_layout_get now",
        "set_on_top now on:bool",
        "strip_reorder now ids:texts",
        "strip_open_panel now",
        "strip_show_panel now",
        "stress_result now text:text",
        "tray_visible now on:bool",
        "tray_shown now",
        "ntfy_send task topic:text title:text message:text",
        "accounts_state task",
        "account_add task tool:text",
        "account_login task id:text",
        "account_remove task id:text",
        "manus_key_state task",
        "manus_key_save task key:text",
        "manus_key_remove now",
        "providers_state now",
        "providers_detect task",
        "provider_visibility_set now id:text visibility:text",
        "provider_key_save task id:text key:text",
        "provider_key_state task id:text",
        "provider_key_remove now id:text",
        "provider_open_app now id:text",
        "grok_set now on:bool",
        "error_reports_available now",
        "github_device_state task",
        "github_device_start task",
        "github_device_cancel now",
        "github_sign_out task",
        "start_now task target:text",
        "report_js_error now message:text stack:text page:text",
        "error_report_lang now lang:text",
        "ready task",
        "refresh task",
        "demo_set task on:bool",
        "autostart_state now",
        "start_now_state now",
    };
    std::vector<std::string> actual;
    for (const CommandSpec& spec : command_table())
        actual.push_back(describe(spec));
    EXPECT_EQ(actual, expected);
    // Counts the written list, not the table, so adding a command means changing this number along
    // with the list.
    EXPECT_EQ(expected.size(), 69u);
}

TEST(CommandTable, EveryNameFindsItsOwnRow) {
    std::set<std::string_view> names;
    for (const CommandSpec& spec : command_table()) {
        // Addresses are compared, not contents, so command_table() must hand out the same storage
        // on each call. Of two rows with one name, a lookup can return only one, and the other
        // would fail here.
        EXPECT_EQ(find_command(spec.name), &spec) << spec.name;
        EXPECT_EQ(&command_table()[command_index(spec)], &spec);
        names.insert(spec.name);
    }
    // The set drops repeated names, so it is smaller than the table if a name occurs twice.
    EXPECT_EQ(names.size(), command_table().size()) << "a name appears twice";
}

TEST(CommandTable, OnlyAnExactWholeNameMatches) {
    for (const char* name : {"Quit", "quit ", " quit", "qui", "quitt", "QUIT", ""}) {
        EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
    }
    // The explicit length makes the NUL part of the name; built from the literal alone, the view
    // would end before it and match "quit".
    EXPECT_EQ(find_command(std::string_view("quit\0", 5)), nullptr);
    // Shows that the refusals above come from the spelling, and stops the test before a null
    // pointer is followed.
    ASSERT_NE(find_command("quit"), nullptr);
    EXPECT_EQ(find_command("quit")->name, "quit");
}

}  // namespace
}  // namespace gw
