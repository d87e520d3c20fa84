#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "providers/mod/read_outcome.hpp"

namespace gw {

// Asks the Manus API for the available credits with `key` (sent as it is) and gives the Manus
// raw reading: an object with sorted keys holding only the fields the answer carried
// (total_credits, free_credits, periodic_credits, addon_credits, pro_monthly_credits,
// event_credits, refresh_credits, max_refresh_credits as numbers or null; next_refresh_time and
// current_period_end as whole Unix seconds; refresh_interval in lower case). Errors: "Manus key
// not accepted", "manus: HTTP <status> <code>", "manus: unexpected answer, fields <shape>" and
// "manus: <what failed>" for a request that got no answer.
ReadOutcome manus_credits_read(const std::string& key,
                               std::chrono::milliseconds limit = std::chrono::seconds(10));

// The reading of one answer of the Manus API, as manus_credits_read gives it.
ReadOutcome manus_credits_parse(const nlohmann::json& answer, long status);

// The member names of an answer and of its first container object: "error,ok", or
// "data / data: balance".
std::string manus_answer_shape(const nlohmann::json& answer);

}  // namespace gw
