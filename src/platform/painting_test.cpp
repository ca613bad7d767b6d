#include "platform/painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "testing/testing.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

TEST(SoftwareOpengl, OnlyARenderNodeWithoutMesaToldOtherwiseMeansAGraphicsProcessor) {
  testing::TempDir dir;
  const fs::path with_gpu = dir.path() / "gpu";
  const fs::path card_only = dir.path() / "card";
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(with_gpu);
  fs::create_directories(card_only);
  fs::create_directories(empty);
  std::ofstream(with_gpu / "card0").put('x');
  std::ofstream(with_gpu / "renderD128").put('x');
  std::ofstream(card_only / "card0").put('x');
  struct Case {
    const char* always_software;
    fs::path dri;
    bool software;
  } cases[] = {
      {nullptr, with_gpu, false},
      {"", with_gpu, false},
      {"0", with_gpu, false},
      {"false", with_gpu, false},
      {"1", with_gpu, true},
      {"true", with_gpu, true},
      {nullptr, card_only, true},  // a display controller with nothing to draw with
      {nullptr, empty, true},
      {nullptr, dir.path() / "missing", true},  // no graphics driver at all (a virtual display)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(software_opengl(c.always_software, c.dri), c.software)
        << (c.always_software ? c.always_software : "(unset)") << " " << c.dri.filename();
  }
}

TEST(PaintOnProcessorWithoutGpu, LeavesTheUsersOwnChoice) {
  testing::EnvGuard chosen("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0");
  testing::EnvGuard software("LIBGL_ALWAYS_SOFTWARE", "1");
  paint_on_processor_without_gpu();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
}

TEST(PaintOnProcessorWithoutGpu, PaintsOnTheProcessorWhenMesaDrawsInSoftware) {
  testing::EnvGuard unset("WEBKIT_SKIA_ENABLE_CPU_RENDERING", std::nullopt);
  testing::EnvGuard software("LIBGL_ALWAYS_SOFTWARE", "1");
  paint_on_processor_without_gpu();
  EXPECT_STREQ(std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1");
}

}  // namespace
}  // namespace quorvel::platform
