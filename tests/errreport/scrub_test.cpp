#include "errreport/scrub.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "errreport/context.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

struct ScrubCase {
    const char* text;
    const char* expected;
    ScrubOptions options = {};
};

ScrubOptions with_home(const char* home) {
    return {.home = home};
}
ScrubOptions with_user(const char* user) {
    return {.user = user};
}
ScrubOptions with_secret(const char* secret) {
    return {.secrets = {secret}};
}
ScrubOptions masking() {
    return {.mask_numbers = true};
}

TEST(ReportScrub, ReplacesPersonalDataAndSecretsInOrder) {
    const ScrubCase cases[] = {
        // configured values: exact, at least 4 characters
        {"topic abc here", "topic abc here", with_secret("abc")},
        {"sub k3y9topic and K3Y9TOPIC", "sub <secret> and K3Y9TOPIC", with_secret(" k3y9topic ")},
        // home folder in its four spellings, ignoring case
        {"/Users/dev/x.txt", "~/x.txt", with_home("/Users/dev/")},
        {"/users/DEV/x.txt", "~/x.txt", with_home("/Users/dev/")},
        {"\\Users\\dev\\x.txt", "~\\x.txt", with_home("/Users/dev/")},
        {"C:\\\\Users\\\\dev\\\\x", "~\\\\x", with_home("C:\\Users\\dev")},
        {"/a/b", "/a/b", with_home("/")},
        // any user's folder
        {"/Users/other/y", "~/y"},
        {"read /home/other/.config failed", "read ~/.config failed"},
        {"C:\\Users\\other\\y", "~\\y"},
        // the user name as a word
        {"al failed", "al failed", with_user("al")},
        {"dev failed", "~ failed", with_user("dev")},
        {"Dev: devops dev2 xdev dev", "~: devops dev2 xdev ~", with_user("dev")},
        // non-ASCII home and user name, folded case
        {"Jürgen: /home/JÜRGEN/ä.txt", "~: ~/ä.txt", {.home = "/home/jürgen", .user = "jürgen"}},
        // e-mail addresses, also inside an address with a password
        {"mail a.b@example.com now", "mail <email> now"},
        {"x@y.com.z@w.org", "<email><email>"},
        {"a.b.c@d no address", "a.b.c@d no address"},
        {"https://user:pass@host.example.com/p", "https://user:<email>/p"},
        // web addresses
        {"see https://api.example.com/v1/x?y=1#f.", "see https://api.example.com/<path>"},
        {"https://u:p@host:8443/a", "https://host:8443/<path>"},
        {"http://localhost:1455/callback?code=abc", "http://localhost:1455/callback"},
        {"http://127.0.0.1:9/a#frag", "http://127.0.0.1:9/a"},
        {"HTTPS://server", "HTTPS://server"},
        {"https://server/", "https://server/<path>"},
        {"ws://server/a?b=c", "ws://server/a"},
        {"see api/v1?token=abc&x=1", "see api/v1&x=1"},
        // credentials
        {"Authorization: Bearer abcdefghijkl", "Authorization: <redacted> <redacted>"},
        {"api_key=sk-1", "api_key=<redacted>"},
        {"x-codeium-csrf-token: 55", "x-codeium-csrf-token: <redacted>"},
        {"t eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.c2ln end", "t <jwt> end"},
        {"bot123456:ABCDEFGHIJKLMNOPQRSTUV", "bot<token>"},
        {"1234567:ABCDEFGHIJKLMNOPQRSTUV", "<token>"},
        {"key ABCD-EFGH-IJKL", "key <key>"},
        // identifiers and runs
        {"id 123e4567-e89b-12d3-a456-426614174000", "id <id>"},
        {"0123456789abcdef", "<hex>"},
        {"abcdefghijklmnopqrstuvwxyzabcd", "abcdefghijklmnopqrstuvwxyzabcd"},
        {"abcdefghij0123456789klmnopqrst", "<redacted>"},
        // numbers only with mask_numbers
        {"HTTP 429: 3 requests, 95% used, version 1.2.3",
         "HTTP 429: <n> requests, <n>% used, version <n>", masking()},
        {"os error 61 and status 500 at 12:30", "os error 61 and status 500 at <n>", masking()},
        {"build7.2.3", "build7.<n>", masking()},
        {"v 12.34.56% up", "v <n>.<n>% up", masking()},
        {"git+ssh://host/a?b and a.b://c", "git+ssh://host/a and a.b://c"},
        {"٣ retries", "<n> retries", masking()},
        {"at f (a.js:10:5)", "at f (a.js:10:5)"},
    };
    for (const ScrubCase& c : cases) {
        EXPECT_EQ(report_scrub(c.text, c.options), c.expected) << "for: " << c.text;
    }
}

TEST(ReportScrub, LongRunsThatNeverMatchComeBackWhole) {
    // Texts on which the address, query and percentage patterns used to retry from every
    // character of one long run; a tool's error output can be this long.
    std::string dots;
    std::string digits;  // not hexadecimal, so only the number patterns see them
    std::string schemes;
    for (int i = 0; i < 50'000; ++i) {
        dots += "a.";
        schemes += "a+";
        digits += "\u0663";
    }
    EXPECT_EQ(report_scrub(dots, {}), dots);
    EXPECT_EQ(report_scrub(schemes + ":/", {}), schemes + ":/");
    EXPECT_EQ(report_scrub(digits + " left", masking()), "<n> left");
}

TEST(ReportScrub, WithholdsTheWholeTextWhenItCannotWork) {
    // A home folder that is not UTF-8 cannot become a pattern.
    EXPECT_EQ(report_scrub("token at /x", with_home("/home/\xff")), kScrubWithheld);
}

class CleanOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_report_context();
        ::setenv("USER", "tester", 1);
    }
    void TearDown() override { clear_report_context(); }
    test::TempHome home;
};

TEST_F(CleanOutput, MakesOneTrimmedLine) {
    EXPECT_EQ(clean_output(""), "(nothing)");
    EXPECT_EQ(clean_output("\x1b[31m\x1b[0m\n \r\n"), "(nothing)");
    EXPECT_EQ(clean_output(" a \n b\r\n\r c "), "a | b | c");
    EXPECT_EQ(clean_output("\x1b[1;32mok\x1b[0m a\x07"
                           "b\u0085c\x7f"),
              "ok abc");
    EXPECT_EQ(clean_output("bad \xff byte"), "bad \uFFFD byte");
}

TEST_F(CleanOutput, ScrubsTheTextThatRemainsOnceControlCharactersAreDropped) {
    // Neither half of the key is long enough to look like one; dropped together with the
    // control byte between them, they are.
    EXPECT_EQ(clean_output("key sk-proj-4f9aQ2Lm\x01x7Rt3Kp9Zw8V"), "key <redacted>");
    EXPECT_EQ(clean_output("token sk-4f9aQ2Lm7Rt3\u0085Kp9Zw8Vx1Bn5 refused"),
              "token <redacted> refused");
    // A topic split by an escape byte is still the topic.
    home.write(".local/share/com.gaugewatch.meterlacing/settings.json",
               R"({"ntfyTopic":"alerts-42"})");
    fill_report_context("1.0.37", "linux", "x86_64", home.data_dir());
    EXPECT_EQ(clean_output("sent to aler\x1bts-42"), "sent to <secret>");
}

TEST_F(CleanOutput, KeepsTheEndOfLongOutputBy600Characters) {
    EXPECT_EQ(clean_output(std::string(1000, 'x')), "…" + std::string(599, 'x'));
    std::string accented;
    for (int i = 0; i < 700; ++i)
        accented += "é";
    std::string expected = "…";
    for (int i = 0; i < 599; ++i)
        expected += "é";
    EXPECT_EQ(clean_output(accented), expected);
    EXPECT_EQ(clean_output(std::string(600, 'y')), std::string(600, 'y'));
}

TEST_F(CleanOutput, ScrubsHomeUserAndTheConfiguredTopic) {
    EXPECT_EQ(clean_output("tester: no file " + home.path().string() + "/x"), "~: no file ~/x");
    // The topic is read from the settings only once setup has set the data folder.
    home.write(".local/share/com.gaugewatch.meterlacing/settings.json",
               R"({"ntfyTopic":"alerts-42"})");
    EXPECT_EQ(clean_output("sent to alerts-42"), "sent to alerts-42");
    fill_report_context("1.0.37", "linux", "x86_64", home.data_dir());
    EXPECT_EQ(clean_output("sent to alerts-42"), "sent to <secret>");
}

TEST(StackFrameLines, KeepsTrimmedFramesOnly) {
    const auto lines = stack_frame_lines(
        "Error: boom\n    at foo (file.js:1:2)\nrender@/main:10:5\nglobal code@/main:1:1\n", 15);
    EXPECT_EQ(lines, (std::vector<std::string>{"at foo (file.js:1:2)", "render@/main:10:5"}));

    std::string long_stack;
    for (int i = 0; i < 40; ++i)
        long_stack += "at f" + std::to_string(i) + "\n";
    const auto first = stack_frame_lines(long_stack, 15);
    ASSERT_EQ(first.size(), 15u);
    EXPECT_EQ(first.back(), "at f14");
}

}  // namespace
}  // namespace gw
