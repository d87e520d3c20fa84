#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "providers/mod/read_outcome.hpp"
#include "sources/source_defs.hpp"

namespace gw {

// What one read of a source is given.
struct ReadRequest {
    SourceId source;
    // The stored API key as the caller fetched it, untrimmed (Manus and the key sources).
    std::optional<std::string> key;
    // The application data folder (the key sources keep their answering regions there).
    std::filesystem::path data_dir;
};

// The reader branch of one source. Runs on the read task's thread; may block.
using SourceReader = std::function<ReadOutcome(const ReadRequest&)>;

// Reads one source once, for every source that has no read task of its own: Manus, Grok, the
// key sources, Copilot, Kiro and JetBrains AI. Antigravity, Codex and Claude Code answer
// "no reader". Keeps nothing between calls and takes no permit; reads of different sources may
// run at the same time.
ReadOutcome provider_read(SourceId source, const std::optional<std::string>& key,
                          const std::filesystem::path& data_dir);

// Binds the reader branch of a source at start-up. The sources with readers of their own
// (Antigravity, Codex, Claude Code) cannot be bound and stay "no reader".
void set_source_reader(SourceId source, SourceReader reader);

}  // namespace gw
