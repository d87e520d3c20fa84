/*
 * Finds a newer release in a manifest, downloads it, verifies its minisign signature and swaps the
 * program file on disk. Updater::build comes first: it starts libsodium and decodes the public key
 * that the download is later verified with. The check compares the offered version with the
 * running one and answers a Release carrying the address and signature, which the install step
 * takes back. The package stays in memory until its signature has passed, and then it is written
 * out. Restarting into the new file is a separate call.
 */
#include "platform/self_update.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/files.hpp"
#include "base/http.hpp"
#include "base/json_parse.hpp"
#include "base/process.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Decoded bytes are fewer than the base64 characters, so a buffer of the text's size is enough
// until the resize. Spaces and line ends are skipped; with no end pointer given, libsodium fails
// on other leftover characters. Empty text decodes to an empty string, so callers check the
// length.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Blank lines inside the text are kept, because the signature file is read by line position. A
// final line end adds no extra line: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// libsodium reads 64 signature bytes and 32 key bytes without being told either length, so callers
// must have checked the sizes.
bool verify_ed25519(std::string_view signature, std::string_view message, const MinisignKey& key) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(),
                                       reinterpret_cast<const unsigned char*>(key.key.data())) == 0;
}

std::string blake2b_512(std::string_view data) {
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    return digest;
}

// An empty `pre` marks a full release, which sorts after its own pre-releases.
struct Version {
    std::uint64_t numbers[3] = {};
    std::vector<std::string> pre;
};

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<Version> parse_version(std::string_view text) {
    text = text.substr(0, text.find('+'));  // build metadata plays no part in the order
    Version version;
    // The first dash ends the numbers and later ones belong to the identifiers: "1.2.3-rc-1.2"
    // splits into 1.2.3 and the identifiers "rc-1" and "2".
    const auto dash = text.find('-');
    std::string_view core = text.substr(0, dash);
    for (int i = 0; i < 3; ++i) {
        const auto dot = core.find('.');
        const std::string_view part = core.substr(0, dot);
        // Eighteen digits fit in 64 bits, so std::stoull cannot throw here.
        if (!all_digits(part) || part.size() > 18) return std::nullopt;
        version.numbers[i] = std::stoull(std::string(part));
        if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
        core = dot == std::string_view::npos ? std::string_view{} : core.substr(dot + 1);
    }
    if (dash != std::string_view::npos) {
        std::string_view rest = text.substr(dash + 1);
        while (true) {
            const auto dot = rest.find('.');
            const std::string_view id = rest.substr(0, dot);
            // An empty identifier refuses "1.0.0-", "1.0.0-rc." and "1.0.0-rc..1" alike.
            if (id.empty() ||
                id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklm"
                                     "nopqrstuvwxyz-") != std::string_view::npos)
                return std::nullopt;
            version.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            rest = rest.substr(dot + 1);
        }
    }
    return version;
}

int compare_identifiers(const std::string& left, const std::string& right) {
    const bool left_number = all_digits(left);
    const bool right_number = all_digits(right);
    if (left_number && right_number) {
        // Fewer digits sort first, so 9 comes before 10 without a conversion that could overflow.
        // At equal lengths the text comparison below gives the numeric order.
        if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    } else if (left_number != right_number) {
        return left_number ? -1 : 1;  // numeric identifiers sort first
    }
    return left.compare(right) < 0 ? -1 : left == right ? 0 : 1;
}

// Writes the new program beside the old one and renames it into place, so the program file is
// at every moment either the old one or the new one, whole.
std::optional<std::string> replace_program(const std::filesystem::path& executable,
                                           std::string_view content) {
    // The temporary file shares the program's folder because a rename cannot cross file systems.
    // mkstemp replaces the X's in this string, so it then holds the real name.
    std::string temp =
        (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
            .string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return "cannot write the update: " + os_error_text(errno);
    // The error number comes in as an argument, read before close and unlink can change errno.
    auto fail = [&](int error) -> std::optional<std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return "cannot write the update: " + os_error_text(error);
    };
    // One write may take just part of the content, so the loop goes on from what was written and
    // retries after a signal.
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file readable and writable by its owner alone, so it needs the execute
    // bits. Syncing before the rename keeps a crash from leaving the program's name on unwritten
    // content.
    if (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0) return fail(errno);
    ::close(fd);
    if (::rename(temp.c_str(), executable.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return "cannot install the update: " + os_error_text(error);
    }
    return std::nullopt;
}

}  // namespace

// The configured text is a whole key file in base64, and its key line is base64 again, hence two
// decodings. The first line that is neither blank nor a comment decides: if it does not fit, later
// lines are not tried.
std::variant<MinisignKey, std::string> decode_minisign_key(std::string_view base64_key_file) {
    const auto file = base64_decode(base64_key_file);
    if (!file) return "the update public key is not valid base64";
    for (const std::string& line : lines_of(*file)) {
        if (line.empty() || line.starts_with("untrusted comment:")) continue;
        const auto raw = base64_decode(line);
        // The 42 bytes are a 2-byte algorithm mark, an 8-byte key id and the 32-byte key.
        if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") break;
        return MinisignKey{raw->substr(2, 8), raw->substr(10, 32)};
    }
    return "the update public key is not a minisign public key";
}

// Answers nothing when both signatures hold, otherwise the text of the first failure.
std::optional<std::string> verify_minisign(const MinisignKey& key, std::string_view data,
                                           std::string_view base64_signature_file) {
    const auto file = base64_decode(base64_signature_file);
    if (!file) return "the update signature is not valid base64";
    const auto lines = lines_of(*file);
    const std::string_view trusted_prefix = "trusted comment: ";
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(trusted_prefix)) {
        return "the update signature file is malformed";
    }
    const auto signature = base64_decode(lines[1]);
    const auto global_signature = base64_decode(lines[3]);
    // 74 bytes are the 2-byte algorithm mark, the 8-byte key id and a 64-byte signature; the
    // global signature is the bare 64 bytes.
    if (!signature || signature->size() != 74 || !global_signature ||
        global_signature->size() != 64) {
        return "the update signature file is malformed";
    }
    const std::string algorithm = signature->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return "the update signature algorithm is unknown";
    if (signature->substr(2, 8) != key.key_id) {
        return "the update was signed with another key (key id mismatch)";
    }
    const std::string_view signed_bytes = std::string_view(*signature).substr(10, 64);
    // "ED" signs the 64-byte BLAKE2b digest of the data, "Ed" the data itself.
    const std::string message = algorithm == "ED" ? blake2b_512(data) : std::string(data);
    if (!verify_ed25519(signed_bytes, message, key)) return "the update signature is not valid";
    // The global signature covers the first signature followed by the trusted comment without its
    // prefix, which ties that comment to this signature.
    const std::string global_message =
        std::string(signed_bytes) + lines[2].substr(trusted_prefix.size());
    if (!verify_ed25519(*global_signature, global_message, key)) {
        return "the update signature's trusted comment is not valid";
    }
    return std::nullopt;
}

// Answers -1, 0 or 1 as `left` is older, equal or newer, and nothing when either text does not
// parse.
std::optional<int> compare_versions(const std::string& left, const std::string& right) {
    const auto a = parse_version(left);
    const auto b = parse_version(right);
    if (!a || !b) return std::nullopt;
    for (int i = 0; i < 3; ++i) {
        if (a->numbers[i] != b->numbers[i]) return a->numbers[i] < b->numbers[i] ? -1 : 1;
    }
    // With equal numbers a pre-release is older: 1.0.0-rc.1 against 1.0.0 gives -1.
    if (a->pre.empty() || b->pre.empty()) {
        return a->pre.empty() == b->pre.empty() ? 0 : a->pre.empty() ? 1 : -1;
    }
    for (std::size_t i = 0; i < a->pre.size() && i < b->pre.size(); ++i) {
        if (const int order = compare_identifiers(a->pre[i], b->pre[i]); order != 0) return order;
    }
    // When the shared identifiers are equal, the longer list is newer, so 1.0.0-rc comes before
    // 1.0.0-rc.1.
    if (a->pre.size() == b->pre.size()) return 0;
    return a->pre.size() < b->pre.size() ? -1 : 1;
}

std::variant<Updater, std::string> Updater::build(UpdaterConfig config) {
    // sodium_init answers 1 when the library is already running, so just a negative result is a
    // failure.
    if (sodium_init() < 0) return "the signature library could not start";
    if (config.endpoint.empty()) return "no update address is set";
    if (config.pubkey.empty()) return "no update public key is set";
    // Comparing the version with itself tests whether it parses. The check relies on this: a
    // comparison without an answer there can be blamed on the offered version.
    if (!compare_versions(config.current_version, config.current_version)) {
        return "the running version `" + config.current_version + "` is not a semantic version";
    }
    if (config.target.empty()) config.target = update_target();
    auto key = decode_minisign_key(config.pubkey);
    if (auto* error = std::get_if<std::string>(&key)) return *error;
    return Updater(std::move(config), std::get<MinisignKey>(std::move(key)));
}

// std::monostate means there is nothing to install. The failure's flag is true in one case, a
// newer version that does not list this target.
CheckResult Updater::check() const {
    const HttpResult result =
        http_send({.url = config_.endpoint, .headers = {{"Accept", "application/json"}}});
    if (!result.ok()) return CheckFailure{false, result.error};
    const HttpResponse& response = *result.response;
    if (response.status == 204) return std::monostate{};
    if (response.status < 200 || response.status > 299) {
        return CheckFailure{false, "update manifest request failed with status: " +
                                       std::to_string(response.status)};
    }
    const json manifest = parse_json(response.body);
    if (!manifest.is_object()) return CheckFailure{false, "the update manifest is not valid JSON"};
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) {
        return CheckFailure{false, "the update manifest has no version"};
    }
    const std::string offered = version->get<std::string>();
    const auto order = compare_versions(offered, config_.current_version);
    if (!order) {
        return CheckFailure{false, "the update manifest's version `" + offered + "` is not valid"};
    }
    // An equal or older version ends here, before the platforms are looked at, so a manifest
    // without this target is a failure just when it offers something newer.
    if (*order <= 0) return std::monostate{};

    const auto platforms = manifest.find("platforms");
    const bool listed = platforms != manifest.end() && platforms->is_object() &&
                        platforms->contains(config_.target);
    if (!listed) {
        return CheckFailure{true, "the platform `" + config_.target +
                                      "` was not found in the response `platforms` object"};
    }
    const json& entry = platforms->at(config_.target);
    // A missing member becomes null through the default, so one test covers both a missing and a
    // wrongly typed value. The object test must come first, since value() throws on other types.
    if (!entry.is_object() || !entry.value("url", json()).is_string() ||
        !entry.value("signature", json()).is_string()) {
        return CheckFailure{false, "the update manifest's entry for `" + config_.target +
                                       "` has no url or signature"};
    }
    return Release{offered, entry["url"].get<std::string>(), entry["signature"].get<std::string>()};
}

std::optional<std::string> Updater::download_and_install(const Release& release) const {
    // Packages come over https; plain http only from a loopback manifest, which only a test
    // build can point at.
    const bool allowed = release.url.starts_with("https://") ||
                         (is_loopback_http(config_.endpoint) && is_loopback_http(release.url));
    if (!allowed) return "the update address is not https";
    const HttpResult result = http_send({.url = release.url,
                                         .timeout = std::chrono::minutes(5),
                                         .max_body_bytes = 512 * 1024 * 1024});
    if (!result.ok()) return result.error;
    const HttpResponse& response = *result.response;
    if (response.status < 200 || response.status > 299) {
        return "Download request failed with status: " + std::to_string(response.status);
    }
    // The body must pass this before it reaches the disk; on failure the installed program is
    // untouched.
    if (auto error = verify_minisign(key_, response.body, release.signature)) return error;
    return replace_program(config_.executable, response.body);
}

// The answer is the key looked up under the manifest's `platforms`, so the two spellings must
// match.
std::string update_target() {
#if defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

// Answers an empty path when the link cannot be read. Ask before installing: once the running file
// is replaced, Linux adds " (deleted)" to the link's target.
std::filesystem::path current_executable() {
    std::error_code ignored;
    return std::filesystem::read_symlink("/proc/self/exe", ignored);
}

// Returns just when execv fails, and the child processes have ended by then. The new program gets
// its path as the sole argument; those of the current run are not passed on.
void restart_application(const std::filesystem::path& executable) {
    // The program that takes this one's place knows nothing of its children.
    end_child_processes();
    const std::string path = executable.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
}

}  // namespace gw
