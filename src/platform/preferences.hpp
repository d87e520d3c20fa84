#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"

namespace gw {

// A small store of numeric preferences per domain, one JSON object per domain in `folder`,
// in place of the system's user defaults. A domain must be a plain file name (letters, digits,
// ".", "-", "_", not starting with "."), so no domain can reach outside the folder.
class Preferences {
  public:
    explicit Preferences(std::filesystem::path folder);

    // The number stored under `key`; none when the domain, the key or the number is missing.
    std::optional<double> read_number(const std::string& domain, const std::string& key) const;
    // Stores `value` under `key`, keeping the domain's other keys; answers the failure's text.
    FileError write_number(const std::string& domain, const std::string& key, double value) const;

  private:
    std::optional<std::filesystem::path> file_of(const std::string& domain) const;

    std::filesystem::path folder_;
};

}  // namespace gw
