/*
 * Turns Kimi's balance answer into a raw object and that object into a single money balance.
 * kimi_parse fixes the currency from the region, because kimi_build sees only the raw object and
 * no longer knows the endpoint.
 */
#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::string_view kName = "Kimi";

}  // namespace

ReadOutcome kimi_parse(const KeyedAnswer& answer, std::string_view region) {
    // Kimi reports some failures as a code in a 200 answer.
    if (answer.status == 200) {
        if (const auto code = nonzero_code(json_member(answer.body, "code")))
            return keyed_code_error(kName, *code);
    }
    if (auto error = keyed_status_error(kName, answer)) return *error;
    const json& data = json_member(answer.body, "data");
    const json& available = json_member(data, "available_balance");
    // Only the available amount is required; cash and voucher amounts that are missing or not
    // finite are stored as null.
    if (!finite_number(available)) return keyed_unexpected_answer(kName, answer.body);
    return json{
        {"available", available},
        {"cash", finite_or_null(json_member(data, "cash_balance"))},
        {"currency", region == "cn" ? "CNY" : "USD"},
        {"voucher", finite_or_null(json_member(data, "voucher_balance"))},
    };
}

ProviderReading kimi_build(const json& raw, double /*now_ms*/) {
    ProviderReading reading;
    const auto available = finite_number(json_member(raw, "available"));
    const json& currency = json_member(raw, "currency");
    // Without a currency the amount is dropped as well, as a bare number could be read in the
    // wrong money.
    if (!available || !currency.is_string()) return reading;
    reading.balances.push_back({.id = "kimi:balance",
                                .amount = *available,
                                .unit = "money",
                                .currency = currency.get<std::string>()});
    // A zero or negative balance is still shown, with the detail added to it.
    if (*available <= 0) reading.detail.emplace_back("credits_depleted");
    return reading;
}

}  // namespace gw
