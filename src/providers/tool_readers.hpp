#pragma once

namespace gw {

// Binds the readers of the local tools that the per-source dispatch reads (Grok, Copilot,
// Kiro and JetBrains AI) into it; the program calls it once at start-up.
void bind_tool_readers();

}  // namespace gw
