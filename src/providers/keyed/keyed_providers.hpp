#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers/mod/read_outcome.hpp"
#include "sources/reading.hpp"
#include "sources/source_defs.hpp"

namespace gw {

struct KeyedAnswer;

// One endpoint of a provider: its region ("intl" or "cn") and the fixed path that follows the
// region's base address (a build setting, see config::keyed_api_base).
struct KeyedEndpoint {
    std::string_view region;
    std::string_view path;
};

struct KeyedHeader {
    std::string_view name;
    std::string_view value;
};

// Everything fixed about one API-key provider. Its reads are one mechanism driven by these
// records: the request goes to each endpoint in turn, `parse` turns an answer into the raw
// reading, `build` turns the raw reading into the card's reading.
struct KeyedProviderSpec {
    std::string_view id;                       // the source id; also its member in key-hosts.json
    std::string_view name;                     // the display name, as error texts show it
    std::uint8_t key_slot;                     // the key store's slot that holds its key
    std::span<const KeyedEndpoint> endpoints;  // in trial order
    ReadOutcome (*parse)(const KeyedAnswer& answer, std::string_view region);
    ProviderReading (*build)(const nlohmann::json& raw, double now_ms);
    std::span<const std::string_view> key_prefixes;  // a key must begin with one; empty: any
    // The header that carries the key as its whole value; none sends it as a bearer token.
    std::optional<std::string_view> auth_header;
    std::span<const KeyedHeader> extra_headers;  // sent after `auth_header`
    std::string (*query)(double now_ms);         // appended to every endpoint URL; may be null
    SourceId source;
};

extern const std::array<KeyedProviderSpec, 6> KEYED_PROVIDERS;

// The first record with this id, or with this source; null when none has it.
const KeyedProviderSpec* keyed_provider(std::string_view id);
const KeyedProviderSpec* keyed_provider(SourceId source);

struct KeyedRequestUrl {
    std::string url;
    std::string_view region;
};

// The URL of every endpoint, in trial order: its base address and path, then the query of the
// provider for `now_ms` when it has one.
std::vector<KeyedRequestUrl> keyed_request_urls(const KeyedProviderSpec& spec, double now_ms);

// The cost-report queries for the current UTC month: its first day's 00:00 UTC as Unix seconds
// (OpenAI) or as "%Y-%m-%dT%H:%M:%SZ" (Anthropic), with daily buckets, at most 31 of them.
std::string openai_query(double now_ms);
std::string anthropic_query(double now_ms);

}  // namespace gw
