/*
 * Carries out one request to start tools and gathers a result for each attempt. Plans for the
 * extra accounts are made first, then the targets run side by side on their own threads and are
 * waited for, and after that the accounts run one by one on the caller's thread. A target without
 * a program and an account without a plan still get a not-ready result, so neither goes missing
 * from the list.
 */
#include "providers/wake/start_runs.hpp"

#include <algorithm>
#include <future>

#include "providers/wake/start_readiness.hpp"

namespace gw {

namespace {

bool is_antigravity(WakeTarget target) {
    return target == WakeTarget::antigravity_gemini || target == WakeTarget::antigravity_claude;
}

// The reference points into `paths`, which must outlive it; both Antigravity targets share the one
// agy program.
const std::optional<std::string>& path_of(WakeTarget target, const StartToolPaths& paths) {
    if (target == WakeTarget::claude_code) return paths.claude;
    if (target == WakeTarget::codex) return paths.codex;
    return paths.agy;
}

// The targets' runs, all at once, their results in target order.
std::vector<TargetResult> run_targets(const StartSources& sources,
                                      const std::vector<WakeTarget>& targets,
                                      const StartToolPaths& paths) {
    std::vector<std::string> agy_models;
    // Listed only when an Antigravity target can use it, and before the threads start, so they
    // merely read a finished list.
    if (paths.agy && std::ranges::any_of(targets, is_antigravity))
        agy_models = agy_models_list(*paths.agy, sources.limits);

    std::vector<std::future<TargetResult>> runs;
    // Walking kWakeTargets instead of `targets` drops duplicates and fixes the order: {codex,
    // claude_code, codex} starts Claude Code, then Codex, once each.
    for (WakeTarget target : kWakeTargets) {
        if (std::ranges::find(targets, target) == targets.end()) continue;
        // The tasks borrow this function's locals. A future from std::async waits for its task
        // when destroyed, so no task outlives them.
        runs.push_back(std::async(std::launch::async, [&, target] {
            return start_target(target, path_of(target, paths), std::nullopt, agy_models,
                                sources.limits);
        }));
    }
    std::vector<TargetResult> results;
    for (auto& run : runs)
        results.push_back(run.get());
    return results;
}

}  // namespace

std::vector<TargetResult> start_now_run(const StartSources& sources,
                                        const std::vector<WakeTarget>& targets,
                                        const std::vector<AccountTarget>& accounts,
                                        const std::filesystem::path& data_dir,
                                        const nlohmann::json& settings,
                                        const StartToolPaths& paths) {
    std::vector<AccountStartPlan> plans;
    if (!accounts.empty()) {
        std::vector<std::string> ids;
        for (const AccountTarget& account : accounts)
            ids.push_back(account.id);
        plans = account_start_plans(sources, data_dir, ids, settings);
    }

    std::vector<TargetResult> results =
        targets.empty() ? std::vector<TargetResult>{} : run_targets(sources, targets, paths);

    for (const AccountTarget& account : accounts) {
        // An account given twice finds the same plan and is started twice; unlike targets,
        // accounts are not deduplicated.
        const auto plan = std::ranges::find(plans, account.id, &AccountStartPlan::id);
        TargetResult result =
            plan == plans.end()
                ? not_ready_result(account.target)
                : start_target(account.target, plan->cli,
                               AccountVariable{plan->variable, plan->folder.string()}, {},
                               sources.limits);
        // start_target leaves the account unset, so it is filled in here, for not-ready results
        // too.
        result.account = account.id;
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace gw
