/*
 * Lists the extra accounts for a refresh run and starts the background work that keeps their usage
 * readings current. accounts_step never waits for that work: visit_account marks and spawns a read
 * or a sign-in check, then lists what is already known. The tasks later write to the same
 * AccountReadState entries and, when the outcome is worth showing, ask the engine for another run.
 * The entries are guarded by the mutex of AccountStates, which the tasks take only after their
 * slow calls have returned.
 */
#include "refresh/accounts_step.hpp"

#include <algorithm>
#include <chrono>

#include "accounts/accounts_file.hpp"
#include "base/task.hpp"
#include "refresh/claude_schedule.hpp"
#include "refresh/source_cache.hpp"
#include "sources/default_identity.hpp"
#include "sources/visibility.hpp"

namespace gw {

namespace {

using namespace std::chrono_literals;

constexpr auto kSignInCheckLimit = 20s;
constexpr auto kIdentityFreshness = 1800s;
// Compared with the stored error text as a whole, so it has to match what the Claude reader
// answers letter for letter.
constexpr const char* kNotSignedIn = "not signed in";

using AccountFlag = bool AccountReadState::*;

AccountEnv account_env(const std::filesystem::path& data_dir, const Account& account) {
    return std::pair{std::string(account_env_name(account.tool)),
                     account_dir_path(data_dir, account.id).string()};
}

// Clears an account's in-flight flag on every path out of its task; the entry is made again
// when the account was removed meanwhile, as any task's outcome would make it.
class AccountFlagRelease {
  public:
    AccountFlagRelease(AccountStates& states, std::string id, AccountFlag flag)
        : states_(states), id_(std::move(id)), flag_(flag) {}
    // Takes the mutex itself, so a task's body must have let go of it before this runs. Looking
    // the entry up by id, not by reference, allows for it having been erased in the meantime.
    ~AccountFlagRelease() {
        std::lock_guard lock(states_.mutex);
        states_.entries[id_].*flag_ = false;
    }
    AccountFlagRelease(const AccountFlagRelease&) = delete;
    AccountFlagRelease& operator=(const AccountFlagRelease&) = delete;

  private:
    AccountStates& states_;
    std::string id_;
    AccountFlag flag_;
};

// Starts `body` as a detached task owning the account's `flag`, which the caller has set under
// the lock it still holds; a run is requested after the flag is released when the body asks.
void spawn_for_account(AccountReadState& entry, AccountFlag flag, RefreshEngine& engine,
                       const Account& account, std::function<bool(RefreshEngine&)> body) {
    const std::string name =
        std::string(flag == &AccountReadState::in_flight ? "read-" : "signin-") + account.id;
    // The task holds a shared pointer to the engine and copies of the rest, since it may outlive
    // the run that started it.
    if (!spawn(name,
               [flag, id = account.id, engine = engine.shared_from_this(), body = std::move(body)] {
                   bool wants_run = false;
                   {
                       // This inner scope ends before the kick below. A run that came while the
                       // flag was still set would take the account for busy and skip it.
                       AccountFlagRelease release(engine->account_states(), id, flag);
                       wants_run = body(*engine);
                   }
                   if (wants_run) engine->kick_refresh();
               }))
        entry.*flag = false;
}

// `outcome` is the usage reading or an error text. The email and plan are filled by Codex reads
// only; for Claude Code they come from the sign-in check.
struct AccountRead {
    std::variant<nlohmann::json, std::string> outcome;
    std::optional<std::string> email;
    std::optional<std::string> plan;
};

AccountRead read_account(RefreshEngine& engine, const ClaudeCodexReaders& readers,
                         const AccountEnv& env, AccountTool tool) {
    if (tool == AccountTool::claude) {
        // Held until the Claude read has returned; Codex reads take no permit.
        PermitHold hold(engine.read_permit());
        return {readers.claude_usage(env), std::nullopt, std::nullopt};
    }
    CodexExchange exchange = readers.codex_account(env);
    if (auto* error = std::get_if<std::string>(&exchange)) return {std::move(*error), {}, {}};
    auto& read = std::get<CodexRead>(exchange);
    return {std::move(read.rate_limits), std::move(read.email), std::move(read.plan)};
}

// Reads one extra account's usage and stores the outcome; answers whether a run should show it.
bool account_read_task(RefreshEngine& engine, const ClaudeCodexReaders& readers,
                       const std::filesystem::path& data_dir, const Account& account) {
    AccountRead read = read_account(engine, readers, account_env(data_dir, account), account.tool);
    // An error caused by the engine ending says nothing about the account, so it is neither logged
    // nor counted. A reading that still arrived is stored as usual.
    if (std::holds_alternative<std::string>(read.outcome) && engine.read_cut_by_end()) return false;
    const RefreshServices& services = engine.services();
    bool wants_run = false;
    {
        std::lock_guard lock(engine.account_states().mutex);
        AccountReadState& entry = engine.account_states().entries[account.id];
        if (auto* reading = std::get_if<nlohmann::json>(&read.outcome)) {
            const std::int64_t now = engine.clock().now_ms();
            write_cache_file(last_cache_path(data_dir, account.id), *reading, now, services.report);
            // Must be worked out before the entry is overwritten below. A Codex account is due on
            // each run, so asking for a run after each success would go round without end; it asks
            // only for a first reading or when an error has cleared. Claude Code reads are spaced
            // by their schedule and can always ask.
            wants_run = !entry.reading || entry.error || account.tool == AccountTool::claude;
            entry.at = now;
            entry.reading = std::move(*reading);
            entry.error.reset();
            entry.failures = 0;
            // Forgets the last sign-in answer, so that a later sign-out followed by a new sign-in
            // is noticed as a change again.
            entry.auth = AccountAuth::unchecked;
        } else {
            const std::string& error = std::get<std::string>(read.outcome);
            // The count includes this failure although the counter goes up only below: the first
            // failure is logged as fails=1.
            services.poll_log("account " + account.id +
                              "=err fails=" + std::to_string(std::uint64_t(entry.failures) + 1) +
                              " " + services.clean_output(error));
            services.report(std::string(account_tool_name(account.tool)) + "-account-read", error);
            // The previous reading stays in place, so the snapshot can show old numbers together
            // with the error.
            entry.error = error;
            // The failure time is monotonic, unlike `at`, so a change of the wall clock does not
            // disturb the wait before the next try.
            entry.last_attempt = engine.clock().monotonic_now();
            ++entry.failures;
        }
    }
    // Done after the lock is released, and only when there is something to record.
    if (read.email || read.plan)
        account_record_identity(data_dir, account.id, read.email, read.plan);
    return wants_run;
}

// Asks a Claude Code account's CLI who is signed in; a subscription sign-in after "not signed
// in" asks for a read at once. Answers whether a run should come.
bool account_signin_check(RefreshEngine& engine, const ClaudeCodexReaders& readers,
                          const std::filesystem::path& data_dir, const Account& account) {
    const auto auth = readers.claude_auth(account_env(data_dir, account), kSignInCheckLimit);
    const bool subscription = auth && auth->method == ClaudeAuth::subscription;
    if (subscription) account_record_identity(data_dir, account.id, auth->email, auth->plan);
    // No answer from the CLI leaves the entry unchanged, so the conditions for a check still hold
    // on a later run.
    if (!auth) return false;
    std::lock_guard lock(engine.account_states().mutex);
    AccountReadState& entry = engine.account_states().entries[account.id];
    // The old value is needed to act only on the change to a subscription. If the read still
    // answers "not signed in" after that, the next check finds `previous` already at subscription
    // and asks for nothing, which stops a loop of checks and reads.
    const AccountAuth previous = std::exchange(
        entry.auth, subscription ? AccountAuth::subscription : AccountAuth::not_subscription);
    if (!subscription || previous == AccountAuth::subscription || entry.error != kNotSignedIn)
        return false;
    engine.services().poll_log("account " + account.id + ": signed in, reading now");
    entry.failures = 0;
    // Makes the account due at once, past the schedule; visit_account clears it when the read
    // starts.
    entry.stale = true;
    return true;
}

void load_cache_once(AccountReadState& entry, const std::filesystem::path& data_dir,
                     const std::string& id) {
    if (entry.loaded) return;
    // Set before the file is read, so a missing or unreadable cache is tried once and not on each
    // run.
    entry.loaded = true;
    if (auto cached = read_cache_file(last_cache_path(data_dir, id))) {
        entry.at = cached->at;
        entry.reading = std::move(cached->data);
    }
}

// Codex accounts are read on each run that finds them idle. Claude Code accounts follow the shared
// schedule, which gets both clocks because `at` is wall time and `last_attempt` is monotonic.
bool account_due(const AccountReadState& entry, AccountTool tool, const RunContext& run) {
    if (tool == AccountTool::codex || entry.stale) return true;
    return claude_read_due({entry.reading, entry.at, entry.last_attempt, entry.failures},
                           run.now_ms, run.engine.clock().monotonic_now());
}

// Two cases call for a check: the last read said nobody is signed in, or usage is readable but the
// account's email is still unknown. The second case ends once a check has found a subscription.
bool needs_signin_check(const AccountReadState& entry, const Account& account) {
    if (account.tool != AccountTool::claude || entry.in_flight || entry.signin_check_in_flight)
        return false;
    return entry.error == kNotSignedIn ||
           (!account.email && entry.reading && entry.auth != AccountAuth::subscription);
}

SnapshotAccount snapshot_account(const AccountReadState& entry, const Account& account,
                                 std::int64_t now_ms) {
    SnapshotAccount shown{account.id,    std::string(account_tool_name(account.tool)),
                          account.email, account.plan,
                          entry.reading, entry.error,
                          std::nullopt};
    if (entry.reading) {
        // Whole seconds, rounded down: a reading from 4000 ms seen at 10500 ms is 6 s old. If the
        // clock was set back the age is 0, not negative.
        shown.age_s = std::max<std::int64_t>(saturating_sub(now_ms, entry.at) / 1000, 0);
        // Added to the snapshot's copy only, not to the stored reading. The object test is needed
        // because setting a key on an array or a string throws.
        if (account.tool == AccountTool::claude && shown.data->is_object())
            (*shown.data)["ageSeconds"] = *shown.age_s;
    }
    return shown;
}

// Starts what an account needs this run and answers how the snapshot lists it. Runs under the
// lock of the account states.
SnapshotAccount visit_account(AccountReadState& entry, const Account& account,
                              const RunContext& run, const SharedReaders& readers) {
    load_cache_once(entry, run.data_dir, account.id);
    if (!entry.in_flight && account_due(entry, account.tool, run)) {
        // Set under the lock before the task exists, so the task's release cannot come first and
        // leave the flag stuck.
        entry.in_flight = true;
        // Cleared at the start, not the end, so a sign-in found while this read is running can
        // mark the account for another one.
        entry.stale = false;
        spawn_for_account(entry, &AccountReadState::in_flight, run.engine, account,
                          [readers, account, data_dir = run.data_dir](RefreshEngine& engine) {
                              return account_read_task(engine, *readers, data_dir, account);
                          });
    }
    // Tested after the read is started, so an account being read gets no check in the same run.
    if (needs_signin_check(entry, account)) {
        entry.signin_check_in_flight = true;
        spawn_for_account(entry, &AccountReadState::signin_check_in_flight, run.engine, account,
                          [readers, account, data_dir = run.data_dir](RefreshEngine& engine) {
                              return account_signin_check(engine, *readers, data_dir, account);
                          });
    }
    return snapshot_account(entry, account, run.now_ms);
}

// An identity never checked counts as stale; one checked exactly 1800 seconds ago is still fresh.
bool identity_stale(const std::optional<IdentityRecord>& identity, Instant now) {
    return !identity || !identity->checked || now - *identity->checked > kIdentityFreshness;
}

// An unknown identity becomes null as a whole, while a known one keeps both keys and has null for
// the missing part.
nlohmann::json identity_json(const std::optional<IdentityRecord>& identity) {
    if (!identity) return nullptr;
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::json(*text) : nlohmann::json();
    };
    return {{"email", text_or_null(identity->email)}, {"plan", text_or_null(identity->plan)}};
}

nlohmann::json account_default(const std::vector<SnapshotAccount>& listed, const RunContext& run,
                               const SharedReaders& readers) {
    const auto has_tool = [&](std::string_view tool) {
        return std::ranges::any_of(listed, [&](const auto& each) { return each.tool == tool; });
    };
    // A copy taken before any check starts, so what a new check finds appears in a later run, not
    // in this one.
    const DefaultIdentity identity = default_identity();
    const bool claude = has_tool("claude");
    // The default Claude Code sign-in matters only beside a listed extra account, so no check
    // starts without one.
    if (claude && identity_stale(identity.claude, run.engine.clock().monotonic_now()) &&
        readers->claude_installed())
        start_identity_check(run.engine, readers);
    return {{"claude", claude ? identity_json(identity.claude) : nullptr},
            {"codex", has_tool("codex") ? identity_json(identity.codex) : nullptr}};
}

}  // namespace

AccountsStepResult accounts_step(const RunContext& run, const SharedReaders& readers) {
    const std::vector<Account> accounts = accounts_load(run.data_dir);
    if (accounts.empty()) return {};
    AccountsStepResult result;
    {
        AccountStates& states = run.engine.account_states();
        std::lock_guard lock(states.mutex);
        // Drops the states of accounts no longer in the accounts file. Hidden accounts are still
        // in that list, so they keep their readings and failure counts.
        std::erase_if(states.entries, [&](const auto& entry) {
            return std::ranges::none_of(accounts,
                                        [&](const Account& a) { return a.id == entry.first; });
        });
        for (const Account& account : accounts) {
            // A hidden tool's accounts are neither listed nor read, and no sign-in check starts
            // for them.
            if (source_visibility(run.settings, account_tool_name(account.tool)) ==
                Visibility::hide)
                continue;
            result.accounts.push_back(
                visit_account(states.entries[account.id], account, run, readers));
        }
    }
    // Runs after the lock is released. With every account hidden, the defaults are not looked up
    // and the field keeps its initial value.
    if (!result.accounts.empty())
        result.account_default = account_default(result.accounts, run, readers);
    return result;
}

}  // namespace gw
