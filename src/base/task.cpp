/*
 * Runs closures so that an escaping exception becomes a text instead of ending the process.
 * `spawn` starts a thread whose whole body goes through `run_guarded`, which describes the
 * exception, reports it and then tells the caller's `on_failure`. The handler is shared by the
 * threads and guarded by its own mutex.
 */
#include "base/task.hpp"

#include <pthread.h>

#include <exception>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

namespace gw {

namespace {

std::mutex handler_mutex;
TaskFailureHandler failure_handler;

void report(const std::string& task, const std::string& what) {
    TaskFailureHandler handler;
    {
        // Copied under the lock and called after it is released, so a slow handler holds up nobody
        // and may itself install another.
        std::lock_guard lock(handler_mutex);
        handler = failure_handler;
    }
    if (handler) {
        handler(task, what);
    } else {
        std::cerr << "task " << task << " failed: " << what << '\n';
    }
}

// Call only from within a catch block: the bare `throw` needs a current exception, and without one
// it terminates the program.
std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

void set_task_failure_handler(TaskFailureHandler handler) {
    std::lock_guard lock(handler_mutex);
    failure_handler = std::move(handler);
}

void run_guarded(const std::string& name, const std::function<void()>& body,
                 const std::function<void(const std::string&)>& on_failure) {
    try {
        body();
    } catch (...) {
        const std::string what = describe_current_exception();
        report(name, what);
        if (on_failure) on_failure(what);
    }
}

bool spawn(const std::string& name, std::function<void()> body,
           std::function<void(const std::string&)> on_failure) {
    try {
        std::thread thread([name, body = std::move(body), on_failure = std::move(on_failure)] {
            // Linux thread names hold 15 bytes.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            run_guarded(name, body, on_failure);
        });
        // Destroying a thread object that is still joinable would terminate the program.
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        // `body` has not run here and `on_failure` is not called; the false answer is the caller's
        // only sign.
        return false;
    }
}

}  // namespace gw
