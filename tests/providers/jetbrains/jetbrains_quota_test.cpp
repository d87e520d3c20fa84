/*
 * Runs the JetBrains quota reader against option files placed in a temporary home. The fixture
 * builds the XML around a JSON text, writes it where an IDE would, and returns either the parsed
 * quota or the error text. The reader picks a file, takes two option values out of the XML, parses
 * them as JSON and scales the amounts. The later tests call the option scanner and the duration
 * parser directly, for cases that are awkward to reach through a file.
 */
#include "providers/jetbrains/jetbrains_quota.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fixture_text.hpp"
#include "outcome.hpp"
#include "providers/mod/provider_read.hpp"
#include "providers/tool_readers.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error_of;

// Where the IDEs keep their options on Linux, one folder per IDE and version.
constexpr const char* kIdes = ".config/JetBrains";

// A JSON text as the IDE writes it into an attribute value.
std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '&') {
            // Working character by character keeps the ampersands of the entities added here from
            // being escaped again. A '>' may stand in an attribute value as it is.
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string quota_xml(std::string_view quota_info, std::string_view next_refill = {}) {
    std::string xml =
        "<application>\r\n  <component name=\"AIAssistantQuotaManager2\">\r\n"
        "    <option name=\"quotaInfo\" value=\"" +
        xml_escaped(quota_info) + "\" />\r\n";
    // An empty text leaves the option out altogether, which is how tests get a file without a
    // nextRefill.
    if (!next_refill.empty())
        xml += "    <option name=\"nextRefill\" value=\"" + xml_escaped(next_refill) + "\" />\r\n";
    return xml + "  </component>\r\n</application>\r\n";
}

class JetbrainsQuota : public ::testing::Test {
  protected:
    fs::path write_quota(const std::string& ide, const std::string& content) {
        const fs::path relative = fs::path(kIdes) / ide / "options/AIAssistantQuotaManager2.xml";
        home_.write(relative, content);
        return home_.path() / relative;
    }
    // Uses the same IDE folder on each call, so a test can call it repeatedly and the latest
    // content replaces the one before. It expects success; read_error is the counterpart for
    // failures and takes the whole file content, so broken XML can be passed too.
    json read_quota(std::string_view quota_info, std::string_view next_refill = {}) {
        write_quota("IntelliJIdea2025.1", quota_xml(quota_info, next_refill));
        return test::value_of<json>(jetbrains_quota_read());
    }
    std::string read_error(const std::string& content) {
        write_quota("IntelliJIdea2025.1", content);
        return error_of(jetbrains_quota_read());
    }

    test::TempHome home_;
};

void set_modified(const fs::path& file, std::time_t seconds, long nanoseconds) {
    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(JetbrainsQuota, WithoutAQuotaFileJetbrainsIsNotInstalled) {
    EXPECT_EQ(error_of(jetbrains_quota_read()), "JetBrains AI is not installed");
    // An IDE folder with other option files is still no sign of the AI assistant; the quota file
    // itself must exist.
    home_.write(fs::path(kIdes) / "PyCharm2024.3/options/other.xml", "<application/>");
    EXPECT_EQ(error_of(jetbrains_quota_read()), "JetBrains AI is not installed");
}

TEST_F(JetbrainsQuota, TheIdesFileIsReadFromTheUsersConfigurationFolder) {
    const std::string file = test::fixture_text("jetbrains/AIAssistantQuotaManager2.xml");
    write_quota("IntelliJIdea2025.2", file);
    const json quota = test::value_of<json>(jetbrains_quota_read());
    EXPECT_EQ(quota["limit"], 20.0);
    EXPECT_EQ(quota["left"], 10.0);
    EXPECT_EQ(quota["topup_left"], 0.0);
    EXPECT_EQ(quota["resets_at"], 1'769'904'000'000.0);
    EXPECT_EQ(quota["mins"], 43200.0);

    // XDG_CONFIG_HOME moves the whole configuration folder.
    const fs::path moved = home_.path() / "elsewhere";
    const test::ScopedEnv config_home("XDG_CONFIG_HOME", moved.c_str());
    // The file written above still lies under .config, so this shows that the default folder is
    // not searched as a fallback once the variable is set.
    EXPECT_EQ(error_of(jetbrains_quota_read()), "JetBrains AI is not installed");
    home_.write("elsewhere/JetBrains/PyCharm2025.2/options/AIAssistantQuotaManager2.xml", file);
    EXPECT_EQ(test::value_of<json>(jetbrains_quota_read())["used"], 10.0);
}

TEST_F(JetbrainsQuota, TheNewestFileOfAllIdesIsReadWithItsTime) {
    const fs::path older = write_quota("PyCharm2024.3", quota_xml(R"({"maximum":100000})"));
    const fs::path newer = write_quota("GoLand2025.1", quota_xml(R"({"maximum":300000})"));
    // Explicit times make the order independent of how fast the two files were written.
    set_modified(older, 1'750'000'000, 0);
    set_modified(newer, 1'760'000'000, 250'000'000);
    const json quota = test::value_of<json>(jetbrains_quota_read());
    EXPECT_EQ(quota["limit"], 3.0);
    // file_at is in milliseconds: 1760000000 seconds and 250000000 nanoseconds give 1760000000250.
    EXPECT_EQ(quota["file_at"], 1'760'000'000'250.0);
}

TEST_F(JetbrainsQuota, AmountsAreScaledAndRoundedAndLeftIsDerived) {
    // Raw amounts are divided by 100000, so 1234567 becomes 12.34567, and numeric texts count like
    // numbers. With no available amount, left is limit minus used: 25 - 12.34567 = 12.65433. The
    // type loses its control character and outer blanks.
    const json quota = read_quota(
        R"({"type":"  AI Pro \u0007","current":1234567,"maximum":"2500000","until":"2026-02-01"})");
    EXPECT_EQ(quota["type"], "AI Pro");
    EXPECT_EQ(quota["limit"], 25.0);
    EXPECT_EQ(quota["used"], 12.34567);
    EXPECT_DOUBLE_EQ(quota["left"].get<double>(), 12.65433);
    EXPECT_EQ(quota["topup_left"], nullptr);
    // A date without a time means midnight UTC.
    EXPECT_EQ(quota["resets_at"], 1'769'904'000'000.0);
    EXPECT_EQ(quota["mins"], nullptr);

    // Five decimals are kept: 1 / 100000 is the smallest step, while 0.04 / 100000 rounds to 0.
    EXPECT_EQ(read_quota(R"({"current":1,"maximum":100000})")["used"], 0.00001);
    EXPECT_EQ(read_quota(R"({"current":0.04,"maximum":100000})")["used"], 0.0);
    // An unreadable current amount does not spoil the read; used is null, and so is left, which
    // would need it.
    const json no_used = read_quota(R"({"current":"x","maximum":100000,"type":7})");
    EXPECT_EQ(no_used["used"], nullptr);
    EXPECT_EQ(no_used["left"], nullptr);
    EXPECT_EQ(no_used["type"], nullptr);
}

TEST_F(JetbrainsQuota, ATariffObjectIsTheOnlyPlaceItsAmountsAreTakenFrom) {
    const json quota =
        read_quota(R"({"current":1,"maximum":900000,"available":5,)"
                   R"("tariffQuota":{"current":"200000","maximum":1000000,"available":-100000},)"
                   R"("topUpQuota":{"available":"50000"}})");
    // Inside tariffQuota, 200000 gives 2 and 1000000 gives 10; the outer 1 and 900000 are ignored.
    // Left comes from the available amount, -100000, and not from 10 - 2.
    EXPECT_EQ(quota["used"], 2.0);
    EXPECT_EQ(quota["limit"], 10.0);
    EXPECT_EQ(quota["left"], -1.0);  // an available amount need not be positive
    EXPECT_EQ(quota["topup_left"], 0.5);
}

TEST_F(JetbrainsQuota, AMissingOrNonPositiveMaximumNamesTheAnswersFields) {
    // 0.04 is positive but scales to 0.0000004, which rounds to 0, so it is refused like the
    // others.
    for (const char* maximum : {"0", "-5", R"("abc")", "null", "0.04"}) {
        const std::string info =
            std::string(R"({"tariffQuota":{"current":1,"maximum":)") + maximum + R"(},"type":"x"})";
        // The text gives the field names of the answer and of its nested object, not their values,
        // so the quota's contents stay out of the message.
        EXPECT_EQ(read_error(quota_xml(info)),
                  "jetbrains: unexpected answer, fields tariffQuota,type / tariffQuota: "
                  "current,maximum")
            << maximum;
    }
    // An array is valid JSON but has no field names to list.
    EXPECT_EQ(read_error(quota_xml("[1,2]")), "jetbrains: unexpected answer, fields none");
}

TEST_F(JetbrainsQuota, TheRefillTimeAndPeriodComeFromNextRefill) {
    const std::string info = R"({"maximum":100000,"until":"2026-02-01T00:00:00Z"})";
    const json known = read_quota(
        info, R"({"type":"Known","next":"2026-01-15T10:00:00+02:00","tariff":{"duration":"P30D"},)"
              R"("duration":"PT5H"})");
    // 10:00 at +02:00 is 08:00 UTC. The tariff's P30D goes before the outer PT5H, giving 30 * 1440
    // = 43200 minutes.
    EXPECT_EQ(known["resets_at"], 1'768'464'000'000.0);
    EXPECT_EQ(known["mins"], 43200.0);

    // Lower-case "known" is not known: the quota's own end is taken; the period falls back.
    const json unknown =
        read_quota(info, R"({"type":"known","next":"2026-01-15","duration":"PT5H"})");
    EXPECT_EQ(unknown["resets_at"], 1'769'904'000'000.0);
    // With no tariff here, the outer duration applies: 5 * 60 = 300.
    EXPECT_EQ(unknown["mins"], 300.0);

    // A duration that is not a text gives no period, and a nextRefill that is no JSON is none.
    EXPECT_EQ(read_quota(info, R"({"tariff":{"duration":5},"duration":"PT5H"})")["mins"], nullptr);
    // A broken nextRefill is not an error; the read goes on with the quota's own end and no
    // period.
    const json broken = read_quota(info, "{not json");
    EXPECT_EQ(broken["resets_at"], 1'769'904'000'000.0);
    EXPECT_EQ(broken["mins"], nullptr);
}

TEST_F(JetbrainsQuota, FileProblemsHaveTheirOwnTexts) {
    // Truncated in the middle of the component, an option name in single quotes, no JSON.
    EXPECT_EQ(read_error(quota_xml(R"({"maximum":1})").substr(0, 60)),
              "jetbrains: unexpected answer, fields none");
    EXPECT_EQ(read_error("<component name=\"AIAssistantQuotaManager2\"><option name='quotaInfo' "
                         "value=\"{&quot;maximum&quot;:100000}\"/></component>"),
              "jetbrains: unexpected answer, fields none");
    // The value is found but is not JSON, and its raw content, escape sequence included, does not
    // reach the error text.
    EXPECT_EQ(read_error(quota_xml("\x1b[31m{maximum}")),
              "jetbrains: unexpected answer, fields none");
    // The byte 0xff cannot occur in UTF-8, and such a file gets a different text from one with bad
    // JSON.
    EXPECT_EQ(read_error(quota_xml("{\"maximum\":100000,\"type\":\"\xff\"}")),
              "jetbrains: could not read the quota file");
}

TEST_F(JetbrainsQuota, TheSizeLimitIsHalfAMebibyteInclusive) {
    const std::string xml = quota_xml(R"({"maximum":100000})");
    // The 7 is the length of the comment marks, 4 for the opening and 3 for the closing, so the
    // file has exactly 524288 bytes. The line break added further down makes it one byte too long.
    const std::string padding = "<!--" + std::string(524'288 - xml.size() - 7, 'x') + "-->";
    write_quota("IntelliJIdea2025.1", xml + padding);
    EXPECT_EQ(test::value_of<json>(jetbrains_quota_read())["limit"], 1.0);
    EXPECT_EQ(read_error(xml + padding + "\n"), "jetbrains: unexpected answer, file too large");
}

TEST_F(JetbrainsQuota, TheDispatchReadsTheFileOnceBound) {
    write_quota("A", quota_xml(R"({"maximum":100000})"));
    // Binding has to come before the dispatch, which then gives the same quota as a direct read.
    // The folder name A shows that no known IDE name is needed.
    bind_tool_readers();
    const ReadOutcome outcome = provider_read(SourceId::jetbrains, std::nullopt, home_.data_dir());
    EXPECT_EQ(test::value_of<json>(outcome)["limit"], 1.0);
}

TEST(JetbrainsOptionValue, OnlyTheFirstMatchingOptionInsideTheComponentCounts) {
    // Covers an option outside the component, blanks around an equals sign, a value placed before
    // the name, and a '>' inside quotes, which must not end the tag. It also has a second
    // component of the same name, whose options are not looked at.
    const std::string text =
        R"(<option name="quotaInfo" value="outside"/>)"
        R"(<component x="1" name = "AIAssistantQuotaManager2">)"
        R"(<option value="a>b" name="quotaInfo" /><option name="quotaInfo" value="second"/>)"
        R"(<option name="nextRefill"/><option name="nextRefill" value="later"/>)"
        R"(<option name="QUOTAINFO" value="case"/></component>)"
        R"(<component name="AIAssistantQuotaManager2"><option name="other" value="v"/></component>)";
    EXPECT_EQ(jetbrains_option_value(text, "quotaInfo"), "a>b");
    // The first nextRefill has no value, and that ends the search; the later one with a value is
    // not used instead.
    EXPECT_EQ(jetbrains_option_value(text, "nextRefill"), std::nullopt);
    EXPECT_EQ(jetbrains_option_value(text, "other"), std::nullopt);
    EXPECT_EQ(jetbrains_option_value("<option name=\"quotaInfo\" value=\"x\"/>", "quotaInfo"),
              std::nullopt);
}

TEST(JetbrainsOptionValue, EntitiesAreDecodedInOnePass) {
    // The raw text goes in unescaped, so the entities reach the decoder just as written.
    const auto value = [](const std::string& raw) {
        return jetbrains_option_value(
            R"(<component name="AIAssistantQuotaManager2"><option name="v" value=")" + raw +
                R"("/></component>)",
            "v");
    };
    // &#x26; gives an ampersand, and the result is not decoded again; a second pass would turn it
    // into a quote.
    EXPECT_EQ(value("&#x26;quot;"), "&quot;");
    EXPECT_EQ(value("&amp;lt;&lt;&gt;&apos;&quot;"), "&lt;<>'\"");
    EXPECT_EQ(value("&#233;&#x1F600;"), "\u00e9\U0001F600");
    // References to a surrogate (55296 is 0xD800), to a value above 0x10FFFF and to an overflowing
    // number vanish without ending the decoding.
    EXPECT_EQ(value("a&#55296;b&#x110000;c&#99999999999;d"), "abcd");
    // Unknown names and a reference without digits stay as they are.
    EXPECT_EQ(value("&nbsp;&#;"), "&nbsp;&#;");
}

TEST(DurationMinutes, ReadsDaysHoursMinutesAndSeconds) {
    // P1DT12H is 1440 + 720 = 2160 and PT90S is 1.5. Units must come in falling order, so PT30M5H
    // gives nothing. Weeks, months, years, negative amounts, lower case and a total of zero give
    // nothing either.
    const struct {
        const char* text;
        std::optional<double> minutes;
    } cases[] = {
        {"PT5H", 300},  {"P7D", 10080}, {"P1DT12H", 2160}, {"PT1H30M", 90},
        {"PT90S", 1.5}, {"P0.5D", 720}, {"PT30M5H", {}},   {"P1M", {}},
        {"P1W", {}},    {"P1Y", {}},    {"P", {}},         {"PT0S", {}},
        {"PT-5H", {}},  {"pt5h", {}},   {"", {}},          {"PxD", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(duration_minutes(c.text), c.minutes) << c.text;
}

}  // namespace
}  // namespace gw
