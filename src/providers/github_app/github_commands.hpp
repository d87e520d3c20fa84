#pragma once

#include <functional>

#include "providers/github_app/github_device.hpp"

namespace gw {

// The device sign-in as the program runs it: the configured client id and addresses, the real
// clock, polls as tasks of their own; `signed_in_changed` as the services say.
DeviceSignInServices program_device_sign_in(std::function<void()> signed_in_changed);

// Binds github_device_state, github_device_start and github_sign_out.
void register_github_commands(DeviceSignInServices services);

}  // namespace gw
