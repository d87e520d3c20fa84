/*
 * Keeps one reader function for each source and runs the right one on request. set_source_reader
 * fills the table and provider_read looks a reader up in it; both go through the table's mutex, so
 * binding and reading may happen on different threads.
 */
#include "providers/mod/provider_read.hpp"

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

namespace gw {

namespace {

bool has_own_read_task(SourceId source) {
    return source == SourceId::antigravity || source == SourceId::codex ||
           source == SourceId::claude;
}

struct ReaderTable {
    std::mutex mutex;
    std::array<SourceReader, kSourceCount> readers;
};

ReaderTable& reader_table() {
    // Built on the first call, so it is ready even for a caller that runs during static
    // initialisation.
    static ReaderTable table;
    return table;
}

// Returns a copy, so the lock is released before the reader runs and a slow reader holds up nobody
// else. A read under way keeps its copy if the source is bound anew.
SourceReader reader_of(SourceId source) {
    ReaderTable& table = reader_table();
    std::lock_guard lock(table.mutex);
    return table.readers[index_of(source)];
}

}  // namespace

ReadOutcome provider_read(SourceId source, const std::optional<std::string>& key,
                          const std::filesystem::path& data_dir) {
    if (has_own_read_task(source)) return std::string("no reader");
    const SourceReader reader = reader_of(source);
    if (!reader) return std::string(source_def(source).id) + ": reader not built yet";
    ReadRequest request{source, key, data_dir};
    if (source != SourceId::jetbrains) return reader(request);
    // The quota file reader runs as a blocking job of its own; a job that fails outright still
    // gives its card a text.
    try {
        return reader(request);
    } catch (...) {
        return std::string("jetbrains: could not read the quota file");
    }
}

void set_source_reader(SourceId source, SourceReader reader) {
    if (has_own_read_task(source)) return;
    ReaderTable& table = reader_table();
    std::lock_guard lock(table.mutex);
    table.readers[index_of(source)] = std::move(reader);
}

}  // namespace gw
