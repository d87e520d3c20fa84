/*
 * Replaces secrets, home folders, user names, addresses, keys and, on request, numbers in free
 * text with placeholders. The work is a fixed chain in scrub: each step rewrites what the step
 * before left, so the order decides what a later pattern can still recognise. A step that cannot
 * go on throws, and report_scrub turns that into kScrubWithheld, so half-scrubbed text is not
 * handed back. clean_output puts raw tool output through the same chain after removing escapes and
 * control characters, then keeps only its tail.
 */
#include "errreport/scrub.hpp"

#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/regex.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "core/paths.hpp"
#include "errreport/context.hpp"
#include "errreport/json_file.hpp"

namespace gw {

namespace {

// The characters that end a path or an address inside quoted or code text.
#define GW_QUOTES "'\"`"

// The fixed patterns, compiled once per process. One that does not compile stays empty, and
// every scrub then answers kScrubWithheld rather than let text out half-scrubbed.
//
// Scrubbed texts come from outside (a tool's error output has no length limit), so no pattern
// may retry a failed attempt from each later character of the same long run, which takes time
// growing with the run's square. (*SKIP) moves the next attempt past the run instead: every start
// inside it would reach the same end and fail the same way, so the matches do not change.
struct Patterns {
    // The match stops before the next separator, so "/home/dev/a.txt" becomes "~/a.txt".
    std::optional<Regex> user_folders = compile("/(?:Users|home)/[^/\\s" GW_QUOTES "():]+");
    // Separators may be single, doubled or forward slashes, since a path quoted inside JSON or
    // debug text has its backslashes doubled.
    std::optional<Regex> windows_user_folders = compile(
        "(?i)\\b[A-Z]:(?:\\\\\\\\|\\\\|/)+Users(?:\\\\\\\\|\\\\|/)+[^\\\\/\\s" GW_QUOTES "():]+");
    std::optional<Regex> email = compile("[A-Za-z0-9._%+-]++(*SKIP)@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}");
    // Group 1 is the scheme, group 2 the authority with any credentials and port, and group 3 the
    // rest from the first slash, question mark or hash, empty when there is none.
    // rewrite_web_address relies on this numbering.
    std::optional<Regex> web_address =
        compile("(?i)\\b(https?)://([^/\\s" GW_QUOTES "<>?#]+)((?:[/?#][^\\s" GW_QUOTES "<>)]*)?)");
    std::optional<Regex> local_authority =
        compile("(?i)^(?:127\\.0\\.0\\.1|localhost|\\[::1\\])(?::\\d+)?$");
    std::optional<Regex> local_query = compile("[?#][^\\s" GW_QUOTES "<>)]*");
    // Group 1 holds the address up to its query or fragment, so replacing the match with $1 drops
    // just that tail.
    std::optional<Regex> any_query = compile("(?i)(\\b[a-z][a-z0-9+.-]*+(*SKIP)://[^\\s?#" GW_QUOTES
                                             "<>()]*+(*SKIP))[?#][^\\s" GW_QUOTES "<>()]*");
    std::optional<Regex> secret_parameter = compile(
        "(?i)[?&](?:token|key|secret|password|pass|auth|sig|signature|code|access_token|csrf|"
        "topic)=[^\\s&" GW_QUOTES "]*");
    // Needs at least six characters after the scheme word, so a phrase such as "Basic usage" is
    // left alone.
    std::optional<Regex> auth_scheme =
        compile("(?i)\\b(Bearer|Basic|Token)\\s+[A-Za-z0-9._~+/=-]{6,}");
    std::optional<Regex> secret_setting = compile(
        "(?i)\\b(x-codeium-csrf-token|csrf[_-]?token|api[_-]?key|authorization)(\\s*[:=]\\s*)\\S+");
    std::optional<Regex> jwt =
        compile("\\beyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}(?:\\.[A-Za-z0-9_-]+)?");
    // Has a pattern of its own because number_token cannot match here: there is no word boundary
    // between "bot" and the digits.
    std::optional<Regex> bot_token = compile("\\bbot\\d{5,}:[A-Za-z0-9_-]{20,}");
    std::optional<Regex> number_token = compile("\\b\\d{6,}:[A-Za-z0-9_-]{20,}");
    // Takes at least three hyphenated groups, the later ones of four or more characters:
    // "AB-1234-5678" matches, "UTF-8" does not.
    std::optional<Regex> grouped_key = compile("\\b[A-Z][A-Z0-9]{1,15}(?:-[A-Z0-9]{4,}){2,}\\b");
    std::optional<Regex> uuid =
        compile("(?i)\\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\b");
    std::optional<Regex> hex_run = compile("(?i)\\b[0-9a-f]{16,}\\b");
    std::optional<Regex> key_like_run = compile("[A-Za-z0-9_\\-+=]{24,}");
    std::optional<Regex> percentage = compile("\\d++(*SKIP)(?:[.,]\\d+)?\\s?%");
    // The first alternative consumes a status or error code together with its label, so the second
    // cannot mask it; mask_numbers tells the two apart by group 1.
    std::optional<Regex> number =
        compile("(?i)\\b((?:HTTP|status|os error|code)\\s+)(\\d+)|\\b\\d+(?:[.,:]\\d+)*\\b");
    std::optional<Regex> terminal_escape = compile("\\x1b\\[[0-9;?]*[ -/]*[@-~]");

    // A pattern added above belongs in this list too, so that scrub refuses at the start when it
    // did not compile, even if this call would not have used it.
    bool complete() const {
        for (const auto* pattern :
             {&user_folders,    &windows_user_folders, &email,     &web_address,
              &local_authority, &local_query,          &any_query, &secret_parameter,
              &auth_scheme,     &secret_setting,       &jwt,       &bot_token,
              &number_token,    &grouped_key,          &uuid,      &hex_run,
              &key_like_run,    &percentage,           &number,    &terminal_escape}) {
            if (!pattern->has_value()) return false;
        }
        return true;
    }

  private:
    static std::optional<Regex> compile(const char* pattern) { return Regex::compile(pattern); }
};

#undef GW_QUOTES

const Patterns& patterns() {
    static const Patterns compiled;
    return compiled;
}

// Thrown inside a scrub when it cannot go on; turned into kScrubWithheld.
struct ScrubFailure {};

// Also guards the patterns built at run time from the home folder and user name, which complete()
// does not cover.
const Regex& use(const std::optional<Regex>& pattern) {
    if (!pattern) throw ScrubFailure{};
    return *pattern;
}

// The needle must not be empty: it would be found at the same position forever. redact_secrets
// passes only values of four characters or more. Inserted text is not searched again.
void replace_literal(std::string& text, std::string_view needle, std::string_view with) {
    std::string result;
    std::size_t copied = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, copied)) {
        result.append(text, copied, at - copied);
        result += with;
        copied = at + needle.size();
    }
    result.append(text, copied);
    text = std::move(result);
}

void redact_secrets(std::string& text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        const std::string_view value = trim_white_space(secret);
        if (char_count(value) >= 4) replace_literal(text, value, "<secret>");
    }
}

std::string with_each(std::string_view text, char from, std::string_view to) {
    std::string result;
    for (const char c : text) {
        if (c == from) {
            result += to;
        } else {
            result += c;
        }
    }
    return result;
}

void replace_home(std::string& text, std::string_view home) {
    // Trailing separators go, so the folder also matches at the end of a path. A home of "/"
    // becomes empty here and is left alone, as otherwise every slash would turn into "~".
    while (!home.empty() && (home.back() == '/' || home.back() == '\\'))
        home.remove_suffix(1);
    if (home.size() < 2) return;
    // The same folder as given, with forward slashes, with backslashes and with doubled
    // backslashes. Forms that turn out equal do no harm: the later pass finds nothing left.
    const std::string forms[] = {std::string(home), with_each(home, '\\', "/"),
                                 with_each(home, '/', "\\"), with_each(home, '\\', "\\\\")};
    for (const std::string& form : forms) {
        const auto pattern = Regex::compile("(?i)" + Regex::escape(form));
        text = use(pattern).replace_all(text, "~");
    }
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The user name where it stands as a word: occurrences are found ignoring case, left to right
// without overlapping, and replaced only when no ASCII letter or digit touches them.
void replace_user_name(std::string& text, std::string_view user) {
    user = trim_white_space(user);
    if (char_count(user) < 3) return;
    const auto pattern = Regex::compile("(?i)" + Regex::escape(user));
    const Regex& occurrence = use(pattern);
    // Built apart from text, so the match positions and the neighbouring bytes tested below stay
    // those of the unchanged input.
    std::string result;
    std::size_t copied = 0;
    std::size_t from = 0;
    while (auto match = occurrence.find(text, from)) {
        from = match->end();
        const bool free_before = match->begin() == 0 || !is_ascii_alnum(text[match->begin() - 1]);
        const bool free_after = match->end() == text.size() || !is_ascii_alnum(text[match->end()]);
        // A skipped occurrence is not lost: copied stays behind, and the next append carries it
        // over. For the user "dev", "devices of dev" becomes "devices of ~".
        if (!free_before || !free_after) continue;
        result.append(text, copied, match->begin() - copied);
        result += '~';
        copied = match->end();
    }
    result.append(text, copied);
    text = std::move(result);
}

std::string rewrite_web_address(const Patterns& p, const RegexMatch& match) {
    const std::string_view scheme = *match.group(1);
    const std::string_view authority = *match.group(2);
    const std::string_view rest = match.group(3).value_or(std::string_view{});
    std::string result = std::string(scheme) + "://";
    // An address on this machine keeps its port and path and loses only its query or fragment.
    if (use(p.local_authority).search(authority)) {
        return result + std::string(authority) + use(p.local_query).replace_all(rest, "");
    }
    // Searched from the end because a password may itself contain "@"; an authority of
    // "user:pass@host" leaves "host".
    const auto at = authority.rfind('@');
    result += at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!rest.empty()) result += "/<path>";
    return result;
}

bool has_ascii_digit_and_letter(std::string_view run) {
    bool digit = false;
    bool letter = false;
    for (const char c : run) {
        digit = digit || (c >= '0' && c <= '9');
        letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return digit && letter;
}

// Percentages go first, so "80%" and "80 %" both become "<n>%". In "HTTP 404 after 12.5 s" the
// code stays and the duration is masked: "HTTP 404 after <n> s".
std::string mask_numbers(const Patterns& p, const std::string& text) {
    const std::string percent_masked = use(p.percentage).replace_all(text, "<n>%");
    return use(p.number).replace_all(percent_masked, [](const RegexMatch& match) {
        return match.group(1) ? std::string(match.text()) : std::string("<n>");
    });
}

std::string scrub(std::string_view input, const ScrubOptions& options) {
    const Patterns& p = patterns();
    if (!p.complete()) throw ScrubFailure{};
    std::string text(input);
    // Literal secrets go first, while no other step has yet altered part of one and kept it from
    // matching.
    redact_secrets(text, options.secrets);
    // Folders go before the user name: with home "/srv/dev" and user "dev", replacing the name
    // first would leave "/srv/~", which the home pattern no longer finds.
    replace_home(text, options.home);
    text = use(p.user_folders).replace_all(text, "~");
    text = use(p.windows_user_folders).replace_all(text, "~");
    replace_user_name(text, options.user);
    text = use(p.email).replace_all(text, "<email>");
    text = use(p.web_address).replace_all(text, [&p](const RegexMatch& match) {
        return rewrite_web_address(p, match);
    });
    text = use(p.any_query).replace_all(text, "$1");
    // Catches parameters without a scheme in front, which any_query passes over: "/hook?token=abc"
    // becomes "/hook".
    text = use(p.secret_parameter).replace_all(text, "");
    // Has to precede secret_setting, whose value ends at the first space: in "Authorization:
    // Bearer abcdef123" that step alone would replace "Bearer" and leave the token standing.
    text = use(p.auth_scheme).replace_all(text, "$1 <redacted>");
    text = use(p.secret_setting).replace_all(text, "$1$2<redacted>");
    // From here specific shapes come before the general key_like_run, which would otherwise take a
    // UUID whole, hyphens included, and give "<redacted>" instead of "<id>".
    text = use(p.jwt).replace_all(text, "<jwt>");
    text = use(p.bot_token).replace_all(text, "bot<token>");
    text = use(p.number_token).replace_all(text, "<token>");
    text = use(p.grouped_key).replace_all(text, "<key>");
    text = use(p.uuid).replace_all(text, "<id>");
    text = use(p.hex_run).replace_all(text, "<hex>");
    // Long runs of letters alone, such as the function name "read_settings_from_data_folder", are
    // kept; a digit and a letter together mark a key.
    text = use(p.key_like_run).replace_all(text, [](const RegexMatch& match) {
        return has_ascii_digit_and_letter(match.text()) ? std::string("<redacted>")
                                                        : std::string(match.text());
    });
    // Numbers come last, because masking the digits before the colon of a number_token would keep
    // that pattern from matching.
    if (options.mask_numbers) text = mask_numbers(p, text);
    return text;
}

// Lines split at every line feed and carriage return, trimmed, the empty ones dropped.
std::string join_lines(std::string_view text) {
    std::string joined;
    std::size_t start = 0;
    // The bound includes text.size(), where the last piece is empty and dropped. The empty piece
    // between "\r" and "\n" goes the same way, so "a\r\nb" gives "a | b".
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string_view line = trim_white_space(text.substr(start, end - start));
        if (!line.empty()) {
            if (!joined.empty()) joined += " | ";
            joined += line;
        }
        start = end + 1;
    }
    return joined;
}

// Drops C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
std::string without_control_characters(std::string_view text) {
    std::string kept;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) continue;
        // In UTF-8 the byte 0xc2 only ever starts a character, so this test cannot hit the middle
        // of another one.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        kept += text[i];
    }
    return kept;
}

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 counts as unset, so report_user_name moves on to the next
    // variable.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string report_scrub(std::string_view text, const ScrubOptions& options) {
    try {
        return scrub(text, options);
    } catch (...) {
        return std::string(kScrubWithheld);
    }
}

std::string clean_output(std::string_view raw) {
    const std::optional<std::filesystem::path> data_dir = report_context().data_dir;
    ScrubOptions options;
    if (data_dir) options.secrets = report_secret_values(*data_dir);
    options.home = home_dir().value_or("");
    options.user = report_user_name();

    std::string text = utf8_lossy(raw);
    // Escape sequences must go while their ESC byte is still there; dropping control characters
    // first would leave "[31m" behind as ordinary text.
    const auto& escape = patterns().terminal_escape;
    text = escape ? escape->replace_all(text, "") : std::string(kScrubWithheld);
    // Scrubbed last: a secret split by a control byte is whole again once the byte is gone, and
    // must be seen whole.
    text = report_scrub(without_control_characters(join_lines(text)), options);

    constexpr std::size_t kLimit = 600;
    if (text.empty()) return "(nothing)";
    if (char_count(text) <= kLimit) return text;
    // Keeps the end of the output: of 700 characters, the last 599 remain after the "…", 600 in
    // all.
    return "…" + std::string(last_chars(text, kLimit - 1));
}

std::vector<std::string> report_secret_values(const std::filesystem::path& data_dir) {
    const auto settings = read_json_file(data_dir / "settings.json");
    if (!settings || !settings->is_object()) return {};
    const auto topic = settings->find("ntfyTopic");
    if (topic == settings->end() || !topic->is_string()) return {};
    // May be an empty or very short text; redact_secrets skips those.
    return {topic->get<std::string>()};
}

std::string report_user_name() {
    for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
        if (auto value = env_text(name)) return *value;
    }
    return "";
}

std::vector<std::string> stack_frame_lines(std::string_view stack, std::size_t limit) {
    static const std::optional<Regex> frame = Regex::compile("^[^\\s@]*@\\S+:\\d+:\\d+$");
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start <= stack.size() && kept.size() < limit) {
        const std::size_t end = std::min(stack.find('\n', start), stack.size());
        const std::string_view line = trim_white_space(stack.substr(start, end - start));
        if (line.starts_with("at ") || (frame && frame->search(line))) kept.emplace_back(line);
        start = end + 1;
    }
    return kept;
}

}  // namespace gw
