/*
 * Checks the values that build_app_context puts together: the product identity, the content
 * security policy, the number of assets and the addresses that the opener may open. Each test
 * builds its own context and compares it with literal values, so a deliberate change to one of
 * these has to be made here too.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

// Keeps empty pieces, so there is one part more than there are separators: "a..b" gives "a", ""
// and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

TEST(AppContext, IdentityAndPolicy) {
    const AppContext context = build_app_context();
    EXPECT_EQ(context.identity.product_name, "Gaugewatch");
    EXPECT_EQ(context.identity.version, "1.0.37");
    EXPECT_EQ(context.identity.package_name, "Gaugewatch");
    EXPECT_EQ(context.identity.internal_package_name, "trayruler");
    const auto parts = split(context.identity.identifier, '.');
    // Fatal, because the lines below index three parts.
    ASSERT_EQ(parts.size(), 3u) << context.identity.identifier;
    EXPECT_EQ(parts[0], "com");
    EXPECT_FALSE(parts[1].empty());
    EXPECT_EQ(parts[2], "meterlacing");
    EXPECT_EQ(context.content_security_policy,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
    EXPECT_EQ(context.content_security_policy.size(), 74u);
    EXPECT_EQ(context.assets.entries().size(), 9u);
}

TEST(AppContext, OpenerScopeAdmitsOnlyMailPhoneAndWebAddresses) {
    const AppContext context = build_app_context();
    struct Case {
        const char* url;
        bool allowed;
    };
    // An admitted scheme is not enough by itself: "https:" with nothing after it is refused.
    for (const Case& c : {
             Case{"https://example.com/keys", true},
             Case{"http://localhost:8080/", true},
             Case{"mailto:support@example.com", true},
             Case{"tel:+15550100", true},
             Case{"file:///etc/passwd", false},
             Case{"javascript:alert(1)", false},
             Case{"x-apple.systempreferences:com.apple.Notifications-Settings.extension", false},
             Case{"ftp://example.com/", false},
             Case{"https:", false},
             Case{"", false},
         }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(context.capability.opener_allows(c.url), c.allowed);
    }
}

}  // namespace
}  // namespace gw
