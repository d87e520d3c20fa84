#include "app/handlers.hpp"

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/command_registry.hpp"
#include "core/config.hpp"
#include "core/paths.hpp"
#include "platform/bridge.hpp"
#include "platform/notification_settings.hpp"
#include "platform/opener.hpp"
#include "platform/windows_model.hpp"
#include "sources/source_defs.hpp"

namespace gw {

namespace {

using nlohmann::json;

void set_pinned(bool on) {
    panel_state().pinned = on;
    if (on) {
        // The next move of the popover is the user's and is saved at once.
        panel_state().move_ignore_until_ms = 0;
        panel_state().set_placement(std::nullopt);
    } else {
        std::error_code ignored;
        std::filesystem::remove(app_data_dir() / "panel-position.json", ignored);
    }
}

// The link key that opens the desktop's notification settings.
constexpr std::string_view kNotificationSettings = "notifications";

std::optional<std::string> open_notification_settings(const CoreCommandServices& services) {
    const auto settings = services.find_notification_settings();
    if (!settings) return "no notification settings program is installed";
    return services.open_settings_program(*settings);
}

std::optional<std::string> open_link(const std::string& what, const CoreCommandServices& services) {
    if (what == kNotificationSettings) return open_notification_settings(services);
    const auto target = link_target(what);
    if (!target) return "unknown link";
    if (!services.link_allowed(*target)) return "this link may not be opened";
    return services.opener->open(*target);
}

std::optional<std::string> claude_login(const CoreCommandServices& services) {
    services.forget_claude_sign_in();
    const auto program = services.find_claude_cli();
    if (!program) return "Claude Code is not installed";
    return services.run_in_terminal(*program, {"auth", "login", "--claudeai"});
}

// The link keys of `open_link` that are addresses and not a source's, with their targets; a target
// that is a build setting may be empty.
std::array<std::pair<std::string_view, std::string>, 5> fixed_links() {
    return {{
        {"website", config::website_url()},
        {"support", config::support_mail_link()},
        {"ntfy-ios", config::ntfy_ios_url()},
        {"ntfy-android", config::ntfy_android_url()},
        {"antigravity-terms", config::antigravity_terms_url()},
    }};
}

// The address behind every link key that the program would open: a page whose link the program
// cannot open (no desktop to hand it to) opens the address in its own browser instead.
json link_addresses(const CoreCommandServices& services) {
    json addresses = json::object();
    const auto add = [&](std::string_view key) {
        const auto target = link_target(key);
        if (target && services.link_allowed(*target)) addresses[std::string(key)] = *target;
    };
    for (const auto& [name, target] : fixed_links())
        add(name);
    for (const SourceDef& def : SOURCE_DEFS)
        for (const SourceLink& link : def.links)
            add(link.key);
    return addresses;
}

// What the pages can offer here: error reports need a host to go to, and a link whose address is
// an empty build setting cannot open, nor the notification settings without a settings program;
// the page leaves their buttons out.
json build_offers(const CoreCommandServices& services) {
    json missing = json::array();
    for (const auto& [name, target] : fixed_links())
        if (target.empty()) missing.push_back(name);
    if (!services.find_notification_settings()) missing.push_back(kNotificationSettings);
    return {{"reports", !config::error_report_endpoint().empty()},
            {"missingLinks", missing},
            {"links", link_addresses(services)}};
}

}  // namespace

void answer(Reply& reply, const std::optional<std::string>& failure) {
    if (failure)
        reply.err(*failure);
    else
        reply.ok(nullptr);
}

std::optional<std::string> link_target(std::string_view key) {
    for (const auto& [name, target] : fixed_links())
        if (name == key) return target.empty() ? std::nullopt : std::optional(target);
    for (const SourceDef& def : SOURCE_DEFS)
        for (const SourceLink& link : def.links)
            if (link.key == key) return std::string(link.url);
    return std::nullopt;
}

void register_core_commands(CoreCommandServices services) {
    const auto shared = std::make_shared<const CoreCommandServices>(std::move(services));
    const auto bind = [shared](std::string_view name, auto body) {
        register_command(name, [shared, body](const CommandArgs& args, Reply& reply) {
            body(args, reply, *shared);
        });
    };
    bind("ack", [](const CommandArgs& args, Reply& reply, const CoreCommandServices& s) {
        s.record_ack(args.integer("at"));
        reply.ok(nullptr);
    });
    bind("app_version", [](const CommandArgs&, Reply& reply, const CoreCommandServices&) {
        reply.ok(config::app_version());
    });
    bind("is_store",
         [](const CommandArgs&, Reply& reply, const CoreCommandServices&) { reply.ok(false); });
    bind("error_reports_available",
         [](const CommandArgs&, Reply& reply, const CoreCommandServices& s) {
             reply.ok(build_offers(s));
         });
    bind("quit", [](const CommandArgs&, Reply& reply, const CoreCommandServices& s) {
        s.quit(0);
        reply.ok(nullptr);
    });
    bind("open_link", [](const CommandArgs& args, Reply& reply, const CoreCommandServices& s) {
        answer(reply, open_link(args.text("what"), s));
    });
    bind("claude_login", [](const CommandArgs&, Reply& reply, const CoreCommandServices& s) {
        answer(reply, claude_login(s));
    });
    bind("is_pinned", [](const CommandArgs&, Reply& reply, const CoreCommandServices&) {
        reply.ok(panel_state().pinned.load());
    });
    bind("set_pinned", [](const CommandArgs& args, Reply& reply, const CoreCommandServices&) {
        set_pinned(args.boolean("on"));
        reply.ok(nullptr);
    });
    bind("close_panel", [](const CommandArgs&, Reply& reply, const CoreCommandServices&) {
        windows().set_visible(kPopoverLabel, false);
        reply.ok(nullptr);
    });
    // The test hooks of the desktop build and the strip's stress runs: their arguments are
    // checked by the dispatcher; they do nothing else and never write.
    for (const char* hook :
         {"e2e_result", "e2e_state", "e2e_show", "e2e_panel_png", "e2e_tray_png", "stress_result"})
        bind(hook, [](const CommandArgs&, Reply& reply, const CoreCommandServices&) {
            reply.ok(nullptr);
        });
}

}  // namespace gw
