#pragma once

#include <string>
#include <string_view>

namespace gw {

// Full Unicode lower-casing of UTF-8 text (language-neutral rules, so "İ" becomes "i̇" and
// "ΑΣ" becomes "ας"); invalid sequences are replaced by U+FFFD first.
std::string unicode_lower(std::string_view text);

}  // namespace gw
