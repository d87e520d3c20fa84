#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// What one scrub needs besides the text.
struct ScrubOptions {
    std::string home{};                  // the home folder; empty when there is none
    std::string user{};                  // the login name; may be empty
    std::vector<std::string> secrets{};  // values to redact wherever they occur
    bool mask_numbers = false;           // also replace numbers (report messages only)
};

// What a scrub answers when it cannot work: nothing of the text leaves.
inline constexpr std::string_view kScrubWithheld = "[not scrubbed, withheld]";

// Replaces personal data and secrets in `text` by fixed placeholders: configured values, the
// home and user folders, the user name, e-mail addresses, address paths and queries, tokens,
// keys, identifiers, long hexadecimal and key-like runs, and (with `mask_numbers`) numbers.
// Never fails: on an internal failure it answers kScrubWithheld.
std::string report_scrub(std::string_view text, const ScrubOptions& options);

// Any output of a tool as one scrubbed line of at most 600 characters, never empty: escape
// sequences removed, lines trimmed and joined with " | ", control characters dropped, then
// scrubbed with the configured values, home folder and user name, and only the end kept when
// long.
std::string clean_output(std::string_view text);

// The values of settings.json in `data_dir` that must never leave the program (the ntfy topic).
std::vector<std::string> report_secret_values(const std::filesystem::path& data_dir);

// The login name: USER, else USERNAME, else LOGNAME (set but empty counts; not UTF-8 does not).
std::string report_user_name();

// The trimmed lines of a stack that are frames ("at ..." or "name@file:line:column"), the first
// `limit` of them in order.
std::vector<std::string> stack_frame_lines(std::string_view stack, std::size_t limit);

}  // namespace gw
