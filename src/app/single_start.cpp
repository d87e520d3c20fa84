#include "app/single_start.hpp"

#include <iostream>
#include <memory>

#include "app/program_pages.hpp"
#include "base/main_loop.hpp"
#include "core/paths.hpp"
#include "core/poll_log.hpp"
#include "platform/shell.hpp"
#include "platform/single_instance.hpp"

namespace gw {

namespace {

// Long enough for a program that is still starting to begin listening.
constexpr std::chrono::seconds kPatience{10};

// Held for the life of the process; the system lets go of the lock when the process ends.
std::unique_ptr<InstanceHold>& held_folder() {
    static std::unique_ptr<InstanceHold> hold;
    return hold;
}

std::optional<int> reach_running_program() {
    const ReopenAnswer answer = reopen_running_instance(app_data_dir(), kPatience);
    if (!answer.text) return std::nullopt;
    std::cout << *answer.text << std::endl;
    return 0;
}

}  // namespace

std::optional<int> claim_single_start() {
    // Every file of the program lies under the home folder; without one there is nowhere to be.
    if (home_dir().value_or("").empty()) {
        std::cerr << "Gaugewatch cannot start: HOME is not set" << std::endl;
        return 1;
    }
    const std::filesystem::path data_dir = app_data_dir();
    // A holder that ends just as this start asks it frees the folder: the second claim takes it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto claim = claim_data_folder(data_dir);
        if (auto* hold = std::get_if<std::unique_ptr<InstanceHold>>(&claim)) {
            held_folder() = std::move(*hold);
            return std::nullopt;
        }
        if (const auto* refused = std::get_if<std::string>(&claim)) {
            std::cerr << "Gaugewatch cannot start: " << *refused << std::endl;
            return 1;
        }
        if (const auto code = reach_running_program()) return code;
    }
    std::cerr << "Gaugewatch is already running, but cannot be reached" << std::endl;
    return 1;
}

void serve_later_starts(Shell& shell) {
    if (!held_folder()) return;
    held_folder()->serve([&shell] {
        poll_log("reopened by a later start");
        // The reopen gives the pages a fresh token; the later start prints the address after it.
        shell.reopen();
        return run_on_main(program_panel_line);
    });
}

}  // namespace gw
