#pragma once

#include "app/startup.hpp"

namespace gw {

// Puts the application core's own parts into the program's start-up: its commands (core
// commands, Dock and launch at login), the setup step and the run-event handler, each bound to
// the program's real services.
void use_core_app(StartupSteps& steps);

}  // namespace gw
