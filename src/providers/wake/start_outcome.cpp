/*
 * Turns the way a tool run ended into a result: an outcome and, for a failed exit, a code and a
 * reason found by searching the output for known phrases. A separate search pulls the quoted model
 * name out of a complaint. Text too large for the regex engine gives no reason and no name instead
 * of an error.
 */
#include "providers/wake/start_outcome.hpp"

#include <array>
#include <utility>

#include "base/regex.hpp"
#include "providers/keyed/keyed_answer.hpp"

namespace gw {

namespace {

// The order decides when a text holds phrases of several classes: "stream disconnected: 429 too
// many requests" is limit, not network. The phrases are in lower case because start_error_class
// lowers the text first. In the first pattern the gap of up to 80 characters without a line break
// keeps "model" and its refusal close together on one line.
const std::array<std::pair<WakeReason, Regex>, 4>& error_classes() {
    static const std::array<std::pair<WakeReason, Regex>, 4> classes = {{
        {WakeReason::model_unsupported,
         Regex("model_not_found|is not supported when using codex|model[^\\n]{0,80}\\b(is not "
               "supported|not supported|does not exist|not found|not available|unsupported|is not "
               "enabled)|(unknown|invalid|unsupported) model")},
        {WakeReason::limit,
         Regex("usage limit|usage_limit|rate.?limit|\\b429\\b|too many requests|limit "
               "reached|limit exceeded|hit your (usage )?limit|quota "
               "(exceeded|exhausted)|resource_exhausted|out of credits|insufficient "
               "(credits|quota)")},
        {WakeReason::signed_out,
         Regex("not logged in|not signed in|log ?in required|please (log|sign) ?in|run "
               "[`'\\x22]?(codex |claude |/)?login|authentication "
               "(required|failed)|\\b401\\b|unauthori[sz]ed|invalid (api "
               "key|token|credentials)|token (has )?expired|session expired|sign in again")},
        {WakeReason::network,
         Regex("could not resolve|failed to lookup|dns "
               "error|enotfound|econnrefused|econnreset|etimedout|enetunreach|network "
               "(error|is unreachable)|connection (refused|reset|closed|error|failed|timed "
               "out)|failed to connect|error sending request|stream disconnected|offline|no "
               "internet")},
    }};
    return classes;
}

}  // namespace

std::optional<WakeReason> start_error_class(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    try {
        for (const auto& [reason, pattern] : error_classes())
            if (pattern.search(lowered)) return reason;
    } catch (const RegexError&) {
        // An output too large for the engine is left unclassified, like one with no phrase.
    }
    return std::nullopt;
}

std::optional<std::string> model_from_error(std::string_view text) {
    static const Regex pattern(
        "(?i)(?:the\\s+)?['\"`]([A-Za-z0-9._-]+)['\"`]\\s+model\\b|model\\s+['\"`]([A-Za-z0-9._-]+)"
        "['\"`]");
    std::optional<RegexMatch> match;
    try {
        match = pattern.find(text);
    } catch (const RegexError&) {
        return std::nullopt;
    }
    if (!match) return std::nullopt;
    // A match sets one of the two groups: 'gpt-x' model fills the first, model 'gpt-x' the second.
    const auto name = match->group(1) ? match->group(1) : match->group(2);
    return std::string(*name);
}

std::string run_error_text(const StartRunCompleted& run) {
    // The line break keeps the last word of one stream from fusing with the first word of the
    // other.
    return run.stderr_text + "\n" + run.stdout_text;
}

TargetResult start_result_from_run(WakeTarget target, const StartRunOutput& output) {
    // The outcome set here is replaced on each path below; code and reason are filled in for a
    // failed exit alone.
    TargetResult result = not_ready_result(target);
    if (std::holds_alternative<StartRunTimedOut>(output)) {
        result.outcome = WakeOutcome::timeout;
    } else if (const auto* run = std::get_if<StartRunCompleted>(&output)) {
        if (run->succeeded()) {
            result.outcome = WakeOutcome::ok;
        } else {
            result.outcome = WakeOutcome::exit;
            // -1 marks a run that did not exit normally and so has no exit code to give.
            result.code = run->exited_normally ? run->exit_code : -1;
            result.reason = start_error_class(run_error_text(*run));
        }
    } else {
        result.outcome = WakeOutcome::no_start;
    }
    return result;
}

}  // namespace gw
