/*
 * Checks how dispatch_command takes a named call to its body and back to a Reply: exact name
 * lookup, argument checks against the command table, the thread the body runs on and the single
 * answer. The tests bind small bodies with register_command, where a later binding of a name
 * replaces the earlier one, and then dispatch with a RecordingReply. Bodies often capture locals
 * by reference, so a test has to have the answer before it returns. Immediate commands have
 * answered when dispatch_command returns; spawning ones answer from a task of their own.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/completion.hpp"
#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "core/command_registry.hpp"
#include "recording_reply.hpp"
#include "task_failures.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::RecordingReply;
using namespace std::chrono_literals;

// Dispatches `name` with `args` given as JSON text and answers the first answer.
test::Answer call(const std::string& name, const json& args) {
    auto reply = RecordingReply::make();
    EXPECT_TRUE(dispatch_command(name, args, reply)) << name;
    return reply->wait();
}

TEST(Dispatcher, UnknownOrInexactNamesAreNotHandled) {
    std::atomic<int> runs = 0;
    register_command("quit", [&](const CommandArgs&, Reply&) { ++runs; });
    // Case, a trailing space and a missing letter each make a different name. An unhandled call
    // leaves the reply untouched, so answering is left to the caller.
    for (const char* name : {"Quit", "quit ", "qui", "QUIT", "", "no_such_command"}) {
        auto reply = RecordingReply::make();
        EXPECT_FALSE(dispatch_command(name, json::object(), reply)) << name;
        EXPECT_FALSE(reply->answered()) << name;
    }
    EXPECT_EQ(runs, 0);
    // The body answers nothing, so the value is a JSON null; the optional that holds it is still
    // set.
    EXPECT_TRUE(call("quit", json::object()).value);
    EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, ArgumentErrorsNameTheCommandAndKeyAndStopTheBody) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    // Arguments that are null or a list count as having no keys. For "ack", 1e3 is refused
    // although it is whole, because the parser reads an exponent as floating point. The two long
    // numbers lie just outside the signed 64-bit range: 9223372036854775808 is the maximum plus
    // one, -9223372036854775809 the minimum minus one.
    const Case cases[] = {
        {"set_pinned", R"({"on": "true"})",
         R"(Command "set_pinned": argument "on" has the wrong type (expected a boolean))"},
        {"set_pinned", "{}", R"(Command "set_pinned": argument "on" is missing)"},
        {"set_pinned", "null", R"(Command "set_pinned": argument "on" is missing)"},
        {"set_pinned", "[true]", R"(Command "set_pinned": argument "on" is missing)"},
        {"ack", R"({"at": 1.5})",
         R"(Command "ack": argument "at" has the wrong type (expected a whole number within 64 bits))"},
        {"ack", R"({"at": 1e3})",
         R"(Command "ack": argument "at" has the wrong type (expected a whole number within 64 bits))"},
        {"ack", R"({"at": 9223372036854775808})",
         R"(Command "ack": argument "at" has the wrong type (expected a whole number within 64 bits))"},
        {"ack", R"({"at": -9223372036854775809})",
         R"(Command "ack": argument "at" has the wrong type (expected a whole number within 64 bits))"},
        {"ack", R"({"at": "5"})",
         R"(Command "ack": argument "at" has the wrong type (expected a whole number within 64 bits))"},
        {"ack", "{}", R"(Command "ack": argument "at" is missing)"},
        {"resize_popover", R"({"height": "400"})",
         R"(Command "resize_popover": argument "height" has the wrong type (expected a number))"},
        // The first error in the table's order wins.
        {"e2e_result", R"({"ok": "x"})", R"(Command "e2e_result": argument "id" is missing)"},
        {"e2e_result", R"({"id": 1, "ok": 1, "value": 2})",
         R"(Command "e2e_result": argument "ok" has the wrong type (expected a boolean))"},
        {"e2e_show", R"({"x": 1, "y": "2"})",
         R"(Command "e2e_show": argument "y" has the wrong type (expected a number or null))"},
        {"strip_resize", R"({"height": 3})",
         R"(Command "strip_resize": argument "width" is missing)"},
        {"strip_reorder", R"({"ids": ["a", 1]})",
         R"(Command "strip_reorder": argument "ids" has the wrong type (expected a list of texts))"},
        {"strip_reorder", R"({"ids": "a"})",
         R"(Command "strip_reorder": argument "ids" has the wrong type (expected a list of texts))"},
        {"set_tray_items", R"({"items": {}})",
         R"(Command "set_tray_items": argument "items" has the wrong type (expected a list of tray items))"},
        {"notify", R"({"title": "t"})", R"(Command "notify": argument "body" is missing)"},
    };
    std::atomic<int> runs = 0;
    for (const Case& c : cases) {
        // Bound so that there is a body to run if the check lets a call through; without a
        // binding, runs would stay 0 for the wrong reason.
        register_command(c.command, [&](const CommandArgs&, Reply&) { ++runs; });
        const test::Answer answer = call(c.command, json::parse(c.args));
        EXPECT_EQ(answer.error.value_or("<no error>"), c.error) << c.command << ' ' << c.args;
    }
    EXPECT_EQ(runs, 0) << "a body ran despite an argument error";
}

TEST(Dispatcher, TextThatIsNotUtf8IsTheWrongType) {
    register_command("notify", [](const CommandArgs&, Reply&) {});
    // The byte 0xFF occurs nowhere in valid UTF-8. The json value stores it unchecked, so the
    // refusal has to come from the argument check.
    const json args = {{"title", "t"}, {"body", std::string("b\xFF")}};
    EXPECT_EQ(call("notify", args).error,
              R"(Command "notify": argument "body" has the wrong type (expected a text))");
}

TEST(Dispatcher, CheckedArgumentsReachTheBodyWithTheirValues) {
    register_command("ack",
                     [](const CommandArgs& args, Reply& reply) { reply.ok(args.integer("at")); });
    // The minimum is written as a subtraction because 9223372036854775808 does not fit the signed
    // type before the minus is applied.
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{-9223372036854775807LL - 1},
                                  std::int64_t{9223372036854775807LL}}) {
        EXPECT_EQ(call("ack", {{"at", at}}).value, json(at));
    }
    // The parser stores non-negative integers as unsigned, whereas the loop above passes signed
    // values; both forms have to be accepted.
    EXPECT_EQ(call("ack", json::parse(R"({"at": 9223372036854775807})")).value,
              json(9223372036854775807LL));

    register_command("resize_popover", [](const CommandArgs& args, Reply& reply) {
        reply.ok(args.number("height"));
    });
    EXPECT_EQ(call("resize_popover", json::parse(R"({"height": 400})")).value, json(400.0));
    EXPECT_EQ(call("resize_popover", json::parse(R"({"height": 400.5})")).value, json(400.5));

    register_command("e2e_show", [](const CommandArgs& args, Reply& reply) {
        const auto x = args.optional_number("x");
        const auto y = args.optional_number("y");
        // The braces make a JSON array of two elements. A missing key and an explicit null both
        // arrive as an empty optional and come out as null.
        reply.ok({x ? json(*x) : json(), y ? json(*y) : json()});
    });
    EXPECT_EQ(call("e2e_show", json::object()).value, json::parse("[null, null]"));
    EXPECT_EQ(call("e2e_show", json::parse(R"({"x": 1.5, "y": null})")).value,
              json::parse("[1.5, null]"));

    register_command("strip_reorder",
                     [](const CommandArgs& args, Reply& reply) { reply.ok(args.texts("ids")); });
    EXPECT_EQ(call("strip_reorder", json::parse(R"({"ids": ["b", "a"]})")).value,
              json::parse(R"(["b", "a"])"));

    // A tray-item list is only checked to be a list; its body decodes the items itself.
    register_command("set_tray_items",
                     [](const CommandArgs& args, Reply& reply) { reply.ok(args.raw("items")); });
    EXPECT_EQ(call("set_tray_items", json::parse(R"({"items": [{"odd": 1}]})")).value,
              json::parse(R"([{"odd": 1}])"));
}

TEST(Dispatcher, AnImmediateBodyRunsOnTheCallingThreadAndAnswersBeforeReturning) {
    std::thread::id ran_on;
    register_command("is_pinned", [&](const CommandArgs&, Reply& reply) {
        ran_on = std::this_thread::get_id();
        reply.ok(true);
    });
    auto reply = RecordingReply::make();
    EXPECT_TRUE(dispatch_command("is_pinned", json::object(), reply));
    // Checked before wait() is called, which would hide a body that was merely queued.
    EXPECT_TRUE(reply->answered());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(reply->wait().value, json(true));
}

TEST(Dispatcher, AnImmediateCallFromAnotherThreadRunsOnTheMainLoop) {
    MainLoop& loop = MainLoop::instance();
    auto loop_thread = Completion<std::thread::id>::make();
    std::thread main_thread([&] {
        // Posted before run(), so it is the loop that reports its own thread id. Waiting for that
        // value below also makes sure the loop is running before the command is dispatched.
        post_main([loop_thread] { loop_thread->set(std::this_thread::get_id()); });
        loop.run();
    });
    const std::thread::id expected = loop_thread->wait();
    std::thread::id ran_on;
    register_command("is_pinned", [&](const CommandArgs&, Reply& reply) {
        ran_on = std::this_thread::get_id();
        reply.ok(false);
    });
    auto reply = RecordingReply::make();
    dispatch_command("is_pinned", json::object(), reply);
    // The call returns after the loop has run the body, so ran_on can be read without further
    // waiting.
    EXPECT_TRUE(reply->answered());
    EXPECT_EQ(ran_on, expected);
    // The loop is told to exit from its own thread; run() then returns and join() can finish.
    post_main([&loop] { loop.exit(0); });
    main_thread.join();
}

TEST(Dispatcher, ABodyThatAnswersNothingAnswersNullAndOnlyTheFirstAnswerCounts) {
    register_command("close_panel", [](const CommandArgs&, Reply&) {});
    auto silent = RecordingReply::make();
    dispatch_command("close_panel", json::object(), silent);
    EXPECT_EQ(silent->wait().value, json(nullptr));
    EXPECT_EQ(silent->count(), 1);

    // Once err has answered, the later ok and the exception are both dropped, and the count stays
    // at 1.
    register_command("close_panel", [](const CommandArgs&, Reply& reply) {
        reply.err("first");
        reply.ok(1);
        throw std::runtime_error("late");
    });
    auto twice = RecordingReply::make();
    dispatch_command("close_panel", json::object(), twice);
    EXPECT_EQ(twice->wait().error, "first");
    EXPECT_EQ(twice->count(), 1);

    // A value already written as text passes on as it stands, and counts as the answer too.
    register_command("close_panel", [](const CommandArgs&, Reply& reply) {
        reply.ok_json_text(R"({"set":false,"masked":null})");
        reply.err("late");
    });
    auto written = RecordingReply::make();
    dispatch_command("close_panel", json::object(), written);
    // A parse and rewrite by json would sort the keys and put "masked" first, so the exact match
    // shows that the text was passed through.
    EXPECT_EQ(written->wait().text, R"({"set":false,"masked":null})");
    EXPECT_EQ(written->count(), 1);
}

TEST(Dispatcher, AnUnboundCommandSaysItIsNotAvailableAfterCheckingArguments) {
    // These names are in the table but must have no binding in this process; binding one of them
    // in another test could change the answer.
    EXPECT_EQ(call("error_report_lang", {{"lang", "en"}}).error,
              R"(Command "error_report_lang" is not available in this build yet)");
    EXPECT_EQ(call("error_report_lang", json::object()).error,
              R"(Command "error_report_lang": argument "lang" is missing)");
    EXPECT_EQ(call("github_device_start", json::object()).error,
              R"(Command "github_device_start" is not available in this build yet)");
}

TEST(Dispatcher, AThrowingBodyStillAnswersAndReachesTheFailureHandler) {
    auto reported = Completion<std::string>::make();
    const test::TaskFailuresTo recorded(
        [reported](const std::string& task, const std::string& what) {
            reported->set(task + ": " + what);
        });
    for (const char* command : {"claude_login", "check_update"}) {
        register_command(
            command, [](const CommandArgs&, Reply&) { throw std::runtime_error("disk on fire"); });
        EXPECT_EQ(call(command, json::object()).error,
                  "Command \"" + std::string(command) + "\" failed: disk on fire");
    }
    // The report is awaited apart from the answers, with a limit so that a missing report fails
    // the test instead of hanging it. Two commands throw, and the value expected is the first
    // one's.
    EXPECT_EQ(reported->wait_for(system_clock(), 10'000ms), "claude_login: disk on fire");
}

TEST(Dispatcher, ASpawningCallReturnsAtOnceAndAnswersFromItsOwnTask) {
    // Holds the body open until the test lets it go, so the check that no answer has come yet does
    // not depend on timing.
    auto release = Completion<bool>::make();
    std::thread::id ran_on;
    register_command("check_update", [&](const CommandArgs&, Reply& reply) {
        ran_on = std::this_thread::get_id();
        release->wait();
        reply.ok("done");
    });
    auto reply = RecordingReply::make();
    EXPECT_TRUE(dispatch_command("check_update", json::object(), reply));
    EXPECT_FALSE(reply->answered()) << "the call must stay pending while its body runs";
    release->set(true);
    EXPECT_EQ(reply->wait().value, json("done"));
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(Dispatcher, ASpawningCallReadsItsArgumentsInsideTheTask) {
    std::thread::id answered_on;
    struct ThreadReply : RecordingReply {
        std::thread::id* seen;
        void err(const std::string& text) override {
            *seen = std::this_thread::get_id();
            // The thread is noted first, because the base class's err releases the waiting test,
            // which then reads it.
            RecordingReply::err(text);
        }
    };
    auto reply = std::make_shared<ThreadReply>();
    reply->seen = &answered_on;
    // This body would give a null answer, so the error has to come from the argument check, made
    // on the task's thread.
    register_command("account_add", [](const CommandArgs&, Reply&) {});
    EXPECT_TRUE(dispatch_command("account_add", json::object(), reply));
    EXPECT_EQ(reply->wait().error, R"(Command "account_add": argument "tool" is missing)");
    EXPECT_NE(answered_on, std::this_thread::get_id());
}

TEST(Dispatcher, CallsOfOneSpawningCommandRunConcurrently) {
    // Each body waits for the other to have started: only independent tasks can both finish.
    std::atomic<int> started = 0;
    register_command("refresh", [&](const CommandArgs&, Reply& reply) {
        ++started;
        // The limit keeps serial execution from hanging the test: the first body would give up
        // after 10 seconds and answer false.
        const Instant deadline = system_clock().monotonic_now() + 10s;
        while (started < 2 && system_clock().monotonic_now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        reply.ok(started >= 2);
    });
    auto first = RecordingReply::make();
    auto second = RecordingReply::make();
    // Both are dispatched before either is awaited; waiting for the first in between would leave
    // its body alone until the deadline.
    dispatch_command("refresh", json::object(), first);
    dispatch_command("refresh", json::object(), second);
    EXPECT_EQ(first->wait().value, json(true));
    EXPECT_EQ(second->wait().value, json(true));
}

TEST(Dispatcher, BindingANameOutsideTheTableIsRefused) {
    // Binding is stricter than calling: a name outside the table throws here, while
    // dispatch_command returns false for it.
    EXPECT_THROW(register_command("Quit", [](const CommandArgs&, Reply&) {}),
                 std::invalid_argument);
}

TEST(Dispatcher, ArgumentErrorTextNamesCommandKeyAndProblem) {
    // The third argument is put after the key as it stands. It suits checks that go beyond the
    // table's types, such as the items of a list that the dispatcher checks only for being a list.
    EXPECT_EQ(argument_error_text("set_tray_items", "items", "has an item without an id"),
              R"(Command "set_tray_items": argument "items" has an item without an id)");
}

}  // namespace
}  // namespace gw
