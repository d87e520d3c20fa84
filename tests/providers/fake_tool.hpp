#pragma once

#include <filesystem>
#include <string>

#include "process_probe.hpp"
#include "temp_home.hpp"

namespace gw::test {

// Writes an executable shell script at `relative` under the temporary home and answers its path:
// the fake tools that the readers run in tests.
inline std::string install_fake_tool(const TempHome& home, const std::filesystem::path& relative,
                                     const std::string& body) {
    home.write(relative, "#!/bin/sh\n" + body);
    const auto path = home.path() / relative;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// The pid a fake tool wrote to `relative` under the home, once the file is complete.
int read_pid_file(const TempHome& home, const std::filesystem::path& relative);

}  // namespace gw::test
