/*
 * Carries out the commands that list, add, sign in and remove extra accounts. Each command
 * combines the stored list in accounts.json with the live states in services.states, and its
 * result or error text goes back through the registered handler. The accounts lock guards changes
 * to the file and the states mutex guards the map; they are taken one after the other, never
 * nested. Terminals and sign-outs run outside both locks, so a slow tool does not block other
 * users of the accounts.
 */
#include "app/account_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "accounts/account_states.hpp"
#include "accounts/accounts_file.hpp"
#include "accounts/sign_in_text.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "core/command_registry.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "platform/bridge.hpp"
#include "providers/cli/child_env.hpp"
#include "providers/codex/codex_cli.hpp"
#include "providers/detect/finders.hpp"
#include "refresh/source_cache.hpp"
#include "sources/default_identity.hpp"

namespace gw {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// With 3, first_free_id tries the numbers 2, 3 and 4, which are the ones account_id_valid accepts.
// A higher limit alone would hand out ids that the next load leaves out.
constexpr int kMaxAccountsPerTool = 3;
// Compared with the whole read error of a Claude account, so that error has to be exactly this
// text for the account to show as signed out.
constexpr const char* kNotSignedIn = "not signed in";

// A tool's program with the arguments of one of its commands.
struct ToolCommand {
    std::string program;
    std::vector<std::string> args;
};

std::optional<std::string> tool_program(AccountTool tool) {
    return tool == AccountTool::claude ? find_claude_cli() : find_codex_cli();
}

// Gives either a command to run or an error text for the user. account_add also calls it just to
// learn whether the tool is there.
std::variant<ToolCommand, std::string> tool_login_command(AccountTool tool) {
    const auto program = tool_program(tool);
    if (!program)
        return std::string(tool == AccountTool::claude ? "Claude Code is not installed"
                                                       : "Codex is not installed");
    if (tool == AccountTool::claude) return ToolCommand{*program, {"auth", "login", "--claudeai"}};
    return ToolCommand{*program, {"login"}};
}

// Gives nothing when the program is not found, which lets sign_out skip its step while the removal
// carries on.
std::optional<ToolCommand> tool_logout_command(AccountTool tool) {
    const auto program = tool_program(tool);
    if (!program) return std::nullopt;
    if (tool == AccountTool::claude) return ToolCommand{*program, {"auth", "logout"}};
    return ToolCommand{*program, {"logout"}};
}

// Reads without the accounts lock, so the answer can be out of date by the time it is used;
// forget_account therefore looks for the id again under the lock.
std::optional<Account> stored_account(const std::filesystem::path& data_dir,
                                      const std::string& id) {
    for (Account& account : accounts_load(data_dir))
        if (account.id == id) return std::move(account);
    return std::nullopt;
}

// Gives an error text, or nothing when the terminal was opened. The environment variable ties the
// sign-in to the account's own folder; without it the tool would use its default one.
std::optional<std::string> account_login_launch(const std::filesystem::path& data_dir,
                                                const Account& account,
                                                const AccountCommandServices& services) {
    auto command = tool_login_command(account.tool);
    if (auto* error = std::get_if<std::string>(&command)) return *error;
    auto& login = std::get<ToolCommand>(command);
    const TerminalEnv env = std::pair{std::string(account_env_name(account.tool)),
                                      account_dir_path(data_dir, account.id).string()};
    return services.run_in_terminal(login.program, login.args, env);
}

// Has three answers: true, false, and null for unknown. An error outweighs an older reading, so an
// account that was read well and then hits a network failure shows null, not true. A Codex error
// is searched for known wordings, so "Not logged in" gives false.
json signed_in_of(const AccountReadState* state, AccountTool tool) {
    if (!state) return nullptr;
    if (state->error) {
        const bool sign_in_error = tool == AccountTool::claude
                                       ? *state->error == kNotSignedIn
                                       : matches_not_signed_in(*state->error);
        return sign_in_error ? json(false) : json();
    }
    return state->reading ? json(true) : json();
}

json text_or_null(const std::optional<std::string>& text) {
    return text ? json(*text) : json();
}

// Fills gaps first: with claude-2 and claude-4 taken it gives claude-3. An empty id means that
// every number is in use.
std::string first_free_id(const std::vector<Account>& accounts, AccountTool tool) {
    for (int n = 2; n < 2 + kMaxAccountsPerTool; ++n) {
        const std::string id = std::string(account_tool_name(tool)) + "-" + std::to_string(n);
        if (std::ranges::none_of(accounts, [&](const Account& a) { return a.id == id; })) return id;
    }
    return {};
}

std::string error_text(const std::error_code& error) {
    return os_error_text(error.value());
}

// The account's folder with every link resolved, when it lies directly inside the accounts
// folder under the account's own id; nothing when the folder does not exist.
std::variant<std::optional<fs::path>, std::string> own_account_folder(const fs::path& data_dir,
                                                                      const std::string& id) {
    const fs::path folder = account_dir_path(data_dir, id);
    std::error_code error;
    if (!fs::exists(folder, error)) {
        // A folder that cannot be examined must not pass for a missing one, or the removal would
        // forget the account and leave its folder behind.
        if (error && error != std::errc::no_such_file_or_directory) return error_text(error);
        return std::optional<fs::path>();
    }
    // Both paths are resolved before they are compared, so a link higher up, such as a linked data
    // folder, does not cause a refusal.
    const fs::path accounts = fs::canonical(data_dir / "accounts", error);
    if (error) return error_text(error);
    const fs::path resolved = fs::canonical(folder, error);
    if (error) return error_text(error);
    // The two tests catch different links. If accounts/claude-2 leads to /srv/work, the parent
    // differs; if it leads to accounts/claude-3, the parent is right but the name is not.
    if (resolved.parent_path() != accounts || resolved.filename() != id)
        return std::string("account folder is not Gaugewatch's");
    return std::optional(resolved);
}

// Runs the tool's sign-out for the account's folder; a sign-out that cannot start or does not
// end in time is logged and stopped, and the removal goes on.
void sign_out(const Account& account, const fs::path& folder,
              const AccountCommandServices& services) {
    const auto logout = tool_logout_command(account.tool);
    if (!logout) return;
    ChildCommand command;
    command.program = logout->program;
    command.args = logout->args;
    apply_tool_env(command, logout->program);
    // Set after apply_tool_env, so that call cannot replace the value. It decides which account is
    // signed out: without it the command would act on the tool's default sign-in.
    command.set_env(std::string(account_env_name(account.tool)), folder.string());
    std::error_code ignored;
    if (const auto temporary = fs::temp_directory_path(ignored); !ignored)
        command.working_dir = temporary.string();
    command.stdout_stream = ChildStream::null_device;
    command.stderr_stream = ChildStream::null_device;
    int error = 0;
    auto child = ChildProcess::start(command, error);
    // Starts as failed, so a child that never started is logged in the same way as one that ran
    // out of time.
    ChildProcess::DrainEnd end = ChildProcess::DrainEnd::failed;
    if (child) {
        ChildProcess::Drained drained;
        end = child->drain(0, std::chrono::steady_clock::now() + services.sign_out_limit, drained);
        // Runs whichever way the wait ended, so the tool is no longer at work in the folder when
        // forget_account deletes it.
        child->kill_and_wait();
    }
    if (end != ChildProcess::DrainEnd::finished)
        poll_log("account " + account.id + ": sign-out did not finish");
}

// Forgets the account in accounts.json and deletes its folder, under the accounts lock.
std::optional<std::string> forget_account(const fs::path& data_dir, const std::string& id) {
    const std::lock_guard hold(accounts_lock());
    auto loaded = accounts_load_for_change(data_dir);
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    auto& accounts = std::get<std::vector<Account>>(loaded);
    // Nothing erased means that another command removed the account after the caller's first look.
    if (std::erase_if(accounts, [&](const Account& a) { return a.id == id; }) == 0)
        return "no such account";
    auto folder = own_account_folder(data_dir, id);  // again: it may have changed meanwhile
    if (auto* error = std::get_if<std::string>(&folder)) return *error;
    if (const auto& resolved = std::get<std::optional<fs::path>>(folder)) {
        std::error_code error;
        // The folder goes before the list is saved. If deleting fails, the account is still listed
        // and the removal can be tried again; if the save fails, a second try finds no folder and
        // goes straight on to the save.
        fs::remove_all(*resolved, error);
        if (error) return error_text(error);
    }
    return accounts_save(data_dir, accounts);
}

}  // namespace

json accounts_state(const AccountCommandServices& services) {
    // The file is read before the states mutex is taken, so the refresh does not wait for the disk
    // and the two locks stay apart.
    const std::vector<Account> accounts = accounts_load(app_data_dir());
    json list = json::array();
    {
        std::lock_guard lock(services.states->mutex);
        for (const Account& account : accounts) {
            const auto state = services.states->entries.find(account.id);
            // An account without a state yet, for example one just added, is still listed, with
            // null for signedIn.
            const AccountReadState* found =
                state == services.states->entries.end() ? nullptr : &state->second;
            list.push_back({{"email", text_or_null(account.email)},
                            {"id", account.id},
                            {"plan", text_or_null(account.plan)},
                            {"signedIn", signed_in_of(found, account.tool)},
                            {"tool", account_tool_name(account.tool)}});
        }
    }
    const DefaultIdentity identity = default_identity();
    const auto email_of = [](const std::optional<IdentityRecord>& record) {
        return record ? text_or_null(record->email) : json();
    };
    return {
        {"defaults", {{"claude", email_of(identity.claude)}, {"codex", email_of(identity.codex)}}},
        {"installed", {{"claude", find_claude_cli().has_value()}, {"codex", detect_codex()}}},
        {"list", std::move(list)},
        {"max", kMaxAccountsPerTool}};
}

AccountAnswer account_add(const std::string& tool_name, const AccountCommandServices& services) {
    const auto tool = account_tool_from_name(tool_name);
    if (!tool) return std::string("unknown tool");
    // Asked before anything is stored, so a missing tool leaves neither a folder nor an entry
    // behind. The command itself is not kept; account_login_launch builds it again.
    if (auto command = tool_login_command(*tool); std::holds_alternative<std::string>(command))
        return std::get<std::string>(command);
    const std::int64_t added = services.now_ms();
    const fs::path data_dir = app_data_dir();
    Account account;
    {
        // The id is chosen and saved under one hold of the lock, so two adds at once cannot get
        // the same id. The block ends before the terminal is opened.
        const std::lock_guard hold(accounts_lock());
        auto loaded = accounts_load_for_change(data_dir);
        if (auto* error = std::get_if<std::string>(&loaded)) return *error;
        auto& accounts = std::get<std::vector<Account>>(loaded);
        const std::string id = first_free_id(accounts, *tool);
        if (id.empty()) return std::string("too many accounts");
        // The folder is made before the entry is saved, so a failure here leaves the stored list
        // as it was.
        if (auto error = create_private_dirs(account_dir_path(data_dir, id))) return *error;
        account = {id, *tool, added, std::nullopt, std::nullopt};
        accounts.push_back(account);
        if (auto error = accounts_save(data_dir, accounts)) return *error;
    }
    poll_log("account added " + account.id);
    // The account stays stored: the panel finds it in the accounts and tells the answer on its row.
    if (auto error = account_login_launch(data_dir, account, services)) return *error;
    services.kick_refresh();
    return json{{"id", account.id}};
}

AccountAnswer account_login(const std::string& id, const AccountCommandServices& services) {
    const fs::path data_dir = app_data_dir();
    const auto account = stored_account(data_dir, id);
    if (!account) return std::string("no such account");
    {
        // The state changes before the terminal opens, so an earlier check no longer counts as a
        // subscription sign-in while the user may be switching accounts. It stays changed if the
        // launch fails. An account without a state gets none here.
        std::lock_guard lock(services.states->mutex);
        if (const auto state = services.states->entries.find(id);
            state != services.states->entries.end())
            state->second.auth = AccountAuth::not_subscription;
    }
    if (auto error = account_login_launch(data_dir, *account, services)) return *error;
    return json();
}

// The order is fixed: the sign-out needs the folder that forget_account deletes, and the cached
// reading and state go only once the account is off the list. An error up to that point leaves
// both in place.
AccountAnswer account_remove(const std::string& id, const AccountCommandServices& services) {
    const fs::path data_dir = app_data_dir();
    const auto account = stored_account(data_dir, id);
    if (!account) return std::string("no such account");
    // The folder is checked before the tool is pointed at it, so a folder that leads elsewhere
    // is never signed out or deleted.
    auto folder = own_account_folder(data_dir, id);
    if (auto* error = std::get_if<std::string>(&folder)) return *error;
    const auto& resolved = std::get<std::optional<fs::path>>(folder);
    // The sign-out is tried even when the folder is missing, with the path it would have had.
    sign_out(*account, resolved.value_or(account_dir_path(data_dir, id)), services);
    if (auto error = forget_account(data_dir, id)) return *error;

    std::error_code ignored;
    // The error is ignored, as an account that was never read may have no cache file.
    fs::remove(last_cache_path(data_dir, id), ignored);
    {
        std::lock_guard lock(services.states->mutex);
        // The freed id can be handed out again by first_free_id, and a state left here would then
        // show the old account's reading or error on the new one.
        services.states->entries.erase(id);
    }
    poll_log("account removed " + id);
    services.kick_refresh();
    return json();
}

// The handlers run after this function has returned, so they share ownership of one copy of the
// services. That copy holds states as a plain pointer, so the states must outlive the handlers.
void register_account_commands(AccountCommandServices services) {
    const auto shared = std::make_shared<const AccountCommandServices>(std::move(services));
    // A refusal is logged with its reason, under the command's name: the arguments stay out of
    // the log, and the reasons are the program's own words (no answer of a tool is among them).
    const auto answer = [](Reply& reply, std::string_view command, AccountAnswer outcome) {
        if (auto* error = std::get_if<std::string>(&outcome)) {
            poll_log(std::string(command) + " failed: " + *error);
            reply.err(*error);
        } else {
            reply.ok(std::get<json>(outcome));
        }
    };
    register_command("accounts_state", [shared](const CommandArgs&, Reply& reply) {
        // Replies directly because accounts_state has no error answer; the other three commands go
        // through answer.
        reply.ok(accounts_state(*shared));
    });
    register_command("account_add", [shared, answer](const CommandArgs& args, Reply& reply) {
        answer(reply, "account_add", account_add(args.text("tool"), *shared));
    });
    register_command("account_login", [shared, answer](const CommandArgs& args, Reply& reply) {
        answer(reply, "account_login", account_login(args.text("id"), *shared));
    });
    register_command("account_remove", [shared, answer](const CommandArgs& args, Reply& reply) {
        answer(reply, "account_remove", account_remove(args.text("id"), *shared));
    });
}

}  // namespace gw
