/*
 * Hands the per-source dispatch one callback for each of four sources; each ignores the read
 * request and returns what that tool's own reader gives, so binding itself reads nothing and a
 * read happens when the callback is called.
 */
#include "providers/tool_readers.hpp"

#include <nlohmann/json.hpp>

#include "providers/copilot/copilot_read.hpp"
#include "providers/grok/grok_reader.hpp"
#include "providers/jetbrains/jetbrains_quota.hpp"
#include "providers/kiro/kiro_usage.hpp"
#include "providers/mod/provider_read.hpp"

namespace gw {

void bind_tool_readers() {
    set_source_reader(SourceId::grok, [](const ReadRequest&) { return grok_billing_read(); });
    set_source_reader(SourceId::copilot, [](const ReadRequest&) { return copilot_read(); });
    set_source_reader(SourceId::kiro, [](const ReadRequest&) { return kiro_usage_read(); });
    set_source_reader(SourceId::jetbrains,
                      [](const ReadRequest&) { return jetbrains_quota_read(); });
}

}  // namespace gw
