#include "providers/keyed/keyed_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_provider_server.hpp"
#include "memory_key_store.hpp"
#include "outcome.hpp"
#include "providers/detect/key_presence.hpp"
#include "providers/mod/provider_read.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kMidDecember2026 = 1797328800000;  // 2026-12-15T10:00:00Z

const KeyedProviderSpec& provider(std::string_view id) {
    return *keyed_provider(id);
}

const std::string kKimiBalance =
    R"({"code":0,"data":{"available_balance":12.5,"voucher_balance":2,"cash_balance":10.5}})";
const std::string kOpenRouterKey = R"({"data":{"limit":10,"limit_remaining":2.5,"usage":7.5}})";

class KeyedRequests : public ::testing::Test {
  protected:
    ReadOutcome read(std::string_view id, std::string_view key = "sk-test-1",
                     std::chrono::milliseconds limit = kKeyedRequestLimit) {
        return keyed_read(provider(id), key, home.data_dir(), kMidDecember2026, limit);
    }
    std::optional<json> key_hosts() const {
        const auto text =
            home.read(home.data_dir().lexically_relative(home.path()) / "key-hosts.json");
        if (!text) return std::nullopt;
        return json::parse(*text);
    }
    void remember(const std::string& file_text) {
        home.write(home.data_dir().lexically_relative(home.path()) / "key-hosts.json", file_text);
    }

    test::TempHome home;
    test::FakeProviderServer server;
};

TEST_F(KeyedRequests, SendsTheKeyAsABearerTokenOrInTheProvidersOwnHeader) {
    server.answer("/openrouter/intl", 200, kOpenRouterKey);
    server.answer("/anthropic/intl", 200, R"({"has_more":false,"data":[]})");
    server.answer("/openai/intl", 200, R"({"has_more":false,"data":[]})");
    EXPECT_TRUE(std::holds_alternative<json>(read("openrouter", "sk-or-1")));
    read("anthropic", "sk-ant-admin01-x");
    read("openai", "sk-admin-1");

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].path, "/api/v1/key");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-or-1");
    EXPECT_EQ(seen[0].header("Accept"), "application/json");

    EXPECT_EQ(seen[1].path, "/v1/organizations/cost_report");
    EXPECT_EQ(seen[1].query, "bucket_width=1d&limit=31&starting_at=2026-12-01T00:00:00Z");
    EXPECT_EQ(seen[1].header("x-api-key"), "sk-ant-admin01-x");
    EXPECT_EQ(seen[1].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[1].header("Authorization"), "");

    EXPECT_EQ(seen[2].path, "/v1/organization/costs");
    EXPECT_EQ(seen[2].query, "bucket_width=1d&limit=31&start_time=1796083200");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer sk-admin-1");
}

TEST_F(KeyedRequests, EveryAnswerGoesToTheProvidersParser) {
    const std::string big_html = "<html>" + std::string(2 * 1024 * 1024, 'x') + "</html>";
    const struct {
        const char* name;
        test::FakeProviderServer::Answer answer;
        std::string expected;
    } cases[] = {
        {"401", {.status = 401, .body = kOpenRouterKey}, "OpenRouter key not accepted"},
        {"403", {.status = 403, .body = "denied"}, "OpenRouter key not accepted"},
        {"401 cut off after the head",
         {.status = 401, .body = kOpenRouterKey, .cut_off = true},
         "OpenRouter key not accepted"},
        {"200 cut off after the head",
         {.body = kOpenRouterKey, .cut_off = true},
         "openrouter: unexpected answer, fields none"},
        {"429 with a code",
         {.status = 429, .body = R"({"error":{"code":"rate-limit!"}})"},
         "openrouter: HTTP 429 ratelimit"},
        {"500 without a body", {.status = 500, .body = ""}, "openrouter: HTTP 500"},
        {"HTML at 200",
         {.body = "<html>hi</html>", .content_type = "text/html"},
         "openrouter: unexpected answer, fields none"},
        {"an answer too large to read",
         {.body = big_html},
         "openrouter: unexpected answer, fields none"},
        {"a redirect is not followed",
         {.status = 302, .body = "", .location = "/deepseek/intl/user/balance"},
         "openrouter: HTTP 302"},
    };
    server.answer("/deepseek/intl", 200, R"({"is_available":true,"balance_infos":[]})");
    for (const auto& c : cases) {
        server.answer("/openrouter/intl", c.answer);
        EXPECT_EQ(test::error_of(read("openrouter")), c.expected) << c.name;
    }
    for (const std::string& endpoint : server.endpoints_seen())
        EXPECT_EQ(endpoint, "/openrouter/intl");
    EXPECT_EQ(server.seen().size(), std::size(cases));
}

TEST_F(KeyedRequests, TransportFailuresNameTheProviderAndNothingElse) {
    server.answer("/deepseek/intl", {.body = "{}", .delay = 800ms});
    EXPECT_EQ(test::error_of(read("deepseek", "sk-1", 100ms)), "deepseek: timed out");

    std::string closed_url;
    {
        test::FakeProviderServer gone;
        closed_url = gone.url();
    }
    ::setenv("GAUGEWATCH_KEYED_URL", closed_url.c_str(), 1);
    EXPECT_EQ(test::error_of(read("deepseek", "sk-1")), "deepseek: could not connect");
    ::setenv("GAUGEWATCH_KEYED_URL", server.url().c_str(), 1);
}

TEST_F(KeyedRequests, AKeyThatCouldChangeTheRequestIsRefusedBeforeAnythingIsSent) {
    server.answer("/openrouter/intl", 200, kOpenRouterKey);
    for (std::string_view key : {"sk-1\r\nX-Injected: yes", "sk 1", "sk-1\t", "sk-\u00851"})
        EXPECT_EQ(test::error_of(read("openrouter", key)), "OpenRouter key looks wrong") << key;
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(KeyedRequests, TheRegionThatAnsweredIsRememberedAndAskedAloneAfterwards) {
    server.answer("/kimi/intl", 401, "{}");
    server.answer("/kimi/cn", 200, kKimiBalance);
    const json reading = test::value_of<json>(read("kimi"));
    EXPECT_EQ(reading["currency"], "CNY");
    EXPECT_EQ(server.endpoints_seen(), (std::vector<std::string>{"/kimi/intl", "/kimi/cn"}));
    EXPECT_EQ(key_hosts(), json({{"kimi", "cn"}}));

    // Even a rejection at the remembered region does not send the read elsewhere.
    server.answer("/kimi/cn", 401, "{}");
    server.answer("/kimi/intl", 200, kKimiBalance);
    EXPECT_EQ(test::error_of(read("kimi")), "Kimi key not accepted");
    EXPECT_EQ(server.endpoints_seen().back(), "/kimi/cn");
    EXPECT_EQ(server.seen().size(), 3u);
    EXPECT_EQ(key_hosts(), json({{"kimi", "cn"}}));
}

TEST_F(KeyedRequests, ARegionTheProviderDoesNotHaveIsIgnoredAndReplaced) {
    remember(R"({"kimi":"eu","minimax":"cn"})");
    server.answer("/kimi/intl", 500, "");
    server.answer("/kimi/cn", 200, kKimiBalance);
    EXPECT_TRUE(std::holds_alternative<json>(read("kimi")));
    EXPECT_EQ(server.endpoints_seen(), (std::vector<std::string>{"/kimi/intl", "/kimi/cn"}));
    EXPECT_EQ(key_hosts(), json({{"kimi", "cn"}, {"minimax", "cn"}}));
}

TEST_F(KeyedRequests, AnUnreadableFileOfRegionsReadsAsEmptyAndIsReplacedWhole) {
    remember("[1, 2");
    server.answer("/kimi/intl", 200, kKimiBalance);
    EXPECT_TRUE(std::holds_alternative<json>(read("kimi")));
    EXPECT_EQ(key_hosts(), json({{"kimi", "intl"}}));
}

TEST_F(KeyedRequests, WhenEveryRegionFailsAnotherErrorOutranksARejection) {
    server.answer("/kimi/intl", 401, "{}");
    server.answer("/kimi/cn", {.body = "{}", .delay = 800ms});
    EXPECT_EQ(test::error_of(read("kimi", "sk-1", 100ms)), "kimi: timed out");

    server.answer("/kimi/cn", 403, "{}");
    EXPECT_EQ(test::error_of(read("kimi")), "Kimi key not accepted");

    server.answer("/kimi/intl", 502, "");
    EXPECT_EQ(test::error_of(read("kimi")), "kimi: HTTP 502");
    EXPECT_EQ(key_hosts(), std::nullopt);
}

TEST_F(KeyedRequests, AnAnswerOfAnotherShapeEndsTheTrialAndIsRemembered) {
    server.answer("/minimax/intl", 200, R"({"surprise":{"x":1}})");
    server.answer("/minimax/cn", 200, "{}");
    EXPECT_EQ(test::error_of(read("minimax")),
              "minimax: unexpected answer, fields surprise / surprise: x");
    EXPECT_EQ(server.endpoints_seen(), std::vector<std::string>{"/minimax/intl"});
    EXPECT_EQ(key_hosts(), json({{"minimax", "intl"}}));
}

TEST_F(KeyedRequests, AProviderWithOneEndpointNeverWritesTheFile) {
    server.answer(
        "/deepseek/intl", 200,
        R"({"is_available":true,"balance_infos":[{"currency":"USD","total_balance":"3"}]})");
    EXPECT_TRUE(std::holds_alternative<json>(read("deepseek")));
    EXPECT_EQ(key_hosts(), std::nullopt);
}

TEST_F(KeyedRequests, SettingRegionsRewritesTheFileCompactAndSorted) {
    key_hosts_set(home.data_dir(), "openrouter", std::nullopt);
    EXPECT_EQ(home.read(home.data_dir().lexically_relative(home.path()) / "key-hosts.json"), "{}");
    key_hosts_set(home.data_dir(), "minimax", "intl");
    key_hosts_set(home.data_dir(), "kimi", "cn");
    EXPECT_EQ(home.read(home.data_dir().lexically_relative(home.path()) / "key-hosts.json"),
              R"({"kimi":"cn","minimax":"intl"})");
    key_hosts_set(home.data_dir(), "kimi", std::nullopt);
    EXPECT_EQ(key_hosts_load(home.data_dir()), json({{"minimax", "intl"}}));
}

TEST_F(KeyedRequests, TheDispatchReadsKeySourcesAndDetectionSeesTheirSlots) {
    auto store = std::make_shared<test::MemoryKeyStore>();
    install_key_store(store);
    bind_keyed_readers();
    server.answer("/openrouter/intl", 200, kOpenRouterKey);
    const ReadOutcome outcome =
        provider_read(SourceId::openrouter, std::string("sk-or-1"), home.data_dir());
    EXPECT_EQ(test::value_of<json>(outcome)["limit"], 10);
    EXPECT_EQ(server.seen().at(0).header("Authorization"), "Bearer sk-or-1");

    EXPECT_EQ(key_presence()->keyed_slot(SourceId::kimi), 3);
    EXPECT_EQ(key_presence()->keyed_slot(SourceId::grok), std::nullopt);
    EXPECT_EQ(key_presence()->slot_state(3), KeySlotState::not_loaded);
    ASSERT_EQ(key_set(KEY_SLOTS[3], "sk-kimi"), std::nullopt);
    EXPECT_EQ(key_presence()->slot_state(3), KeySlotState::present);
    install_key_store(nullptr);
}

}  // namespace
}  // namespace gw
