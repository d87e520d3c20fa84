// Prints the snapshot text of a sample-data run at the time given in milliseconds since the
// epoch, with no settings file, for the end-to-end test to hold the program's own against.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>

#include "refresh/sample_data.hpp"
#include "refresh/snapshot.hpp"

int main(int argc, char** argv) {
    std::int64_t at = 0;
    const char* text = argc == 2 ? argv[1] : "";
    const char* end = text + std::strlen(text);
    if (argc != 2 || std::from_chars(text, end, at).ptr != end || *text == '\0') {
        std::cerr << "usage: sample_snapshot_text MILLISECONDS\n";
        return 64;
    }
    std::cout << gw::snapshot_text(gw::sample_snapshot(at, nlohmann::json()));
    return 0;
}
