/*
 * Searches an error text with one caseless pattern, built on the first call and reused after that.
 */
#include "accounts/sign_in_text.hpp"

#include "base/regex.hpp"

namespace gw {

bool matches_not_signed_in(std::string_view text) {
    static const Regex pattern(
        "authentication required|not logged in|log ?in required|not signed in",
        RegexFlags{.caseless = true});
    return pattern.search(text);
}

}  // namespace gw
