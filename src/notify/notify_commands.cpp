/*
 * Serves the pages' requests to notify the user and routes clicks back to the panel. A desktop
 * notification is queued on one worker and answered before it is shown, so its failure can only go
 * to the report callback. A phone push is published inside its handler, and the result becomes the
 * answer.
 */
#include "notify/notify_commands.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "base/serial_worker.hpp"
#include "core/command_registry.hpp"
#include "notify/notification_ids.hpp"
#include "notify/ntfy.hpp"
#include "platform/bridge.hpp"
#include "platform/notifier.hpp"

namespace gw {

namespace {

// Shared by the command handlers and each queued job, so it lasts as long as one of them needs it.
// The notifier and the clock are plain pointers it does not own, so both must outlive those uses.
struct NotifyState {
    NotifyServices services;
    NotificationIds ids;
};

// The desktop's notification server may be slow or gone; its calls wait here, in order, and
// never on the main thread.
SerialWorker& notification_worker() {
    static SerialWorker worker("notify");
    return worker;
}

void notify(const CommandArgs& args, const std::shared_ptr<NotifyState>& state) {
    const NotifyServices& services = state->services;
    // The identifier and texts are taken now, because `args` is only a reference and the job runs
    // later.
    Notification notification{.id = state->ids.next(services.clock->now_ms()),
                              .title = args.text("title"),
                              .body = args.text("body")};
    notification_worker().post([state, notification = std::move(notification)] {
        if (const auto failure = state->services.notifier->show(notification))
            state->services.report("notify", *failure);
    });
}

}  // namespace

void register_notify_commands(NotifyServices services) {
    const auto state = std::make_shared<NotifyState>();
    state->services = std::move(services);
    register_command("notify", [state](const CommandArgs& args, Reply& reply) {
        notify(args, state);
        reply.ok(nullptr);
    });
    register_command("ntfy_send", [state](const CommandArgs& args, Reply& reply) {
        const NtfyMessage message{.topic = args.text("topic"),
                                  .title = args.text("title"),
                                  .message = args.text("message")};
        // Runs in the handler itself, so the page's answer waits for the server's.
        const auto failure =
            ntfy_publish(state->services.ntfy_server, message, state->services.ntfy_timeout);
        if (failure)
            reply.err(*failure);
        else
            reply.ok(nullptr);
    });
}

// The listener ignores the identifier and only posts to the main loop, so the panel code does not
// run inside the notifier's callback.
void install_notification_click(Notifier& notifier, std::function<void()> show_panel) {
    // Every notification opens the panel the same way, whichever it was.
    notifier.listen_for_clicks(
        [show_panel = std::move(show_panel)](const std::string&) { post_main(show_panel); });
}

}  // namespace gw
