// The tray and strip item lists the pages send: any JSON value is read or refused, and a list
// that is read is written in a form that reads back to the same text.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <variant>

#include "base/json_parse.hpp"
#include "fuzz_input.hpp"
#include "windows/tray_items.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json items = gw::parse_json(gw::fuzz::input_text(data, size));
    if (items.is_discarded()) return 0;
    const auto read = gw::deserialize_tray_items(items);
    const auto* list = std::get_if<gw::TrayItems>(&read);
    if (list == nullptr) return 0;
    const std::string written = gw::tray_items_to_json(*list);
    const auto again = gw::deserialize_tray_items(gw::parse_json(written));
    const auto* reread = std::get_if<gw::TrayItems>(&again);
    if (reread == nullptr || gw::tray_items_to_json(*reread) != written) std::abort();
    return 0;
}
