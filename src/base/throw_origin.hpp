#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// A line of the program's sources. `file` is relative to the source tree ("src/x.cpp"), so no
// folder of the machine that built the program appears in it; `line` is 0 when the line table
// has no row for the place (the file is still known).
struct CodeLocation {
    std::string file;
    unsigned line = 0;
};

// Where the exception now being handled on this thread (the one std::current_exception answers)
// was thrown: the innermost frame of its stack at the throw that lies in the program's own
// sources, inlined calls included. Every throw records its stack while its exception lives, so
// this also holds for an exception rethrown on another thread. None when no exception is being
// handled, when it is not a std::exception, or when the program carries no line tables.
std::optional<CodeLocation> handled_exception_origin();

// Where the calling thread is in the program's own sources: the innermost frame of its stack
// there, leaving out the caller's own `skip` innermost frames (a handler that asks on behalf of
// whoever called it leaves itself out with 1). For a failure that has no exception.
std::optional<CodeLocation> calling_origin(std::size_t skip);

// `file` as a debug line table names it, relative to the source tree whose absolute path is
// `source_root`; none when it lies outside that tree (a system header, another library).
// Compilers write the names of the program's own files either absolute or relative to the
// build folder ("../src/x.cpp"), depending on how the build ran.
std::optional<std::string> source_tree_path(std::string_view file, std::string_view source_root);

}  // namespace gw
