/*
 * Drives the update check and the install end to end over loopback HTTP, with a signing key made
 * for each test. Building the fixture starts the release server and publishes its URL in the
 * environment; SetUp then adds the public key, a current version and an old program on disk. A
 * test puts a manifest, and for installs a package signed with the fixture's key, on the server,
 * calls the check or the install, and looks at the answer, the program file, the restart callback
 * and the error reports received. The server's handlers run on other threads, so what they share
 * with the test is guarded by one mutex. The last test compares version strings on their own,
 * without the fixture.
 */
#include "app/update.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.hpp"
#include "errreport/context.hpp"
#include "platform/self_update.hpp"
#include "report_server.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
    // The size macro counts the NUL that sodium_bin2base64 writes, so 3 input bytes need a buffer
    // of 5 and leave 4 characters of text.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// A minisign key pair made for the test.
struct SigningKey {
    // These eight bytes go into the public key and, by default, into each signature; the verifier
    // compares the two.
    std::string key_id = std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
    unsigned char secret_key[crypto_sign_SECRETKEYBYTES];

    SigningKey() {
        // sodium_init answers 1 when an earlier test has already initialised the library, so only
        // a negative result is a failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(public_key, secret_key);
    }

    // The build setting: base64 of the two-line public-key file.
    std::string public_key_setting() const {
        // The raw key is 2 + 8 + 32 = 42 bytes. It is encoded once as the second line of the key
        // file, and the whole file is then encoded again to fit in one environment variable.
        const std::string raw =
            "Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key), 32);
        return base64("untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }

    // A detached signature has a fixed length of 64 bytes, so the length output is not asked for.
    std::string sign_raw(std::string_view message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key);
        return std::string(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
    }

    // The manifest's signature: base64 of a prehashed minisign signature file of `data`.
    std::string signature_of(std::string_view data, const std::string& signer_id) const {
        // "ED" marks a signature over the 64-byte BLAKE2b digest instead of the data itself, while
        // the key file keeps "Ed". The encoded signature line holds 2 + 8 + 64 = 74 bytes.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        const std::string signature =
            sign_raw(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
        const std::string trusted = "timestamp:1765843200\tfile:gaugewatch";
        // The second signature covers the first one followed by the trusted comment's text,
        // without its "trusted comment: " label, so neither can be exchanged alone. The signer id
        // is only written into the file: passing another one gives a genuine signature under a
        // wrong id.
        const std::string global = sign_raw(signature + trusted);
        return base64("untrusted comment: signature from minisign secret key\n" +
                      base64("ED" + signer_id + signature) + "\ntrusted comment: " + trusted +
                      "\n" + base64(global) + "\n");
    }
    std::string signature_of(std::string_view data) const { return signature_of(data, key_id); }
};

// A loopback release server: the manifest and the package.
class UpdateServer {
  public:
    UpdateServer() {
        server_.Get("/gaugewatch/update.json",
                    [this](const httplib::Request&, httplib::Response& res) {
                        std::lock_guard lock(mutex_);
                        res.set_content(manifest_, "application/json");
                    });
        server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The count goes up before the wait, so a test can tell that a download has begun
            // while it is still held. Waiting gives up the mutex, which lets the test thread
            // change the state, and the status and body are read only after the release.
            ++downloads_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_downloads_; });
            res.status = package_status_;
            res.set_content(package_, "application/octet-stream");
        });
        // Binding happens before the thread starts, so the port is known for base() and for the
        // URL set below. The loop then holds the constructor until the server is running.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::setenv("GAUGEWATCH_UPDATE_URL", (base() + "/gaugewatch/update.json").c_str(), 1);
    }
    ~UpdateServer() {
        // A handler still held in its wait would keep the server thread from ending, and the join
        // below would hang.
        release_downloads();
        ::unsetenv("GAUGEWATCH_UPDATE_URL");
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void manifest(std::string text) {
        std::lock_guard lock(mutex_);
        manifest_ = std::move(text);
    }
    // A manifest offering `version` with a build for this machine.
    void offer(const std::string& version, const std::string& signature) {
        // The platform key comes from update_target(), so the entry matches the machine the test
        // runs on. The package itself is set separately with package().
        manifest(json{{"version", version},
                      {"platforms",
                       {{update_target(), {{"url", base() + "/pkg"}, {"signature", signature}}}}}}
                     .dump());
    }
    void package(std::string bytes, int status = 200) {
        std::lock_guard lock(mutex_);
        package_ = std::move(bytes);
        package_status_ = status;
    }
    // Call this before the install starts; a download that is already past its wait is not held.
    void hold_downloads() {
        std::lock_guard lock(mutex_);
        hold_downloads_ = true;
    }
    void release_downloads() {
        std::lock_guard lock(mutex_);
        hold_downloads_ = false;
        changed_.notify_all();
    }
    // The count is never reset, so this returns at once if this server has already had a download
    // request.
    void wait_for_download() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return downloads_ > 0; });
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards the manifest, the package and its status, the hold flag and the download count. The
    // port needs no lock, as it is set before the server thread starts.
    std::mutex mutex_;
    // Serves two different waits, the handler's for the release and the test's for a download,
    // hence notify_all in both places.
    std::condition_variable changed_;
    std::string manifest_ = "{}";
    std::string package_;
    int package_status_ = 200;
    bool hold_downloads_ = false;
    int downloads_ = 0;
};

class Update : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("GAUGEWATCH_UPDATE_PUBKEY", key.public_key_setting().c_str(), 1);
        fs::create_directories(home.data_dir());
        // 1.0.37 is the running version that the offers in the tests are measured against.
        fill_report_context("1.0.37", "linux", "x86_64", home.data_dir());
        program = home.path() / "bin" / "gaugewatch";
        home.write("bin/gaugewatch", "old program");
    }
    // Runs before the members are destroyed, so the report context is cleared while the report
    // server and the temporary home still exist.
    void TearDown() override {
        clear_report_context();
        ::unsetenv("GAUGEWATCH_UPDATE_PUBKEY");
    }

    // On an error this records a failure and returns a JSON null. The recorded failure matters:
    // contains() on a null answers false, so an EXPECT_FALSE on it would pass.
    json checked() {
        auto result = check_update();
        if (auto* error = std::get_if<std::string>(&result)) {
            ADD_FAILURE() << *error;
            return nullptr;
        }
        return std::get<json>(result);
    }
    std::string check_error() {
        auto result = check_update();
        if (auto* error = std::get_if<std::string>(&result)) return *error;
        ADD_FAILURE() << "answered " << std::get<json>(result).dump();
        return "";
    }
    // The restart callback only notes the path and claims success, so no process is started. An
    // empty answer means the install succeeded; otherwise it holds the error text.
    std::optional<std::string> install() {
        return install_update({program, [this](const fs::path& path) {
                                   restarted = path;
                                   return true;
                               }});
    }
    std::string program_content() const { return read_file(program).value_or(""); }
    // The kinds of the error reports sent, once `expected` of them have arrived (reports go out
    // on a thread of their own). A short pause first gives a report that should not exist the
    // chance to show.
    std::vector<std::string> report_kinds(std::size_t expected) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<std::string> kinds;
        for (const auto& body : reports.wait_for(expected))
            kinds.push_back(json::parse(body)["kind"]);
        return kinds;
    }

    test::TempHome home;
    test::ReportServer reports;
    UpdateServer server;
    SigningKey key;
    fs::path program;
    // Stays empty until the install calls for a restart.
    std::optional<fs::path> restarted;
};

TEST_F(Update, OnlyAStrictlyNewerVersionIsOffered) {
    // 1.0.38-beta.1 is newer because 38 beats 37 before the pre-release part counts, 1.0.37-beta.1
    // comes before 1.0.37, and 1.0.37+build.9 equals it since build data is ignored.
    const std::pair<const char*, bool> cases[] = {
        {"1.0.38", true},        {"1.1.0", true},          {"2.0.0+build.5", true},
        {"1.0.37", false},       {"1.0.36", false},        {"0.9.99", false},
        {"1.0.38-beta.1", true}, {"1.0.37-beta.1", false}, {"1.0.37+build.9", false},
    };
    for (const auto& [version, newer] : cases) {
        server.offer(version, "unused");
        // The whole object is compared, so an extra key such as noBuild would fail too. The
        // signature "unused" shows that a check offers a version without verifying anything.
        const json expected =
            newer ? json{{"current", "1.0.37"}, {"latest", version}, {"newer", true}}
                  : json{{"current", "1.0.37"}, {"latest", nullptr}, {"newer", false}};
        EXPECT_EQ(checked(), expected) << version;
    }
    EXPECT_TRUE(report_kinds(0).empty());
}

TEST_F(Update, ANewerReleaseWithoutABuildHereAnswersNoBuildUnreported) {
    // The build may be absent in two ways, both answered alike: platforms without this machine's
    // entry, and no platforms at all.
    server.manifest(
        R"({"version":"1.0.40","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})");
    EXPECT_EQ(
        checked(),
        (json{{"current", "1.0.37"}, {"latest", nullptr}, {"newer", false}, {"noBuild", true}}));
    server.manifest(R"({"version":"1.0.40"})");
    EXPECT_EQ(checked()["noBuild"], true);
    // An older release is simply not offered, whatever its platforms.
    server.manifest(R"({"version":"1.0.1","platforms":{}})");
    EXPECT_FALSE(checked().contains("noBuild"));
    EXPECT_TRUE(report_kinds(0).empty());
}

TEST_F(Update, ABadManifestIsAnErrorAndReported) {
    const char* manifests[] = {
        "<html>not json</html>",
        R"({"version": 2})",
        R"({"version": "one.two"})",
        R"({"platforms": {}})",
    };
    for (const char* manifest : manifests) {
        server.manifest(manifest);
        EXPECT_FALSE(check_error().empty()) << manifest;
    }
    // This repeats a failure from the loop: it is answered again but not reported again. Five
    // failing checks thus lead to three reports.
    server.manifest(R"({"version": "one.two"})");
    EXPECT_EQ(check_error(), "the update manifest's version `one.two` is not valid");
    // Three different failures, each reported once in the run.
    EXPECT_EQ(report_kinds(3), std::vector<std::string>(3, "update-check"));
}

TEST_F(Update, AnUnreachableManifestIsAnsweredButNotReported) {
    ::setenv("GAUGEWATCH_UPDATE_URL", "http://127.0.0.1:1/gaugewatch/update.json", 1);
    // The URL set by the server's constructor now points to a port where no connection is
    // expected; the server's destructor unsets the variable.
    EXPECT_NE(check_error().find("error sending request"), std::string::npos);
    EXPECT_TRUE(report_kinds(0).empty());
}

TEST_F(Update, AnUnusableConfigurationIsAnsweredUnreported) {
    ::setenv("GAUGEWATCH_UPDATE_PUBKEY", "bm90IGEga2V5", 1);
    // The manifest is still the default `{}`, which has no version and would be an error of its
    // own, so the key is judged before the manifest's content.
    EXPECT_EQ(check_error(), "the update public key is not a minisign public key");
    EXPECT_EQ(install(), "the update public key is not a minisign public key");
    EXPECT_TRUE(report_kinds(0).empty());
}

TEST_F(Update, AGoodPackageReplacesTheProgramAndRestartsIt) {
    const std::string package = "new program \x01\x02";
    server.package(package);
    server.offer("1.0.38", key.signature_of(package));
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(program_content(), package);
    struct stat info {};
    ::stat(program.c_str(), &info);
    // The mask drops the file type bits; the new program must be executable by everyone and
    // writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    EXPECT_EQ(restarted, program);
    EXPECT_EQ(fs::directory_iterator(program.parent_path())->path(), program)
        << "no temporary left";
}

TEST_F(Update, APackageThatDoesNotVerifyIsNeverInstalled) {
    const std::string package = "new program";
    std::string changed = package;
    // Flipping the lowest bit turns the space into an exclamation mark, so "new!program" is served
    // with the signature of "new program".
    changed[3] ^= 1;
    const std::string other_id = std::string("\x09\x09\x09\x09\x09\x09\x09\x09", 8);
    struct Case {
        std::string served, signature, error;
    };
    // Each case fails for a different reason: changed bytes, a genuine signature under another id,
    // a decodable file with too few lines, and text that is not base64. Four distinct errors make
    // the four reports expected below.
    const Case cases[] = {
        {changed, key.signature_of(package), "the update signature is not valid"},
        {package, key.signature_of(package, other_id),
         "the update was signed with another key (key id mismatch)"},
        {package, base64("untrusted comment: x\nshort\n"),
         "the update signature file is malformed"},
        {package, "%%%", "the update signature is not valid base64"},
    };
    for (const Case& c : cases) {
        server.package(c.served);
        server.offer("1.0.38", c.signature);
        EXPECT_EQ(install(), c.error);
        EXPECT_EQ(program_content(), "old program");
        EXPECT_FALSE(restarted);
    }
    EXPECT_EQ(report_kinds(4), std::vector<std::string>(4, "update-install"));
}

TEST_F(Update, AFailedDownloadIsAnsweredWithItsStatus) {
    server.package("gone", 404);
    // The signature matches the body that is served, so the 404 status alone must stop the
    // install.
    server.offer("1.0.38", key.signature_of("gone"));
    EXPECT_EQ(install(), "Download request failed with status: 404");
    EXPECT_EQ(program_content(), "old program");
}

TEST_F(Update, WithNothingNewerInstallAnswersNoUpdate) {
    server.offer("1.0.37", key.signature_of("x"));
    EXPECT_EQ(install(), "no update");
    // The same kind of failure is reported when a check meets it, but an install only answers it.
    server.manifest("not json");
    EXPECT_EQ(install(), "the update manifest is not valid JSON");
    EXPECT_TRUE(report_kinds(0).empty());
}

TEST_F(Update, OneInstallRunsAtATime) {
    const std::string package = "new program";
    server.package(package);
    server.offer("1.0.38", key.signature_of(package));
    // The hold must be in place before the thread starts, or the first install could finish before
    // the second is tried.
    server.hold_downloads();
    std::optional<std::string> first;
    std::thread running([&] { first = install(); });
    // From here the first install is known to be waiting inside its download, so the refusal of
    // the second does not depend on timing.
    server.wait_for_download();
    EXPECT_EQ(install(), "an update is already being installed");
    server.release_downloads();
    // The program is read only after the join, when the first install has ended.
    running.join();
    EXPECT_EQ(program_content(), package);
}

TEST(SemanticVersions, PreReleasesOrderAsTheStandardSays) {
    const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                               "1.2.0",       "10.0.0"};
    // Neighbours are compared both ways, ten pairs from eleven versions. The list covers a longer
    // pre-release after its prefix (alpha, alpha.1), numbers before words (alpha.1, alpha.beta),
    // numbers by value (beta.2, beta.11, which text order would reverse) and a release after its
    // pre-releases.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_versions(ascending[i], ascending[i + 1]), -1) << ascending[i];
        EXPECT_EQ(compare_versions(ascending[i + 1], ascending[i]), 1) << ascending[i];
    }
    EXPECT_EQ(compare_versions("1.0.0+a", "1.0.0+b"), 0);
    // Refused are too few or too many numbers, a leading v, a letter for a number, an empty
    // pre-release, an empty part between dots, and empty text.
    for (const char* bad : {"1.0", "1.0.0.0", "v1.0.0", "1.0.x", "1.0.0-", "1.0.0-a..b", ""}) {
        EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
    }
}

}  // namespace
}  // namespace gw
