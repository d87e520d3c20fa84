/*
 * Cuts a string at each colon: "a::b" gives "a", "" and "b"; an empty list gives one empty piece.
 */
#include "base/colon_list.hpp"

namespace gw {

std::vector<std::string> colon_list(std::string_view list) {
    std::vector<std::string> pieces;
    for (;;) {
        const auto colon = list.find(':');
        pieces.emplace_back(list.substr(0, colon));
        if (colon == std::string_view::npos) return pieces;
        list.remove_prefix(colon + 1);
    }
}

}  // namespace gw
