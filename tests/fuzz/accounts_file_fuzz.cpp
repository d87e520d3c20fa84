// The accounts file reader: any text gives a list or nothing, and a list it gives is written and
// read back unchanged.
#include <cstdlib>

#include "accounts/accounts_file.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto accounts = gw::accounts_parse(gw::fuzz::input_text(data, size));
    if (!accounts) return 0;
    const auto again = gw::accounts_parse(gw::accounts_serialise(*accounts));
    if (!again || *again != *accounts) std::abort();
    return 0;
}
