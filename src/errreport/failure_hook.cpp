#include "errreport/failure_hook.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <source_location>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/regex.hpp"
#include "base/task.hpp"
#include "errreport/context.hpp"
#include "errreport/record.hpp"

namespace gw {

namespace {

thread_local bool in_failure_hook = false;
std::terminate_handler previous_terminate = nullptr;

constexpr const char* kUploadThread = "errreport";
constexpr std::chrono::seconds kHookWait{3};

bool on_main_thread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

std::string thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "";
    return name;
}

// Linux gives a thread that was never named the process's own name.
std::string current_where() {
    if (on_main_thread()) return "main";
    const std::string name = thread_name();
    std::string process_name;
    if (const auto comm = read_file("/proc/self/comm")) {
        process_name = comm->substr(0, comm->find('\n'));
    }
    return name.empty() || name == process_name ? "unnamed" : name;
}

// Clears the per-thread flag however the hook returns.
struct HookScope {
    HookScope() { in_failure_hook = true; }
    ~HookScope() { in_failure_hook = false; }
};

Failure failure_at(std::optional<std::string> message, std::string where,
                   std::source_location location = std::source_location::current()) {
    return {std::move(message), location.file_name(), location.line(), location.column(),
            std::move(where)};
}

void on_task_failure(const std::string& task, const std::string& what) {
    std::cerr << "task " << task << " failed: " << what << '\n';
    const std::string where = on_main_thread() ? "main" : task.empty() ? current_where() : task;
    panic_hook(failure_at(what, where));
}

std::optional<std::string> current_exception_text() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return std::nullopt;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::nullopt;
    }
}

[[noreturn]] void on_terminate() {
    panic_hook(failure_at(current_exception_text(), current_where()));
    if (previous_terminate) previous_terminate();
    std::abort();
}

}  // namespace

void panic_hook(const Failure& failure) {
    if (in_failure_hook) return;
    const HookScope scope;
    if (thread_name() == kUploadThread) return;
    try {
        auto request = request_from_context();
        if (!request) return;
        request->wait = kHookWait;
        request->where = failure.where;
        request->filter_expected = false;
        request->keep_pending = true;
        const std::string stack = "at " + failure.file + ":" + std::to_string(failure.line) + ":" +
                                  std::to_string(failure.column);
        report_record(*request, "panic", failure.message.value_or("panic"), stack);
    } catch (...) {
        // The hook itself must never add a failure.
    }
}

void install_failure_hook() {
    set_task_failure_handler(on_task_failure);
    previous_terminate = std::set_terminate(on_terminate);
}

void errreport_init(const std::filesystem::path& data_dir,
                    const std::filesystem::path& os_release) {
    std::string version;
    if (const auto text = read_file(os_release)) {
        static const std::optional<Regex> pattern =
            Regex::compile("^VERSION_ID=\"?([0-9.]+)", {.multiline = true});
        if (pattern) {
            if (const auto match = pattern->find(*text)) version = clean_tag(*match->group(1), 24);
        }
    }
    set_report_os(version.empty() ? "linux" : "linux " + version);

    const auto pending_path = data_dir / kPendingReportFile;
    const auto pending = read_file(pending_path);
    if (!pending) return;
    std::error_code ignored;
    std::filesystem::remove(pending_path, ignored);
    if (!reports_enabled(data_dir) || parse_json(*pending).is_discarded()) return;
    start_report_upload(*pending, report_upload_blocking, std::nullopt, std::nullopt);
}

void start_errreport_init(const std::filesystem::path& data_dir) {
    spawn("errreport-init", [data_dir] { errreport_init(data_dir); });
}

}  // namespace gw
