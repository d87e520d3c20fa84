#pragma once

#include <cstdint>
#include <string_view>

namespace gw {

// What an error text of a reader means for its card, found by fixed phrases.
enum class ErrorClass : std::uint8_t {
    not_installed = 0,
    not_running = 1,
    signin_needed = 2,
    managed = 3,
    format_changed = 4,
    other = 5,
};

// Classifies a reader's error text: the first phrase of the fixed table that occurs anywhere in
// the fully lower-cased text decides; none gives `other`.
ErrorClass error_status_class(std::string_view text);

}  // namespace gw
