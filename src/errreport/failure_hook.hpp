#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gw {

// An unrecoverable failure of the program: what it said (when it said anything), where in the
// program's sources it was raised ("unknown", line 0, when that is not known), and the thread it
// happened on.
struct Failure {
    std::optional<std::string> message;
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
    std::string where;  // "main", the thread's or task's name, or "unnamed"
};

// Makes a failure of the program into a report of kind "panic": kept in
// error-report-pending.json until its upload has succeeded, waiting up to 3 seconds for it. A
// failure raised while the hook runs on the same thread, or on an upload thread, is not
// reported again. Before setup has filled the report context it does nothing.
void panic_hook(const Failure& failure);

// Routes every fatal failure to `panic_hook`, located at the throw of its exception: exceptions
// that leave a task, a thread started through `spawn` or a closure of the main loop (after the
// line the task failure handler prints), and std::terminate (after the previous terminate
// handler has printed the failure; its abort waits for the report). Nothing is reported from a
// signal handler. Called once at start-up, before anything else.
void install_failure_hook();

// The body of the start thread "errreport-init": completes the system version in the report
// context from `os_release` and sends, once, a report the last run left pending.
void errreport_init(const std::filesystem::path& data_dir,
                    const std::filesystem::path& os_release = "/etc/os-release");

// Starts "errreport-init" on a thread of its own; setup calls it after filling the context.
void start_errreport_init(const std::filesystem::path& data_dir);

}  // namespace gw
