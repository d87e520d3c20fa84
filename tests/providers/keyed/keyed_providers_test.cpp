#include "providers/keyed/keyed_providers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "outcome.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "scoped_env.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::ScopedEnv;

constexpr double kMidDecember2026 = 1797328800000;  // 2026-12-15T10:00:00Z

TEST(KeyedProviders, TheSixRecordsInLookupOrder) {
    const struct {
        std::string_view id, name;
        std::uint8_t slot;
        SourceId source;
        std::size_t endpoints;
    } rows[] = {
        {"openrouter", "OpenRouter", 1, SourceId::openrouter, 1},
        {"deepseek", "DeepSeek", 2, SourceId::deepseek, 1},
        {"kimi", "Kimi", 3, SourceId::kimi, 2},
        {"minimax", "MiniMax", 4, SourceId::minimax, 2},
        {"openai", "OpenAI", 5, SourceId::openai, 1},
        {"anthropic", "Anthropic", 6, SourceId::anthropic, 1},
    };
    ASSERT_EQ(KEYED_PROVIDERS.size(), std::size(rows));
    for (std::size_t i = 0; i < KEYED_PROVIDERS.size(); ++i) {
        const KeyedProviderSpec& spec = KEYED_PROVIDERS[i];
        EXPECT_EQ(spec.id, rows[i].id);
        EXPECT_EQ(spec.name, rows[i].name);
        EXPECT_EQ(spec.key_slot, rows[i].slot);
        EXPECT_EQ(spec.source, rows[i].source);
        EXPECT_EQ(spec.endpoints.size(), rows[i].endpoints);
        // The source table knows each provider by the same id.
        EXPECT_EQ(source_def(spec.source).id, spec.id);
        EXPECT_EQ(keyed_provider(spec.id), &spec);
        EXPECT_EQ(keyed_provider(spec.source), &spec);
    }
    EXPECT_EQ(keyed_provider("manus"), nullptr);
    EXPECT_EQ(keyed_provider("OpenAI"), nullptr);
    EXPECT_EQ(keyed_provider(SourceId::copilot), nullptr);
}

TEST(KeyedProviders, OnlyTheCostReportsAskForAdminKeysAndAnthropicItsOwnHeaders) {
    for (const KeyedProviderSpec& spec : KEYED_PROVIDERS) {
        const bool cost_report = spec.id == "openai" || spec.id == "anthropic";
        EXPECT_EQ(spec.key_prefixes.empty(), !cost_report) << spec.id;
        EXPECT_EQ(spec.query != nullptr, cost_report) << spec.id;
        EXPECT_EQ(spec.auth_header.has_value(), spec.id == "anthropic") << spec.id;
        EXPECT_EQ(spec.extra_headers.empty(), spec.id != "anthropic") << spec.id;
    }
    EXPECT_EQ(keyed_provider("openai")->key_prefixes.front().size(), 9u);
    EXPECT_EQ(keyed_provider("anthropic")->key_prefixes.front().size(), 12u);
    const KeyedProviderSpec& anthropic = *keyed_provider("anthropic");
    EXPECT_EQ(anthropic.auth_header, "x-api-key");
    ASSERT_EQ(anthropic.extra_headers.size(), 1u);
    EXPECT_EQ(anthropic.extra_headers[0].name, "anthropic-version");
    EXPECT_EQ(anthropic.extra_headers[0].value, "2023-06-01");
}

std::vector<std::string> urls_of(std::string_view id, double now_ms = kMidDecember2026) {
    std::vector<std::string> urls;
    for (const auto& [url, region] : keyed_request_urls(*keyed_provider(id), now_ms))
        urls.push_back(std::string(region) + " " + url);
    return urls;
}

TEST(KeyedRequestUrls, OneUrlPerEndpointInTrialOrderWithTheMonthsQuery) {
    const ScopedEnv no_override("GAUGEWATCH_KEYED_URL", nullptr);
    using Urls = std::vector<std::string>;
    EXPECT_EQ(urls_of("openrouter"), Urls{"intl https://openrouter.ai/api/v1/key"});
    EXPECT_EQ(urls_of("kimi"), (Urls{"intl https://api.moonshot.ai/v1/users/me/balance",
                                     "cn https://api.moonshot.cn/v1/users/me/balance"}));
    EXPECT_EQ(urls_of("minimax"), (Urls{"intl https://api.minimax.io/v1/token_plan/remains",
                                        "cn https://api.minimaxi.com/v1/token_plan/remains"}));
    // 2026-12-01T00:00:00Z is 1796083200.
    EXPECT_EQ(urls_of("openai"), Urls{"intl https://api.openai.com/v1/organization/costs"
                                      "?start_time=1796083200&bucket_width=1d&limit=31"});
    EXPECT_EQ(urls_of("anthropic"), Urls{"intl https://api.anthropic.com/v1/organizations/"
                                         "cost_report?starting_at=2026-12-01T00:00:00Z"
                                         "&bucket_width=1d&limit=31"});
}

TEST(KeyedRequestUrls, QueriesFollowTheUtcMonthOfNow) {
    const double last_ms_of_november = 1796083200000 - 1;
    EXPECT_EQ(openai_query(last_ms_of_november),
              "?start_time=1793491200&bucket_width=1d&limit=31");  // 2026-11-01
    EXPECT_EQ(anthropic_query(last_ms_of_november),
              "?starting_at=2026-11-01T00:00:00Z&bucket_width=1d&limit=31");
    EXPECT_EQ(anthropic_query(-1), "?starting_at=1969-12-01T00:00:00Z&bucket_width=1d&limit=31");
}

TEST(KeyedRequestUrls, ATestBuildSendsEveryProviderToOneLoopbackServer) {
    {
        const ScopedEnv local("GAUGEWATCH_KEYED_URL", "http://127.0.0.1:8080/");
        EXPECT_EQ(urls_of("kimi"), (std::vector<std::string>{
                                       "intl http://127.0.0.1:8080/kimi/intl/v1/users/me/balance",
                                       "cn http://127.0.0.1:8080/kimi/cn/v1/users/me/balance"}));
    }
    const ScopedEnv remote("GAUGEWATCH_KEYED_URL", "http://example.com");
    EXPECT_EQ(urls_of("deepseek"),
              std::vector<std::string>{"intl https://api.deepseek.com/user/balance"});
}

// Each record pairs its own provider's parse and build: a typical answer becomes a reading whose
// first line carries the provider's id.
TEST(KeyedProviders, EachRecordParsesAndBuildsItsOwnProvidersReading) {
    const double now_ms = 1764633600000;  // 2025-12-02T00:00:00Z
    const struct {
        std::string_view id;
        json body;
        std::string first_line;
    } cases[] = {
        {"openrouter", {{"data", {{"usage", 1.5}}}}, "openrouter:usage"},
        {"deepseek",
         {{"balance_infos", {{{"currency", "USD"}, {"total_balance", "3"}}}}},
         "deepseek:USD"},
        {"kimi", {{"data", {{"available_balance", 4}}}}, "kimi:balance"},
        {"minimax",
         {{"model_remains", {{{"model_name", "M"}, {"current_weekly_remaining_percent", 5}}}}},
         "minimax:M:w"},
        {"openai",
         {{"data", {{{"start_time", 1764547200}, {"results", json::array()}}}}},
         "openai:month"},
        {"anthropic",
         {{"data", {{{"starting_at", "2025-12-01T00:00:00Z"}, {"results", json::array()}}}}},
         "anthropic:month"},
    };
    for (const auto& c : cases) {
        const KeyedProviderSpec& spec = *keyed_provider(c.id);
        const json raw = test::value_of<json>(spec.parse({.body = c.body, .status = 200}, "intl"));
        const ProviderReading reading = spec.build(raw, now_ms);
        std::vector<std::string> ids;
        for (const auto& w : reading.windows)
            ids.push_back(w.id);
        for (const auto& b : reading.balances)
            ids.push_back(b.id);
        for (const auto& s : reading.spend)
            ids.push_back(s.id);
        ASSERT_EQ(ids.size(), 1u) << c.id;
        EXPECT_EQ(ids.front(), c.first_line);
    }
}

}  // namespace
}  // namespace gw
