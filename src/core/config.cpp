#include "core/config.hpp"

namespace gw::config {

namespace {
constexpr const char* kMakerSegment = "gaugewatch";
}

std::string app_identifier() {
    return std::string("com.") + kMakerSegment + ".meterlacing";
}

std::string product_name() {
    return "Gaugewatch";
}

std::string app_version() {
    return "1.0.37";
}

std::string github_client_id() {
    return GW_GITHUB_CLIENT_ID;
}

}  // namespace gw::config
