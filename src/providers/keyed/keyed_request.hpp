#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_providers.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

// How long one request may take, connecting included.
inline constexpr std::chrono::milliseconds kKeyedRequestLimit{10'000};

// One GET of a provider's endpoint with the key: Accept application/json, the key as a bearer
// token or in the provider's own header (then its extra headers), `limit` for the whole
// exchange, no redirect followed. Any status is an answer, with the body decoded as JSON or null.
// Failures read "<name lower-cased>: timed out", ": could not connect" or ": request failed";
// neither the address nor the key ever enters the text. A key that could change the request's
// headers (white space or control characters) is refused before anything is sent:
// "<Name> key looks wrong".
std::variant<KeyedAnswer, std::string> keyed_get(
    const KeyedProviderSpec& spec, const std::string& url, std::string_view key,
    std::chrono::milliseconds limit = kKeyedRequestLimit);

// key-hosts.json in the data folder: provider id -> the region whose endpoint last accepted its
// key. Anything but a readable JSON object reads as the empty object.
nlohmann::json key_hosts_load(const std::filesystem::path& data_dir);
// Sets (or, without a region, removes) the provider's member and rewrites the file whole, even
// when nothing changed. Failures are ignored: a lost member costs one more trial of both regions.
void key_hosts_set(const std::filesystem::path& data_dir, std::string_view id,
                   std::optional<std::string_view> region);

// How a trial of a provider's endpoints went. It ends at the first endpoint whose answer parses
// into a reading or has an unexpected shape; without such an end, the first failure other than
// a key rejection outranks the last rejection.
struct KeyedTrial {
    ReadOutcome outcome;
    std::optional<std::size_t> ended_at;  // the endpoint that ended it, by index in `urls`
};
KeyedTrial keyed_trial(const KeyedProviderSpec& spec, const std::vector<KeyedRequestUrl>& urls,
                       std::string_view key, std::chrono::milliseconds limit = kKeyedRequestLimit);

// The refresh's read of a provider: only the remembered region's endpoint when key-hosts.json
// names one of the provider's regions, else every endpoint in order; the region that answered
// is remembered when the provider has more than one.
ReadOutcome keyed_read(const KeyedProviderSpec& spec, std::string_view key,
                       const std::filesystem::path& data_dir, double now_ms,
                       std::chrono::milliseconds limit = kKeyedRequestLimit);

// Binds the API-key providers into the per-source dispatch and tells detection their key slots.
void bind_keyed_readers();

}  // namespace gw
