/*
 * Maps each period kind to its short text.
 */
#include "sources/reading.hpp"

namespace gw {

std::string_view period_text(PeriodKind kind) {
    switch (kind) {
        case PeriodKind::short_window:
            return "s";
        case PeriodKind::day:
            return "d";
        case PeriodKind::week:
            return "w";
        case PeriodKind::month:
            return "mo";
    }
    // Reached only by a value outside the four enumerators; it reads as a short window.
    return "s";
}

}  // namespace gw
