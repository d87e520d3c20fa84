// The page host's door: the request's Host, Origin and session headers (one per input line)
// through the access check at each door, and a token's exchange.
#include <string_view>

#include "fuzz_input.hpp"
#include "platform/page_host/page_host_access.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = gw::fuzz::input_text(data, size);
    std::string_view fields[3];
    std::string_view rest = text;
    for (std::string_view& field : fields) {
        const auto end = rest.find('\n');
        field = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    gw::PageAccess access(8123, "0123456789abcdef");
    (void)access.spend_token("0123456789abcdef");
    using Door = gw::PageAccess::Door;
    for (const Door door : {Door::pages, Door::bridge})
        (void)access.admit(door, {fields[0], fields[1], fields[2]});
    (void)access.spend_token(fields[2]);
    return 0;
}
