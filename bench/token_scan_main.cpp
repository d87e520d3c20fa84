// Runs the token history scan once over the logs under a home folder and prints each tool's days
// as the pages receive them: token_scan_main HOME [claude|codex]. Days are in the zone of TZ.
// Used by bench/token_scan.mjs, which times it beside another tool on the same logs.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/time_zone.hpp"
#include "providers/token_history/token_history.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOME [claude|codex]\n", argv[0]);
        return 2;
    }
    const bool codex = argc > 2 && std::strcmp(argv[2], "codex") == 0;
    const gw::TokenLogTool tool = codex ? gw::TokenLogTool::codex : gw::TokenLogTool::claude_code;
    const nlohmann::json days =
        gw::token_days(tool, std::string(argv[1]), gw::system_clock().now_ms(), gw::local_time_zone());
    std::printf("%s\n", days.dump().c_str());
    return 0;
}
