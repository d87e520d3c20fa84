/*
 * Builds each tool's command line, runs it and turns the way the run ended into a TargetResult.
 * start_target is the entry: it refuses a missing program, then sends Codex through a path with
 * one possible retry and the other tools through a single run. Model listings use the same runner
 * as starts but with their own shorter limit, and a listing that fails counts as an empty list
 * rather than an error. Nothing is kept between calls, so the caller passes in Antigravity's model
 * list.
 */
#include "providers/wake/start_target.hpp"

#include "providers/wake/start_models.hpp"
#include "providers/wake/start_outcome.hpp"
#include "providers/wake/start_tool_run.hpp"

namespace gw {

namespace {

// A start of a tool: the run the user asked for, left to finish when the program ends first.
StartRunOutput start_run(const std::string& cli, std::vector<std::string> args,
                         const std::optional<AccountVariable>& variable,
                         const StartLimits& limits) {
    return start_cli_run({.program = cli,
                          .args = std::move(args),
                          .variable = variable,
                          .limit = limits.run,
                          .left_to_finish = true});
}

// The standard output of a listing that exited with code 0; none otherwise.
std::optional<std::string> listing_output(const StartRunOutput& output) {
    const auto* run = std::get_if<StartRunCompleted>(&output);
    if (!run || !run->succeeded()) return std::nullopt;
    return run->stdout_text;
}

// Runs Codex with its default model and tries once more only when the error text says that model
// is not supported. With the default limits the worst case is two runs and a listing: 120 + 8 +
// 120 = 248 seconds.
TargetResult start_codex(const std::string& cli, const std::optional<AccountVariable>& variable,
                         const StartLimits& limits) {
    const StartRunOutput first = start_run(cli, codex_exec_args(), variable, limits);
    const auto* run = std::get_if<StartRunCompleted>(&first);
    // A run that timed out or never started has no error text to classify, so it is reported as it
    // is, like a success.
    if (!run || run->succeeded()) return start_result_from_run(WakeTarget::codex, first);
    const std::string error_text = run_error_text(*run);
    if (start_error_class(error_text) != WakeReason::model_unsupported)
        return start_result_from_run(WakeTarget::codex, first);

    // `left_to_finish` stays false here: a listing is of no use once this program has ended.
    const auto listing =
        listing_output(start_cli_run({cli, {"debug", "models"}, variable, limits.listing}));
    // The model named in the error is passed along with the list, which is empty when the listing
    // failed.
    const auto model =
        codex_retry_model(listing ? codex_models_parse(*listing) : std::vector<std::string>{},
                          model_from_error(error_text));
    // Without another model to try, the first failure is the answer and the result names no model.
    if (!model) return start_result_from_run(WakeTarget::codex, first);

    TargetResult retried = start_result_from_run(
        WakeTarget::codex, start_run(cli, codex_exec_args(model), variable, limits));
    retried.model = model;
    // A retry that worked still carries model_unsupported, which records why a second run was
    // needed. A retry that failed for a reason of its own, such as a limit, keeps that reason.
    if (retried.outcome == WakeOutcome::ok || !retried.reason)
        retried.reason = WakeReason::model_unsupported;
    return retried;
}

}  // namespace

std::vector<std::string> claude_start_args() {
    return {"-p",
            "OK",
            "--tools",
            "",
            "--strict-mcp-config",
            "--disable-slash-commands",
            "--no-session-persistence",
            "--model",
            "haiku"};
}

std::vector<std::string> codex_exec_args(const std::optional<std::string>& model) {
    std::vector<std::string> args = {"exec"};
    // The option goes after "exec" and before the prompt, which has to stay last as the positional
    // argument.
    if (model) args.insert(args.end(), {"-m", *model});
    args.insert(args.end(), {"--skip-git-repo-check", "--ephemeral", "-s", "read-only", "--color",
                             "never", "-c", "model_reasoning_effort=low", "OK"});
    return args;
}

// The tool's own 25 second print timeout is well below the default run limit of 120 seconds.
std::vector<std::string> agy_start_args(const std::string& model) {
    return {"--model",         model, "--effort", "low", "--disable-slash-commands",
            "--print-timeout", "25s", "-p",       "OK"};
}

std::vector<std::string> agy_models_list(const std::string& agy, const StartLimits& limits) {
    const auto listing = listing_output(start_cli_run({agy, {"models"}, {}, limits.listing}));
    return listing ? agy_models_parse(*listing) : std::vector<std::string>{};
}

TargetResult start_target(WakeTarget target, const std::optional<std::string>& cli,
                          const std::optional<AccountVariable>& variable,
                          const std::vector<std::string>& agy_models, const StartLimits& limits) {
    if (!cli) return not_ready_result(target);
    switch (target) {
        case WakeTarget::codex:
            return start_codex(*cli, variable, limits);
        case WakeTarget::claude_code:
            return start_result_from_run(target,
                                         start_run(*cli, claude_start_args(), variable, limits));
        // Both Antigravity targets leave the switch for the shared code below, where only the
        // picked model differs.
        case WakeTarget::antigravity_gemini:
        case WakeTarget::antigravity_claude:
            break;
    }
    const auto args = agy_start_args(agy_model_pick(target, agy_models));
    // Antigravity has no extra accounts, so `variable` is not passed on.
    return start_result_from_run(target, start_run(*cli, args, std::nullopt, limits));
}

}  // namespace gw
