/*
 * Runs one GET through the `gh` program and turns what it printed into an answer or an error text.
 * Standard output is cut into status line, scope headers and body, and then a fixed series of
 * checks decides: signed out, a scope hint on standard error, no status, a scope missing by the
 * headers. Only a run that passes them all becomes an answer. The order matters, since the last
 * check reads the status without testing that it is set. The helpers pass views into the captured
 * output, which has to outlive the parsing.
 */
#include "providers/copilot/gh_api.hpp"

#include <algorithm>
#include <ranges>
#include <vector>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "errreport/scrub.hpp"
#include "providers/cli/cli_run.hpp"
#include "providers/keyed/keyed_answer.hpp"

namespace gw {

namespace {

constexpr int kGhNotLoggedInExit = 4;
constexpr std::size_t kReasonChars = 120;

const std::vector<std::pair<std::string, std::string>> kQuietEnv = {
    {"GH_PROMPT_DISABLED", "1"},
    {"GH_NO_UPDATE_NOTIFIER", "1"},
    {"NO_COLOR", "1"},
    {"GH_PAGER", ""},
    {"GH_SPINNER_DISABLED", "1"},
};

using ScopeList = std::vector<std::string>;

// The parts of `gh api --include` output: the status line, the scope headers and the body.
struct IncludedAnswer {
    std::optional<std::uint16_t> status;
    std::optional<ScopeList> held_scopes;  // unset when the header is absent
    ScopeList accepted_scopes;
    nlohmann::json body;
};

// Cuts the first line off `rest` and gives it without its line ending: "a\r\nb" gives "a" and
// leaves "b". Repeated calls therefore walk through the text, and an empty result can be a blank
// line as well as the end.
std::string_view next_line(std::string_view& rest) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a line feed `rest` must become empty: npos + 1 wraps to 0, so the same text would
    // come back and the callers' loops would not end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t i = 0;
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !blank(text[i]))
            ++i;
        if (i > start) found.push_back(text.substr(start, i - start));
    }
    return found;
}

// Takes the second word of a line that starts with "HTTP/": "HTTP/2.0 200 OK" gives 200. Any other
// first line means that the output carries no HTTP answer.
std::optional<std::uint16_t> status_of(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const auto parts = words(line);
    if (parts.size() < 2) return std::nullopt;
    const std::string_view word = parts[1];
    // Five digits at most keep std::stoul within its range, so it cannot throw; 99999 passes here
    // and is refused by the 65535 limit below.
    if (word.empty() || word.size() > 5 ||
        !std::ranges::all_of(word, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(std::string(word));
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Splits at commas and drops empty pieces, so "repo, read:org," gives "repo" and "read:org", and a
// blank value gives an empty list.
ScopeList scope_list(std::string_view value) {
    ScopeList scopes;
    for (const auto piece : value | std::views::split(',')) {
        const std::string_view scope =
            trim_white_space(std::string_view(piece.begin(), piece.end()));
        if (!scope.empty()) scopes.emplace_back(scope);
    }
    return scopes;
}

// Names are compared in lower case because HTTP header names ignore case. A header with an empty
// value still sets `held_scopes`, to an empty list: the token holds no scope, which differs from
// not knowing its scopes. A repeated header replaces the earlier one.
void read_header(std::string_view line, IncludedAnswer& answer) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string name = ascii_lower(trim_white_space(line.substr(0, colon)));
    const std::string_view value = line.substr(colon + 1);
    if (name == "x-oauth-scopes") answer.held_scopes = scope_list(value);
    if (name == "x-accepted-oauth-scopes") answer.accepted_scopes = scope_list(value);
}

IncludedAnswer read_included(std::string_view out) {
    // A byte order mark in front would hide the "HTTP/" that `status_of` expects at the very
    // start.
    out = strip_leading_boms(out);
    IncludedAnswer answer;
    std::string_view rest = out;
    answer.status = status_of(next_line(rest));
    if (!answer.status) return answer;
    while (!rest.empty()) {
        const std::string_view line = next_line(rest);
        // The blank line ends the headers, and `rest` then holds exactly the body. Without one the
        // loop uses up the text and the body is read from an empty view.
        if (line.empty()) break;
        read_header(line, answer);
    }
    answer.body = github_json_body(rest);
    return answer;
}

bool signed_out(const CliOutput& output, const IncludedAnswer& answer) {
    if (output.exit_code == kGhNotLoggedInExit) return true;
    // The login hint counts only when no status was printed; once there is one, 401 alone means
    // signed out, unless the exit code has already decided.
    if (!answer.status) return output.stderr_text.find("gh auth login") != std::string::npos;
    return *answer.status == 401;
}

std::string needs_scope(std::string_view scope) {
    return "copilot: needs scope " + std::string(scope);
}

// The scope in the CLI's hint "gh auth refresh ... -s <scope>".
std::optional<std::string> hinted_scope(std::string_view err) {
    constexpr std::string_view kHint = "gh auth refresh";
    const auto at = err.find(kHint);
    if (at == std::string_view::npos) return std::nullopt;
    const auto after = words(err.substr(at + kHint.size()));
    const auto flag = std::ranges::find(after, std::string_view("-s"));
    // Both a missing "-s" and a "-s" with no word after it give no scope, so the iterator is not
    // read past the end.
    if (flag == after.end() || flag + 1 == after.end()) return std::nullopt;
    return oauth_scope_clean(*(flag + 1));
}

// The broad "user" scope covers "read:user" and names such as "user:email"; the narrower ones do
// not cover "user".
bool satisfied(const ScopeList& held, std::string_view accepted) {
    return std::ranges::any_of(held, [accepted](const std::string& scope) {
        return scope == accepted ||
               (scope == "user" && (accepted == "read:user" || accepted.starts_with("user:")));
    });
}

// The first accepted scope a 403 or 404 asked for that the token does not hold.
std::optional<std::string> missing_scope(const IncludedAnswer& answer) {
    // Needs a set status; `gh_answer_parse` returns early when there is none.
    if (*answer.status != 403 && *answer.status != 404) return std::nullopt;
    // Without the held-scopes header nothing can be said to be missing. A header that is present
    // but empty goes on, as a token holding none.
    if (!answer.held_scopes || answer.accepted_scopes.empty()) return std::nullopt;
    // The accepted scopes are alternatives: holding one of them is enough, and the 403 or 404 then
    // has another cause and is passed on as an answer.
    if (std::ranges::any_of(answer.accepted_scopes, [&](const std::string& accepted) {
            return satisfied(*answer.held_scopes, accepted);
        }))
        return std::nullopt;
    for (const std::string& accepted : answer.accepted_scopes)
        if (auto scope = oauth_scope_clean(accepted)) return scope;
    return std::nullopt;
}

// The CLI's own word on a failure: the first line of its standard error, cleaned and short,
// after ": "; nothing when it said nothing. Later lines only give hints.
std::string failure_reason(std::string_view err) {
    // Blank lines are skipped, so the first line with text is used; `err` is the function's own
    // view, and cutting it leaves the caller's text alone.
    while (!err.empty()) {
        const std::string_view line = trim_white_space(next_line(err));
        if (line.empty()) continue;
        const std::string cleaned = clean_output(line);
        return ": " + std::string(first_chars(cleaned, kReasonChars));
    }
    return "";
}

}  // namespace

// White space goes first, then the quotes, so "\"read:user\" " gives "read:user". A name with a
// digit, a hyphen or a capital gives none, which keeps odd words from standard error out of the
// message.
std::optional<std::string> oauth_scope_clean(std::string_view text) {
    std::string_view scope = trim_white_space(text);
    while (scope.starts_with('"'))
        scope.remove_prefix(1);
    while (scope.ends_with('"'))
        scope.remove_suffix(1);
    scope = first_chars(scope, 40);
    const bool fits = !scope.empty() && std::ranges::all_of(scope, [](char c) {
        return (c >= 'a' && c <= 'z') || c == ':' || c == '_';
    });
    if (!fits) return std::nullopt;
    return std::string(scope);
}

GithubResult gh_answer_parse(const CliOutput& output) {
    IncludedAnswer answer = read_included(output.stdout_text);
    if (signed_out(output, answer)) return std::string("copilot: gh is not logged in");
    if (auto scope = hinted_scope(output.stderr_text)) return needs_scope(*scope);
    if (!answer.status) {
        // The exit code may be unset, and the brackets are then left out: "copilot: gh failed (1):
        // ..." becomes "copilot: gh failed: ...".
        const std::string code =
            output.exit_code ? " (" + std::to_string(*output.exit_code) + ")" : "";
        return "copilot: gh failed" + code + failure_reason(output.stderr_text);
    }
    if (auto scope = missing_scope(answer)) return needs_scope(*scope);
    // A non-zero exit code does not matter here: once a status was printed, a 404 or 500 is an
    // answer for the caller to judge.
    return GithubAnswer{*answer.status, std::move(answer.body)};
}

GithubResult gh_api_get(const std::string& gh, const GithubRequest& request,
                        std::chrono::milliseconds limit) {
    const auto path = github_api_path(request);
    // A request without a path is refused before any program is started.
    if (!path) return std::string(kCopilotNotAsked);
    const std::vector<std::string> args = {
        "api", "--method",
        "GET", "--include",
        "-H",  "Accept: " + std::string(kGithubJsonType),
        "-H",  "X-GitHub-Api-Version: " + std::string(kGithubApiVersion),
        *path,
    };
    CliRun run = cli_run_with_timeout("copilot: gh", gh, args, kQuietEnv, limit);
    if (auto* error = std::get_if<std::string>(&run)) return std::move(*error);
    return gh_answer_parse(std::get<CliOutput>(run));
}

}  // namespace gw
