#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/terminal.hpp"

namespace gw {

struct AccountStates;

// What the account commands ask of the rest of the program; the program binds the real ones.
struct AccountCommandServices {
    AccountStates* states = nullptr;  // the refresh engine's states of the accounts
    std::function<void()> kick_refresh;
    std::function<std::int64_t()> now_ms;
    std::function<std::optional<std::string>(
        const std::string& program, const std::vector<std::string>& args, const TerminalEnv& env)>
        run_in_terminal;
    // How long a sign-out may take before it is stopped and the removal goes on.
    std::chrono::milliseconds sign_out_limit{20'000};
};

// A command's answer: a JSON value or an error text.
using AccountAnswer = std::variant<nlohmann::json, std::string>;

// The extra accounts with their sign-in states, the default accounts' e-mail addresses and
// whether the tools are installed.
nlohmann::json accounts_state(const AccountCommandServices& services);
// Adds an account of the tool under the first free id, creates its private folder and opens
// the tool's sign-in for it in a terminal; answers {"id": ...}.
AccountAnswer account_add(const std::string& tool, const AccountCommandServices& services);
// Opens the sign-in of an existing account again; answers null.
AccountAnswer account_login(const std::string& id, const AccountCommandServices& services);
// Signs an account out and forgets it with its folder and cached reading; answers null.
AccountAnswer account_remove(const std::string& id, const AccountCommandServices& services);

// Binds accounts_state, account_add, account_login and account_remove.
void register_account_commands(AccountCommandServices services);

}  // namespace gw
