/*
 * Sorts error texts into classes by searching them for fixed phrases. The text is lower-cased once
 * and the table is then walked from the top until a phrase is found.
 */
#include "providers/mod/error_class.hpp"

#include <string>

#include "base/unicode.hpp"

namespace gw {

namespace {

// The phrase must be written in lower case, because it is compared with lower-cased text and would
// otherwise not match.
struct Phrase {
    std::string_view text;
    ErrorClass error_class;
};

// Tried in order: a text holding phrases of two classes takes the earlier one.
constexpr Phrase kPhrases[] = {
    {"not installed", ErrorClass::not_installed},
    {"not running", ErrorClass::not_running},
    {"not signed in", ErrorClass::signin_needed},
    {"authentication required", ErrorClass::signin_needed},
    {"not logged in", ErrorClass::signin_needed},
    {"log in required", ErrorClass::signin_needed},
    {"login required", ErrorClass::signin_needed},
    {"key not accepted", ErrorClass::signin_needed},
    {"needs scope", ErrorClass::signin_needed},
    {"managed by", ErrorClass::managed},
    {"no personal", ErrorClass::managed},
    {"format changed", ErrorClass::format_changed},
    {"unexpected answer", ErrorClass::format_changed},
    {"no limits", ErrorClass::format_changed},
};

}  // namespace

ErrorClass error_status_class(std::string_view text) {
    const std::string lowered = unicode_lower(text);
    for (const Phrase& phrase : kPhrases) {
        // "Manus key not accepted" contains "key not accepted" and so gives signin_needed,
        // wherever in the text the phrase stands.
        if (lowered.find(phrase.text) != std::string::npos) return phrase.error_class;
    }
    return ErrorClass::other;
}

}  // namespace gw
