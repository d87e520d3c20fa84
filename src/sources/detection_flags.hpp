#pragma once

#include <array>

#include "sources/source_defs.hpp"

namespace gw {

// Per source, indexed by SourceId: whether the source is present on this machine.
struct DetectionFlags {
    std::array<bool, kSourceCount> present{};

    bool operator[](SourceId id) const { return present[index_of(id)]; }
    bool& operator[](SourceId id) { return present[index_of(id)]; }
    bool operator==(const DetectionFlags&) const = default;
};

}  // namespace gw
