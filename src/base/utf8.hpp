#pragma once

#include <string>
#include <string_view>

namespace gw {

bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Drops every U+FEFF at the start of `text`.
std::string_view strip_leading_boms(std::string_view text);

}  // namespace gw
