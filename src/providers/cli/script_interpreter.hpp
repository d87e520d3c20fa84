#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// What the "#!" line of a script names to run it: the interpreter's path ("#!/opt/node/bin/node"),
// or, through env ("#!/usr/bin/env node", "#!/usr/bin/env -S node --flag"), the bare name that env
// looks up on PATH. None for a line that is no "#!" line or names nothing.
std::optional<std::string> shebang_interpreter(std::string_view first_line);

// The interpreter named by the first line of the program at `path`, read within the first 256
// bytes as the system itself does; none for a program that is no script (a binary), a first line
// longer than that, or anything but a plain file that can be read (a FIFO is not waited on).
std::optional<std::string> script_interpreter(const std::filesystem::path& path);

}  // namespace gw
