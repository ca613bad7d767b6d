#include "lib/close_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

// Records every effect; the watchdog runs only when the test says so.
struct Recorder {
  int events = 0;
  std::vector<int> exits;
  std::vector<std::function<void()>> threads;
  std::vector<std::chrono::milliseconds> sleeps;
  // What happened, in order: "sleep", "unanswered", "exit".
  std::vector<std::string> order;

  CloseProtocol make() {
    return CloseProtocol({.emit_close_requested = [this] { ++events; },
                          .exit =
                              [this](int code) {
                                exits.push_back(code);
                                order.push_back("exit");
                              },
                          .start_thread = [this](std::function<void()> body) { threads.push_back(std::move(body)); },
                          .sleep =
                              [this](std::chrono::milliseconds d) {
                                sleeps.push_back(d);
                                order.push_back("sleep");
                              },
                          .unanswered = [this] { order.push_back("unanswered"); }});
  }
};

TEST(CloseProtocol, EveryWayOfQuittingPromptsExactlyOnce) {
  // Menu quit, window close, code-less exit: each first request prompts; the
  // ones after it are held back and change nothing.
  for (int first = 0; first < 3; ++first) {
    Recorder r;
    auto p = r.make();
    auto request = [&](int kind) {
      switch (kind) {
        case 0: p.on_menu_event("quit"); return true;
        case 1: return p.on_window_close_requested();
        default: return p.on_exit_requested(std::nullopt);
      }
    };
    request(first);
    EXPECT_TRUE(p.on_window_close_requested());
    EXPECT_TRUE(p.on_exit_requested(std::nullopt));
    p.on_menu_event("quit");
    EXPECT_EQ(r.events, 1);
    EXPECT_EQ(r.threads.size(), 1u);
    EXPECT_TRUE(p.close_asked());
    EXPECT_FALSE(p.close_ready());
    EXPECT_TRUE(r.exits.empty());
  }
}

TEST(CloseProtocol, WatchdogExitsAfterEightSeconds) {
  Recorder r;
  auto p = r.make();
  EXPECT_TRUE(p.on_window_close_requested());
  ASSERT_EQ(r.threads.size(), 1u);
  r.threads[0]();
  ASSERT_EQ(r.sleeps.size(), 1u);
  EXPECT_EQ(r.sleeps[0], std::chrono::milliseconds(8000));
  EXPECT_TRUE(p.close_ready());
  EXPECT_EQ(r.exits, std::vector<int>{0});
  EXPECT_EQ(r.order, (std::vector<std::string>{"sleep", "unanswered", "exit"}));
  // Once ready, closes and exits pass.
  EXPECT_FALSE(p.on_window_close_requested());
  EXPECT_FALSE(p.on_exit_requested(std::nullopt));
}

TEST(CloseProtocol, PageAnswerExitsAtOnceAndWatchdogIsHarmless) {
  Recorder r;
  auto p = r.make();
  p.on_menu_event("quit");
  p.app_exit();
  EXPECT_EQ(r.exits, std::vector<int>{0});
  r.threads[0]();  // the watchdog wakes later: a second exit with 0
  EXPECT_EQ(r.exits, (std::vector<int>{0, 0}));
}

TEST(CloseProtocol, ExitWithCodeAndOtherMenuEventsPass) {
  Recorder r;
  auto p = r.make();
  EXPECT_FALSE(p.on_exit_requested(3));
  p.on_menu_event("about");
  p.on_menu_event("Quit");
  EXPECT_EQ(r.events, 0);
  EXPECT_FALSE(p.close_asked());
  // app_exit without a prompt: Running -> Ready.
  p.app_exit();
  EXPECT_TRUE(p.close_ready());
  EXPECT_FALSE(p.close_asked());
}

}  // namespace
}  // namespace quorvel
