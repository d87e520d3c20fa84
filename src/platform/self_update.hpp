#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace gw {

// Our self-update layer: a release manifest over HTTPS, a package download, a minisign signature
// check against the built-in public key, and the program file replaced atomically.
//
// The manifest is JSON: {"version": "1.2.3", "platforms": {"linux-x86_64": {"url": ...,
// "signature": ...}}, ...}, where the signature is the base64 text of the minisign signature
// file of the package, and the package is the new program file itself.

// A minisign Ed25519 public key.
struct MinisignKey {
    std::string key_id;  // 8 bytes
    std::string key;     // 32 bytes
};

// The key in the base64 text of a two-line minisign public-key file, or why it is unusable.
std::variant<MinisignKey, std::string> decode_minisign_key(std::string_view base64_key_file);

// Checks `data` against the base64 text of a minisign signature file (legacy or BLAKE2b-512
// prehashed, and its trusted comment): nothing when it verifies, else why not.
std::optional<std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                           std::string_view base64_signature_file);

struct UpdaterConfig {
    std::string endpoint;              // the manifest's address
    std::string pubkey;                // base64 of a two-line minisign public-key file
    std::string current_version;       // the running version
    std::string target;                // this machine's platform key, "linux-x86_64" by default
    std::filesystem::path executable;  // the program file to replace
};

// An offered release: strictly newer than the running version.
struct Release {
    std::string version;
    std::string url;
    std::string signature;
};

struct CheckFailure {
    bool no_build_for_platform = false;  // the manifest lists no build for this machine
    std::string text;
};

// Nothing offered, a release, or a failure.
using CheckResult = std::variant<std::monostate, Release, CheckFailure>;

class Updater {
  public:
    // Fails (with the text) when the configuration is incomplete or the key does not decode.
    static std::variant<Updater, std::string> build(UpdaterConfig config);

    CheckResult check() const;

    // Downloads the release, checks its signature and replaces the program file with it; a
    // package whose signature does not verify is never written anywhere. Answers the error.
    std::optional<std::string> download_and_install(const Release& release) const;

  private:
    Updater(UpdaterConfig config, MinisignKey key)
        : config_(std::move(config)), key_(std::move(key)) {}

    UpdaterConfig config_;
    MinisignKey key_;
};

// This machine's platform key in the manifest ("linux-x86_64", "linux-aarch64").
std::string update_target();

// The running program's file.
std::filesystem::path current_executable();

// Starts the program file afresh in place of this process, once the child processes still
// running have been ended; returns only when that failed.
void restart_application(const std::filesystem::path& executable);

// Semantic-version order: major, minor and patch as numbers, a pre-release below its release,
// pre-release identifiers compared as the standard says. None when either text is not a version.
std::optional<int> compare_versions(const std::string& left, const std::string& right);

}  // namespace gw
