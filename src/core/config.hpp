#pragma once

#include <string>

namespace gw::config {

// Build settings of the product: its identity and the addresses of the services it talks to.
// Only a test build may point a service address at loopback through the environment.

std::string app_identifier();  // "com.<maker>.meterlacing"; names the data folder
std::string product_name();    // "Gaugewatch"
std::string app_version();     // the package version

// The GitHub application client id of the device sign-in; empty when none is built in.
std::string github_client_id();

}  // namespace gw::config
