#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/wake/start_tool_run.hpp"
#include "providers/wake/wake_target.hpp"

namespace gw {

// The class of a failed run's output: the first of model refused, usage limit, signed out and
// network trouble whose phrases it holds (ASCII letter case ignored); none when it holds none.
std::optional<WakeReason> start_error_class(std::string_view text);

// The model a tool complained about: the name quoted before "model" (The 'gpt-x' model ...) or
// after it (model "gpt-x" ...); none when the text quotes none.
std::optional<std::string> model_from_error(std::string_view text);

// Standard error, a line break and standard output: the text the failure classes are read from.
std::string run_error_text(const StartRunCompleted& run);

// The result of one finished run of `target`'s tool, without model or account.
TargetResult start_result_from_run(WakeTarget target, const StartRunOutput& output);

}  // namespace gw
