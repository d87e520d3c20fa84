#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// A matching failure of the engine itself (a resource limit), never "no match".
class RegexError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One match in a subject: the whole match and its capture groups, as views into the subject
// (which must outlive the match).
class RegexMatch {
  public:
    RegexMatch(std::string_view subject, std::vector<std::optional<std::size_t>> offsets);

    std::size_t begin() const { return *offsets_[0]; }
    std::size_t end() const { return *offsets_[1]; }
    std::string_view text() const { return group(0).value_or(std::string_view{}); }
    // The text of group `index`; nothing when the group did not take part in the match.
    std::optional<std::string_view> group(std::size_t index) const;
    std::size_t group_count() const { return offsets_.size() / 2 - 1; }

  private:
    std::string_view subject_;
    std::vector<std::optional<std::size_t>> offsets_;  // begin/end pairs, group 0 first
};

struct RegexFlags {
    bool caseless = false;
    bool multiline = false;  // ^ and $ at every line
    bool dotall = false;     // . also matches a line feed
};

// A compiled PCRE2 pattern, always in UTF mode with Unicode classes (\d, \s, \w, \b follow
// Unicode; (?i) folds Unicode case). Subjects are UTF-8; invalid sequences in them never match
// but do not stop the rest of the subject from matching. Compiled once, shared freely: matching
// is safe from any number of threads at once.
class Regex {
  public:
    using Flags = RegexFlags;

    // The compiled pattern, or nothing when it does not compile (`error` then holds why).
    static std::optional<Regex> compile(std::string_view pattern, Flags flags = {},
                                        std::string* error = nullptr);
    // For patterns fixed in the program: a pattern that does not compile is a programming
    // error and throws std::invalid_argument.
    explicit Regex(std::string_view pattern, Flags flags = {});

    // `text` with every pattern metacharacter escaped, to match it literally.
    static std::string escape(std::string_view text);

    // All the following throw RegexError only when the engine gives up (a resource limit).
    bool search(std::string_view subject) const;
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
    std::vector<RegexMatch> find_all(std::string_view subject) const;

    // Every non-overlapping match replaced by `replacement`, in which $N and ${N} insert group
    // N (empty when it did not take part) and $$ a dollar sign.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    // Every non-overlapping match replaced by what `replacer` answers for it.
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const RegexMatch&)>& replacer) const;

  private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    // `valid_utf8`: the caller has checked the whole subject, so the engine need not.
    std::optional<RegexMatch> match_at(std::string_view subject, std::size_t start,
                                       std::uint32_t options, bool valid_utf8) const;

    std::shared_ptr<const Code> code_;
};

}  // namespace gw
