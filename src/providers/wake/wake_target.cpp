/*
 * Translates targets, outcomes, reasons and results between their enum form, the words used in
 * JSON and arguments, and the lines used for reporting. Three tables hold the words, and both
 * directions go through them: writing indexes a table by the enum's number, parsing turns the
 * index found back into the enum. Reading a result is strict, so one bad value rejects the whole
 * object, while a key that is absent is simply left unset.
 */
#include "providers/wake/wake_target.hpp"

#include <nlohmann/json.hpp>

#include "accounts/account.hpp"
#include "base/json_text.hpp"

namespace gw {

namespace {

// The position in each of these tables is the enum's numeric value: index 2 is antigravity_gemini.
// A new enumerator needs its word at the same place, or both parsing and writing shift to the
// wrong value.
constexpr std::array<std::string_view, 4> kTargetTexts = {"claudeCode", "codex",
                                                          "antigravityGemini", "antigravityClaude"};
constexpr std::array<std::string_view, 5> kOutcomeTexts = {"ok", "exit", "timeout", "notReady",
                                                           "noStart"};
constexpr std::array<std::string_view, 4> kReasonTexts = {"modelUnsupported", "signedOut", "limit",
                                                          "network"};

// Compares whole texts and casts the index found, so the enum must count up from 0 without gaps.
// "codex" is at index 1 and becomes WakeTarget::codex.
template <typename Enum, std::size_t N>
std::optional<Enum> parse_from(const std::array<std::string_view, N>& texts,
                               std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (texts[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}

// The word an account id of the target's tool begins with.
std::optional<std::string_view> account_tool_word(WakeTarget target) {
    if (target == WakeTarget::claude_code) return "claude";
    if (target == WakeTarget::codex) return "codex";
    return std::nullopt;
}

// Gives none both for a missing key and for a value that is not a string; callers that must tell
// these apart check for the key first.
std::optional<std::string> json_text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string summary_values(const TargetResult& result) {
    std::string text(wake_outcome_text(result.outcome));
    text += " code=" + (result.code ? std::to_string(*result.code) : std::string("-"));
    text += " reason=" + std::string(result.reason ? wake_reason_text(*result.reason) : "-");
    // Only a Codex retry sets the model, so its presence stands for "retried".
    text += result.model ? " retried=true" : " retried=false";
    return text;
}

}  // namespace

std::optional<WakeTarget> wake_target_parse(std::string_view text) {
    return parse_from<WakeTarget>(kTargetTexts, text);
}

std::string_view wake_target_text(WakeTarget target) {
    return kTargetTexts[static_cast<std::size_t>(target)];
}

// Splits at the first '@' and requires both halves to name the same tool. "codex@codex-3" gives
// the target codex and the id "codex-3", while "codex@claude-2" is refused because the id does not
// start with "codex-".
std::optional<AccountTarget> account_target_parse(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const auto target = wake_target_parse(text.substr(0, at));
    if (!target) return std::nullopt;
    const auto word = account_tool_word(*target);
    const std::string_view id = text.substr(at + 1);
    // The word is tested first since the last test dereferences it. It is none for the Antigravity
    // targets, which have no extra accounts.
    if (!word || !account_id_valid(id) || !id.starts_with(std::string(*word) + "-"))
        return std::nullopt;
    return AccountTarget{std::string(id), *target};
}

TargetResult not_ready_result(WakeTarget target) {
    TargetResult result;
    // The outcome is already not_ready by the default in TargetResult; changing that default would
    // change this function.
    result.target = target;
    return result;
}

std::string_view wake_outcome_text(WakeOutcome outcome) {
    return kOutcomeTexts[static_cast<std::size_t>(outcome)];
}

std::string_view wake_reason_text(WakeReason reason) {
    return kReasonTexts[static_cast<std::size_t>(reason)];
}

std::optional<WakeOutcome> wake_outcome_parse(std::string_view text) {
    return parse_from<WakeOutcome>(kOutcomeTexts, text);
}

std::optional<WakeReason> wake_reason_parse(std::string_view text) {
    return parse_from<WakeReason>(kReasonTexts, text);
}

std::string target_result_json(const TargetResult& result) {
    // An ordered object keeps the keys as inserted; a plain nlohmann::json would sort them and put
    // "account" first.
    nlohmann::ordered_json object;
    object["target"] = wake_target_text(result.target);
    object["outcome"] = wake_outcome_text(result.outcome);
    if (result.code) object["code"] = *result.code;
    if (result.reason) object["reason"] = wake_reason_text(*result.reason);
    if (result.model) object["model"] = *result.model;
    if (result.account) object["account"] = *result.account;
    return json_text(object);
}

std::string target_results_json(const std::vector<TargetResult>& results) {
    std::string text = "[";
    for (const TargetResult& result : results) {
        // A length above 1 means something already follows the opening bracket, so the comma goes
        // between elements only.
        if (text.size() > 1) text += ',';
        text += target_result_json(result);
    }
    return text + "]";
}

std::optional<TargetResult> target_result_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto target = wake_target_parse(json_text(value, "target").value_or(""));
    const auto outcome = wake_outcome_parse(json_text(value, "outcome").value_or(""));
    if (!target || !outcome) return std::nullopt;
    // Used just as a blank result for the target; its outcome is replaced on the next line.
    TargetResult result = not_ready_result(*target);
    result.outcome = *outcome;
    // An optional key that is there must hold a value of its own type.
    const auto text_member = [&value](const char* key, std::optional<std::string>& out) {
        // An absent key is fine and leaves `out` unset. A key holding null is present but not a
        // string, so it makes the read fail.
        if (!value.contains(key)) return true;
        out = json_text(value, key);
        return out.has_value();
    };
    if (const auto code = value.find("code"); code != value.end()) {
        // Floating-point numbers are refused even when whole, so 1.0 is not a valid code.
        if (!code->is_number_integer()) return std::nullopt;
        // The range is checked in the type the number is stored in, because reading a huge
        // unsigned value as signed could wrap into range. 2147483647 passes and 2147483648 is
        // refused.
        const bool fits = code->is_number_unsigned() ? code->get<std::uint64_t>() <= INT32_MAX
                                                     : code->get<std::int64_t>() >= INT32_MIN &&
                                                           code->get<std::int64_t>() <= INT32_MAX;
        if (!fits) return std::nullopt;
        result.code = code->get<std::int32_t>();
    }
    std::optional<std::string> reason;
    if (!text_member("reason", reason)) return std::nullopt;
    // The assignment inside the condition is intended: it stores the parsed reason and fails the
    // read when the word is unknown.
    if (reason && !(result.reason = wake_reason_parse(*reason))) return std::nullopt;
    if (!text_member("model", result.model) || !text_member("account", result.account))
        return std::nullopt;
    return result;
}

std::string result_summary(std::string_view target_argument, const TargetResult& result) {
    return std::string(target_argument) + " " + summary_values(result);
}

// The line names the tool but not the account's id, for example "codex-account exit code=1
// reason=limit retried=false".
std::string account_result_summary(const TargetResult& result) {
    return std::string(wake_target_text(result.target)) + "-account " + summary_values(result);
}

}  // namespace gw
