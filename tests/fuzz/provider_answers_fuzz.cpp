// The providers' HTTP answers: each API-key provider and Manus read any body, at the statuses
// that lead to different paths, into a reading or an error text.
#include <nlohmann/json.hpp>
#include <variant>

#include "base/json_parse.hpp"
#include "fuzz_input.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_providers.hpp"
#include "providers/manus/manus_credits.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint16_t kStatuses[] = {200, 401, 429, 500};
    const auto [which, text] = gw::fuzz::choice_of(data, size, std::size(kStatuses));
    nlohmann::json body = gw::parse_json(text);
    if (body.is_discarded()) body = nullptr;
    const std::uint16_t status = kStatuses[which];
    for (const gw::KeyedProviderSpec& spec : gw::KEYED_PROVIDERS) {
        for (const gw::KeyedEndpoint& endpoint : spec.endpoints) {
            const gw::ReadOutcome outcome = spec.parse({body, status}, endpoint.region);
            if (const auto* raw = std::get_if<nlohmann::json>(&outcome))
                (void)spec.build(*raw, 1'797'328'800'000.0);
        }
    }
    (void)gw::manus_credits_parse(body, status);
    return 0;
}
