/*
 * Exercises the dispatcher over a command table of synchronous handlers and coroutine task
 * handlers, backed by the in-memory platform. Most calls go through handle() with a JSON
 * invocation whose reply callback fulfils a promise, so each call blocks until it is answered. The
 * tests check exact name matching, argument-decoding error texts, arrival order on the command
 * thread, and replies from tasks. They also check that each call is answered exactly once under
 * concurrent, throwing and failing load, plus the contract's counts and the reply channel's answer
 * on release.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "platform/memory/memory_platform.h"
#include "shell/test_answer.h"

namespace tavrenlok::shell {
namespace {

using test_support::Answer;

// Decodes the request record named "TrackEventRequest". "context" is an accepted key but is never
// read. "name" may be missing, and then it is empty.
struct TrackRequest {
  std::string type;
  std::string id;
  std::optional<std::string> name;
  static Result<TrackRequest> decode(const json::Document& doc, const json::Json& v) {
    // The listed keys are the ones the record accepts. Duplicate, missing or wrongly typed fields
    // fail here with the texts checked in the decoding-fault table.
    TAV_TRY_ASSIGN(auto r, decode::Record::open(doc, v, "TrackEventRequest",
                                                {"type", "id", "name", "context"}));
    TrackRequest t;
    TAV_TRY_ASSIGN(t.type, r.text("type"));
    TAV_TRY_ASSIGN(t.id, r.text("id"));
    TAV_TRY_ASSIGN(t.name, r.opt_text("name"));
    return t;
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    CommandTable t;
    // Handlers that succeed append to `ran`, so a test can tell which handlers actually ran and in
    // what order.
    t.add_sync("mutate", [this](Call& c) -> Reply {
      ran.push_back("mutate");
      return json::JsonText{json::quote(c.window_label())};
    });
    t.add_sync("mutate_move", [this](Call&) -> Reply {
      ran.push_back("mutate_move");
      return json::JsonText::null();
    });
    t.add_sync("copy_clipboard_item", [this](Call& c) -> Reply {
      TAV_TRY_ASSIGN(int64_t id, c.id("id"));
      ran.push_back("copy " + std::to_string(id));
      return json::JsonText::null();
    });
    t.add_sync("search_clipboard", [](Call& c) -> Reply {
      TAV_TRY_ASSIGN(std::string q, c.text("query"));
      TAV_TRY_ASSIGN(uint32_t limit, c.limit("limit"));
      return json::JsonText{std::to_string(limit)};
    });
    t.add_sync("track_event", [this](Call& c) -> Reply {
      TAV_TRY_ASSIGN(TrackRequest r, c.record<TrackRequest>("request"));
      ran.push_back("track " + r.type + (r.name ? " " + *r.name : ""));
      return json::JsonText{"{\"success\":true}"};
    });
    t.add_sync("get_recent_searches", [](Call& c) -> Reply {
      TAV_TRY_ASSIGN(auto r, c.opt_record<TrackRequest>("request"));
      return json::JsonText{r ? "\"given\"" : "\"absent\""};
    });
    t.add_sync("get_data", [](Call& c) -> Reply {
      TAV_TRY_ASSIGN(auto r, c.record<TrackRequest>("request"));
      return json::JsonText::null();
    });
    t.add_sync("take_pending_app_route", [](Call&) -> Reply { return json::JsonText::null(); });
    t.add_sync("clear_outbox", [](Call&) -> Reply { throw std::runtime_error("boom"); });
    // Answers with an error as soon as either argument is missing. Otherwise it waits 20 ms on its
    // own executor and answers "challenge:code", so two calls in flight overlap.
    t.add_task("verify_totp", [](Call& c) -> boost::asio::awaitable<Reply> {
      auto challenge = c.text("challenge");
      if (!challenge) co_return std::unexpected(challenge.error());
      auto code = c.text("code");
      if (!code) co_return std::unexpected(code.error());
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(20));
      co_await timer.async_wait(boost::asio::use_awaitable);
      co_return json::JsonText{json::quote(*challenge + ":" + *code)};
    });
    t.add_task("logout", [](Call&) -> boost::asio::awaitable<Reply> {
      // Throws before any co_await, so the exception escapes the coroutine body and run_task must
      // turn it into the reply "task boom".
      throw std::runtime_error("task boom");
      co_return json::JsonText::null();
    });
    dispatcher = std::make_unique<Dispatcher>(std::move(t), plat.view());
  }

  // Sends one call and waits for its answer.
  Answer call(const std::string& name, const std::string& args, std::string window = "main") {
    std::promise<Answer> p;
    auto fut = p.get_future();
    auto inv = make_json_invocation(name, args, window, [&p](const Reply& r) {
      p.set_value(r ? Answer{true, r->text} : Answer{false, r.error().text()});
    });
    EXPECT_TRUE(inv) << args;
    dispatcher->handle(std::move(*inv));
    return fut.get();
  }

  platform::memory::MemoryPlatform plat;
  std::vector<std::string> ran;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DispatcherTest, MatchesWholeNamesExactly) {
  EXPECT_EQ(call("mutate", "{}").text, "\"main\"");
  EXPECT_EQ(call("mutate_move", "{}").text, "null");
  // Case, a trailing space, the empty name and a prefix all miss; each gets the not-found text,
  // and neither the reply nor `ran` shows any handler running.
  for (const char* name : {"Mutate", "mutate ", "", "mutat", "nope"}) {
    Answer a = call(name, "{}");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"mutate", "mutate_move"}));
}

// Each malformed argument set must be answered with its exact text, e.g. 4294967296 is one past
// the u32 range, and `ran` must stay empty because decoding fails before the handler's own work.
TEST_F(DispatcherTest, DecodingFaultsAnswerTheirTextsAndRunNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* want;
  } cases[] = {
      {"track_event", "{}", "command track_event missing required key request"},
      {"copy_clipboard_item", R"({"id":"5"})",
       "invalid args `id` for command `copy_clipboard_item`: invalid type: string \"5\", expected i64"},
      {"copy_clipboard_item", R"({"id":5.5})",
       "invalid args `id` for command `copy_clipboard_item`: invalid type: floating point `5.5`, expected i64"},
      {"copy_clipboard_item", R"({"id":null})",
       "invalid args `id` for command `copy_clipboard_item`: invalid type: null, expected i64"},
      {"search_clipboard", R"({"query":"a","limit":-1})",
       "invalid args `limit` for command `search_clipboard`: invalid value: integer `-1`, expected u32"},
      {"search_clipboard", R"({"query":"a","limit":4294967296})",
       "invalid args `limit` for command `search_clipboard`: invalid value: integer `4294967296`, expected u32"},
      {"search_clipboard", R"({"limit":1})", "command search_clipboard missing required key query"},
      {"track_event", R"({"request":{"type":"a","type":"b","id":"x"}})",
       "invalid args `request` for command `track_event`: duplicate field `type`"},
      {"track_event", R"({"request":{"type":"a"}})",
       "invalid args `request` for command `track_event`: missing field `id`"},
      {"track_event", R"({"request":["a","x"]})",
       "invalid args `request` for command `track_event`: invalid type: sequence, expected struct TrackEventRequest"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text, c.want);
  }
  EXPECT_TRUE(ran.empty());
}

// limit 0 is accepted, "context": null is allowed inside the record, and a null "request" counts
// as absent for an optional record.
TEST_F(DispatcherTest, AcceptedFormsRun) {
  EXPECT_EQ(call("copy_clipboard_item", R"({"id":5})").text, "null");
  EXPECT_EQ(call("search_clipboard", R"({"query":"a","limit":0})").text, "0");
  EXPECT_EQ(call("track_event", R"({"request":{"type":"t","id":"x","name":"n","context":null}})").text,
            "{\"success\":true}");
  EXPECT_EQ(call("get_recent_searches", "{}").text, "\"absent\"");
  EXPECT_EQ(call("get_recent_searches", R"({"request":null})").text, "\"absent\"");
  EXPECT_EQ(call("take_pending_app_route", "{}").text, "null");
  EXPECT_EQ(ran, (std::vector<std::string>{"copy 5", "track t n"}));
}

TEST_F(DispatcherTest, RawBodyWhereAKeyIsExpected) {
  std::promise<Answer> p;
  Invocation inv;
  inv.command = "get_data";
  // A two-byte raw payload stands where a JSON body with key "request" is expected, so decoding
  // reports that the call used a bytes payload.
  inv.payload = std::string("\x01\x02", 2);
  inv.reply = ReplyChannel("get_data", [&p](const Reply& r) {
    p.set_value(Answer{bool(r), r ? r->text : r.error().text()});
  });
  dispatcher->handle(std::move(inv));
  EXPECT_EQ(p.get_future().get().text,
            "command get_data expected a value for key request but the IPC call used a bytes payload");
}

TEST_F(DispatcherTest, TaskCommandsAnswerLaterFromTheirTask) {
  std::promise<Answer> p;
  auto inv = make_json_invocation("verify_totp", R"({"challenge":"c"})", "main",
                                  [&p](const Reply& r) {
                                    p.set_value(Answer{bool(r), r ? r->text : r.error().text()});
                                  });
  ASSERT_TRUE(inv);
  // invoke() returns at once for a task; the missing "code" is reported later from inside the
  // coroutine.
  EXPECT_TRUE(dispatcher->invoke(*inv)) << "the dispatcher returns at once";
  EXPECT_EQ(p.get_future().get().text, "command verify_totp missing required key code");

  // Two calls at once each receive their own answer.
  std::promise<Answer> p1, p2;
  auto a = make_json_invocation("verify_totp", R"({"challenge":"1","code":"a"})", "main",
                                [&](const Reply& r) { p1.set_value({bool(r), r->text}); });
  auto b = make_json_invocation("verify_totp", R"({"challenge":"2","code":"b"})", "main",
                                [&](const Reply& r) { p2.set_value({bool(r), r->text}); });
  // Both calls sleep on their own timers at the same time, and each reply callback must receive
  // the result built from its own arguments.
  dispatcher->handle(std::move(*a));
  dispatcher->handle(std::move(*b));
  EXPECT_EQ(p1.get_future().get().text, "\"1:a\"");
  EXPECT_EQ(p2.get_future().get().text, "\"2:b\"");
}

TEST_F(DispatcherTest, ThrowingHandlersAreStillAnsweredOnce) {
  int answers = 0;
  std::promise<Answer> p;
  auto inv = make_json_invocation("clear_outbox", "{}", "main", [&](const Reply& r) {
    ++answers;
    p.set_value(Answer{bool(r), r ? r->text : r.error().text()});
  });
  // The synchronous handler's exception text becomes the reply. drain() waits for the job to
  // finish, so a second answer would already be counted before the check.
  dispatcher->handle(std::move(*inv));
  EXPECT_EQ(p.get_future().get().text, "boom");
  dispatcher->drain();
  EXPECT_EQ(answers, 1);

  Answer t = call("logout", "{}");
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.text, "task boom");
}

// Many task and synchronous calls at once from several threads, some
// answering late, some failing to decode, some throwing: each call is
// answered exactly once.
TEST_F(DispatcherTest, EveryCallOfABurstIsAnsweredExactlyOnce) {
  // 4 threads each send 200 calls, 800 in all. Call n uses kinds[n % 5], cycling through a slow
  // success, a missing key, a throwing task, a throwing synchronous call and a plain synchronous
  // call.
  constexpr int kThreads = 4, kCalls = 200;
  const std::pair<const char*, const char*> kinds[] = {
      {"verify_totp", R"({"challenge":"c","code":"x"})"},
      {"verify_totp", R"({"challenge":"c"})"},
      {"logout", "{}"},
      {"clear_outbox", "{}"},
      {"take_pending_app_route", "{}"},
  };
  std::vector<std::atomic<int>> answers(kThreads * kCalls);
  std::atomic<int> total{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        const int n = t * kCalls + i;
        const auto& [name, args] = kinds[n % std::size(kinds)];
        auto inv = make_json_invocation(name, args, "main", [&answers, &total, n](const Reply&) {
          answers[n].fetch_add(1);
          total.fetch_add(1);
        });
        ASSERT_TRUE(inv);
        dispatcher->handle(std::move(*inv));
      }
    });
  }
  for (auto& s : senders) s.join();
  // Waits up to 60 seconds for the replies from tasks, which come back on the runtime's threads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (total.load() < kThreads * kCalls && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  dispatcher->drain();
  // Late second answers would arrive after the first ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int n = 0; n < kThreads * kCalls; ++n) ASSERT_EQ(answers[n].load(), 1) << "call " << n;
}

// The 50 calls go through the single command thread in FIFO order, so `ran` must list the ids 0 to
// 49 in sequence.
TEST_F(DispatcherTest, SynchronousCallsRunInArrivalOrder) {
  std::vector<std::future<Answer>> answers;
  std::vector<std::promise<Answer>> promises(50);
  for (int i = 0; i < 50; ++i) {
    answers.push_back(promises[i].get_future());
    auto inv = make_json_invocation("copy_clipboard_item", "{\"id\":" + std::to_string(i) + "}",
                                    "main", [&promises, i](const Reply&) { promises[i].set_value({}); });
    dispatcher->handle(std::move(*inv));
  }
  for (auto& f : answers) f.get();
  ASSERT_EQ(ran.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[i], "copy " + std::to_string(i));
}

TEST(CommandContract, HoldsAllCommandsWithTheirKinds) {
  int sync = 0, task = 0;
  // The contract holds 86 commands, 46 synchronous and 40 task, and lookup is case-sensitive.
  for (const auto& c : kCommandContract) (c.kind == CommandKind::Sync ? sync : task)++;
  EXPECT_EQ(sync, 46);
  EXPECT_EQ(task, 40);
  EXPECT_EQ(contract_kind("upload_file_to_storage"), CommandKind::Task);
  EXPECT_EQ(contract_kind("mutate"), CommandKind::Sync);
  EXPECT_FALSE(contract_kind("Mutate"));
}

TEST(ReplyChannel, UnansweredCallsAreAnsweredOnRelease) {
  std::vector<std::string> got;
  {
    ReplyChannel c("x", [&](const Reply& r) { got.push_back(r ? "ok" : r.error().text()); });
    // A moved-from channel sends nothing. Only the channel that holds the call answers, when it is
    // destroyed, with "ended without an answer".
    ReplyChannel moved = std::move(c);
  }
  {
    ReplyChannel c("y", [&](const Reply& r) { got.push_back(r ? "ok" : r.error().text()); });
    c.send(json::JsonText::null());
    // Only the first send counts, so the second reply ("second") never reaches the callback.
    c.send(Reply(fail("second")));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"command x ended without an answer", "ok"}));
}

}  // namespace
}  // namespace tavrenlok::shell
