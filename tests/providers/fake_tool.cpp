#include "fake_tool.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace gw::test {

bool process_alive(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

int read_pid_file(const TempHome& home, const std::filesystem::path& relative) {
    const auto text = home.read(relative);
    return text && !text->empty() ? std::stoi(*text) : -1;
}

}  // namespace gw::test
