#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "providers/mod/read_outcome.hpp"
#include "sources/reading.hpp"

namespace gw {

struct KeyedAnswer;

// The two operations of each API-key provider. `parse` turns one HTTP answer, with the region of
// the endpoint that gave it, into the provider's raw reading (a JSON object with sorted keys, the
// source's last good reading) or an error text: "<Name> key not accepted" for a rejected key,
// "<name>: unexpected answer, ..." for an answer of another shape, "<name>: HTTP <status> <code>"
// for other failures. `build` turns a raw reading into the reading the card shows; a raw reading
// that lacks fields gives a reading with less in it, never a failure.

// OpenRouter: the key's spending limit, what is left of it and what the key has used.
ReadOutcome openrouter_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading openrouter_build(const nlohmann::json& raw, double now_ms);

// DeepSeek: the account's balance per currency and whether it can still be used.
ReadOutcome deepseek_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading deepseek_build(const nlohmann::json& raw, double now_ms);

// Kimi: the available money balance, in CNY from the mainland-China endpoint ("cn"), else USD.
ReadOutcome kimi_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading kimi_build(const nlohmann::json& raw, double now_ms);

// MiniMax: the token plan's percent left per model group, in the 5-hour interval and the week.
ReadOutcome minimax_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading minimax_build(const nlohmann::json& raw, double now_ms);

// OpenAI and Anthropic organisations: the cost report of the current UTC month, per currency.
ReadOutcome openai_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading openai_build(const nlohmann::json& raw, double now_ms);
ReadOutcome anthropic_parse(const KeyedAnswer& answer, std::string_view region);
ProviderReading anthropic_build(const nlohmann::json& raw, double now_ms);

}  // namespace gw
