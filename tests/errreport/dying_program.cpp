// A program that fails in a thread of its own once the failure hook is installed, so a test can
// watch a real end of a process: `dying_program DATA_DIR [throw|terminate]`. It throws an
// exception that nothing catches, or calls std::terminate without one, and prints the line where
// it does. The terminate handler it had before the hook leaves the file "previous-handler-ran" in
// DATA_DIR before it ends the program.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "errreport/context.hpp"
#include "errreport/failure_hook.hpp"

namespace {

std::filesystem::path data_dir;

constexpr int kThrowLine = __LINE__ + 2;
[[noreturn]] void fail() {
    throw std::runtime_error("fatal in a thread");
}

constexpr int kTerminateLine = __LINE__ + 2;
[[noreturn]] void terminate_without_exception() {
    std::terminate();
}

[[noreturn]] void previous_handler() {
    std::ofstream(data_dir / "previous-handler-ran") << "ran";
    std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    data_dir = argv[1];
    const bool with_exception = std::string_view(argv[2]) == "throw";
    gw::fill_report_context("1.0.37", "linux", "x86_64", data_dir);
    std::set_terminate(previous_handler);
    gw::install_failure_hook();
    std::thread worker([with_exception] {
        pthread_setname_np(pthread_self(), "worker-2");
        std::printf("fails on line %d\n", with_exception ? kThrowLine : kTerminateLine);
        std::fflush(stdout);
        if (with_exception) fail();
        terminate_without_exception();
    });
    worker.join();
    return 0;
}
