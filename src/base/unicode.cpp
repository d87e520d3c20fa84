#include "base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"

namespace gw {

std::string unicode_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(valid);
    wide.toLower(icu::Locale::getRoot());
    std::string lowered;
    wide.toUTF8String(lowered);
    return lowered;
}

}  // namespace gw
