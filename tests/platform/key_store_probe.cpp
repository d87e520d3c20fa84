// Runs keychain operations against the desktop's Secret Service, one per pair of arguments
// ("read SLOT", "erase SLOT") or triple ("write SLOT VALUE"), and prints one line per operation.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/key_store.hpp"

int main(int argc, char** argv) {
    const auto store = gw::secret_service_key_store();
    for (int i = 1; i + 1 < argc;) {
        const std::string op = argv[i];
        const gw::KeySpec& spec = gw::KEY_SLOTS.at(std::strtoul(argv[i + 1], nullptr, 10));
        i += 2;
        if (op == "read") {
            const auto value = store->read(spec);
            std::printf("%s\n", value ? ("value [" + *value + "]").c_str() : "none");
        } else if (op == "write" && i < argc) {
            std::printf("%s\n", store->write(spec, argv[i++]) ? "written" : "failed");
        } else if (op == "erase") {
            const auto erased = store->erase(spec);
            std::printf("%s\n", erased == gw::KeyStore::Erase::erased    ? "erased"
                                : erased == gw::KeyStore::Erase::missing ? "missing"
                                                                         : "failed");
        } else {
            return 2;
        }
    }
    return 0;
}
