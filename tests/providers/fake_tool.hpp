#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// The start of a fake tool that leaves two helpers on its output (standard output and error):
// one with a cleared environment, one that also started a session of its own. Each writes its
// pid to the home; the tool goes on once both have.
inline const std::string kLeavesHelpersOnItsOutput =
    "env -i /bin/sh -c 'echo $$ > \"$0/helper-cleared.pid\"; exec /bin/sleep 600' \"$HOME\" &\n"
    "env -i /usr/bin/setsid /bin/sh -c 'echo $$ > \"$0/helper-session.pid\"; "
    "exec /bin/sleep 600' \"$HOME\" &\n"
    "until [ -s \"$HOME/helper-cleared.pid\" ] && [ -s \"$HOME/helper-session.pid\" ]; do\n"
    "    sleep 0.01\n"
    "done\n";

// The pids of the helpers that `kLeavesHelpersOnItsOutput` left.
std::vector<int> helpers_on_the_output(const TempHome& home);

}  // namespace gw::test
