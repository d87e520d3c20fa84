#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace gw {

// When the web views that share one web process start loading their pages. The first load into
// a new process goes alone; the others wait until it has started. WebKit lets a web process in to
// a site on its first navigation there, and holds that navigation until its network process has
// been told; a navigation of another view that comes meanwhile goes on at once, and its request
// can reach the network process before the word does. The network process then ends the web
// process without a signal to the views, which stay blank.
class SharedProcessLoads {
  public:
    using Load = std::function<void()>;

    // Runs `load`, the load of `view`'s page, now; or, while another view's load goes first into
    // the process and has not started, once it has. A view that asks again while it waits
    // replaces the load it waits with.
    void start(const void* view, Load load);
    // A load has started in the process (it has been let in to the pages): every waiting load
    // starts.
    void load_started();
    // The process ended: the next load goes first into the one that replaces it, unless a view's
    // load already went first and never started (that view keeps going first).
    void process_ended();

  private:
    bool let_in_ = false;
    // The view whose load goes first into the process, until a load has started in it.
    const void* first_ = nullptr;
    std::vector<std::pair<const void*, Load>> waiting_;
};

}  // namespace gw
