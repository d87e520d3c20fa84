#pragma once

#include <string>
#include <string_view>

namespace gw {

bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 that arrives in pieces; a character may be split between two pieces.
class Utf8Checker {
  public:
    // False from the first invalid sequence on.
    bool add(std::string_view piece);
    // True when everything added was valid and no character is left unfinished.
    bool complete() const { return valid_ && carried_.empty(); }

  private:
    std::string carried_;
    bool valid_ = true;
};

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Splits the first character off `text` (which must not be empty) and answers it: a valid UTF-8
// sequence, or else the maximal invalid subpart there, which counts as one character.
std::string_view take_utf8_character(std::string_view& text);

// Whether a character as take_utf8_character splits it is a control character: U+0000 to
// U+001F or U+007F to U+009F.
bool is_control_character(std::string_view character);

// Drops every U+FEFF at the start of `text`.
std::string_view strip_leading_boms(std::string_view text);

}  // namespace gw
