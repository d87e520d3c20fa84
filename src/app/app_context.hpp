#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/asset_table.hpp"

namespace gw {

// Who the program is: the same values wherever they appear.
struct AppIdentity {
    std::string product_name;           // "Gaugewatch"
    std::string version;                // what `app_version` answers and reports carry
    std::string identifier;             // names the data folder
    std::string package_name;           // "Gaugewatch"
    std::string internal_package_name;  // "trayruler"
};

// What the self-update commands read: the release manifest's address and the key that update
// signatures are checked against (build settings; a build without them offers no updates).
struct UpdateSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
};

// What the pages may ask of the native side besides the named commands: the event calls, and
// the opener only for addresses in its scope.
struct PageCapability {
    std::vector<std::string> opener_url_scope;  // patterns such as "https://*"

    bool opener_allows(std::string_view url) const;
};

// The record fixed at build time that the shell needs before it starts. Holds no state.
struct AppContext {
    AppIdentity identity;
    std::string content_security_policy;
    PageCapability capability;
    UpdateSettings updater;
    AssetTable assets;
};

// The policy every page is served with.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

AppContext build_app_context();

}  // namespace gw
