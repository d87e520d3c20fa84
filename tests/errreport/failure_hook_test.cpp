/*
 * Checks how failures become reports, from a direct call of the hook up to a child process that
 * really dies. Reports go to a loopback server, and a pending file in the temporary data directory
 * holds a body until its upload succeeds. Tests call fill() themselves, because the hook stays
 * silent while the report context is empty. A later errreport_init stands for the next start of
 * the program: it sends or drops what an earlier run left pending.
 */
#include "errreport/failure_hook.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/task.hpp"
#include "errreport/context.hpp"
#include "errreport/record.hpp"
#include "report_server.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Where a report of `fail` must point: this file, at the line of its throw.
constexpr const char* kThisFile = "tests/errreport/failure_hook_test.cpp";
// Counts from this line, past the signature, to the throw. Nothing may be inserted between these
// three lines, not even a comment, or the expected stack no longer matches.
constexpr unsigned kThrowLine = __LINE__ + 2;
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// The column is 0 because a location taken from a throw carries only a file and a line; a column
// handed to the hook directly is kept, as in "at src/x.cpp:12:3".
std::string location_line(const char* file, unsigned line) {
    return "at " + std::string(file) + ":" + std::to_string(line) + ":0";
}

class FailureHook : public ::testing::Test {
  protected:
    // Leaves the context empty on purpose, so that a test can see the hook before setup. The data
    // directory must exist for the files written there.
    void SetUp() override {
        clear_report_context();
        fs::create_directories(home.data_dir());
    }
    // The hook hands the failures of tasks to the reports; afterwards they go to stderr again.
    void TearDown() override {
        clear_report_context();
        set_task_failure_handler({});
    }
    void fill() { fill_report_context("1.0.37", "linux", "x86_64", home.data_dir()); }
    fs::path pending() const { return home.data_dir() / kPendingReportFile; }
    // A message no other test uses, so the run's repeat rule does not hide it.
    std::string unique(const char* text) const {
        return std::string(text) + " in " +
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    test::TempHome home;
    test::ReportServer server;
};

TEST_F(FailureHook, DoesNothingBeforeSetup) {
    // The counter file must be missing as well: a failure this early is not even counted against
    // the day.
    panic_hook({unique("early"), "a.cpp", 1, 2, "main"});
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_FALSE(fs::exists(home.data_dir() / "error-reports.json"));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(FailureHook, ReportsAPanicAndClearsThePendingFileOnceSent) {
    fill();
    // Without a message the report falls back to the text "panic", and the thread name given here
    // becomes "where".
    panic_hook({std::nullopt, "src/x.cpp", 12, 3, "worker-1"});
    const auto bodies = server.bodies();  // the hook waited for the upload
    ASSERT_EQ(bodies.size(), 1u);
    const json report = json::parse(bodies[0]);
    EXPECT_EQ(report["kind"], "panic");
    EXPECT_EQ(report["message"], "panic");
    EXPECT_EQ(report["stack"], "at src/x.cpp:12:3");
    EXPECT_EQ(report["context"]["where"], "worker-1");
    EXPECT_FALSE(fs::exists(pending()));
}

TEST_F(FailureHook, AFailedUploadLeavesTheExactBodyPendingForTheNextStart) {
    fill();
    server.answer(500, "down");
    panic_hook({unique("connection refused"), "y.cpp", 1, 1, "main"});  // expected errors count
    const auto bodies = server.bodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(read_file(pending()), bodies[0]);

    server.answer(200, "ok");
    // The pending file must be gone by the time this returns, while the body itself is waited for.
    // It is sent unchanged, so the server ends up with the same text twice; the next call finds no
    // file and adds nothing.
    errreport_init(home.data_dir(), home.path() / "no-os-release");
    EXPECT_FALSE(fs::exists(pending()));
    EXPECT_EQ(server.wait_for(2), (std::vector<std::string>{bodies[0], bodies[0]}));
    errreport_init(home.data_dir(), home.path() / "no-os-release");  // sent once only
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.bodies().size(), 2u);
}

TEST_F(FailureHook, WithReportsOffNothingIsKeptOrSent) {
    fill();
    home.write(".local/share/com.gaugewatch.meterlacing/settings.json",
               R"({"errorReports":false})");
    panic_hook({unique("off"), "z.cpp", 1, 1, "main"});
    EXPECT_FALSE(fs::exists(pending()));

    // This must be the file that pending() names. At another path the check for its absence would
    // pass without anything having been dropped.
    home.write(".local/share/com.gaugewatch.meterlacing/error-report-pending.json", R"({"a":1})");
    errreport_init(home.data_dir(), home.path() / "no-os-release");
    EXPECT_FALSE(fs::exists(pending()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(FailureHook, APendingFileThatIsNotJsonIsDroppedUnsent) {
    fill();
    home.write(".local/share/com.gaugewatch.meterlacing/error-report-pending.json", "{half");
    errreport_init(home.data_dir(), home.path() / "no-os-release");
    EXPECT_FALSE(fs::exists(pending()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(server.bodies().empty());
}

TEST_F(FailureHook, TheStartThreadCompletesTheSystemVersion) {
    fill();
    home.write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
    errreport_init(home.data_dir(), home.path() / "os-release");
    EXPECT_EQ(report_context().os, "linux 12");
    // The version is worked out afresh on each call: with no file to read, the "12" found before
    // disappears instead of staying.
    errreport_init(home.data_dir(), home.path() / "missing");
    EXPECT_EQ(report_context().os, "linux");
}

TEST_F(FailureHook, UploadThreadsAreNotReported) {
    fill();
    std::thread upload([this] {
        // Both the thread's own name and the name handed to the hook are "errreport", so the test
        // does not depend on which of them is looked at.
        pthread_setname_np(pthread_self(), "errreport");
        panic_hook({unique("while sending"), "u.cpp", 1, 1, "errreport"});
    });
    upload.join();
    EXPECT_FALSE(fs::exists(home.data_dir() / "error-reports.json"));
}

TEST_F(FailureHook, FailuresAtTaskBoundariesCarryTheThreadsNameAndTheirThrowsLine) {
    fill();
    install_failure_hook();
    run_guarded("main", [this] { fail(unique("on main")); });
    std::thread plain([this] { run_guarded("", [this] { fail(unique("plain")); }); });
    plain.join();
    // Nothing here joins this task, which uses the fixture; waiting for the third body keeps the
    // fixture alive until its report has arrived.
    spawn("worker-1", [this] { fail(unique("in task")); });
    const auto bodies = server.wait_for(3);
    ASSERT_EQ(bodies.size(), 3u);
    std::vector<std::string> wheres;
    for (const auto& body : bodies) {
        const json report = json::parse(body);
        EXPECT_EQ(report["kind"], "panic");
        EXPECT_EQ(report["stack"], location_line(kThisFile, kThrowLine));
        wheres.push_back(report["context"]["where"]);
    }
    // Reports from different threads may arrive in any order, so the names are sorted before they
    // are compared. The empty name given to run_guarded shows up as "unnamed".
    std::sort(wheres.begin(), wheres.end());
    EXPECT_EQ(wheres, (std::vector<std::string>{"main", "unnamed", "worker-1"}));
}

// The program's own terminate handler prints the failure first; the report is made before it
// ends the process, and points at the throw, or at the call of std::terminate when nothing was
// thrown.
TEST_F(FailureHook, AFailureThatEndsTheProgramIsReportedAfterThePreviousHandlerRan) {
    // A refused upload keeps the pending file, which is read below once the child has ended.
    server.answer(503, "busy");
    const fs::path previous_ran = home.data_dir() / "previous-handler-ran";
    std::atomic<int> bodies_after_previous{0};
    // Runs on a server thread, hence the atomic counter. The child's earlier handler writes the
    // marker file, so finding it as the body arrives proves the order.
    server.on_body([&] {
        if (fs::exists(previous_ran)) ++bodies_after_previous;
    });
    struct Case {
        const char* mode;
        const char* message;
    };
    const Case cases[] = {{"throw", "fatal in a thread"}, {"terminate", "panic"}};
    int ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A marker left by the first child would make the second one count even if its handler had
        // run too late.
        fs::remove(previous_ran);
        ChildCommand command;
        command.program = GW_DYING_PROGRAM;
        command.args = {home.data_dir().string(), c.mode};
        int error = 0;
        auto child = ChildProcess::start(command, error);
        ASSERT_TRUE(child) << os_error_text(error);
        ChildProcess::Drained drained;
        ASSERT_EQ(child->drain(4096, std::chrono::steady_clock::now() + std::chrono::seconds(60),
                               drained),
                  ChildProcess::DrainEnd::finished);
        // The earlier handler ends in std::abort, so this signal shows that the hook passed
        // control on to it.
        EXPECT_EQ(drained.status.signal, SIGABRT) << drained.err;
        ++ended;

        const auto pending_text = read_file(pending());
        ASSERT_TRUE(pending_text);
        const json report = json::parse(*pending_text);
        EXPECT_EQ(report["kind"], "panic");
        EXPECT_EQ(report["message"], c.message);
        EXPECT_EQ(report["context"]["where"], "worker-2");
        unsigned line = 0;
        // The child prints its own line number, so this test need not follow edits to that source
        // file.
        ASSERT_EQ(std::sscanf(drained.out.c_str(), "fails on line %u", &line), 1) << drained.out;
        EXPECT_EQ(report["stack"], location_line("tests/errreport/dying_program.cpp", line));
        // The server keeps the bodies of both children, so the totals are 1 after the first and 2
        // after the second.
        ASSERT_EQ(server.bodies().size(), static_cast<std::size_t>(ended));
        EXPECT_EQ(server.bodies().back(), *pending_text);
        EXPECT_EQ(bodies_after_previous, ended);
    }
}

}  // namespace
}  // namespace gw
