#pragma once

#include "app/source_commands.hpp"

namespace gw {

// Binds provider_key_save, provider_key_state, provider_key_remove and their Manus forms. A key
// is stored only after its provider took it; every stored or removed key resets the source's
// schedule, runs detection again and requests a refresh through `services`.
void register_key_commands(SourceCommandServices services);

}  // namespace gw
