#pragma once

#include <optional>
#include <string>

#include "sources/detection_flags.hpp"

namespace gw {

class KeyPresence;

// Decides for every source whether it is present (a program, a folder, a quota file or a stored
// key), stores the flags as the last detection and answers them. Looks at the file system and
// the cached key states only: it starts no program, loads no key and makes no request.
DetectionFlags detect_all();

// The same with the key store view and the GitHub client id given.
DetectionFlags detect_all(const KeyPresence& keys, const std::optional<std::string>& client_id);

// The flags of the latest `detect_all`; none before the first.
std::optional<DetectionFlags> last_detection();

}  // namespace gw
