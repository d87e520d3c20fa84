/*
 * Asks the kernel about a pid with signal 0, which delivers nothing, and repeats the question
 * every 10 ms until a steady-clock deadline. The two waits differ over zombies, which the first
 * accepts as gone and the second does not.
 */
#include "process_probe.hpp"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

namespace gw::test {

bool process_alive(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name may itself hold parentheses, so the last one ends it: in "7 (a) b) Z 1" the
    // state is two characters further on.
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) != "Z";
}

bool process_gone_within(int pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool process_reaped_within(int pid, std::chrono::milliseconds limit) {
    if (pid <= 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::kill(pid, 0) == 0 || errno != ESRCH) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace gw::test
