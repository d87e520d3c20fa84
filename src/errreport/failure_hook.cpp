#include "errreport/failure_hook.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/regex.hpp"
#include "base/task.hpp"
#include "base/throw_origin.hpp"
#include "errreport/context.hpp"
#include "errreport/record.hpp"

namespace gw {

namespace {

thread_local bool in_failure_hook = false;
std::terminate_handler previous_terminate = nullptr;

constexpr const char* kUploadThread = "errreport";
constexpr std::chrono::seconds kHookWait{3};

bool on_main_thread() {
    return ::gettid() == ::getpid();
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

// A failure raised while the hook runs on this thread, or while a report is being sent, is not
// reported again.
bool may_report() {
    return !in_failure_hook && thread_name() != kUploadThread;
}

// A failure located at `origin`, or at "unknown" when that is not known. The line tables give
// no column: it is 0.
Failure failure_at(std::optional<CodeLocation> origin, std::optional<std::string> message,
                   std::string where) {
    Failure failure{std::move(message), "unknown", 0, 0, std::move(where)};
    if (origin) {
        failure.file = std::move(origin->file);
        failure.line = origin->line;
    }
    return failure;
}

void on_task_failure(const std::string& task, const std::string& what) {
    std::cerr << "task " << task << " failed: " << what << '\n';
    const std::string where = on_main_thread() ? "main" : task.empty() ? current_where() : task;
    panic_hook(failure_at(handled_exception_origin(), what, where));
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

// The previous terminate handler prints the failure and then ends the process with abort(). Its
// abort is held on the failing thread until a thread of its own has made the report, so the
// failure is printed first, as it always was, and the process still ends the way it decides.
namespace held_abort {

std::atomic<pid_t> failing_thread{0};
int start_report[2] = {-1, -1};
int report_made[2] = {-1, -1};

void on_abort(int) {
    if (::gettid() != failing_thread.load()) return;
    const int saved_errno = errno;
    char byte = 0;
    if (::write(start_report[1], &byte, 1) == 1) {
        while (::read(report_made[0], &byte, 1) < 0 && errno == EINTR) {
        }
    }
    errno = saved_errno;
}

// Arranges the report of the first thread to end the process; answers false when it cannot.
bool report_once_aborting(const Failure& failure) {
    static std::atomic_flag arranged;
    if (arranged.test_and_set()) return false;
    if (::pipe2(start_report, O_CLOEXEC) != 0) return false;
    if (::pipe2(report_made, O_CLOEXEC) != 0) return false;
    try {
        std::thread([failure] {
            char byte = 0;
            if (::read(start_report[0], &byte, 1) != 1) return;
            panic_hook(failure);
            (void)!::write(report_made[1], &byte, 1);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    failing_thread = ::gettid();
    struct sigaction action {};
    action.sa_handler = on_abort;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGABRT, &action, nullptr) == 0;
}

}  // namespace held_abort

// A terminate without an exception happened where std::terminate was called, outside this
// handler.
[[noreturn]] void on_terminate() {
    if (may_report()) {
        in_failure_hook = true;  // the process ends on this thread: the flag stays
        const bool thrown = std::current_exception() != nullptr;
        held_abort::report_once_aborting(
            failure_at(thrown ? handled_exception_origin() : calling_origin(1),
                       current_exception_text(), current_where()));
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

}  // namespace

void panic_hook(const Failure& failure) {
    if (!may_report()) return;
    const HookScope scope;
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
    const FileRead pending = read_data_file(pending_path);
    if (!pending.read_whole()) return;
    std::error_code ignored;
    std::filesystem::remove(pending_path, ignored);
    if (!reports_enabled(data_dir) || parse_json(pending.bytes).is_discarded()) return;
    start_report_upload(pending.bytes, report_upload_blocking, std::nullopt, std::nullopt);
}

void start_errreport_init(const std::filesystem::path& data_dir) {
    spawn("errreport-init", [data_dir] { errreport_init(data_dir); });
}

}  // namespace gw
