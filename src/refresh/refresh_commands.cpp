/*
 * Exposes the refresh engine as three commands. Each handler first updates its state, then calls
 * refresh_all on the calling thread and replies once that returns.
 */
#include "refresh/refresh_commands.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "platform/bridge.hpp"
#include "refresh/refresh_engine.hpp"

namespace gw {

namespace {

std::atomic<std::uint64_t> ready_count{0};

}  // namespace

std::uint64_t ready_calls() {
    return ready_count.load();
}

void register_refresh_commands(RefreshEngine& engine) {
    register_command("ready", [&engine](const CommandArgs&, Reply& reply) {
        ++ready_count;
        engine.refresh_all();
        reply.ok(nullptr);
    });
    register_command("refresh", [&engine](const CommandArgs&, Reply& reply) {
        // Marked before refresh_all so that the coming run, or the repeat queued behind a running
        // one, picks the request up.
        engine.force_manual_refresh();
        engine.refresh_all();
        reply.ok(nullptr);
    });
    register_command("demo_set", [&engine](const CommandArgs& args, Reply& reply) {
        engine.set_demo_mode(args.boolean("on"));
        engine.refresh_all();
        reply.ok(nullptr);
    });
}

}  // namespace gw
