#include "korvenna/desktop/responder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace korvenna::desktop {
namespace {

// Counts deliveries and keeps the answers, from whichever thread they come.
struct Counter {
  std::mutex mutex;
  std::vector<Response> answers;

  Responder::Deliver deliver() {
    return [this](Response r) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(r));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
  std::string text(std::size_t i) {
    std::lock_guard lock(mutex);
    return std::string(answers.at(i).body.begin(), answers.at(i).body.end());
  }
};

Response fallback() {
  return text_response(503, "fallback");
}

TEST(Responder, ExactlyOneAnswerWhateverHappens) {
  struct Case {
    const char* what;
    std::function<void(Responder)> use;
    std::size_t responds_accepted;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"answered once", [](Responder r) { EXPECT_TRUE(r.respond(json_response("1"))); }, 1, 200, "1"},
      {"answered twice: the first wins",
       [](Responder r) {
         EXPECT_TRUE(r.respond(json_response("1")));
         EXPECT_FALSE(r.respond(json_response("2")));
         EXPECT_TRUE(r.answered());
       },
       1, 200, "1"},
      {"dropped unanswered", [](Responder r) { EXPECT_FALSE(r.answered()); }, 0, 503, "fallback"},
      {"a copy answers, then the original is refused",
       [](Responder r) {
         Responder copy = r;
         EXPECT_TRUE(copy.respond(json_response("copy")));
         EXPECT_FALSE(r.respond(json_response("original")));
       },
       1, 200, "copy"},
      {"moved from: only the new holder answers",
       [](Responder r) {
         Responder moved = std::move(r);
         EXPECT_FALSE(r.respond(json_response("moved-from")));  // NOLINT(bugprone-use-after-move)
         EXPECT_TRUE(moved.respond(json_response("moved")));
       },
       1, 200, "moved"},
      {"answered on another thread",
       [](Responder r) { std::thread([r] { EXPECT_TRUE(r.respond(json_response("thread"))); }).join(); }, 1, 200,
       "thread"},
      {"last copy dropped on another thread", [](Responder r) { std::thread([r] {}).join(); }, 0, 503, "fallback"},
  };
  for (const Case& c : cases) {
    Counter counter;
    {
      Responder responder(counter.deliver(), fallback());
      c.use(std::move(responder));
    }
    ASSERT_EQ(counter.count(), 1u) << c.what;
    EXPECT_EQ(counter.answers[0].status, c.status) << c.what;
    EXPECT_EQ(counter.text(0), c.body) << c.what;
  }
}

TEST(Responder, RacingThreadsGiveOneAnswer) {
  for (int round = 0; round < 50; ++round) {
    Counter counter;
    std::atomic<int> accepted{0};
    {
      Responder responder(counter.deliver(), fallback());
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t) {
        threads.emplace_back([responder, t, &accepted] {
          if (responder.respond(json_response(std::to_string(t)))) ++accepted;
        });
      }
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(counter.count(), 1u);
  }
}

TEST(Completion, AnswersInTheBridgeShapes) {
  struct Case {
    const char* what;
    std::function<void(const Completion&)> use;
    int status;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"json", [](const Completion& c) { c.ok_json(R"({"a":1})"); }, 200, "application/json", R"({"a":1})"},
      {"bytes",
       [](const Completion& c) {
         c.ok_bytes({1, 0, 2});
       },
       200, "application/octet-stream", std::string("\1\0\2", 3)},
      {"refused argument", [](const Completion& c) { c.fail(400, "нет аргумента"); }, 400, "text/plain; charset=utf-8",
       "нет аргумента"},
      {"plain failure", [](const Completion& c) { c.fail("сбой"); }, 500, "text/plain; charset=utf-8", "сбой"},
      {"failure given 200", [](const Completion& c) { c.fail(200, "сбой"); }, 500, "text/plain; charset=utf-8", "сбой"},
      {"never answered", [](const Completion&) {}, 500, "text/plain; charset=utf-8", "no answer"},
      {"never answered, dropped on a worker", [](const Completion& c) { std::thread([copy = c] {}).join(); }, 500,
       "text/plain; charset=utf-8", "no answer"},
      {"answered from a worker, then again here",
       [](const Completion& c) {
         std::thread([c] { EXPECT_TRUE(c.ok_json("\"worker\"")); }).join();
         EXPECT_FALSE(c.fail("late"));
         EXPECT_TRUE(c.answered());
       },
       200, "application/json", "\"worker\""},
  };
  for (const Case& c : cases) {
    Counter counter;
    {
      Completion completion(Responder(counter.deliver(), no_answer_response()));
      c.use(completion);
    }
    ASSERT_EQ(counter.count(), 1u) << c.what;
    EXPECT_EQ(counter.answers[0].status, c.status) << c.what;
    EXPECT_EQ(counter.answers[0].content_type, c.type) << c.what;
    EXPECT_EQ(counter.text(0), c.body) << c.what;
  }
}

}  // namespace
}  // namespace korvenna::desktop
