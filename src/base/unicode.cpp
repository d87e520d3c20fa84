/*
 * Lower-cases, trims, counts and cuts UTF-8 text by character with ICU. Lower-casing works on a
 * repaired copy; the other functions on text walk its bytes with next_char or previous_char, which
 * decode one character and move a byte offset. The views they answer point into the caller's text
 * and must not outlive it.
 */
#include "base/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.hpp"

namespace gw {

namespace {

// Decodes the character at `offset` and moves `offset` past it; an invalid sequence decodes as
// a negative value and is stepped over as ICU does (one maximal subpart).
UChar32 next_char(std::string_view text, std::size_t& offset) {
    UChar32 c = 0;
    int32_t i = static_cast<int32_t>(offset);
    // U8_NEXT works on int32_t offsets, so the text's size must fit one. It reads the byte at i
    // without a bounds check first: offset must be below the size.
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    offset = static_cast<std::size_t>(i);
    return c;
}

// The mirror of next_char: decodes the character that ends at `offset` and moves `offset` back to
// its start. `offset` must be above 0.
UChar32 previous_char(std::string_view text, std::size_t& offset) {
    UChar32 c = 0;
    int32_t i = static_cast<int32_t>(offset);
    U8_PREV(text.data(), 0, i, c);
    offset = static_cast<std::size_t>(i);
    return c;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(valid);
    wide.toLower(icu::Locale::getRoot());
    std::string lowered;
    wide.toUTF8String(lowered);
    return lowered;
}

bool is_unicode_white_space(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t after = begin;
        const UChar32 c = next_char(text, after);
        // An invalid sequence ends the trimming and stays in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = after;
    }
    std::size_t end = text.size();
    // Text of nothing but white space has begin at its size already, so this loop is skipped and
    // the answer is empty.
    while (end > begin) {
        std::size_t before = end;
        const UChar32 c = previous_char(text, before);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = before;
    }
    return text.substr(begin, end - begin);
}

bool is_token_text(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        const UChar32 c = next_char(text, offset);
        if (c < 0 || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(c)) return false;
    }
    // Empty text gets here too and passes.
    return true;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count)
        next_char(text, offset);
    return count;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
    std::size_t offset = 0;
    for (std::size_t taken = 0; taken < n && offset < text.size(); ++taken) {
        next_char(text, offset);
    }
    return text.substr(0, offset);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
    // "aéb" is 4 bytes: for n = 2 the offset goes 4, 3, 1, and "éb" remains.
    std::size_t offset = text.size();
    for (std::size_t taken = 0; taken < n && offset > 0; ++taken)
        previous_char(text, offset);
    return text.substr(offset);
}

}  // namespace gw
