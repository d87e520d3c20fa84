#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace gw::test {

// The content of a file in the fixture folder: the real tools' captured answers.
inline std::string fixture_text(const std::filesystem::path& relative) {
    std::ifstream file(std::filesystem::path(GW_FIXTURES_DIR) / relative, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace gw::test
