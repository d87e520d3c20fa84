/*
 * Checks the dispatch from a source to the reader bound for it, including sources that refuse a
 * reader, sources with none bound and a reader that throws. Bindings outlive a single test, so
 * tests here clear what they depend on or leave a null reader behind.
 */
#include "providers/mod/provider_read.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "outcome.hpp"

namespace gw {
namespace {

using test::error_of;

TEST(ProviderRead, SourcesWithReadTasksOfTheirOwnHaveNoReaderEvenWhenBound) {
    for (SourceId id : {SourceId::antigravity, SourceId::codex, SourceId::claude}) {
        // The bound reader would answer with a value, so the error text shows it was not called.
        set_source_reader(id, [](const ReadRequest&) { return ReadOutcome(nlohmann::json(1)); });
        EXPECT_EQ(error_of(provider_read(id, std::string("key"), "/data")), "no reader");
    }
}

TEST(ProviderRead, UnboundSourceSaysItsReaderIsNotBuiltYet) {
    // Cleared first, because another test in the same program may have bound it.
    set_source_reader(SourceId::kiro, nullptr);
    EXPECT_EQ(error_of(provider_read(SourceId::kiro, std::nullopt, "/data")),
              "kiro: reader not built yet");
}

TEST(ProviderRead, BoundBranchGetsTheRequestAndItsAnswerPassesUnchanged) {
    // Starts with another source and no key, so the checks below can pass only if the request
    // arrived. The key keeps its blanks: trimming is not done on the way.
    ReadRequest seen{SourceId::manus, std::nullopt, {}};
    set_source_reader(SourceId::deepseek, [&](const ReadRequest& request) {
        seen = request;
        return ReadOutcome(nlohmann::json{{"balance", 3}});
    });
    const ReadOutcome outcome =
        provider_read(SourceId::deepseek, std::string(" sk-1 "), "/home/u/data");
    ASSERT_TRUE(std::holds_alternative<nlohmann::json>(outcome));
    EXPECT_EQ(std::get<nlohmann::json>(outcome), (nlohmann::json{{"balance", 3}}));
    EXPECT_EQ(seen.source, SourceId::deepseek);
    EXPECT_EQ(seen.key, std::optional<std::string>(" sk-1 "));
    EXPECT_EQ(seen.data_dir, "/home/u/data");

    set_source_reader(SourceId::grok, [](const ReadRequest&) {
        return ReadOutcome(std::string("grok: format changed, method not found"));
    });
    EXPECT_EQ(error_of(provider_read(SourceId::grok, std::nullopt, {})),
              "grok: format changed, method not found");
    // The deepseek reader refers to the local "seen" and must not stay bound after this test ends.
    set_source_reader(SourceId::deepseek, nullptr);
    set_source_reader(SourceId::grok, nullptr);
}

TEST(ProviderRead, AJetbrainsJobThatFailsOutrightGivesItsText) {
    set_source_reader(SourceId::jetbrains, [](const ReadRequest&) -> ReadOutcome {
        // The exception stops at the dispatch, and its own text is replaced by the fixed one.
        throw std::runtime_error("quota parser crashed");
    });
    EXPECT_EQ(error_of(provider_read(SourceId::jetbrains, std::nullopt, {})),
              "jetbrains: could not read the quota file");
    set_source_reader(SourceId::jetbrains, nullptr);
}

}  // namespace
}  // namespace gw
