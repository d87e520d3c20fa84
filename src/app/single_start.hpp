#pragma once

#include <optional>

namespace gw {

class Shell;

// Claims the data folder for this start. Answers none when this is the one running program;
// otherwise the exit code of a later start, which has asked the running program to reopen and
// printed the panel line it handed back (0), or printed why it could do neither (1).
std::optional<int> claim_single_start();

// From now on a later start reopens this program (the run-event handler's reopen) and gets the
// panel line with a fresh session token. Call once the pages are served.
void serve_later_starts(Shell& shell);

}  // namespace gw
