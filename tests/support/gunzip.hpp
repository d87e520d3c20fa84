#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gw::test {

// A gzip stream unpacked, or nothing when it is not one whole stream.
std::optional<std::string> gunzip(std::string_view packed);

}  // namespace gw::test
