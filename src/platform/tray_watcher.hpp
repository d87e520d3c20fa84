#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace gw {

// Follows the tray's watcher (org.kde.StatusNotifierWatcher) for the status item served under
// the bus connection's own name, and tells whether a tray host shows the item. It registers the
// item with every watcher that comes onto the bus, and reads the watcher's list and host again
// whenever the watcher signals anything (an item or a host registered or gone, a property
// changed): the item counts as shown only while the watcher lists it and says a host is
// registered. A host that has not shown the item within `listing_wait` of its registration does
// not show it; a read that fails or times out changes nothing of what is known (see
// `shown_after_read`). Everything runs on the thread that iterates `context`, which calls
// `watch` and `stop` too.
class TrayWatcher {
  public:
    struct Handlers {
        // Whether a tray host shows the item, whenever that changes; why not when it does not.
        std::function<void(bool shown, const std::string& why)> shown_changed;
        // The watcher's list could not be read, why; whether the item is shown stays as it was.
        std::function<void(const std::string& why)> listing_unread;
    };

    TrayWatcher(Handlers handlers, std::chrono::milliseconds listing_wait);
    ~TrayWatcher();
    TrayWatcher(const TrayWatcher&) = delete;
    TrayWatcher& operator=(const TrayWatcher&) = delete;

    // Starts following the watcher on `bus`, whose calls are answered on `context`.
    void watch(GDBusConnection* bus, GMainContext* context);
    // Stops following it; no handler is called after.
    void stop();
    // Something keeps the item from every tray (no bus, the item could not be served).
    void not_shown(const std::string& why);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
