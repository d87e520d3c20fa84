// The page host's door: the request's path, Host, Origin and Cookie headers (one per input line)
// through the access check, and the cookie reader on its own.
#include <string_view>

#include "fuzz_input.hpp"
#include "platform/page_host_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = gw::fuzz::input_text(data, size);
    std::string_view fields[4];
    std::string_view rest = text;
    for (std::string_view& field : fields) {
        const auto end = rest.find('\n');
        field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    gw::PageAccess access(8123, "0123456789abcdef", "fedcba9876543210");
    (void)access.admit(fields[0], fields[1], fields[2], fields[3]);
    (void)gw::cookie_value(fields[3], gw::PageAccess::kCookieName);
    (void)access.spend_token(fields[0]);
    return 0;
}
