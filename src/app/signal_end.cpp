#include "app/signal_end.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/task.hpp"
#include "core/poll_log.hpp"
#include "platform/shell.hpp"

namespace gw {

namespace {

// The end is forced this long after the signal; the rest of the bound is the forced end's own,
// which waits for nothing.
constexpr std::chrono::seconds kForcedAfter = kSignalEndBound - std::chrono::seconds(1);

[[noreturn]] void force_end(const std::string& why) {
    poll_log(why + ": what still runs is killed and the program ends now");
    force_end_program(EXIT_FAILURE);
}

// Forces the end once kForcedAfter has passed since the first signal; a later signal does not
// move that moment.
void bound_the_end() {
    static std::atomic_flag bounded;
    if (bounded.test_and_set()) return;
    const auto forced_at = std::chrono::steady_clock::now() + kForcedAfter;
    const bool watching = spawn("end-watchdog", [forced_at] {
        std::this_thread::sleep_until(forced_at);
        force_end("the program had not ended " + std::to_string(kForcedAfter.count()) +
                  " s after the signal");
    });
    if (!watching) force_end("nothing could be started to bound the program's end");
}

}  // namespace

void end_on_signal(Shell& shell, int signal) {
    poll_log("stopping on " + std::string(sigabbrev_np(signal) ? sigabbrev_np(signal) : "a") +
             " signal");
    bound_the_end();
    if (Shell::current() == &shell)
        shell.exit(0);
    else
        end_program(0);
}

}  // namespace gw
