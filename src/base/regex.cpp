/*
 * Compiles PCRE2 patterns and runs searches and replacements with them. Compiling yields two codes
 * for a pattern, shared by copies of the object; a search checks its subject for valid UTF-8 once
 * and lets that answer choose the code for its match calls. The engine's offsets are copied out of
 * its match data into match objects that view the subject. Replacing builds on the list of all
 * matches and fills the gaps between them from the subject.
 */
#include "base/regex.hpp"

// Must stand before the include: it maps the unsuffixed PCRE2 names to the 8-bit library, whose
// offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "base/utf8.hpp"

namespace gw {

namespace {

std::string pcre2_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    // A negative answer means an unknown code or a message too long for the buffer.
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "regex error";
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

// The pattern compiled twice. The engine's tolerance of invalid UTF-8 costs a scan from the
// start offset to the end of the subject on every match call, which makes finding every match of
// a long text take time growing with its square; so a subject checked once to be valid UTF-8 is
// matched by the strict code, told not to check again, and only an invalid one by the tolerant.
struct Regex::Code {
    pcre2_code* tolerant = nullptr;
    pcre2_code* strict = nullptr;
    // PCRE2 ignores a null code here, so a pair whose compilation stopped halfway is released as
    // well.
    ~Code() {
        pcre2_code_free(tolerant);
        pcre2_code_free(strict);
    }
};

RegexMatch::RegexMatch(std::string_view subject, std::vector<std::optional<std::size_t>> offsets)
    : subject_(subject), offsets_(std::move(offsets)) {}

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
    // With two groups there are six offsets: group 2 reads 4 and 5, while group 3 would need 7 and
    // answers nothing.
    if (2 * index + 1 >= offsets_.size()) return std::nullopt;
    const auto& first = offsets_[2 * index];
    const auto& last = offsets_[2 * index + 1];
    if (!first || !last) return std::nullopt;
    return subject_.substr(*first, *last - *first);
}

std::optional<Regex> Regex::compile(std::string_view pattern, Flags flags, std::string* error) {
    std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
    if (flags.caseless) options |= PCRE2_CASELESS;
    if (flags.multiline) options |= PCRE2_MULTILINE;
    if (flags.dotall) options |= PCRE2_DOTALL;
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    auto owned = std::make_shared<Code>();
    owned->tolerant =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      options | PCRE2_MATCH_INVALID_UTF, &error_code, &error_offset, nullptr);
    if (owned->tolerant == nullptr) {
        if (error) {
            *error = pcre2_error_text(error_code) + " at offset " + std::to_string(error_offset);
        }
        return std::nullopt;
    }
    owned->strict = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options, &error_code, &error_offset, nullptr);
    // The same pattern has just compiled with one option more, so a failure here is not reported
    // as a pattern error.
    if (owned->strict == nullptr) throw RegexError("out of memory for a regex");
    return Regex(std::move(owned));
}

Regex::Regex(std::string_view pattern, Flags flags) {
    std::string error;
    auto compiled = compile(pattern, flags, &error);
    if (!compiled) throw std::invalid_argument("pattern does not compile: " + error);
    code_ = std::move(compiled->code_);
}

std::string Regex::escape(std::string_view text) {
    static constexpr std::string_view kMeta = "\\^$.|?*+()[]{}-/#";
    std::string escaped;
    escaped.reserve(text.size() * 2);
    for (const char c : text) {
        // These are all ASCII, so no byte of a multibyte character is ever split off by a
        // backslash: "a.b" becomes "a\.b".
        if (kMeta.find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, std::size_t start,
                                          std::uint32_t options, bool valid_utf8) const {
    pcre2_code* code = valid_utf8 ? code_->strict : code_->tolerant;
    // PCRE2 leaves the behaviour undefined when this option meets invalid UTF-8, so the flag must
    // hold for the whole subject.
    if (valid_utf8) options |= PCRE2_NO_UTF_CHECK;
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) throw RegexError("out of memory for a regex match");
    const int result = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), start, options, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (result < 0) throw RegexError(pcre2_error_text(result));
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    // Match data made from the pattern has a pair for the whole match and for each group; groups
    // that took no part stay empty.
    std::vector<std::optional<std::size_t>> offsets(2 * pairs);
    for (std::size_t i = 0; i < 2 * pairs; ++i) {
        if (ovector[i] != PCRE2_UNSET) offsets[i] = ovector[i];
    }
    return RegexMatch(subject, std::move(offsets));
}

bool Regex::search(std::string_view subject) const {
    return find(subject).has_value();
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    // PCRE2 reports a start past the end as an error, which would throw. A start equal to the size
    // is allowed, since an empty match may lie there.
    if (start > subject.size()) return std::nullopt;
    return match_at(subject, start, 0, is_valid_utf8(subject));
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> matches;
    const bool valid_utf8 = is_valid_utf8(subject);
    std::size_t position = 0;
    bool after_empty = false;
    while (position <= subject.size()) {
        // After an empty match the search resumes at the same place but refuses another empty one
        // there, or the loop would never advance. With "a*" on "ba" it finds the empty match at 0,
        // "a" from 1 to 2, the empty match at 2, and then nothing.
        auto match =
            match_at(subject, position, after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, valid_utf8);
        if (!match) break;
        after_empty = match->begin() == match->end();
        position = match->end();
        matches.push_back(std::move(*match));
    }
    return matches;
}

std::string Regex::replace_all(
    std::string_view subject, const std::function<std::string(const RegexMatch&)>& replacer) const {
    std::string result;
    std::size_t copied = 0;
    // The matches are all found before the first replacement, so inserted text is never searched.
    for (const RegexMatch& match : find_all(subject)) {
        result.append(subject.substr(copied, match.begin() - copied));
        result += replacer(match);
        copied = match.end();
    }
    result.append(subject.substr(copied));
    return result;
}

namespace {

// Expands $N, ${N} and $$ in a replacement template for one match.
std::string expand_template(std::string_view pattern, const RegexMatch& match) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '$' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char next = pattern[i + 1];
        if (next == '$') {
            out += '$';
            ++i;
            continue;
        }
        const bool braced = next == '{';
        std::size_t digits_at = braced ? i + 2 : i + 1;
        std::size_t digits_end = digits_at;
        // Takes as many digits as follow: "$10" means group 10, and "${1}0" is group 1 followed by
        // a zero.
        while (digits_end < pattern.size() && pattern[digits_end] >= '0' &&
               pattern[digits_end] <= '9')
            ++digits_end;
        const bool closed = !braced || (digits_end < pattern.size() && pattern[digits_end] == '}');
        // Without digits or the closing brace, as in "$x" or "${1", the dollar sign stays and what
        // follows is copied as plain text.
        if (digits_end == digits_at || !closed) {
            out += c;
            continue;
        }
        const std::size_t index =
            std::stoul(std::string(pattern.substr(digits_at, digits_end - digits_at)));
        out += match.group(index).value_or(std::string_view{});
        // Stops on the last character used, as the loop steps once more: index 2 for "$12" at the
        // start, index 4 for "${12}".
        i = braced ? digits_end : digits_end - 1;
    }
    return out;
}

}  // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace_all(subject, [replacement](const RegexMatch& match) {
        return expand_template(replacement, match);
    });
}

}  // namespace gw
