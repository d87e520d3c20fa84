#include <optional>

#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::string_view kName = "DeepSeek";

json number_or_null(std::optional<double> number) {
    return number ? json(*number) : json(nullptr);
}

// One balance of the answer; none without a currency code or a total.
std::optional<json> balance_entry(const json& info) {
    if (!info.is_object()) return std::nullopt;
    const auto currency = currency_code(json_member(info, "currency"));
    const auto total = json_number(json_member(info, "total_balance"));
    if (!currency || !total) return std::nullopt;
    return json{
        {"currency", *currency},
        {"granted", number_or_null(json_number(json_member(info, "granted_balance")))},
        {"topped_up", number_or_null(json_number(json_member(info, "topped_up_balance")))},
        {"total", *total},
    };
}

}  // namespace

ReadOutcome deepseek_parse(const KeyedAnswer& answer, std::string_view /*region*/) {
    if (auto error = keyed_status_error(kName, answer)) return *error;
    auto balances = usable_entries(answer.body, "balance_infos", balance_entry);
    if (!balances) return keyed_unexpected_answer(kName, answer.body);
    const json& available = json_member(answer.body, "is_available");
    return json{
        {"balances", std::move(*balances)},
        {"is_available", available.is_boolean() ? available : json(nullptr)},
    };
}

ProviderReading deepseek_build(const json& raw, double /*now_ms*/) {
    ProviderReading reading;
    const json& balances = json_member(raw, "balances");
    if (balances.is_array()) {
        for (const json& balance : balances) {
            const json& currency = json_member(balance, "currency");
            const auto total = finite_number(json_member(balance, "total"));
            if (!currency.is_string() || !total) continue;
            const std::string& code = currency.get_ref<const std::string&>();
            reading.balances.push_back(
                {.id = "deepseek:" + code, .amount = *total, .unit = "money", .currency = code});
        }
    }
    // Only the provider's own flag marks the account as used up, not a zero balance.
    if (json_member(raw, "is_available") == json(false))
        reading.detail.emplace_back("credits_depleted");
    return reading;
}

}  // namespace gw
