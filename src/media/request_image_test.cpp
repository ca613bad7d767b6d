#include "media/request_image.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "lib/runtime.hpp"
#include "media/png.hpp"
#include "media/request_image_refs.hpp"
#include "media/request_images.hpp"
#include "platform/thread_priority.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;

Bytes png_of(std::uint32_t w, std::uint32_t h, int channels, const std::vector<std::uint8_t>& pixels) {
  PngPixels p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.bit_depth = 8;
  p.data = pixels.data();
  auto png = encode_png(p, 1);
  EXPECT_TRUE(png) << png.error();
  return *png;
}

RgbPicture picture_of(std::uint32_t w, std::uint32_t h, auto&& pixel) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) p.rgb[(std::size_t{y} * w + x) * 3 + c] = pixel(x, y, c);
  return p;
}

struct Jpeg {
  std::uint32_t width = 0, height = 0;
  int components = 0;
  std::vector<std::uint8_t> pixels;
};

// The Base64 text of a JPEG, decoded by libjpeg (which aborts the test on a
// file that is not one).
Jpeg read_base64_jpeg(const std::string& base64) {
  Bytes bytes(base64.size());
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  EXPECT_GT(n, 0);
  bytes.resize(static_cast<std::size_t>(n) - std::count(base64.end() - 2, base64.end(), '='));
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), bytes.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  Jpeg j{info.output_width, info.output_height, info.output_components, {}};
  j.pixels.resize(std::size_t{j.width} * j.height * j.components);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = j.pixels.data() + std::size_t{info.output_scanline} * j.width * j.components;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return j;
}

RequestImageSpec whole(double longest) {
  RequestImageSpec s;
  s.kind = RequestImageSpec::Kind::whole;
  s.longest = longest;
  return s;
}

RequestImageSpec tile(Box box, double longest = 1536) {
  RequestImageSpec s;
  s.kind = RequestImageSpec::Kind::tile;
  s.box = box;
  s.longest = longest;
  return s;
}

RequestImageSpec crop(Box mark, double pad = 0.25, double max = 160) {
  RequestImageSpec s;
  s.kind = RequestImageSpec::Kind::crop;
  s.box = mark;
  s.pad = pad;
  s.max = max;
  return s;
}

TEST(RequestImagePlan, SizesAndRegionsAreThePagesOwn) {
  // Expected values are what requestGeometry.ts answers for the same input.
  struct Case {
    std::uint32_t W, H;
    RequestImageSpec spec;
    Box region;
    std::uint32_t width, height;
    int quality;
  } cases[] = {
      {4096, 4096, whole(1536), {0, 0, 4096, 4096}, 1536, 1536, AI_JPEG_QUALITY},
      {4096, 3072, whole(1536), {0, 0, 4096, 3072}, 1536, 1152, AI_JPEG_QUALITY},
      {1000, 800, whole(1536), {0, 0, 1000, 800}, 1000, 800, AI_JPEG_QUALITY},  // never enlarged
      {5000, 3, whole(1536), {0, 0, 5000, 3}, 1536, 1, AI_JPEG_QUALITY},         // at least one pixel
      {4096, 4096, tile({0, 0, 1600, 1536}), {0, 0, 1600, 1536}, 1536, 1475, AI_JPEG_QUALITY},
      {4096, 4096, tile({2560, 2560, 1536, 1536}), {2560, 2560, 1536, 1536}, 1536, 1536, AI_JPEG_QUALITY},
      {4096, 4096, crop({0.1, 0.2, 0.012, 0.012}), {397.312, 806.912, 73.728, 73.728}, 96, 96, EXAMPLE_JPEG_QUALITY},
      {1000, 800, crop({0.5, 0.5, 0.2, 0.1}), {450, 380, 300, 120}, 160, 64, EXAMPLE_JPEG_QUALITY},
      {640, 480, crop({-0.01, 0.99, 0.02, 0.05}), {0, 469.2, 9.6, 10.8}, 38, 43, EXAMPLE_JPEG_QUALITY},
      {2000, 1000, crop({0.3, 0.3, 0.001, 0.002}), {599.5, 299.5, 3, 3}, 12, 12, EXAMPLE_JPEG_QUALITY},
  };
  for (const auto& c : cases) {
    auto plan = plan_request_image(c.W, c.H, c.spec);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->width, c.width) << c.W << "x" << c.H;
    EXPECT_EQ(plan->height, c.height) << c.W << "x" << c.H;
    EXPECT_NEAR(plan->region.x, c.region.x, 1e-9);
    EXPECT_NEAR(plan->region.y, c.region.y, 1e-9);
    EXPECT_NEAR(plan->region.w, c.region.w, 1e-9);
    EXPECT_NEAR(plan->region.h, c.region.h, 1e-9);
    EXPECT_EQ(plan->quality, c.quality);
  }
  // A mark outside the picture, an empty tile and an empty picture fail with the page's texts.
  EXPECT_EQ(plan_request_image(100, 100, crop({1.2, 0.5, 0.1, 0.1})).error(), MARK_OUTSIDE_TEXT);
  EXPECT_EQ(plan_request_image(100, 100, tile({0, 0, 0, 10})).error(), EMPTY_IMAGE_TEXT);
  EXPECT_EQ(plan_request_image(0, 100, whole(1536)).error(), EMPTY_IMAGE_TEXT);
}

TEST(RequestImageDisplay, TheBackendLoopMatchesThePageLoopWithinOneStep) {
  // The fixture, the tables and the page loop's outputs come from the
  // page's test (ui/detection/requestDisplay.test.ts).
  std::ifstream in(fs::path(QUORVEL_SOURCE_DIR) / "src/media/testdata/request_display_cases.json");
  ASSERT_TRUE(in);
  const Json doc = Json::parse(in);
  const auto pixels = doc["pixels"].get<std::vector<int>>();
  ASSERT_FALSE(doc["cases"].empty());
  for (const auto& c : doc["cases"]) {
    auto tables = read_display_tables(c["display"]);
    ASSERT_TRUE(tables) << tables.error();
    ASSERT_TRUE(tables->has_value());
    std::vector<std::uint8_t> rgb(pixels.begin(), pixels.end());
    apply_display_tables(**tables, rgb.data(), rgb.size() / 3);
    const auto expected = c["expected"].get<std::vector<int>>();
    ASSERT_EQ(expected.size(), rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i) worst = std::max(worst, std::abs(int(rgb[i]) - expected[i]));
    EXPECT_LE(worst, 1) << c["name"];
  }
}

TEST(RequestImageDisplay, TablesThatAreNotThePagesAreRefused) {
  Json good = {{"tables", Json::array()}, {"map", nullptr}, {"weights", {0, 0, 0}}, {"invert", false}};
  for (int c = 0; c < 3; ++c) good["tables"].push_back(std::vector<double>(256, 0.5));
  ASSERT_TRUE(read_display_tables(good));
  EXPECT_FALSE(read_display_tables(nullptr)->has_value());
  Json short_table = good;
  short_table["tables"][1] = std::vector<double>(255, 0.5);
  Json two_tables = good;
  two_tables["tables"].erase(2);
  Json text_value = good;
  text_value["tables"][0][3] = "0.5";
  Json short_map = good;
  short_map["map"] = {{0.0}, {0.0, 1.0}, {0.0, 1.0}};
  Json no_invert = good;
  no_invert.erase("invert");
  for (const Json& bad : {short_table, two_tables, text_value, short_map, no_invert, Json("tablas")})
    EXPECT_FALSE(read_display_tables(bad)) << bad.dump().substr(0, 80);
}

TEST(RequestImageResample, ReducedPixelsAverageTheAreaTheyCoverAndEnlargedOnesInterpolate) {
  // 2 × 2 blocks of one value each, halved: every output pixel is its block.
  const RgbPicture blocks = picture_of(8, 6, [](auto x, auto y, int c) { return (x / 2 * 40 + y / 2 * 10 + c) & 0xff; });
  auto half = resample_region(blocks, {0, 0, 8, 6}, 4, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(half[(y * 4 + x) * 3 + c], (x * 40 + y * 10 + c) & 0xff);
  // A fractional reduction keeps a flat picture flat and a ramp's mean.
  const RgbPicture flat = picture_of(300, 200, [](auto, auto, int c) { return 50 + 60 * c; });
  auto reduced = resample_region(flat, {10.5, 3.25, 250.3, 180.9}, 97, 71);
  for (std::size_t i = 0; i < reduced.size(); ++i) ASSERT_EQ(reduced[i], 50 + 60 * (i % 3));
  const RgbPicture ramp = picture_of(90, 1, [](auto x, auto, int) { return x * 2; });
  auto third = resample_region(ramp, {0, 0, 90, 1}, 30, 1);
  for (std::uint32_t x = 0; x < 30; ++x) EXPECT_EQ(third[x * 3], 6 * x + 2);  // mean of 6x, 6x+2, 6x+4
  // Enlarged four times: linear between pixel centres, the edges held.
  const RgbPicture two = picture_of(2, 1, [](auto x, auto, int) { return x == 0 ? 0 : 200; });
  auto wide = resample_region(two, {0, 0, 2, 1}, 8, 1);
  const int expected[] = {0, 0, 25, 75, 125, 175, 200, 200};
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(wide[x * 3], expected[x], 1) << x;
  // A tile within the longest side is the picture's own pixels.
  const RgbPicture noise = picture_of(64, 48, [](auto x, auto y, int c) { return (x * 131 + y * 71 + c * 29) % 251; });
  auto copy = resample_region(noise, {10, 7, 30, 20}, 30, 20);
  for (std::uint32_t y = 0; y < 20; ++y)
    for (std::uint32_t x = 0; x < 30; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(copy[(y * 30 + x) * 3 + c], noise.rgb[((y + 7) * 64 + x + 10) * 3 + c]);
}

TEST(RequestImageMake, AnswersARealJpegOfThePlannedSizeWithTheAdjustmentApplied) {
  const RgbPicture picture = picture_of(400, 300, [](auto, auto, int c) { return 40 + 50 * c; });
  DisplayTables invert;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) invert.channels[c][v] = v / 255.0;
  invert.invert = true;
  struct Case {
    RequestImageSpec spec;
    const DisplayTables* tables;
    std::uint32_t width, height;
    int colour[3];
  } cases[] = {
      {whole(200), nullptr, 200, 150, {40, 90, 140}},
      {tile({100, 50, 250, 200}), nullptr, 250, 200, {40, 90, 140}},
      {crop({0.5, 0.5, 0.05, 0.05}), nullptr, 96, 72, {40, 90, 140}},  // 30 × 22.5 px, enlarged 3.2 times
      {whole(100), &invert, 100, 75, {215, 165, 115}},
  };
  for (const auto& c : cases) {
    auto base64 = make_request_image(picture, c.spec, c.tables);
    ASSERT_TRUE(base64) << base64.error();
    EXPECT_EQ(base64->rfind("/9j/", 0), 0u);  // FF D8 FF
    const Jpeg jpeg = read_base64_jpeg(*base64);
    EXPECT_EQ(jpeg.width, c.width);
    EXPECT_EQ(jpeg.height, c.height);
    ASSERT_EQ(jpeg.components, 3);
    const std::size_t mid = (std::size_t{jpeg.height / 2} * jpeg.width + jpeg.width / 2) * 3;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(jpeg.pixels[mid + k], c.colour[k], 3) << k;
  }
  EXPECT_EQ(make_request_image(picture, crop({2, 2, 0.1, 0.1}), nullptr).error(), MARK_OUTSIDE_TEXT);
}

TEST(RequestImageDecode, StoredPicturesOfEveryLayoutBecomeRgbAndDamagedOnesFail) {
  const std::vector<std::uint8_t> grey = {0, 100, 200, 255};
  auto g = decode_stored_picture(png_of(2, 2, 1, grey));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->rgb, (std::vector<std::uint8_t>{0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}));
  const std::vector<std::uint8_t> rgba = {10, 20, 30, 0, 40, 50, 60, 255};
  auto a = decode_stored_picture(png_of(2, 1, 4, rgba));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->rgb, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
  Bytes cut = png_of(2, 2, 1, grey);
  cut.resize(cut.size() / 2);
  for (const Bytes& bad : {cut, Bytes{1, 2, 3}, Bytes{}}) EXPECT_EQ(decode_stored_picture(bad).error(), UNREADABLE_PICTURE_TEXT);
}

TEST(RequestImageDecode, TellsTheSizeFirstAndThenTheRowsAsTheyArrive) {
  const std::vector<std::uint8_t> rgb(std::size_t{5} * 300 * 3, 77);
  RgbPicture picture;
  std::vector<std::uint32_t> told;
  bool started_first = false;
  DecodeProgress progress;
  progress.started = [&] { started_first = told.empty() && picture.width == 5 && picture.height == 300 && picture.rgb.size() == rgb.size(); };
  progress.rows = [&](std::uint32_t rows) { told.push_back(rows); };
  ASSERT_TRUE(decode_stored_picture(png_of(5, 300, 3, rgb), picture, progress));
  EXPECT_TRUE(started_first);
  EXPECT_EQ(told, (std::vector<std::uint32_t>{64, 128, 192, 256, 300}));
  EXPECT_EQ(picture.rgb, rgb);
}

// A stored picture in a scratch folder, and a pool of real threads.
class RequestImageQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quorvel-request-image-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    for (auto& t : threads_) t.join();
    fs::remove_all(dir_);
  }

  fs::path write_picture(const std::string& name, std::uint8_t value) {
    const fs::path file = dir_ / name;
    const std::vector<std::uint8_t> rgb(std::size_t{600} * 400 * 3, value);
    const Bytes png = png_of(600, 400, 3, rgb);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return file;
  }

  RequestImages::Spawn threads() {
    return [this](std::function<void()> task, Priority) {
      std::lock_guard guard(lock_);
      threads_.emplace_back(std::move(task));
    };
  }

  struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Result<std::string>> got;

    RequestImages::Done collect() {
      return [this](Result<std::string> r) {
        std::lock_guard guard(lock);
        got.push_back(std::move(r));
        changed.notify_all();
      };
    }
    void wait_for(std::size_t n) {
      std::unique_lock guard(lock);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return got.size() >= n; }));
    }
  };

  fs::path dir_;
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

TEST_F(RequestImageQueue, APictureIsDecodedOnceForAllItsTilesAndAgainOnlyOnceItChanged) {
  const fs::path file = write_picture("img_a.png", 120);
  auto images = RequestImages::create(threads(), 3, 2);
  Answers answers;
  for (int k = 0; k < 9; ++k)
    images->add({file, tile({k * 50.0, 10, 200, 200}), std::nullopt}, answers.collect());
  answers.wait_for(9);
  for (const auto& r : answers.got) {
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_base64_jpeg(*r).width, 200u);
  }
  EXPECT_EQ(images->decodes(), 1u);
  // Written again (another size): the new picture is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  fs::remove(file);
  const std::vector<std::uint8_t> small(std::size_t{30} * 20 * 3, 9);
  const Bytes png = png_of(30, 20, 3, small);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  images->add({file, whole(1536), std::nullopt}, answers.collect());
  answers.wait_for(10);
  ASSERT_TRUE(answers.got[9]) << answers.got[9].error();
  EXPECT_EQ(read_base64_jpeg(*answers.got[9]).width, 30u);
  EXPECT_EQ(images->decodes(), 2u);
  // Written again in place with the same size and its modification time
  // set back: still another picture.
  const auto size = fs::file_size(file);
  const auto time = fs::last_write_time(file);
  const std::vector<std::uint8_t> other(std::size_t{30} * 20 * 3, 200);
  const Bytes same_size = png_of(30, 20, 3, other);
  ASSERT_EQ(same_size.size(), size);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(same_size.data()), static_cast<std::streamsize>(same_size.size()));
  fs::last_write_time(file, time);
  images->add({file, whole(1536), std::nullopt}, answers.collect());
  answers.wait_for(11);
  ASSERT_TRUE(answers.got[10]) << answers.got[10].error();
  EXPECT_NEAR(read_base64_jpeg(*answers.got[10]).pixels[0], 200, 3);
  EXPECT_EQ(images->decodes(), 3u);
  // A missing picture fails in Spanish, and the queue goes on.
  images->add({dir_ / "img_nada.png", whole(1536), std::nullopt}, answers.collect());
  answers.wait_for(12);
  EXPECT_EQ(answers.got[11].error(), "No se encontró la imagen");
}

TEST_F(RequestImageQueue, SeveralPicturesAskedForTogetherAreEachDecodedOnce) {
  const fs::path files[] = {write_picture("img_1.png", 10), write_picture("img_2.png", 100), write_picture("img_3.png", 200)};
  auto images = RequestImages::create(threads(), 4, 3);
  Answers answers;
  // Tiles from the top and the bottom, the pictures interleaved: free
  // threads take later jobs while earlier ones wait for their rows.
  for (int k = 0; k < 12; ++k)
    images->add({files[k % 3], tile({0, k % 2 ? 300.0 : 0.0, 300, 100}), std::nullopt}, answers.collect());
  answers.wait_for(12);
  for (const auto& r : answers.got) {
    ASSERT_TRUE(r) << r.error();
    const Jpeg jpeg = read_base64_jpeg(*r);
    EXPECT_EQ(jpeg.width, 300u);
    EXPECT_EQ(jpeg.height, 100u);
  }
  EXPECT_EQ(images->decodes(), 3u);
}

TEST_F(RequestImageQueue, DroppingFailsWhatIsQueuedAndForgetsThePictures) {
  const fs::path file = write_picture("img_b.png", 60);
  // A pool that runs nothing until told: every job stays queued.
  std::vector<std::function<void()>> held;
  auto images =
      RequestImages::create([&](std::function<void()> task, Priority) { held.push_back(std::move(task)); }, 1, 2);
  Answers answers;
  for (int k = 0; k < 4; ++k) images->add({file, whole(100), std::nullopt}, answers.collect());
  images->drop();
  answers.wait_for(4);
  for (const auto& r : answers.got) EXPECT_EQ(r.error(), REQUEST_IMAGE_DROPPED_TEXT);
  for (auto& task : held) task();  // the drainer finds nothing left
  EXPECT_EQ(images->decodes(), 0u);
  // Later jobs are made as usual.
  images->add({file, whole(100), std::nullopt}, answers.collect());
  for (std::size_t i = 0; i < held.size(); ++i) held[i]();
  answers.wait_for(5);
  EXPECT_TRUE(answers.got[4]) << answers.got[4].error();
}

// Images made ahead of their request give way to the page; an image that a
// request being sent waits for is made at the program's priority, though
// images made ahead are queued before it.
TEST_F(RequestImageQueue, ImagesMadeAheadGiveWayAndThoseARequestWaitsForDoNot) {
  const auto own_niceness = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); };
  const int base = own_niceness();
  const int lowered = std::min(base + platform::BACKGROUND_NICENESS, 19);
  const fs::path file = write_picture("img_c.png", 70);
  Runtime runtime(1, 2, 2, platform::run_in_background);
  auto images = RequestImages::create(
      [&runtime](std::function<void()> task, Priority priority) { runtime.spawn_blocking(std::move(task), priority); },
      2, 2);
  std::mutex lock;
  std::vector<std::pair<bool, int>> seen;  // owed, the niceness it was made at
  Answers answers;
  for (int k = 0; k < 12; ++k) {
    const bool owed = k % 3 == 2;
    images->add(
        {file, tile({k * 20.0, 0, 200, 200}), std::nullopt},
        [&, owed, done = answers.collect()](Result<std::string> made) {
          {
            std::lock_guard guard(lock);
            seen.emplace_back(owed, own_niceness());
          }
          done(std::move(made));
        },
        owed ? Owed::yes : Owed::no);
  }
  answers.wait_for(12);
  runtime.shutdown();
  for (const auto& r : answers.got) EXPECT_TRUE(r) << r.error();
  ASSERT_EQ(seen.size(), 12u);
  for (const auto& [owed, niceness] : seen) EXPECT_EQ(niceness, owed ? base : lowered) << (owed ? "owed" : "ahead");
}

// The arguments of request_image for a picture stored as img_<name> of
// project p_1 under the fixture's folder.
Json ref_args(const fs::path& root, const std::string& image, Json spec) {
  return Json{{"root", root.string()}, {"project", "p_1"}, {"image", image}, {"spec", std::move(spec)}, {"display", nullptr}};
}

// A Gemini request body with `data` as its one image part's text.
Json gemini_image(const std::string& data) {
  return Json{{"contents", {{{"parts", {{{"inline_data", {{"mime_type", "image/jpeg"}, {"data", data}}}}}}}}}};
}
const Json::json_pointer GEMINI_DATA("/contents/0/parts/0/inline_data/data");

struct Filled {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Result<Json>> got;

  std::function<void(Result<Json>)> collect() {
    return [this](Result<Json> r) {
      std::lock_guard guard(lock);
      got = std::move(r);
      changed.notify_all();
    };
  }
  Result<Json> wait() {
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return got.has_value(); }));
    return got.value_or(fail("sin respuesta"));
  }
};

TEST_F(RequestImageQueue, RequestsNamingImagesByReferenceLeaveWithTheirJpegs) {
  fs::create_directories(dir_ / "p_1" / "images");
  fs::rename(write_picture("x.png", 80), dir_ / "p_1" / "images" / "img_a.png");
  auto images = RequestImages::create(threads(), 2, 2);
  const Json tile_spec = {{"kind", "tile"}, {"tile", {{"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}}}, {"longest", 1536}};
  const Json whole_spec = {{"kind", "whole"}, {"longest", 120}};
  const std::string tile_ref = request_image_ref(ref_args(dir_, "img_a", tile_spec));
  const std::string whole_ref = request_image_ref(ref_args(dir_, "img_a", whole_spec));
  EXPECT_EQ(tile_ref, request_image_ref(ref_args(dir_, "img_a", tile_spec)));
  EXPECT_NE(tile_ref, whole_ref);

  // Made ahead and kept: the tile.
  Answers answers;
  auto job = read_request_image_job(Call::json("request_image", ref_args(dir_, "img_a", tile_spec)));
  ASSERT_TRUE(job) << job.error();
  images->add_kept(tile_ref, *job, answers.collect());
  answers.wait_for(1);
  ASSERT_TRUE(answers.got[0]) << answers.got[0].error();
  EXPECT_EQ(images->decodes(), 1u);

  // The three providers' image parts: a whole string (Gemini, Anthropic), a
  // data URL (OpenAI), the same image twice; the whole picture is made as
  // the body is filled. A reference anywhere else is text like any other.
  const Json body = {
      {"contents",
       {{{"parts", {{{"inline_data", {{"mime_type", "image/jpeg"}, {"data", tile_ref}}}}, {{"text", "Imagen:"}}}}}}},
      {"messages",
       {{{"content",
          {{{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + whole_ref}}}},
           {{"type", "image"}, {"source", {{"type", "base64"}, {"data", tile_ref}}}},
           {{"type", "text"}, {"text", "data:image/jpeg;base64," + tile_ref}}}}}}},
      {"again", tile_ref},
      {"prompt", "Un texto que dice quorvel-request-image: no es una referencia"},
  };
  Filled filled;
  fill_request_images(*images, body, filled.collect());
  Result<Json> sent = filled.wait();
  ASSERT_TRUE(sent) << sent.error();
  const std::string tile_text = (*sent)["contents"][0]["parts"][0]["inline_data"]["data"];
  EXPECT_EQ(tile_text, *answers.got[0]);
  EXPECT_EQ((*sent)["messages"][0]["content"][1]["source"]["data"], tile_text);
  EXPECT_EQ((*sent)["messages"][0]["content"][2], body["messages"][0]["content"][2]);
  EXPECT_EQ((*sent)["again"], tile_ref);
  EXPECT_EQ(read_base64_jpeg(tile_text).width, 300u);
  const std::string url = (*sent)["messages"][0]["content"][0]["image_url"]["url"];
  ASSERT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
  EXPECT_EQ(read_base64_jpeg(url.substr(23)).width, 120u);
  EXPECT_EQ((*sent)["prompt"], body["prompt"]);
  EXPECT_EQ((*sent)["contents"][0]["parts"][1], body["contents"][0]["parts"][1]);
  EXPECT_EQ(images->decodes(), 1u);

  // A run's end lets the made images go: a request sent later has them made again.
  images->drop();
  Filled again;
  fill_request_images(*images, body, again.collect());
  Result<Json> resent = again.wait();
  ASSERT_TRUE(resent) << resent.error();
  EXPECT_EQ(read_base64_jpeg((*resent)["messages"][0]["content"][1]["source"]["data"]).width, 300u);
  EXPECT_EQ(images->decodes(), 2u);

  // Bodies without references pass as they are; a reference that names
  // nothing readable, or a picture no longer there, fails the request.
  const struct {
    Json body;
    std::string failure;
  } cases[] = {
      {gemini_image("quorvel-request-image:{no es JSON"), BAD_REQUEST_IMAGE_REF_TEXT},
      {gemini_image(request_image_ref(ref_args(dir_, "../img_a", whole_spec))), ""},
      {gemini_image(request_image_ref(ref_args(dir_, "img_b", whole_spec))), "No se encontró la imagen"},
      {gemini_image(request_image_ref(ref_args(dir_, "img_a", Json{{"kind", "otro"}}))), ""},
      // Nested far past the limit, in its recipe: refused before anything
      // reads or copies it.
      {gemini_image(std::string(REQUEST_IMAGE_REF) + "{\"spec\":" + std::string(300000, '[') +
                    std::string(300000, ']') + "}"),
       BAD_REQUEST_IMAGE_REF_TEXT},
  };
  for (const auto& c : cases) {
    Filled refused;
    fill_request_images(*images, c.body, refused.collect());
    Result<Json> r = refused.wait();
    ASSERT_FALSE(r) << c.body.dump();
    if (!c.failure.empty()) {
      EXPECT_EQ(r.error(), c.failure);
    }
  }
  Filled plain;
  fill_request_images(*images, Json{{"x", {1, "texto"}}}, plain.collect());
  EXPECT_EQ(*plain.wait(), (Json{{"x", {1, "texto"}}}));
}

TEST_F(RequestImageQueue, AnImageARequestWaitsForIsMadeThoughTheRunEnds) {
  fs::create_directories(dir_ / "p_1" / "images");
  fs::rename(write_picture("x.png", 40), dir_ / "p_1" / "images" / "img_a.png");
  std::vector<std::function<void()>> held;
  auto images =
      RequestImages::create([&](std::function<void()> task, Priority) { held.push_back(std::move(task)); }, 1, 2);
  const std::string ref = request_image_ref(ref_args(dir_, "img_a", Json{{"kind", "whole"}, {"longest", 64}}));
  Filled filled;
  fill_request_images(*images, gemini_image(ref), filled.collect());
  images->drop();
  for (std::size_t i = 0; i < held.size(); ++i) held[i]();
  Result<Json> sent = filled.wait();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(read_base64_jpeg((*sent)[GEMINI_DATA]).width, 64u);
}

}  // namespace
}  // namespace quorvel::media
