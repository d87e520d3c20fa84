// Outside JSON through the bounded parser: whatever it accepts can be copied, compared and
// written without running out of stack, and valid text reads back as the same value.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/json_parse.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = gw::fuzz::input_text(data, size);
    const nlohmann::json value = gw::parse_json(text);
    if (!value.is_discarded()) {
        const nlohmann::json copy = value;
        const nlohmann::json again = gw::parse_json(gw::json_text(copy));
        // Invalid UTF-8 in a text member is written as U+FFFD, so only valid text round-trips.
        if (gw::is_valid_utf8(text) && !again.is_discarded() && again != copy) std::abort();
    }
    const nlohmann::ordered_json ordered = gw::parse_ordered_json(text);
    if (!ordered.is_discarded()) (void)gw::json_text(nlohmann::ordered_json(ordered));
    return 0;
}
