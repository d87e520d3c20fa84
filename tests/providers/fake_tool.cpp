/*
 * Reads back the pids that fake tools wrote to the temporary home.
 */
#include "fake_tool.hpp"

#include <fstream>
#include <string>

namespace gw::test {

int read_pid_file(const TempHome& home, const std::filesystem::path& relative) {
    const auto text = home.read(relative);
    // No text or an empty file gives -1; std::stoi stops at the newline that echo adds.
    return text && !text->empty() ? std::stoi(*text) : -1;
}

std::vector<int> helpers_on_the_output(const TempHome& home) {
    return {read_pid_file(home, "helper-cleared.pid"), read_pid_file(home, "helper-session.pid")};
}

}  // namespace gw::test
