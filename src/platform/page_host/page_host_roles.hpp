#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The header in which a page names its event stream (from the stream's first frame) with each
// request, so that the host knows which role the request comes with.
inline constexpr std::string_view kPageStreamHeader = "Gaugewatch-Stream";
// The event that tells a stream its id and role: {"id": ID, "role": ROLE}, ROLE being "panel" or
// "desk" while the stream holds that role, "standby" while another page holds it, and null for a
// page without a role to hold (the strip). It is sent when the stream opens and whenever its role
// changes; no page may send it.
inline constexpr std::string_view kStreamEvent = "stream";

// Which page does the work that must be done once: of the panel pages ("main" streams), the one
// holding the panel role keeps the history, raises alerts and sends the items; of the desk pages,
// the one holding the desk role moves the windows. Every other page of the kind stands by, and
// the first to have come takes the role over when its holder's stream ends. A page of the
// program's own web view takes the panel role at once, from a browser tab that held it.
class PageRoles {
  public:
    enum class Role { panel, desk };
    // Tells a stream its role's state: whether it holds the role now.
    using Tell = std::function<void(bool holds)>;
    // Whether the stream's page is still there (its end may be noticed only later).
    using Present = std::function<bool()>;

    // Adds the stream `id` as a page that may hold `role`, and tells it (and any holder it
    // displaces) where it stands; a holder whose page has gone (a page reloading) passes its role
    // on first. `tell` and `present` are called under the roles' lock, so the calls for one stream
    // come in order; they must not call back into the roles.
    void join(std::string id, Role role, bool own_view, Tell tell, Present present = {});
    // The stream ended: a role it held passes on.
    void leave(std::string_view id);
    // Roles held by pages that have gone pass on.
    void pass_on_from_gone();
    bool holds(std::string_view id, Role role) const;

  private:
    struct Seat {
        std::string id;
        Role role;
        bool own_view;
        Tell tell;
        Present present;
        bool holds = false;
    };

    Seat* holder(Role role);
    void grant(Role role);
    void pass_on_from_gone(Role role);

    mutable std::mutex mutex_;
    // In the order they came.
    std::vector<Seat> seats_;
};

}  // namespace gw
