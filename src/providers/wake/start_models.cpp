/*
 * Turns the model listings printed by the Codex and Antigravity tools into name lists and picks
 * one name from them. Codex output is read as JSON first and by text search otherwise; its names
 * are ranked by tier and version to choose a retry model. Antigravity output is read line by line
 * and matched against patterns in order of preference. Both pickers have built-in names to turn to
 * when a listing gives nothing.
 */
#include "providers/wake/start_models.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/regex.hpp"
#include "base/unicode.hpp"
#include "providers/keyed/keyed_answer.hpp"

namespace gw {

namespace {

// Stands for a missing or unreadable number; as the largest value it sorts such a name after the
// real versions of its tier.
constexpr std::uint32_t kNoVersion = std::numeric_limits<std::uint32_t>::max();

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The words are looked for anywhere in the name and the cheapest tier is tested first, so a name
// holding both "mini" and "spark" gets 0.
int model_tier(std::string_view name) {
    const std::string lowered = ascii_lower(name);
    const auto holds_any = [&](std::initializer_list<std::string_view> words) {
        return std::ranges::any_of(
            words, [&](std::string_view word) { return lowered.find(word) != std::string::npos; });
    };
    if (holds_any({"luna", "mini", "nano", "lite"})) return 0;
    if (holds_any({"terra", "spark", "flash"})) return 1;
    return 2;
}

// The JSON form of the listing: {"models": [{"slug", "visibility"}, ...]}; none when the output
// is not that shape.
std::optional<std::vector<std::string>> codex_models_from_json(std::string_view output) {
    const auto value = parse_json(output);
    if (!value.is_object()) return std::nullopt;
    const auto models = value.find("models");
    if (models == value.end() || !models->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& model : *models) {
        if (!model.is_object()) continue;
        const auto visibility = model.find("visibility");
        // Only a text other than "list" hides a model; a missing or non-text visibility keeps it.
        if (visibility != model.end() && visibility->is_string() && *visibility != "list") continue;
        const auto slug = model.find("slug");
        if (slug == model.end() || !slug->is_string()) continue;
        if (model_slug_valid(slug->get_ref<const std::string&>())) names.push_back(*slug);
    }
    // An empty list is still an answer, so codex_models_parse does not go on to the text search.
    return names;
}

// Any other output: the "slug" phrases in it, each read with the stretch up to the next one.
std::vector<std::string> codex_models_from_text(std::string_view output) {
    static const Regex slug_pattern("\"slug\"\\s*:\\s*\"([^\"]+)\"");
    static const Regex hidden_pattern("\"visibility\"\\s*:\\s*\"(hide|hidden|none)\"");
    const auto matches = slug_pattern.find_all(output);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const std::string_view slug = *matches[i].group(1);
        // The slug is a view into the output, so the pointer difference is its offset. The stretch
        // runs up to the next slug, or to the end for the last one, so a "hide" between the first
        // and second slug drops the first alone.
        const std::size_t begin = std::size_t(slug.data() - output.data());
        const std::size_t end = i + 1 < matches.size()
                                    ? std::size_t(matches[i + 1].group(1)->data() - output.data())
                                    : output.size();
        if (hidden_pattern.search(output.substr(begin, end - begin))) continue;
        if (!model_slug_valid(slug) || slug.find("review") != std::string_view::npos ||
            slug.find("reserve") != std::string_view::npos)
            continue;
        names.emplace_back(slug);
    }
    return names;
}

}  // namespace

bool model_slug_valid(std::string_view text) {
    if (text.empty() || text.size() > 80 || !ascii_alnum(text.front())) return false;
    return std::ranges::all_of(
        text, [](char c) { return ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::vector<std::string> codex_models_parse(std::string_view output) {
    try {
        if (auto names = codex_models_from_json(trim_white_space(output))) return *names;
        return codex_models_from_text(output);
    } catch (const RegexError&) {
        return {};  // an output too large to search lists nothing
    }
}

// "gpt-5.6-luna" gives [5, 6]: each turn takes the part before the next dot. A part past 32 bits
// becomes kNoVersion, and the parts after it are still read.
std::vector<std::uint32_t> model_version(std::string_view name) {
    static const Regex digits("\\d+(?:\\.\\d+)*");
    const auto match = digits.find(name);
    if (!match) return {kNoVersion};
    std::vector<std::uint32_t> version;
    std::string_view rest = match->text();
    for (;;) {
        const auto dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        version.push_back(error == std::errc() && end == part.data() + part.size() ? number
                                                                                   : kNoVersion);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return version;
}

// Versions compare number by number, so [5, 6] comes before [5, 10] and [6] before [6, 1].
bool codex_model_before(std::string_view a, std::string_view b) {
    const int tier_a = model_tier(a);
    const int tier_b = model_tier(b);
    if (tier_a != tier_b) return tier_a < tier_b;
    return model_version(a) < model_version(b);
}

std::optional<std::string> codex_retry_model(const std::vector<std::string>& candidates,
                                             const std::optional<std::string>& rejected) {
    // The fallback list is chosen before the rejected name is removed, so a listing that held just
    // that name ends in none. With no candidates and "gpt-5.6-luna" rejected, "gpt-6-luna" wins
    // with tier 0 and version [6].
    std::vector<std::string> names = candidates.empty() ? kCodexFallbackModels : candidates;
    if (rejected) std::erase(names, *rejected);
    if (names.empty()) return std::nullopt;
    std::ranges::stable_sort(names, codex_model_before);
    return names.front();
}

std::vector<std::string> agy_models_parse(std::string_view output) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const auto newline = output.find('\n');
        const std::string_view line = output.substr(0, newline);
        // The last line may lack a line break; the whole rest is then consumed, which ends the
        // loop.
        output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const std::string_view name = trim_white_space(line.substr(0, tab));
        if (name.empty() || !ascii_alnum(name.front())) continue;
        if (std::ranges::all_of(name,
                                [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; }))
            names.emplace_back(name);
    }
    return names;
}

std::string agy_model_pick(WakeTarget target, const std::vector<std::string>& models) {
    struct Row {
        std::array<const char*, 3> patterns;
        const char* fallback;
    };
    static const Row gemini{{"^gemini-.*flash.*-low$", "^gemini-.*-low$", "^gemini-"},
                            "gemini-4-neon-low"};
    static const Row claude{{"^claude-sonnet.*-low$", "^claude-.*-low$", "^claude-"},
                            "claude-sonnet-5-5-low"};
    const Row& row = target == WakeTarget::antigravity_claude ? claude : gemini;
    // Patterns form the outer loop, so a later model that fits a stricter pattern beats an earlier
    // one that fits a looser: of "gemini-3-pro-low" and "gemini-3-flash-low" the second is picked.
    for (const char* text : row.patterns) {
        const Regex pattern(text, {.caseless = true});
        for (const std::string& model : models)
            if (pattern.search(model)) return model;
    }
    return row.fallback;
}

}  // namespace gw
