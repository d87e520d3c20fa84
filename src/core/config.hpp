#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw::config {

// Build settings of the product: its identity and the addresses of the services it talks to.
// Only a test build may point a service address at loopback through the environment.

std::string app_identifier();  // "com.<maker>.meterlacing"; names the data folder
std::string product_name();    // "Gaugewatch"
std::string app_version();     // the package version

// The GitHub application client id of the device sign-in; empty when none is built in.
std::string github_client_id();
// GitHub's web site (device sign-in and tokens) and its REST API, without a trailing "/". A test
// build may point them at loopback servers through GAUGEWATCH_GITHUB_WEB_URL and
// GAUGEWATCH_GITHUB_API_URL.
std::string github_web_base();
std::string github_api_base();

// The error-report endpoint, "https://<host>/functions/v1/apperr-ingest"; empty when no host is
// set, and then no report is sent.
std::string error_report_endpoint();
// The release manifest, "https://<host>/gaugewatch/update.json"; empty when no host is set.
std::string update_manifest_url();
// The public key that update signatures are checked against: the base64 text of a two-line
// minisign public-key file; empty when none is set.
std::string update_public_key();

// The base address ("https://<host>", no trailing slash) of an API-key provider's endpoint, by
// the provider's id and the endpoint's region ("intl" or "cn"); empty for a pair that has none.
// A test build may send every provider to one loopback server set in GAUGEWATCH_KEYED_URL, under
// "/<id>/<region>".
std::string keyed_api_base(std::string_view id, std::string_view region);

// The Manus API's base address ("https://<host>", no trailing slash); a test build may point it
// at a loopback server set in GAUGEWATCH_MANUS_URL.
std::string manus_api_base();

// In a test build, the value of the environment variable `name` when it is an http address on
// the loopback interface; none otherwise, and always none in a release build.
std::optional<std::string> loopback_override(const char* name);

// The ntfy server that phone pushes are published to ("https://<host>", no trailing slash); a
// test build may point it at loopback through GAUGEWATCH_NTFY_URL.
std::string ntfy_server_url();

// How long the auto-start scheduler pauses between checks (20 s), and how far the clock it and
// `autostart_state` go by runs ahead of the wall clock (0). Test hook: a test build reads
// GAUGEWATCH_AUTOSTART_PERIOD_MS (whole milliseconds, at least 50) and
// GAUGEWATCH_AUTOSTART_CLOCK_OFFSET_MS (whole milliseconds, may be negative), so that a browser
// test against the real program can move the scheduler to just after a set start time and see
// the start fire within moments; a release build ignores both.
std::chrono::milliseconds autostart_check_period();
std::int64_t autostart_clock_offset_ms();

// Targets of the fixed link keys of `open_link`; empty when this build has none.
std::string website_url();
std::string support_mail_link();  // "mailto:<support address>"
std::string ntfy_ios_url();
std::string ntfy_android_url();
std::string antigravity_terms_url();

// The `authMethod` that Claude Code's "auth status" reports for a sign-in through the Claude
// subscription's web login: the Claude web site's domain name.
std::string claude_subscription_auth_method();

// The JSON-RPC method of the Grok CLI's agent mode that answers the billing state: "_", the
// Grok maker's web domain, "/billing".
std::string grok_billing_method();

}  // namespace gw::config
