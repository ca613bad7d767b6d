#include "media/label_mask.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <functional>

#include "media/label_mask_fixtures.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

using fixtures::write_png;

// Label 2 covers columns 3..7 of rows 0..1; label 1 starts on row 4.
unsigned two_cells(png_uint_32 x, png_uint_32 y) {
  if (y <= 1 && x >= 3 && x <= 7) return 2;
  if (y >= 4 && y <= 5 && x >= 1 && x <= 2) return 1;
  return 0;
}

TEST(ReadMask, BoxesSortedByRowThenColumnForEveryLayout) {
  testing::TempDir dir;
  struct Layout {
    const char* name;
    int depth;
    int color_type;
    bool interlaced;
  };
  for (const Layout& l : std::vector<Layout>{{"grey8", 8, PNG_COLOR_TYPE_GRAY, false},
                                             {"grey16", 16, PNG_COLOR_TYPE_GRAY, false},
                                             {"grey-alpha16", 16, PNG_COLOR_TYPE_GRAY_ALPHA, false},
                                             {"rgb8", 8, PNG_COLOR_TYPE_RGB, false},
                                             {"rgba16", 16, PNG_COLOR_TYPE_RGBA, false},
                                             {"palette", 8, PNG_COLOR_TYPE_PALETTE, false},
                                             {"grey4", 4, PNG_COLOR_TYPE_GRAY, false},
                                             {"interlaced8", 8, PNG_COLOR_TYPE_GRAY, true},
                                             {"interlaced16", 16, PNG_COLOR_TYPE_GRAY, true}}) {
    auto path = dir / (std::string(l.name) + ".png");
    write_png(path, 10, 7, l.depth, l.color_type, two_cells, l.interlaced);
    Result<Segmentation> mask = read_mask(path);
    ASSERT_TRUE(mask.ok()) << l.name << ": " << mask.error();
    EXPECT_EQ(mask->to_json(), Json::parse(R"({"width":10,"height":7,"cells":[
      {"x":3,"y":0,"w":5,"h":2,"area":10},{"x":1,"y":4,"w":2,"h":2,"area":4}]})"))
        << l.name;
  }
}

TEST(ReadMask, EmptyMaskAndManyCells) {
  testing::TempDir dir;
  write_png(dir / "empty.png", 5, 3, 8, PNG_COLOR_TYPE_GRAY, [](auto, auto) { return 0U; });
  Result<Segmentation> empty = read_mask(dir / "empty.png");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->to_json(), Json::parse(R"({"width":5,"height":3,"cells":[]})"));

  // 300 cells of 2x2 pixels in a 16-bit mask, labels above 255 included.
  write_png(dir / "many.png", 60, 60, 16, PNG_COLOR_TYPE_GRAY, [](png_uint_32 x, png_uint_32 y) {
    return (x % 3 == 2 || y % 3 == 2) ? 0U : 1U + (y / 3) * 20 + x / 3 + 1000 * ((x / 3) % 2);
  });
  Result<Segmentation> many = read_mask(dir / "many.png");
  ASSERT_TRUE(many.ok());
  ASSERT_EQ(many->cells.size(), 400U);
  for (std::size_t i = 1; i < many->cells.size(); ++i) {
    const CellBox& a = many->cells[i - 1];
    const CellBox& b = many->cells[i];
    EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x));
  }
  EXPECT_EQ(many->cells[0].area, 4U);
}

TEST(ReadMask, LargeMaskIsReadRowByRow) {
  // 6000 x 6000 16-bit: 72 MB decoded, above the usual 64 MiB decoder cap.
  testing::TempDir dir;
  write_png(dir / "large.png", 6000, 6000, 16, PNG_COLOR_TYPE_GRAY,
            [](png_uint_32 x, png_uint_32 y) { return (x >= 5990 && y >= 5995) ? 40000U : 0U; });
  Result<Segmentation> mask = read_mask(dir / "large.png");
  ASSERT_TRUE(mask.ok()) << mask.error();
  ASSERT_EQ(mask->cells.size(), 1U);
  EXPECT_EQ(mask->cells[0].x, 5990U);
  EXPECT_EQ(mask->cells[0].y, 5995U);
  EXPECT_EQ(mask->cells[0].w, 10U);
  EXPECT_EQ(mask->cells[0].h, 5U);
  EXPECT_EQ(mask->cells[0].area, 50U);
}

TEST(ReadMask, MissingAndBrokenFiles) {
  testing::TempDir dir;
  EXPECT_EQ(read_mask(dir / "none.png").error(), "No such file or directory");
  testing::write_text(dir / "junk.png", "no soy un png");
  EXPECT_FALSE(read_mask(dir / "junk.png").ok());
  write_png(dir / "cut.png", 50, 50, 8, PNG_COLOR_TYPE_GRAY, [](auto x, auto) { return x; });
  std::string bytes = testing::read_text(dir / "cut.png");
  testing::write_text(dir / "cut.png", bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(read_mask(dir / "cut.png").ok());
  // 91 bytes whose fourth chunk claims 4 GB: refused before libpng sizes
  // a buffer for it (it used to ask for 2 GB).
  const auto claims = std::filesystem::path(QUORVEL_SOURCE_DIR) / "fuzz/regressions/label_mask/chunk-claims-4-gb";
  ASSERT_EQ(std::filesystem::file_size(claims), 91U);
  EXPECT_EQ(read_mask(claims).error(), DAMAGED_MASK_TEXT);
}

}  // namespace
}  // namespace quorvel::media
