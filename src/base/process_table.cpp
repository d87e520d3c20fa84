#include "base/process_table.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>

#include "base/files.hpp"

namespace gw {

namespace {

template <typename Number>
bool number_in(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// The names of the entries of a /proc folder that are numbers.
std::vector<pid_t> numbered_entries(const char* folder) {
    std::vector<pid_t> numbers;
    DIR* entries = ::opendir(folder);
    if (!entries) return numbers;
    while (const dirent* entry = ::readdir(entries)) {
        pid_t number = 0;
        if (number_in(entry->d_name, number) && number > 0) numbers.push_back(number);
    }
    ::closedir(entries);
    return numbers;
}

}  // namespace

std::optional<ProcessStat> process_stat(pid_t pid) {
    const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The name in parentheses may hold anything, blanks and parentheses included.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field 3 is the state, 4 the parent, 5 the group, 22 the start time: 0, 1, 2 and 19 after
    // the name.
    if (fields.size() < 20) return std::nullopt;
    ProcessStat stat;
    stat.ended = fields[0] == "Z" || fields[0] == "X";
    if (!number_in(fields[1], stat.parent) || !number_in(fields[2], stat.group) ||
        !number_in(fields[19], stat.start_time))
        return std::nullopt;
    return stat;
}

std::vector<pid_t> all_pids() {
    return numbered_entries("/proc");
}

std::vector<pid_t> children_of_this_process() {
    // Each thread lists the children it started; those that came as orphans are listed by the
    // first thread. A kernel built without these lists has the whole table looked through.
    std::vector<pid_t> children;
    bool listed = false;
    for (const pid_t thread : numbered_entries("/proc/self/task")) {
        const auto text = read_file("/proc/self/task/" + std::to_string(thread) + "/children");
        if (!text) continue;
        listed = true;
        std::istringstream pids(*text);
        for (pid_t pid = 0; pids >> pid;)
            children.push_back(pid);
    }
    if (listed) return children;
    const pid_t self = ::getpid();
    for (const pid_t pid : all_pids())
        if (const auto stat = process_stat(pid); stat && stat->parent == self)
            children.push_back(pid);
    return children;
}

// The kernel's process descriptors, called directly: the C library's header of them does not
// declare them for C++ in every version.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send_signal(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

}  // namespace gw
