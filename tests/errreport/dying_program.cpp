// A program that fails in a thread of its own once the failure hook is installed, so a test can
// watch a real end of a process: `dying_program DATA_DIR`.
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "errreport/context.hpp"
#include "errreport/failure_hook.hpp"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    gw::fill_report_context("1.0.37", "linux", "x86_64", argv[1]);
    gw::install_failure_hook();
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "worker-2");
        throw std::runtime_error("fatal in a thread");
    });
    worker.join();
    return 0;
}
