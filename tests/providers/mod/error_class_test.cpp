/*
 * Checks how a reader's error text is sorted into a class by looking for known phrases anywhere in
 * it, whatever the provider name in front. The texts are those readers give, so rewording one
 * there can move it to another class.
 */
#include "providers/mod/error_class.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

TEST(ErrorStatusClass, SortsReaderTextsByTheFirstPhraseInTableOrder) {
    // Order decides when two phrases match: "Kimi key not accepted: unexpected answer" holds a
    // sign-in phrase and a format phrase, and the sign-in one comes first. A text without a known
    // phrase, the empty one included, is other.
    const struct {
        const char* text;
        ErrorClass want;
    } cases[] = {
        {"Kiro CLI is not installed", ErrorClass::not_installed},
        {"Antigravity is not running", ErrorClass::not_running},
        {"OpenRouter key not accepted", ErrorClass::signin_needed},
        {"copilot: needs scope user", ErrorClass::signin_needed},
        {"copilot: app sign-in expired (not signed in)", ErrorClass::signin_needed},
        {"claude: Authentication required", ErrorClass::signin_needed},
        {"kiro: log in required", ErrorClass::signin_needed},
        {"kiro: login required", ErrorClass::signin_needed},
        {"grok: NOT LOGGED IN", ErrorClass::signin_needed},
        {"kiro: plan managed by admin", ErrorClass::managed},
        {"copilot: no personal Copilot billing", ErrorClass::managed},
        {"grok: format changed, method not found", ErrorClass::format_changed},
        {"deepseek: unexpected answer, fields a,b", ErrorClass::format_changed},
        {"kiro: no limits in the report", ErrorClass::format_changed},
        {"jetbrains: could not read the quota file", ErrorClass::other},
        {"", ErrorClass::other},
        // Two classes in one text: the earlier phrase of the table wins.
        {"codex is not installed and not signed in", ErrorClass::not_installed},
        {"Kimi key not accepted: unexpected answer", ErrorClass::signin_needed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_status_class(c.text), c.want) << c.text;
    }
}

TEST(ErrorStatusClass, LowerCasesBeyondAscii) {
    // U+212A KELVIN SIGN lower-cases to "k", so the phrase appears only after full folding.
    EXPECT_EQ(error_status_class("Kimi \u212Aey not accepted"), ErrorClass::signin_needed);
    EXPECT_EQ(error_status_class("kimi \u212AEY NOT ACCEPTED"), ErrorClass::signin_needed);
    // Invalid UTF-8 around a phrase does not hide it.
    EXPECT_EQ(error_status_class("x\xff\xfe NOT RUNNING"), ErrorClass::not_running);
}

}  // namespace
}  // namespace gw
