/*
 * Builds an engine whose services are functions over this harness: they answer from the fields a
 * test sets and record what the engine does. The engine's tasks call them on other threads, so
 * records are written and copied out under one mutex. Waits are bounded in real time, because the
 * fake clock moves only when a test moves it. The harness has to outlive every task, and its
 * destructor sees to that by waiting until it holds the last reference to the engine.
 */
#include "engine_harness.hpp"

#include <gtest/gtest.h>

#include "refresh/accounts_step.hpp"
#include "refresh/claude_step.hpp"

namespace gw::test {

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

}  // namespace

EngineHarness::EngineHarness() {
    read_source = [](SourceId id, const std::optional<std::string>&) -> ReadOutcome {
        return nlohmann::json{{"source", std::string(source_def(id).id)}};
    };
    read_local = [](SourceId id) -> ReadOutcome {
        return nlohmann::json{{"source", std::string(source_def(id).id)}};
    };
    // The services capture `this` and look at the answer fields when called, so a test can still
    // replace a reader or set `tools` after the engine has been made.
    engine = RefreshEngine::create(services(), clock);
}

EngineHarness::~EngineHarness() {
    // Members are destroyed only after this body, so tasks that are still ending find the mutex
    // and the records in place.
    wait_for_tasks_to_end();
}

void EngineHarness::wait_for_tasks_to_end() const {
    // Every task holds the engine; only the harness is left once they have all ended.
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    // A test that kept its own copy of `engine` would hold the count above 1 and run into the
    // abort below.
    while (engine.use_count() > 1) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "a task of the engine never ended";
            // Returning would let the destructor free the harness under a running task, so the
            // whole process ends instead.
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The tasks' last use of what the harness records came under its lock: taking it orders
    // that use before whatever the test does next (the count above is no such order).
    std::lock_guard lock(mutex_);
}

RefreshServices EngineHarness::services() {
    RefreshServices s;
    s.detect_all = [this] {
        // Called before the lock is taken, so on_detect may block or use the harness's accessors,
        // which lock the same non-recursive mutex.
        const DetectionFlags found = on_detect ? on_detect() : flags;
        std::lock_guard lock(mutex_);
        ++detect_calls_;
        last_detection_ = found;
        return found;
    };
    s.last_detection = [this] {
        std::lock_guard lock(mutex_);
        return last_detection_;
    };
    s.missing_tool = [this](SourceId id) -> std::optional<std::string> {
        if (!missing_tools.contains(id)) return std::nullopt;
        return std::string(source_def(id).id) + " is not installed";
    };
    s.stored_key = [this](SourceId id) -> std::optional<std::string> {
        const auto found = keys.find(id);
        if (found == keys.end()) return std::nullopt;
        return found->second;
    };
    s.read_source = [this](SourceId id, const std::optional<std::string>& key,
                           const std::filesystem::path&) {
        {
            // The lock ends before the reader is called; a reader held at a Gate would otherwise
            // block emit_snapshot and every accessor. The count thus tells reads begun, not reads
            // finished.
            std::lock_guard lock(mutex_);
            ++reads_[id];
        }
        return read_source(id, key);
    };
    s.read_local = [this](SourceId id, const std::filesystem::path&) {
        {
            std::lock_guard lock(mutex_);
            ++reads_[id];
        }
        return read_local(id);
    };
    s.report = [this](std::string_view tag, std::string_view text) {
        std::lock_guard lock(mutex_);
        reports_.emplace_back(tag, text);
    };
    // The brackets mark text that passed through this service, so a test can see where the engine
    // used it.
    s.clean_output = [](std::string_view text) { return "<" + std::string(text) + ">"; };
    s.poll_log = [this](std::string_view line) {
        std::lock_guard lock(mutex_);
        poll_lines_.emplace_back(line);
    };
    s.emit_snapshot = [this](const std::string& snapshot_json) {
        std::lock_guard lock(mutex_);
        snapshots_.push_back(nlohmann::json::parse(snapshot_json));
        changed_.notify_all();
    };
    s.claude_step = [this](const RunContext& run) {
        // Without tools the step yields an empty result. Otherwise each run gets its own shared
        // copy of the readers, though the copied functions still refer to the test's fake tools.
        if (!tools) return ClaudeStepResult{};
        return claude_step(run, std::make_shared<const ClaudeCodexReaders>(*tools));
    };
    s.accounts_step = [this](const RunContext& run) {
        if (!tools) return AccountsStepResult{};
        return accounts_step(run, std::make_shared<const ClaudeCodexReaders>(*tools));
    };
    s.token_history_scan = [this] {
        std::lock_guard lock(mutex_);
        ++token_scans_;
    };
    s.program_ending = [this] { return program_ending.load(); };
    return s;
}

void EngineHarness::write_settings(const std::string& text) const {
    write_data_file("settings.json", text);
}

void EngineHarness::write_data_file(const std::string& name, const std::string& text) const {
    // TempHome is given paths relative to the home, so the data folder is first expressed that
    // way.
    home.write(home.data_dir().lexically_relative(home.path()) / name, text);
}

std::optional<std::string> EngineHarness::read_data_file(const std::string& name) const {
    return home.read(home.data_dir().lexically_relative(home.path()) / name);
}

std::vector<nlohmann::json> EngineHarness::snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
}

std::vector<std::pair<std::string, std::string>> EngineHarness::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::string> EngineHarness::poll_lines() const {
    std::lock_guard lock(mutex_);
    return poll_lines_;
}

int EngineHarness::detect_calls() const {
    std::lock_guard lock(mutex_);
    return detect_calls_;
}

int EngineHarness::token_scans() const {
    std::lock_guard lock(mutex_);
    return token_scans_;
}

int EngineHarness::reads_of(SourceId id) const {
    std::lock_guard lock(mutex_);
    const auto found = reads_.find(id);
    return found == reads_.end() ? 0 : found->second;
}

nlohmann::json EngineHarness::wait_for_snapshot(std::size_t count) const {
    std::unique_lock lock(mutex_);
    const bool arrived =
        changed_.wait_for(lock, kPatience, [&] { return snapshots_.size() >= count; });
    EXPECT_TRUE(arrived) << "snapshot " << count << " never came";
    // Answers snapshot number `count`, not the newest, so `count` must be at least 1. After a
    // timeout the answer is a null JSON value; the check above is an EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    return arrived ? snapshots_[count - 1] : nlohmann::json();
}

nlohmann::json EngineHarness::advance_until_snapshot(std::size_t count,
                                                     std::chrono::milliseconds step) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (snapshots_.size() >= count) return snapshots_[count - 1];
            // Gives the engine up to 2 ms of real time to react before the clock moves again. The
            // lock is released before the clock advances, so a task woken by the move can record
            // its snapshot.
            changed_.wait_for(lock, std::chrono::milliseconds(2));
        }
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "snapshot " << count << " never came";
            return nlohmann::json();
        }
        clock.advance(step);
    }
}

void EngineHarness::wait_for_read_of(SourceId id) const {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    // Both conditions are needed: a slot that is not in flight may mean that the read has not
    // begun, and the count rises before the read has ended.
    while (reads_of(id) == 0 || engine->pending_slot(id).in_flight) {
        // A failure here leaves only this method; the calling test goes on.
        ASSERT_LT(std::chrono::steady_clock::now(), give_up)
            << "the read of " << source_def(id).id << " never ended";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void EngineHarness::wait_for_reads_to_end() const {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    // The sources are checked in turn under one shared deadline. One already passed is not looked
    // at again, so no new run should be started meanwhile.
    for (std::size_t i = 0; i < kSourceCount; ++i) {
        while (engine->pending_slot(SourceId(i)).in_flight) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "a read never ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

const nlohmann::json& EngineHarness::card(const nlohmann::json& snapshot, SourceId id) {
    // The result refers into `snapshot`, so the caller must keep that alive; a missing entry
    // throws.
    return snapshot.at("providers").at(index_of(id));
}

}  // namespace gw::test
