/*
 * Holds one process-wide record per tool of who is signed in; setters replace a whole record and
 * leave the other tool's alone.
 */
#include "sources/default_identity.hpp"

#include <mutex>

namespace gw {

namespace {

std::mutex identity_mutex;
DefaultIdentity identity;

}  // namespace

DefaultIdentity default_identity() {
    // The returned copy is made before this lock is released.
    std::lock_guard lock(identity_mutex);
    return identity;
}

void set_claude_identity(IdentityRecord record) {
    std::lock_guard lock(identity_mutex);
    identity.claude = std::move(record);
}

void set_codex_identity(IdentityRecord record) {
    std::lock_guard lock(identity_mutex);
    identity.codex = std::move(record);
}

}  // namespace gw
