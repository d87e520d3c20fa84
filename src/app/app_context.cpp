/*
 * Gathers the app's identity, content policy, link scope, update settings and page assets from the
 * configuration and fixed values, and decides which addresses the page may open.
 */
#include "app/app_context.hpp"

#include "core/config.hpp"

namespace gw {

namespace {

// A scope pattern is a literal prefix ending in "*".
bool matches_scope(std::string_view url, std::string_view pattern) {
    // Without a final "*" the whole address must be equal, letter case included.
    if (pattern.empty() || pattern.back() != '*') return url == pattern;
    pattern.remove_suffix(1);
    // Something must follow the prefix: "tel:*" allows "tel:1" but not "tel:" alone.
    return url.size() > pattern.size() && url.substr(0, pattern.size()) == pattern;
}

// The release manifest's address, when this build has one.
std::vector<std::string> update_endpoints() {
    std::string manifest = config::update_manifest_url();
    // An empty address must not become an endpoint, so the updater gets an empty list.
    if (manifest.empty()) return {};
    return {std::move(manifest)};
}

}  // namespace

bool PageCapability::opener_allows(std::string_view url) const {
    // One matching pattern is enough; an empty scope allows nothing.
    for (const std::string& pattern : opener_url_scope) {
        if (matches_scope(url, pattern)) return true;
    }
    return false;
}

AppContext build_app_context() {
    return AppContext{
        .identity =
            {
                .product_name = config::product_name(),
                .version = config::app_version(),
                .identifier = config::app_identifier(),
                .package_name = config::product_name(),
                .internal_package_name = "trayruler",
            },
        .content_security_policy = std::string(kContentSecurityPolicy),
        .capability = {.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"}},
        .updater =
            {
                .endpoints = update_endpoints(),
                .pubkey = config::update_public_key(),
            },
        .assets = AssetTable(page_assets()),
    };
}

}  // namespace gw
