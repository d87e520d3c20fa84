#include "providers/keyed/keyed_providers.hpp"

#include <chrono>
#include <cstdio>

#include "core/config.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

constexpr KeyedEndpoint kOpenRouterEndpoints[] = {{"intl", "/api/v1/key"}};
constexpr KeyedEndpoint kDeepSeekEndpoints[] = {{"intl", "/user/balance"}};
constexpr KeyedEndpoint kKimiEndpoints[] = {{"intl", "/v1/users/me/balance"},
                                            {"cn", "/v1/users/me/balance"}};
constexpr KeyedEndpoint kMiniMaxEndpoints[] = {{"intl", "/v1/token_plan/remains"},
                                               {"cn", "/v1/token_plan/remains"}};
constexpr KeyedEndpoint kOpenAiEndpoints[] = {{"intl", "/v1/organization/costs"}};
constexpr KeyedEndpoint kAnthropicEndpoints[] = {{"intl", "/v1/organizations/cost_report"}};

// The cost reports need an organisation's admin key; the vendors mark those by these prefixes.
constexpr std::string_view kOpenAiAdminPrefixes[] = {"sk-admin-"};
constexpr std::string_view kAnthropicAdminPrefixes[] = {"sk-ant-admin"};

constexpr KeyedHeader kAnthropicHeaders[] = {{"anthropic-version", "2023-06-01"}};

// "%Y-%m-%dT%H:%M:%SZ" of Unix seconds; empty outside the four-digit years.
std::string utc_date_time(std::int64_t secs) {
    using namespace std::chrono;
    const sys_seconds instant{seconds{secs}};
    const auto day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss time{instant - day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

const std::array<KeyedProviderSpec, 6> KEYED_PROVIDERS = {{
    {.id = "openrouter",
     .name = "OpenRouter",
     .key_slot = 1,
     .endpoints = kOpenRouterEndpoints,
     .parse = openrouter_parse,
     .build = openrouter_build,
     .key_prefixes = {},
     .auth_header = std::nullopt,
     .extra_headers = {},
     .query = nullptr,
     .source = SourceId::openrouter},
    {.id = "deepseek",
     .name = "DeepSeek",
     .key_slot = 2,
     .endpoints = kDeepSeekEndpoints,
     .parse = deepseek_parse,
     .build = deepseek_build,
     .key_prefixes = {},
     .auth_header = std::nullopt,
     .extra_headers = {},
     .query = nullptr,
     .source = SourceId::deepseek},
    {.id = "kimi",
     .name = "Kimi",
     .key_slot = 3,
     .endpoints = kKimiEndpoints,
     .parse = kimi_parse,
     .build = kimi_build,
     .key_prefixes = {},
     .auth_header = std::nullopt,
     .extra_headers = {},
     .query = nullptr,
     .source = SourceId::kimi},
    {.id = "minimax",
     .name = "MiniMax",
     .key_slot = 4,
     .endpoints = kMiniMaxEndpoints,
     .parse = minimax_parse,
     .build = minimax_build,
     .key_prefixes = {},
     .auth_header = std::nullopt,
     .extra_headers = {},
     .query = nullptr,
     .source = SourceId::minimax},
    {.id = "openai",
     .name = "OpenAI",
     .key_slot = 5,
     .endpoints = kOpenAiEndpoints,
     .parse = openai_parse,
     .build = openai_build,
     .key_prefixes = kOpenAiAdminPrefixes,
     .auth_header = std::nullopt,
     .extra_headers = {},
     .query = openai_query,
     .source = SourceId::openai},
    {.id = "anthropic",
     .name = "Anthropic",
     .key_slot = 6,
     .endpoints = kAnthropicEndpoints,
     .parse = anthropic_parse,
     .build = anthropic_build,
     .key_prefixes = kAnthropicAdminPrefixes,
     .auth_header = "x-api-key",
     .extra_headers = kAnthropicHeaders,
     .query = anthropic_query,
     .source = SourceId::anthropic},
}};

const KeyedProviderSpec* keyed_provider(std::string_view id) {
    for (const KeyedProviderSpec& spec : KEYED_PROVIDERS)
        if (spec.id == id) return &spec;
    return nullptr;
}

const KeyedProviderSpec* keyed_provider(SourceId source) {
    for (const KeyedProviderSpec& spec : KEYED_PROVIDERS)
        if (spec.source == source) return &spec;
    return nullptr;
}

std::vector<KeyedRequestUrl> keyed_request_urls(const KeyedProviderSpec& spec, double now_ms) {
    const std::string query = spec.query != nullptr ? spec.query(now_ms) : std::string();
    std::vector<KeyedRequestUrl> urls;
    for (const KeyedEndpoint& endpoint : spec.endpoints)
        urls.push_back(
            {config::keyed_api_base(spec.id, endpoint.region) + std::string(endpoint.path) + query,
             endpoint.region});
    return urls;
}

std::string openai_query(double now_ms) {
    return "?start_time=" + std::to_string(month_start_secs(now_ms)) + "&bucket_width=1d&limit=31";
}

std::string anthropic_query(double now_ms) {
    return "?starting_at=" + utc_date_time(month_start_secs(now_ms)) + "&bucket_width=1d&limit=31";
}

}  // namespace gw
