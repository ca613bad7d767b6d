// The priority each command's blocking work runs at in the assembled
// backend: what the user waits for at the program's own, thumbnails for
// lists below it. Each answer is given on the thread that did the work, so
// the answer's callback reads that thread's priority.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "lib/backend.hpp"
#include "media/png.hpp"
#include "platform/thread_priority.hpp"
#include "storage/store.hpp"
#include "testing/testing.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

int own_niceness() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

struct Answered {
  Outcome outcome = fail("sin respuesta");
  int niceness = 0;  // of the thread that answered
};

class BlockingWorkPriority : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::EnvGuard cache{"XDG_CACHE_HOME", (dir / "cache").string()};
  testing::EnvGuard temp{"TMPDIR", (dir.path()).string()};
  testing::NullApp app;
  CloseProtocol close{{.emit_close_requested = [] {},
                       .exit = [](int) {},
                       .start_thread = [](std::function<void()>) {},
                       .sleep = [](std::chrono::milliseconds) {}}};
  Backend backend{app, std::make_unique<testing::MemorySecretStore>(), close};
  const int base = own_niceness();
  const int lowered = std::min(base + platform::BACKGROUND_NICENESS, 19);

  Answered call(Call call) {
    auto promise = std::make_shared<std::promise<Answered>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(backend.dispatcher().dispatch_command(std::move(call), [promise](Outcome outcome) {
      promise->set_value({std::move(outcome), own_niceness()});
    }));
    return answer.get();
  }

  // A stand-in for Python that reports its own priority: on its output (the
  // version check's answer) and on its errors (the segmentation's failure).
  fs::path reporting_python() {
    const fs::path python = dir / "python";
    testing::write_text(python, "#!/bin/sh\nnice\nnice >&2\nexit \"$([ \"$1\" = -c ] && echo 0 || echo 1)\"\n");
    fs::permissions(python, fs::perms::owner_all);
    return python;
  }
};

TEST_F(BlockingWorkPriority, WorkTheUserWaitsForKeepsTheProgramsPriorityAndListThumbnailsGiveWay) {
  const std::string root = (dir / "proyectos").string();
  std::vector<std::uint8_t> rgb(600 * 400 * 3, 120);
  const Bytes png = media::encode_png_rgb(600, 400, rgb.data()).value();
  ASSERT_TRUE(storage::write_atomic(dir / "proyectos" / "p_1" / "images" / "img_a.png", png));
  ASSERT_TRUE(call(Call::bytes("stage_figure", png,
                               {{"x-figure", "f-1"}, {"x-total", std::to_string(png.size())}, {"x-offset", "0"}}))
                  .outcome.ok());
  const std::string python = reporting_python().string();
  // Two sizes: the second must not find the first made and kept.
  const Json ahead_spec = {{"kind", "whole"}, {"longest", 256}};
  const Json waited_spec = {{"kind", "whole"}, {"longest", 300}};

  struct Case {
    const char* what;
    Call call;
    bool waited_for;
  } cases[] = {
      {"a thumbnail for a list", Call::json("read_thumbnail", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}}),
       false},
      {"a display version for a canvas",
       Call::json("read_thumbnail", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}, {"side", 256}}), true},
      {"an import",
       Call::bytes("import_image", png,
                   {{"x-root", root}, {"x-project", "p_1"}, {"x-image", "img_b"}, {"x-name", "b.png"}}),
       true},
      {"figures saved",
       Call::json("save_figures", {{"path", (dir / "figura.png").string()},
                                   {"figures", {{{"id", "f-1"}, {"name", "figura.png"}}}},
                                   {"zip", false}}),
       true},
      {"a request to an account server",
       Call::json("account_request", {{"base", "http://127.0.0.1:1"},
                                      {"method", "GET"},
                                      {"path", "/api/me"},
                                      {"body", nullptr},
                                      {"bearer", nullptr}}),
       true},
      {"an image for the AI made ahead of its request",
       Call::json("request_image", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}, {"spec", ahead_spec},
                                    {"display", nullptr}, {"hold", true}, {"ahead", true}}),
       false},
      {"an image for the AI the page waits for",
       Call::json("request_image", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}, {"spec", waited_spec},
                                    {"display", nullptr}, {"hold", true}}),
       true},
      {"the local model's check", Call::json("cellpose_check", {{"python", python}}), true},
      {"a local segmentation", Call::bytes("cellpose_segment", png, {{"x-python", python}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answered answered = call(c.call);
    EXPECT_EQ(answered.niceness, c.waited_for ? base : lowered);
    if (c.call.name == "account_request") continue;  // refused at the port: only where it ran counts
    if (c.call.name == "cellpose_check") {
      // The child process runs at the priority of the thread that started it.
      ASSERT_TRUE(answered.outcome.ok()) << answered.outcome.error();
      EXPECT_EQ(testing::answer_json(*answered.outcome), std::to_string(base));
    } else if (c.call.name == "cellpose_segment") {
      ASSERT_FALSE(answered.outcome.ok());
      EXPECT_EQ(answered.outcome.error(), "Cellpose falló: " + std::to_string(base));
    } else {
      EXPECT_TRUE(answered.outcome.ok()) << answered.outcome.error();
    }
  }
  // Thumbnails of a list, then work the user waits for: each at its own.
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(call(Call::json("read_thumbnail", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}})).niceness,
              lowered);
    EXPECT_EQ(
        call(Call::json("read_thumbnail", {{"root", root}, {"project", "p_1"}, {"image", "img_a"}, {"side", 128 + k}}))
            .niceness,
        base);
  }
  backend.runtime().shutdown();
}

}  // namespace
}  // namespace quorvel
