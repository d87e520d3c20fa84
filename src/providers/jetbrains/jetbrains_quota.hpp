#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/mod/read_outcome.hpp"

namespace gw {

// Reads the newest JetBrains AI quota file (AIAssistantQuotaManager2.xml of any IDE) into the
// JetBrains AI reading: used, limit and left credits, top-up credits, the refill time and period
// and the file's modification time. Blocks on the file system; makes no request. Errors:
// "JetBrains AI is not installed", "jetbrains: unexpected answer, file too large",
// "jetbrains: could not read the quota file", "jetbrains: unexpected answer, fields {}".
ReadOutcome jetbrains_quota_read();

// The entity-decoded value of the option called `name` inside the quota component of the file
// text; none when the component, the option or its value attribute is missing.
std::optional<std::string> jetbrains_option_value(std::string_view text, std::string_view name);

// Minutes of an ISO 8601 duration of days, hours, minutes and seconds ("P1DT12H" is 2160);
// none for other units, malformed texts and durations that are not positive.
std::optional<double> duration_minutes(std::string_view text);

}  // namespace gw
