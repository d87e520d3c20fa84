#pragma once

#include <httplib.h>

#include <string>

namespace gw {

// The header every bridge request of a page carries once its browser has exchanged a token: the
// session's secret, which the exchange gives in the fragment of the address it sends the browser
// on to ("/#session=SECRET").
inline httplib::Headers page_session_headers(const httplib::Response& exchange) {
    const std::string location = exchange.get_header_value("Location");
    constexpr std::string_view kMark = "#session=";
    const std::size_t mark = location.find(kMark);
    return {{"Gaugewatch-Session",
             mark == std::string::npos ? std::string() : location.substr(mark + kMark.size())}};
}

}  // namespace gw
