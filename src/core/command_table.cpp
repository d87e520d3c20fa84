/*
 * Holds the fixed list of commands, each with its name, where its body runs and the arguments it
 * takes. A call's name is looked up with find_command, and the row found is turned into a position
 * with command_index, which the registry uses as the slot of the command's body. The table is
 * constant, so it needs no lock, and pointers to its rows stay valid while the program runs.
 */
#include "core/command_table.hpp"

#include <array>

namespace gw {

namespace {

// The argument lists come first because the rows below hold spans over them, not copies. Several
// rows may share one list, so a change to a list changes every command that names it.
constexpr ArgSpec kAt[] = {{"at", ArgKind::integer}};
constexpr ArgSpec kText[] = {{"text", ArgKind::text}};
constexpr ArgSpec kLine[] = {{"line", ArgKind::text}};
constexpr ArgSpec kTitleBody[] = {{"title", ArgKind::text}, {"body", ArgKind::text}};
constexpr ArgSpec kWhat[] = {{"what", ArgKind::text}};
// Shared by all the commands that switch something on or off, from set_pinned to demo_set.
constexpr ArgSpec kOn[] = {{"on", ArgKind::boolean}};
constexpr ArgSpec kHeight[] = {{"height", ArgKind::number}};
// The kind only promises a JSON array; the bodies of set_tray_items and set_strip_items decode its
// elements.
constexpr ArgSpec kItems[] = {{"items", ArgKind::tray_items}};
// "id" is an integer here but text in kId, kIdVisibility and kIdKey: a key has no kind of its own
// outside its list.
constexpr ArgSpec kIdOkValue[] = {
    {"id", ArgKind::integer}, {"ok", ArgKind::boolean}, {"value", ArgKind::text}};
// Both may be missing or null, so a body must read them with optional_number; CommandArgs::number
// would throw on a missing key.
constexpr ArgSpec kXY[] = {{"x", ArgKind::optional_number}, {"y", ArgKind::optional_number}};
constexpr ArgSpec kPath[] = {{"path", ArgKind::text}};
// Only the width is required.
constexpr ArgSpec kWidthHeightShift[] = {{"width", ArgKind::number},
                                         {"height", ArgKind::optional_number},
                                         {"shift", ArgKind::optional_number}};
constexpr ArgSpec kVertical[] = {{"vertical", ArgKind::boolean}};
constexpr ArgSpec kIds[] = {{"ids", ArgKind::text_list}};
constexpr ArgSpec kTopicTitleMessage[] = {
    {"topic", ArgKind::text}, {"title", ArgKind::text}, {"message", ArgKind::text}};
constexpr ArgSpec kTool[] = {{"tool", ArgKind::text}};
constexpr ArgSpec kId[] = {{"id", ArgKind::text}};
constexpr ArgSpec kKey[] = {{"key", ArgKind::text}};
constexpr ArgSpec kIdVisibility[] = {{"id", ArgKind::text}, {"visibility", ArgKind::text}};
constexpr ArgSpec kIdKey[] = {{"id", ArgKind::text}, {"key", ArgKind::text}};
constexpr ArgSpec kTarget[] = {{"target", ArgKind::text}};
constexpr ArgSpec kMessageStackPage[] = {
    {"message", ArgKind::text}, {"stack", ArgKind::text}, {"page", ArgKind::text}};
constexpr ArgSpec kLang[] = {{"lang", ArgKind::text}};

// The array's size is kCommandCount, so a new row needs that constant raised too. With too many
// rows this does not compile; with too few, the rest would be rows with an empty name, which
// find_command would match for an empty name. An empty {} means that the command takes no
// arguments. The class is chosen row by row, not by family: provider_key_save runs in a task of
// its own, while provider_key_remove runs on the main thread and must not hold it up.
constexpr std::array<CommandSpec, kCommandCount> kCommands = {{
    {"ack", CommandClass::immediate, kAt},
    {"settings_read", CommandClass::immediate, {}},
    {"settings_write", CommandClass::immediate, kText},
    {"history_read", CommandClass::immediate, {}},
    {"history_append", CommandClass::immediate, kLine},
    {"history_replace", CommandClass::immediate, kText},
    {"app_version", CommandClass::immediate, {}},
    {"is_store", CommandClass::immediate, {}},
    {"quit", CommandClass::immediate, {}},
    {"notify", CommandClass::immediate, kTitleBody},
    {"open_link", CommandClass::immediate, kWhat},
    {"claude_login", CommandClass::immediate, {}},
    {"is_pinned", CommandClass::immediate, {}},
    {"set_pinned", CommandClass::immediate, kOn},
    {"close_panel", CommandClass::immediate, {}},
    {"resize_popover", CommandClass::immediate, kHeight},
    {"set_tray_items", CommandClass::immediate, kItems},
    {"set_strip_items", CommandClass::immediate, kItems},
    {"e2e_result", CommandClass::immediate, kIdOkValue},
    {"e2e_state", CommandClass::immediate, {}},
    {"e2e_show", CommandClass::immediate, kXY},
    {"e2e_panel_png", CommandClass::immediate, kPath},
    {"e2e_tray_png", CommandClass::immediate, kPath},
    {"autostart_get", CommandClass::immediate, {}},
    {"autostart_set", CommandClass::immediate, kOn},
    {"set_dock", CommandClass::spawning, kOn},
    {"check_update", CommandClass::spawning, {}},
    {"install_update", CommandClass::spawning, {}},
    {"strip_items", CommandClass::immediate, {}},
    {"strip_set", CommandClass::spawning, kOn},
    {"strip_resize", CommandClass::immediate, kWidthHeightShift},
    {"strip_layout", CommandClass::immediate, kVertical},
    {"strip_layout_get", CommandClass::immediate, {}},
    {"set_on_top", CommandClass::immediate, kOn},
    {"strip_reorder", CommandClass::immediate, kIds},
    {"strip_open_panel", CommandClass::immediate, {}},
    {"strip_show_panel", CommandClass::immediate, {}},
    {"stress_result", CommandClass::immediate, kText},
    {"tray_visible", CommandClass::immediate, kOn},
    {"tray_shown", CommandClass::immediate, {}},
    {"ntfy_send", CommandClass::spawning, kTopicTitleMessage},
    {"accounts_state", CommandClass::spawning, {}},
    {"account_add", CommandClass::spawning, kTool},
    {"account_login", CommandClass::spawning, kId},
    {"account_remove", CommandClass::spawning, kId},
    {"manus_key_state", CommandClass::spawning, {}},
    {"manus_key_save", CommandClass::spawning, kKey},
    {"manus_key_remove", CommandClass::immediate, {}},
    {"providers_state", CommandClass::immediate, {}},
    {"providers_detect", CommandClass::spawning, {}},
    {"provider_visibility_set", CommandClass::immediate, kIdVisibility},
    {"provider_key_save", CommandClass::spawning, kIdKey},
    {"provider_key_state", CommandClass::spawning, kId},
    {"provider_key_remove", CommandClass::immediate, kId},
    {"provider_open_app", CommandClass::immediate, kId},
    {"grok_set", CommandClass::immediate, kOn},
    {"error_reports_available", CommandClass::immediate, {}},
    {"github_device_state", CommandClass::spawning, {}},
    {"github_device_start", CommandClass::spawning, {}},
    {"github_device_cancel", CommandClass::immediate, {}},
    {"github_sign_out", CommandClass::spawning, {}},
    {"start_now", CommandClass::spawning, kTarget},
    {"report_js_error", CommandClass::immediate, kMessageStackPage},
    {"error_report_lang", CommandClass::immediate, kLang},
    {"ready", CommandClass::spawning, {}},
    {"refresh", CommandClass::spawning, {}},
    {"demo_set", CommandClass::spawning, kOn},
    {"autostart_state", CommandClass::immediate, {}},
    {"start_now_state", CommandClass::immediate, {}},
}};

}  // namespace

// The span covers the table itself, so its rows can be given to command_index.
std::span<const CommandSpec> command_table() {
    return kCommands;
}

// Goes through the rows in order and answers the address of the row itself, which command_index
// depends on. Case counts: "Ack" finds nothing.
const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : kCommands) {
        // Lengths first: most names are told apart without touching their bytes.
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    }
    return nullptr;
}

// Subtracts the table's start from the row's address, so "ack" gives 0 and "settings_read" gives
// 1. `spec` must be a reference to a row of the table; a copy of a row lies elsewhere, and the
// subtraction would have no meaning.
std::size_t command_index(const CommandSpec& spec) {
    return static_cast<std::size_t>(&spec - kCommands.data());
}

}  // namespace gw
