#include "app/key_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.hpp"
#include "base/files.hpp"
#include "fake_provider_server.hpp"
#include "memory_key_store.hpp"
#include "providers/keyed/keyed_request.hpp"
#include "recording_reply.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;

const std::string kKimiBalance =
    R"({"code":0,"data":{"available_balance":12.5,"voucher_balance":2,"cash_balance":10.5}})";
const std::string kOpenRouterKey = R"({"data":{"limit":10,"limit_remaining":2.5,"usage":7.5}})";
const std::string kManusCredits = R"({"data":{"totalCredits":120,"freeCredits":20}})";

const KeySpec& slot(std::uint8_t index) {
    return KEY_SLOTS[index];
}

class KeyCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        install_key_store(store);
        ::setenv("GAUGEWATCH_MANUS_URL", (server.url() + "/manus/api").c_str(), 1);
        for (auto& guarded : states)
            guarded.state.error = "earlier failure";
        register_key_commands({
            .source_state = [this](SourceId id) -> GuardedSourceState& {
                return states[index_of(id)];
            },
            .request_claude_read = [] {},
            .cards = [] { return std::vector<ProviderCard>(); },
            .detect_all =
                [this] {
                    ++detections;
                    return DetectionFlags{};
                },
            .kick_refresh = [this] { ++kicks; },
            .opener = nullptr,
        });
    }
    void TearDown() override {
        ::unsetenv("GAUGEWATCH_MANUS_URL");
        install_key_store(nullptr);
    }

    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }
    test::Answer save(const std::string& id, const std::string& key) {
        return call("provider_key_save", {{"id", id}, {"key", key}});
    }
    std::optional<json> key_hosts() const {
        const auto text = read_file(home.data_dir() / "key-hosts.json");
        if (!text) return std::nullopt;
        return json::parse(*text);
    }
    // The source's schedule was reset, detection ran and a refresh was asked for.
    bool changed(SourceId id) const {
        return !states[index_of(id)].state.error && detections == 1 && kicks == 1;
    }
    bool nothing_changed() const { return detections == 0 && kicks == 0; }

    test::TempHome home;
    test::FakeProviderServer server;
    std::shared_ptr<test::MemoryKeyStore> store = std::make_shared<test::MemoryKeyStore>();
    std::array<GuardedSourceState, kSourceCount> states;
    int detections = 0;
    int kicks = 0;
};

TEST_F(KeyCommands, ASavedKeyIsTrimmedCheckedWithTheProviderStoredAndMasked) {
    server.answer("/openrouter/intl", 200, kOpenRouterKey);
    const auto answer = save("openrouter", "  sk-or-v1-abcdef1234 \n");
    EXPECT_EQ(answer.value, json("••••1234"));
    EXPECT_EQ(store->item(slot(1)), "sk-or-v1-abcdef1234");
    EXPECT_EQ(server.seen().at(0).header("Authorization"), "Bearer sk-or-v1-abcdef1234");
    EXPECT_TRUE(changed(SourceId::openrouter));
    EXPECT_EQ(key_hosts(), json::object());  // one endpoint: no region to remember

    EXPECT_EQ(call("provider_key_state", {{"id", "openrouter"}}).value,
              json({{"set", true}, {"masked", "••••1234"}}));
}

TEST_F(KeyCommands, KeyStatesAreWrittenWithSetBeforeMasked) {
    store->put(slot(0), "manus-key-0001");
    store->put(slot(3), "sk-kimi");
    const struct {
        const char* command;
        const char* id;
        const char* text;
    } cases[] = {
        {"manus_key_state", "m", R"({"set":true,"masked":"••••0001"})"},
        {"provider_key_state", "kimi", R"({"set":true,"masked":"••••"})"},
        {"provider_key_state", "deepseek", R"({"set":false,"masked":null})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.command, {{"id", c.id}}).text, c.text) << c.command << " " << c.id;
}

TEST_F(KeyCommands, KeysOfTheWrongFormAreRefusedWithoutARequest) {
    const struct {
        std::string id, key, error;
    } cases[] = {
        {"deepseek", "sk 123", "DeepSeek key looks wrong"},
        {"deepseek", "sk\t123", "DeepSeek key looks wrong"},
        {"deepseek", "   ", "DeepSeek key looks wrong"},
        {"deepseek", std::string(513, 'k'), "DeepSeek key looks wrong"},
        {"openai", "sk-proj-123456", "OpenAI key is not an admin key"},
        {"anthropic", "sk-ant-api03-x", "Anthropic key is not an admin key"},
        {"codex", "sk-123456", "this source has no key"},
        {"nowhere", "sk-123456", "unknown source"},
        {"m", "bad key", "Manus key looks wrong"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(save(c.id, c.key).error, c.error) << c.id << " " << c.key;
    EXPECT_TRUE(server.seen().empty());
    EXPECT_TRUE(nothing_changed());
}

TEST_F(KeyCommands, AKeyRejectedByTheProviderLeavesTheEarlierKeyInForce) {
    store->put(slot(2), "sk-old-12345678");
    server.answer("/deepseek/intl", 401, "{}");
    EXPECT_EQ(save("deepseek", "sk-new-12345678").error, "DeepSeek key not accepted");
    EXPECT_EQ(store->item(slot(2)), "sk-old-12345678");
    EXPECT_TRUE(nothing_changed());
    EXPECT_EQ(call("provider_key_state", {{"id", "deepseek"}}).value,
              json({{"set", true}, {"masked", "••••5678"}}));
}

TEST_F(KeyCommands, TheRegionThatTookTheKeyIsRemembered) {
    key_hosts_set(home.data_dir(), "deepseek", "intl");
    server.answer("/kimi/intl", 401, "{}");
    server.answer("/kimi/cn", 200, kKimiBalance);
    EXPECT_EQ(save("kimi", "sk-kimi-0001").value, json("••••0001"));
    EXPECT_EQ(key_hosts(), json({{"deepseek", "intl"}, {"kimi", "cn"}}));

    server.answer("/deepseek/intl", 200, R"({"is_available":true,"balance_infos":[]})");
    EXPECT_EQ(save("deepseek", "sk-ds-0001").value, json("••••0001"));
    EXPECT_EQ(key_hosts(), json({{"kimi", "cn"}}));
}

TEST_F(KeyCommands, ProviderAnswersDecideAcceptance) {
    // A rejection in the body on every region is still a rejection.
    server.answer("/minimax/intl", 200, R"({"base_resp":{"status_code":1004}})");
    server.answer("/minimax/cn", 200, R"({"base_resp":{"status_code":1004}})");
    EXPECT_EQ(save("minimax", "mm-key-0001").error, "MiniMax key not accepted");
    // An answer of another shape means the key got through.
    server.answer("/openai/intl", 200, R"({"has_more":true,"data":[]})");
    EXPECT_EQ(save("openai", "sk-admin-00000001").value, json("••••0001"));
    EXPECT_EQ(store->item(slot(5)), "sk-admin-00000001");
    // A failure other than a rejection is answered as it is.
    server.answer("/openrouter/intl", 503, "");
    EXPECT_EQ(save("openrouter", "sk-or-0001").error, "openrouter: HTTP 503");
}

TEST_F(KeyCommands, RemovingAKeyForgetsItAndItsRegion) {
    store->put(slot(3), "sk-kimi-0001");
    key_hosts_set(home.data_dir(), "kimi", "cn");
    EXPECT_EQ(call("provider_key_remove", {{"id", "kimi"}}).value, json());
    EXPECT_EQ(store->item(slot(3)), std::nullopt);
    EXPECT_EQ(key_hosts(), json::object());
    EXPECT_TRUE(changed(SourceId::kimi));
    EXPECT_EQ(call("provider_key_state", {{"id", "kimi"}}).value,
              json({{"set", false}, {"masked", nullptr}}));
}

TEST_F(KeyCommands, RemovingAMissingKeySucceedsAndWritesTheRegionsFile) {
    EXPECT_EQ(call("provider_key_remove", {{"id", "openrouter"}}).value, json());
    EXPECT_EQ(key_hosts(), json::object());
    EXPECT_EQ(call("provider_key_remove", {{"id", "copilot"}}).error, "this source has no key");
    EXPECT_EQ(call("provider_key_state", {{"id", "copilot"}}).error, "this source has no key");
    EXPECT_EQ(call("provider_key_state", {{"id", "zz"}}).error, "unknown source");
}

TEST_F(KeyCommands, AKeychainThatFailsIsReportedAndChangesNothing) {
    server.answer("/openrouter/intl", 200, kOpenRouterKey);
    store->fail_writes(true);
    EXPECT_EQ(save("openrouter", "sk-or-0001").error, "OpenRouter key store unavailable");
    store->fail_erases(true);
    EXPECT_EQ(call("manus_key_remove").error, "Manus key store unavailable");
    EXPECT_TRUE(nothing_changed());
    EXPECT_EQ(key_hosts(), std::nullopt);
}

TEST_F(KeyCommands, TheManusKeyIsCheckedAgainstTheCreditsAndKeptWithoutARegion) {
    server.answer("/manus/api", 200, kManusCredits);
    EXPECT_EQ(call("manus_key_save", {{"key", " manus-key-0001 "}}).value, json("••••0001"));
    EXPECT_EQ(server.seen().at(0).path, "/v2/usage.availableCredits");
    EXPECT_EQ(server.seen().at(0).header("x-manus-api-key"), "manus-key-0001");
    EXPECT_EQ(store->item(slot(0)), "manus-key-0001");
    EXPECT_TRUE(changed(SourceId::manus));
    EXPECT_EQ(key_hosts(), std::nullopt);
    EXPECT_EQ(call("manus_key_state", {{"id", "ignored"}}).value,
              json({{"set", true}, {"masked", "••••0001"}}));

    server.answer("/manus/api", 401, kManusCredits);
    EXPECT_EQ(save("m", "manus-key-0002").error, "Manus key not accepted");
    EXPECT_EQ(store->item(slot(0)), "manus-key-0001");
    EXPECT_EQ(call("manus_key_remove").value, json());
    EXPECT_EQ(store->item(slot(0)), std::nullopt);
}

}  // namespace
}  // namespace gw
