/*
 * Answers the program's fixed names, service addresses and timings. Values come from literals here
 * or from GW_ macros set for the build. In a test build, environment variables can replace many of
 * the service addresses through loopback_override, which takes only loopback HTTP addresses, and
 * can change the autostart timings. Nothing is cached: each call reads the environment again.
 */
#include "core/config.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/http.hpp"

namespace gw::config {

namespace {
constexpr const char* kMakerSegment = "gaugewatch";

#ifndef GW_ERROR_REPORT_HOST
// Used only when the build does not define the macro itself.
#define GW_ERROR_REPORT_HOST ""
#endif
#ifndef GW_UPDATE_HOST
#define GW_UPDATE_HOST ""
#endif
#ifndef GW_UPDATE_PUBKEY
#define GW_UPDATE_PUBKEY ""
#endif

// "https://<host><path>", or empty when the host is not set.
std::string https_address(std::string_view host, std::string_view path) {
    if (host.empty()) return "";
    return "https://" + std::string(host) + std::string(path);
}

}  // namespace

std::string app_identifier() {
    return std::string("com.") + kMakerSegment + ".meterlacing";
}

std::string product_name() {
    return "Gaugewatch";
}

std::string app_version() {
    return "1.0.37";
}

// GW_GITHUB_CLIENT_ID has no fallback here, unlike the three macros above, so the code does not
// compile without it. The same holds for the website, support mail and terms macros below.
std::string github_client_id() {
    return GW_GITHUB_CLIENT_ID;
}

// An override is passed on as it stands, with any slash at its end; only keyed_api_base and
// manus_api_base strip those.
std::string github_web_base() {
    return loopback_override("GAUGEWATCH_GITHUB_WEB_URL").value_or("https://github.com");
}

std::string github_api_base() {
    return loopback_override("GAUGEWATCH_GITHUB_API_URL").value_or("https://api.github.com");
}

std::string error_report_endpoint() {
    // The override stands for the whole address: the path below is not added to it.
    if (auto local = loopback_override("GAUGEWATCH_ERROR_REPORT_URL")) return *local;
    return https_address(GW_ERROR_REPORT_HOST, "/functions/v1/apperr-ingest");
}

std::string update_manifest_url() {
    if (auto local = loopback_override("GAUGEWATCH_UPDATE_URL")) return *local;
    return https_address(GW_UPDATE_HOST, "/gaugewatch/update.json");
}

// Outside a test build the environment is not consulted, so it cannot replace the key.
std::string update_public_key() {
#ifdef GW_TEST_BUILD
    // Tests sign packages with a key pair made for the test.
    if (const char* key = std::getenv("GAUGEWATCH_UPDATE_PUBKEY")) return key;
#endif
    return GW_UPDATE_PUBKEY;
}

std::string keyed_api_base(std::string_view id, std::string_view region) {
    struct Host {
        std::string_view id, region, base;
    };
    static constexpr Host kHosts[] = {
        {"openrouter", "intl", "https://openrouter.ai"},
        {"deepseek", "intl", "https://api.deepseek.com"},
        {"kimi", "intl", "https://api.moonshot.ai"},
        {"kimi", "cn", "https://api.moonshot.cn"},
        {"minimax", "intl", "https://api.minimax.io"},
        {"minimax", "cn", "https://api.minimaxi.com"},
        {"openai", "intl", "https://api.openai.com"},
        {"anthropic", "intl", "https://api.anthropic.com"},
    };
    for (const Host& host : kHosts) {
        // Both id and region must match, and this comes before the override: an unknown pair gives
        // an empty string in a test build too.
        if (host.id != id || host.region != region) continue;
        if (auto local = loopback_override("GAUGEWATCH_KEYED_URL")) {
            // Slashes are stripped so that exactly one stands before the id. An override ending in
            // "//" for "kimi" and "cn" ends in "/kimi/cn", which lets one local server tell the
            // services apart.
            while (local->ends_with('/'))
                local->pop_back();
            return *local + "/" + std::string(id) + "/" + std::string(region);
        }
        return std::string(host.base);
    }
    return "";
}

std::string manus_api_base() {
    if (auto local = loopback_override("GAUGEWATCH_MANUS_URL")) {
        while (local->ends_with('/'))
            local->pop_back();
        return *local;
    }
    return "https://api.manus.ai";
}

std::optional<std::string> loopback_override(const char* name) {
#ifdef GW_TEST_BUILD
    const char* value = std::getenv(name);
    // A value that is not a loopback HTTP address counts as not set, and the caller falls back to
    // its built-in address.
    if (value != nullptr && is_loopback_http(value)) return std::string(value);
#else
    (void)name;
#endif
    return std::nullopt;
}

#ifdef GW_TEST_BUILD
namespace {

// None when the variable is not set or is not wholly a decimal integer; negative numbers are
// accepted.
std::optional<std::int64_t> integer_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::string_view text = value;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops at the first character it cannot use, so the end must be checked too:
    // "50ms" parses as 50 but is refused here. A number too large for 64 bits sets `error`.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

}  // namespace
#endif

std::chrono::milliseconds autostart_check_period() {
    constexpr std::chrono::milliseconds kPeriod{20'000};
#ifdef GW_TEST_BUILD
    // Shorter periods are ignored, not raised to the limit: 50 gives 50 ms, but 49 gives the usual
    // 20 seconds.
    if (const auto ms = integer_variable("GAUGEWATCH_AUTOSTART_PERIOD_MS"); ms && *ms >= 50)
        return std::chrono::milliseconds{*ms};
#endif
    return kPeriod;
}

std::int64_t autostart_clock_offset_ms() {
#ifdef GW_TEST_BUILD
    // A missing or unreadable variable means no shift; a negative one is passed on.
    return integer_variable("GAUGEWATCH_AUTOSTART_CLOCK_OFFSET_MS").value_or(0);
#else
    return 0;
#endif
}

std::string website_url() {
    return GW_WEBSITE_URL;
}

std::string support_mail_link() {
    const std::string address = GW_SUPPORT_EMAIL;
    // Without an address the answer is empty, not a bare "mailto:".
    return address.empty() ? "" : "mailto:" + address;
}

std::string ntfy_server_url() {
    if (auto local = loopback_override("GAUGEWATCH_NTFY_URL")) return *local;
    // The public ntfy service; the pages name the same host in the channel's links.
    return "https://ntfy.sh";
}

std::string ntfy_ios_url() {
    return "https://apps.apple.com/app/ntfy/id1625396347";
}

std::string ntfy_android_url() {
    return "https://play.google.com/store/apps/details?id=io.heckel.ntfy";
}

std::string antigravity_terms_url() {
    return GW_ANTIGRAVITY_TERMS_URL;
}

std::string claude_subscription_auth_method() {
    return "claude.ai";
}

std::string grok_billing_method() {
    return "_x.ai/billing";
}

}  // namespace gw::config
