#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gw {

// Full Unicode lower-casing of UTF-8 text (language-neutral rules, so "İ" becomes "i̇" and
// "ΑΣ" becomes "ας"); invalid sequences are replaced by U+FFFD first.
std::string unicode_lower(std::string_view text);

// The helpers below count and trim by Unicode scalar value (not by byte). An invalid sequence
// counts as one character and is never split.

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// True when `text` is valid UTF-8 without White_Space and control characters (U+0000 to U+001F,
// U+007F to U+009F): a secret fit to go into a header or a form as it is.
bool is_token_text(std::string_view text);

// The number of characters in `text`.
std::size_t char_count(std::string_view text);

// The first `n` characters of `text` (all of it when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t n);
// The last `n` characters of `text` (all of it when it is shorter).
std::string_view last_chars(std::string_view text, std::size_t n);

}  // namespace gw
