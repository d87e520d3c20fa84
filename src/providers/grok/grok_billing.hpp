#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "providers/mod/read_outcome.hpp"

namespace gw {

// The member names of a billing result, and of its `config` when that is an object, for the
// format-change error: "a,b / config: c,d"; "none" for a result that is not an object.
std::string grok_answer_fields(const nlohmann::json& result);

// The Grok reading (GrokBilling) of the billing answer's `result`: the share used (0 to 100),
// the period's kind, start and end in Unix seconds, on-demand cap and spending, prepaid balance,
// plan tier and unified-billing flag, each null when the answer does not give it. A result
// without a `config` object, or with neither a used share nor a period end, gives
// "grok: format changed, fields {}".
ReadOutcome grok_billing_parse(const nlohmann::json& result);

}  // namespace gw
