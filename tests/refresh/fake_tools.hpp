/*
 * Lets the steps run without starting a process: readers() hands out functions that note which
 * folder a call was for and then pass it to a replaceable answer. Calls may come from several
 * engine threads, so the lists are guarded by a mutex, while the answers run outside it. The
 * functions point at this object, which must outlive every task that uses them.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "refresh/tool_steps.hpp"

namespace gw::test {

// The Claude Code and Codex CLIs as the Claude Code and accounts steps see them: they record the
// folder each call was pointed at ("default" for none) and answer what the test set.
struct FakeTools {
    std::function<ClaudeUsage(const std::string& folder)> usage = [](const std::string&) {
        return ClaudeUsage(nlohmann::json{
            {"fiveHour", {{"resets_at", 1'700'010'000}, {"used_percentage", 12.0}}}});
    };
    std::function<std::optional<ClaudeAuth>(const std::string& folder)> auth =
        [](const std::string&) {
            return std::optional(ClaudeAuth{ClaudeAuth::subscription, "dev@example.com", "max"});
        };
    std::function<CodexExchange(const std::string& folder)> codex = [](const std::string&) {
        return CodexExchange(CodexRead{nlohmann::json{{"rateLimits", {{"planType", "plus"}}}},
                                       "codex@example.com", "plus"});
    };
    // Read at each call without the lock, so it should be set before a run starts.
    bool claude_installed = true;

    std::vector<std::string> usage_calls() const { return copy(usage_calls_); }
    std::vector<std::string> auth_calls() const { return copy(auth_calls_); }
    std::vector<std::string> codex_calls() const { return copy(codex_calls_); }

    ClaudeCodexReaders readers() {
        // note() is evaluated as the argument, so a call is listed before its answer begins, and
        // one blocked in its answer already counts. The timeout given to the auth reader is
        // ignored.
        return {
            .claude_usage =
                [this](const AccountEnv& env) { return usage(note(usage_calls_, env)); },
            .claude_auth = [this](
                               const AccountEnv& env,
                               std::chrono::milliseconds) { return auth(note(auth_calls_, env)); },
            .codex_account =
                [this](const AccountEnv& env) { return codex(note(codex_calls_, env)); },
            .claude_installed = [this] { return claude_installed; },
        };
    }

  private:
    std::string note(std::vector<std::string>& calls, const AccountEnv& env) {
        // A pair of NAME and /a is noted as NAME=/a.
        const std::string folder = env ? env->first + "=" + env->second : "default";
        std::lock_guard lock(mutex_);
        calls.push_back(folder);
        return folder;
    }
    std::vector<std::string> copy(const std::vector<std::string>& calls) const {
        std::lock_guard lock(mutex_);
        return calls;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> usage_calls_;
    std::vector<std::string> auth_calls_;
    std::vector<std::string> codex_calls_;
};

}  // namespace gw::test
