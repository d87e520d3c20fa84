#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace gw {

// The tray item's menu, served over the com.canonical.dbusmenu protocol: one entry, `label`, whose
// click goes to `chosen` (on the thread of the connection's main context). Trays that open the
// item's menu on a click instead of calling Activate (the indicator trays) show it, and will not
// take an item without one.
class StatusNotifierMenu {
  public:
    // The object path it is served at.
    static constexpr const char* kPath = "/MenuBar";

    StatusNotifierMenu(std::string label, std::function<void()> chosen);
    ~StatusNotifierMenu();
    StatusNotifierMenu(const StatusNotifierMenu&) = delete;
    StatusNotifierMenu& operator=(const StatusNotifierMenu&) = delete;

    // Serves the menu on `bus` until it is withdrawn; the failure's text when it cannot.
    std::optional<std::string> serve(GDBusConnection* bus);
    void withdraw();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
