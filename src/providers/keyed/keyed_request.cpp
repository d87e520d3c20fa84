/*
 * Sends GET requests to the key-based providers, tries their regional endpoints and remembers
 * which region answered. A refresh enters at keyed_read, which builds the URLs and passes either
 * the remembered one or the whole list to keyed_trial. That calls keyed_get for one URL after
 * another and hands each answer to the provider's own parse function, whose error text decides
 * whether the trial goes on. The chosen region is kept in key-hosts.json, so it carries over from
 * one read to the next. bind_keyed_readers connects all this to the per-source dispatch.
 */
#include "providers/keyed/keyed_request.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/http.hpp"
#include "base/json_parse.hpp"
#include "base/unicode.hpp"
#include "core/data_files.hpp"
#include "platform/key_store.hpp"
#include "providers/detect/key_presence.hpp"
#include "providers/mod/provider_read.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Provider answers are small; a longer one is read as a body that could not be read.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;
// keyed_trial recognises this outcome by searching the parser's error text, so the words must stay
// in step with what the parsers return.
constexpr std::string_view kUnexpectedAnswer = ": unexpected answer";
// Compared with the end of an error: a rejection with more text after these words would count as
// an ordinary failure.
constexpr std::string_view kKeyNotAccepted = "key not accepted";

std::string failure_reason(HttpFailure failure) {
    switch (failure) {
        case HttpFailure::timed_out:
            return "timed out";
        case HttpFailure::connect:
            return "could not connect";
        default:
            return "request failed";
    }
}

// The bearer branch returns early, so extra_headers are sent only for a provider that names its
// own key header.
HttpHeaders request_headers(const KeyedProviderSpec& spec, std::string_view key) {
    HttpHeaders headers = {{"Accept", "application/json"}};
    if (!spec.auth_header) {
        headers.emplace_back("Authorization", "Bearer " + std::string(key));
        return headers;
    }
    headers.emplace_back(std::string(*spec.auth_header), std::string(key));
    for (const KeyedHeader& header : spec.extra_headers)
        headers.emplace_back(std::string(header.name), std::string(header.value));
    return headers;
}

KeyedAnswer answer_of(long status, const std::string& body) {
    json decoded = parse_json(body);
    // Text that fails to parse becomes a plain null, so the parsers still get the status along
    // with an ordinary JSON value.
    if (decoded.is_discarded()) decoded = nullptr;
    // Clamping comes before the narrowing cast because a plain cast would wrap: 65736 would turn
    // into 200 and pass for success.
    const long clamped = std::clamp(status, 0L, long{std::numeric_limits<std::uint16_t>::max()});
    return {std::move(decoded), static_cast<std::uint16_t>(clamped)};
}

std::filesystem::path key_hosts_path(const std::filesystem::path& data_dir) {
    return data_dir / "key-hosts.json";
}

// The index of the endpoint whose region the file remembers for this provider.
std::optional<std::size_t> remembered_endpoint(const KeyedProviderSpec& spec,
                                               const std::vector<KeyedRequestUrl>& urls,
                                               const std::filesystem::path& data_dir) {
    const json hosts = key_hosts_load(data_dir);
    const auto member = hosts.find(spec.id);
    // A member that is no string, or a region that matches none of the current URLs, counts as
    // nothing remembered, and keyed_read then tries every endpoint.
    if (member == hosts.end() || !member->is_string()) return std::nullopt;
    for (std::size_t i = 0; i < urls.size(); ++i)
        if (urls[i].region == member->get_ref<const std::string&>()) return i;
    return std::nullopt;
}

class KeyedSlots final : public KeyPresence {
  public:
    KeySlotState slot_state(std::uint8_t slot) const override { return key_slot_state(slot); }
    std::optional<std::uint8_t> keyed_slot(SourceId source) const override {
        const KeyedProviderSpec* spec = keyed_provider(source);
        if (spec == nullptr) return std::nullopt;
        return spec->key_slot;
    }
};

}  // namespace

std::variant<KeyedAnswer, std::string> keyed_get(const KeyedProviderSpec& spec,
                                                 const std::string& url, std::string_view key,
                                                 std::chrono::milliseconds limit) {
    if (!is_token_text(key)) return std::string(spec.name) + " key looks wrong";
    HttpRequest request;
    request.url = url;
    request.headers = request_headers(spec, key);
    request.timeout = limit;
    request.max_body_bytes = kMaxAnswerBytes;
    HttpResult result = http_send(request);
    // An answer whose body could not be read whole still counts by its status.
    if (result.head_status != 0) return answer_of(result.head_status, "");
    // Reached only when head_status is zero, so what remains is a complete answer or a failure
    // that has no status to report.
    if (!result.ok()) return ascii_lower(spec.name) + ": " + failure_reason(result.failure);
    return answer_of(result.response->status, result.response->body);
}

json key_hosts_load(const std::filesystem::path& data_dir) {
    const auto text = load_data_text(key_hosts_path(data_dir));
    if (!text) return json::object();
    json hosts = parse_json(*text);
    return hosts.is_object() ? hosts : json::object();
}

void key_hosts_set(const std::filesystem::path& data_dir, std::string_view id,
                   std::optional<std::string_view> region) {
    // The whole object is loaded first so that the members of other providers survive the rewrite.
    // If the file could not be read, it starts again with this member alone.
    json hosts = key_hosts_load(data_dir);
    if (region)
        hosts[std::string(id)] = std::string(*region);
    else
        hosts.erase(std::string(id));
    // The replace handler below makes dump substitute invalid UTF-8, where the default handler
    // would throw out of a function whose failures are meant to be ignored.
    if (create_private_dirs(data_dir)) return;
    (void)write_file_atomic(key_hosts_path(data_dir),
                            hosts.dump(-1, ' ', false, json::error_handler_t::replace));
}

KeyedTrial keyed_trial(const KeyedProviderSpec& spec, const std::vector<KeyedRequestUrl>& urls,
                       std::string_view key, std::chrono::milliseconds limit) {
    // The first ordinary failure is kept, while each rejection overwrites the one before. With two
    // endpoints, a time-out at the first and a rejection at the second report the time-out, since
    // the key may belong to the endpoint that never answered.
    std::optional<std::string> other_error;
    std::optional<std::string> rejection;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto got = keyed_get(spec, urls[i].url, key, limit);
        if (auto* error = std::get_if<std::string>(&got)) {
            if (!other_error) other_error = std::move(*error);
            continue;
        }
        ReadOutcome parsed = spec.parse(std::get<KeyedAnswer>(got), urls[i].region);
        const auto* error = std::get_if<std::string>(&parsed);
        // An unexpected shape ends the trial with an index just as a reading does, so keyed_read
        // remembers that region too.
        if (error == nullptr || error->find(kUnexpectedAnswer) != std::string::npos)
            return {std::move(parsed), i};
        if (error->ends_with(kKeyNotAccepted))
            rejection = *error;
        else if (!other_error)
            other_error = *error;
    }
    if (other_error) return {std::move(*other_error), std::nullopt};
    if (rejection) return {std::move(*rejection), std::nullopt};
    // Reached only with an empty URL list, because each endpoint tried either returns above or
    // leaves one of the two errors set.
    return {keyed_key_not_accepted(spec.name), std::nullopt};
}

ReadOutcome keyed_read(const KeyedProviderSpec& spec, std::string_view key,
                       const std::filesystem::path& data_dir, double now_ms,
                       std::chrono::milliseconds limit) {
    std::vector<KeyedRequestUrl> urls = keyed_request_urls(spec, now_ms);
    // Only this endpoint is asked, and its failure leaves the file as it is. The other regions get
    // another turn only once the stored member is gone or names none of them.
    if (const auto remembered = remembered_endpoint(spec, urls, data_dir)) {
        std::vector<KeyedRequestUrl> only = {std::move(urls[*remembered])};
        return keyed_trial(spec, only, key, limit).outcome;
    }
    KeyedTrial trial = keyed_trial(spec, urls, key, limit);
    // The index refers to `urls`, which is still intact here because the branch that moves an
    // element out has already returned. A single endpoint leaves nothing to choose, so nothing is
    // stored.
    if (trial.ended_at && urls.size() > 1)
        key_hosts_set(data_dir, spec.id, urls[*trial.ended_at].region);
    return std::move(trial.outcome);
}

void bind_keyed_readers() {
    for (const KeyedProviderSpec& spec : KEYED_PROVIDERS) {
        // The reader keeps a reference into KEYED_PROVIDERS, so the table's entries must outlive
        // it. The time is taken at each call, not at binding.
        set_source_reader(spec.source, [&spec](const ReadRequest& request) {
            return keyed_read(spec, request.key.value_or(""), request.data_dir,
                              static_cast<double>(system_clock().now_ms()));
        });
    }
    set_key_presence(std::make_shared<KeyedSlots>());
}

}  // namespace gw
