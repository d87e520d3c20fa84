#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "providers/keyed/keyed_answer.hpp"
#include "providers/keyed/keyed_readings.hpp"
#include "sources/normalise_values.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Totals per currency, in the order in which each currency first occurred.
struct CurrencyTotal {
    std::string code;
    double amount = 0;
};
using CurrencyTotals = std::vector<CurrencyTotal>;

void add_currency_total(CurrencyTotals& totals, const std::string& code, double amount) {
    const auto it = std::find_if(totals.begin(), totals.end(),
                                 [&](const CurrencyTotal& total) { return total.code == code; });
    if (it != totals.end())
        it->amount += amount;
    else
        totals.push_back({code, amount});
}

// The raw reading of a cost report: {costs: [{amount, currency}], month}, amounts to four
// decimals.
json cost_totals_json(const std::string& month, const CurrencyTotals& totals) {
    json costs = json::array();
    for (const CurrencyTotal& total : totals) {
        const double amount = round_half_away(total.amount, 4);
        costs.push_back({{"amount", std::isfinite(amount) ? json(amount) : json(nullptr)},
                         {"currency", total.code}});
    }
    return json{{"costs", std::move(costs)}, {"month", month}};
}

struct Cost {
    std::optional<double> amount;
    std::optional<std::string> currency;
};

// How one vendor's report writes what the shared reading needs.
struct ReportForm {
    std::string_view name;
    std::optional<double> (*bucket_start_ms)(const json& bucket);
    Cost (*cost_of)(const json& result);
};

std::optional<double> openai_bucket_start(const json& bucket) {
    const auto secs = finite_number(json_member(bucket, "start_time"));
    return secs ? std::optional(*secs * 1000) : std::nullopt;
}

Cost openai_cost(const json& result) {
    const json& amount = json_member(result, "amount");
    return {json_number(json_member(amount, "value")),
            currency_code(json_member(amount, "currency"))};
}

// Anthropic answers with the start as a date text and amounts in cents.
std::optional<double> anthropic_bucket_start(const json& bucket) {
    const json& start = json_member(bucket, "starting_at");
    return start.is_string() ? parse_time_ms(start.get_ref<const std::string&>()) : std::nullopt;
}

Cost anthropic_cost(const json& result) {
    const auto cents = json_number(json_member(result, "amount"));
    return {cents ? std::optional(*cents / 100) : std::nullopt,
            currency_code(json_member(result, "currency"))};
}

constexpr ReportForm kOpenAi{"OpenAI", openai_bucket_start, openai_cost};
constexpr ReportForm kAnthropic{"Anthropic", anthropic_bucket_start, anthropic_cost};

ReadOutcome cost_report_parse(const ReportForm& form, const KeyedAnswer& answer) {
    // The query asks for a whole month in one page; more pages would leave the total short.
    if (answer.status == 200 && json_member(answer.body, "has_more") == json(true))
        return ascii_lower(form.name) + ": unexpected answer, more than one page";
    if (auto error = keyed_status_error(form.name, answer)) return *error;
    const json& buckets = json_member(answer.body, "data");
    if (!buckets.is_array()) return keyed_unexpected_answer(form.name, answer.body);
    std::optional<double> earliest_ms;
    CurrencyTotals totals;
    for (const json& bucket : buckets) {
        const auto start_ms = form.bucket_start_ms(bucket);
        if (!start_ms) continue;
        earliest_ms = std::min(earliest_ms.value_or(*start_ms), *start_ms);
        const json& results = json_member(bucket, "results");
        if (!results.is_array()) continue;
        for (const json& result : results) {
            const Cost cost = form.cost_of(result);
            if (cost.amount && cost.currency)
                add_currency_total(totals, *cost.currency, *cost.amount);
        }
    }
    if (!earliest_ms) return keyed_unexpected_answer(form.name, answer.body);
    if (totals.empty()) totals.push_back({"USD", 0});
    return cost_totals_json(month_key(*earliest_ms), totals);
}

// Spend lines of this month's report; a report of another month shows nothing.
ProviderReading cost_reading_build(std::string_view id, const json& raw, double now_ms) {
    ProviderReading reading;
    if (!is_text(json_member(raw, "month"), month_key(now_ms))) return reading;
    const json& costs = json_member(raw, "costs");
    if (!costs.is_array()) return reading;
    for (std::size_t i = 0; i < costs.size(); ++i) {
        const auto amount = json_number(json_member(costs[i], "amount"));
        const auto currency = currency_code(json_member(costs[i], "currency"));
        if (!amount || !currency) continue;
        const std::string line_id =
            std::string(id) + ":month" + (i == 0 ? std::string() : ":" + *currency);
        reading.spend.push_back(
            {.id = line_id, .amount = *amount, .currency = *currency, .period = PeriodKind::month});
    }
    return reading;
}

}  // namespace

ReadOutcome openai_parse(const KeyedAnswer& answer, std::string_view /*region*/) {
    return cost_report_parse(kOpenAi, answer);
}

ProviderReading openai_build(const json& raw, double now_ms) {
    return cost_reading_build("openai", raw, now_ms);
}

ReadOutcome anthropic_parse(const KeyedAnswer& answer, std::string_view /*region*/) {
    return cost_report_parse(kAnthropic, answer);
}

ProviderReading anthropic_build(const json& raw, double now_ms) {
    return cost_reading_build("anthropic", raw, now_ms);
}

}  // namespace gw
