#include "media/request_image.hpp"

#include <jpeglib.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "media/png_read.hpp"
#include "media/tiff_errors.hpp"

namespace quorvel::media {

namespace {

constexpr const char* BAD_TABLES_TEXT = "Ajustes de visualización inválidos";
constexpr const char* BAD_SPEC_TEXT = "Pedido de imagen inválido";

// The page's Math.round: halves go up.
double js_round(double v) { return std::floor(v + 0.5); }

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(js_round(v), 0.0, 255.0)); }

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// requestGeometry.ts fitLongestSide.
void fit_longest_side(double w, double h, double longest, RequestImagePlan& plan) {
  const double s = std::min(1.0, longest / std::max(w, h));
  const double a = std::isfinite(s) && s > 0 ? s : 1;
  plan.width = static_cast<std::uint32_t>(std::max(1.0, js_round(w * a)));
  plan.height = static_cast<std::uint32_t>(std::max(1.0, js_round(h * a)));
}

Result<Box> read_box(const Json& value) {
  if (!value.is_object()) return fail(BAD_SPEC_TEXT);
  Box box;
  double* fields[] = {&box.x, &box.y, &box.w, &box.h};
  const char* names[] = {"x", "y", "w", "h"};
  for (int i = 0; i < 4; ++i) {
    auto it = value.find(names[i]);
    if (it == value.end() || !it->is_number()) return fail(BAD_SPEC_TEXT);
    *fields[i] = it->get<double>();
  }
  return box;
}

Result<double> read_number(const Json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || !it->is_number()) return fail(BAD_SPEC_TEXT);
  return it->get<double>();
}

// The weights of the source pixels of each output pixel along one axis.
struct Taps {
  std::vector<int> first;           // the first source pixel of output pixel i
  std::vector<int> count;           // how many source pixels it reads
  std::vector<std::size_t> offset;  // where its weights start in `weights`
  std::vector<float> weights;
};

Taps axis_taps(double start, double length, std::uint32_t out, std::uint32_t size) {
  Taps taps;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.offset.resize(out);
  const double step = length / out;
  const int last = static_cast<int>(size) - 1;
  for (std::uint32_t i = 0; i < out; ++i) {
    taps.offset[i] = taps.weights.size();
    if (step > 1) {
      // Reduced: every source pixel by how much of it the output pixel
      // covers; pixels beyond the picture repeat its edge.
      const double a = start + i * step, b = a + step;
      const int j0 = static_cast<int>(std::floor(a)), j1 = static_cast<int>(std::ceil(b));
      const int lo = std::clamp(j0, 0, last), hi = std::clamp(j1 - 1, 0, last);
      const std::size_t at = taps.weights.size();
      taps.weights.resize(at + static_cast<std::size_t>(hi - lo + 1), 0.0f);
      double total = 0;
      for (int j = j0; j < j1; ++j) {
        const double cover = std::min(b, j + 1.0) - std::max(a, double(j));
        if (cover <= 0) continue;
        taps.weights[at + static_cast<std::size_t>(std::clamp(j, 0, last) - lo)] += static_cast<float>(cover);
        total += cover;
      }
      for (std::size_t k = at; k < taps.weights.size(); ++k) taps.weights[k] = static_cast<float>(taps.weights[k] / total);
      taps.first[i] = lo;
      taps.count[i] = hi - lo + 1;
    } else {
      // Enlarged (or kept): linear between the centres of the two nearest pixels.
      const double c = start + (i + 0.5) * step - 0.5;
      const double j = std::floor(c);
      const double f = c - j;
      const int j0 = std::clamp(static_cast<int>(j), 0, last), j1 = std::clamp(static_cast<int>(j) + 1, 0, last);
      if (j0 == j1 || f <= 0) {
        taps.first[i] = j0;
        taps.count[i] = 1;
        taps.weights.push_back(1.0f);
      } else {
        taps.first[i] = j0;
        taps.count[i] = 2;
        taps.weights.push_back(static_cast<float>(1 - f));
        taps.weights.push_back(static_cast<float>(f));
      }
    }
  }
  return taps;
}

bool whole_pixels(const Box& region, std::uint32_t width, std::uint32_t height, const RgbPicture& picture) {
  return region.x == std::floor(region.x) && region.y == std::floor(region.y) && region.w == width &&
         region.h == height && region.x >= 0 && region.y >= 0 && region.x + region.w <= picture.width &&
         region.y + region.h <= picture.height;
}

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// libjpeg with its longjmp: only trivially destructible locals here.
bool compress(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality, unsigned char** out,
              unsigned long* size) {
  jpeg_compress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = on_jpeg_error;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < height) {
    JSAMPROW row = const_cast<std::uint8_t*>(rgb) + std::size_t{info.next_scanline} * width * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

enum class Read { ok, damaged, no_memory };

// The pixels live in the caller's picture: libpng leaves the body by
// longjmp.
Read read_rgb(const Bytes& bytes, RgbPicture& picture, const DecodeProgress& progress) {
  auto body = [&](png_structp png, png_infop info, volatile Read& outcome) {
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (std::uint64_t{width} * height > MAX_PIXELS) png_error(png, "too large");
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    const PngRowLayout layout = png_read_as_8bit(png, info, width);
    if (layout.channels != 3) png_error(png, "unexpected channels");
    try {
      picture.rgb.resize(layout.row_bytes * height);
    } catch (const std::bad_alloc&) {
      outcome = Read::no_memory;
      png_error(png, "out of memory");
    }
    picture.width = width;
    picture.height = height;
    if (progress.started) progress.started();
    for (int pass = 0; pass < layout.passes; ++pass) {
      for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, picture.rgb.data() + y * layout.row_bytes, nullptr);
        // An interlaced picture has whole rows only after its last pass.
        if (progress.rows && pass + 1 == layout.passes && ((y + 1) % 64 == 0 || y + 1 == height)) progress.rows(y + 1);
      }
    }
    png_read_end(png, nullptr);
  };
  return png_read_with(bytes, Read::ok, Read::damaged, Read::no_memory, body);
}

}  // namespace

Result<RequestImagePlan> plan_request_image(std::uint32_t width, std::uint32_t height, const RequestImageSpec& spec) {
  const double W = width, H = height;
  if (!(W > 0 && H > 0)) return fail(EMPTY_IMAGE_TEXT);
  RequestImagePlan plan;
  switch (spec.kind) {
    case RequestImageSpec::Kind::whole:
      plan.region = {0, 0, W, H};
      fit_longest_side(W, H, spec.longest, plan);
      return plan;
    case RequestImageSpec::Kind::tile:
      if (!(spec.box.w > 0 && spec.box.h > 0)) return fail(EMPTY_IMAGE_TEXT);
      plan.region = spec.box;
      fit_longest_side(spec.box.w, spec.box.h, spec.longest, plan);
      return plan;
    case RequestImageSpec::Kind::crop:
      break;
  }
  // requestGeometry.ts exampleCropGeometry.
  const Box& mark = spec.box;
  const double pad = spec.pad;
  for (double v : {mark.x, mark.y, mark.w, mark.h, pad})
    if (!std::isfinite(v)) return fail(MARK_OUTSIDE_TEXT);
  const double bw = mark.w * W, bh = mark.h * H;
  const double x0 = std::max(0.0, mark.x * W - bw * pad);
  const double y0 = std::max(0.0, mark.y * H - bh * pad);
  const double x1 = std::min(W, (mark.x + mark.w) * W + bw * pad);
  const double y1 = std::min(H, (mark.y + mark.h) * H + bh * pad);
  if (!(x1 > x0 && y1 > y0)) return fail(MARK_OUTSIDE_TEXT);
  const double cw = std::max(1.0, x1 - x0), ch = std::max(1.0, y1 - y0);
  const double longer = std::max(cw, ch);
  double s = std::min(1.0, spec.max / longer);
  if (!std::isfinite(s) || s == 0) s = 1;
  const double v = std::max(s, std::min(EXAMPLE_MAX_ENLARGEMENT, EXAMPLE_TARGET_SIDE / longer));
  plan.region = {std::min(x0, W - cw), std::min(y0, H - ch), cw, ch};
  plan.width = static_cast<std::uint32_t>(std::max(1.0, js_round(cw * v)));
  plan.height = static_cast<std::uint32_t>(std::max(1.0, js_round(ch * v)));
  plan.quality = EXAMPLE_JPEG_QUALITY;
  return plan;
}

Result<RequestImageSpec> read_request_image_spec(const Json& value) {
  if (!value.is_object()) return fail(BAD_SPEC_TEXT);
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return fail(BAD_SPEC_TEXT);
  RequestImageSpec spec;
  const std::string name = kind->get<std::string>();
  if (name == "whole" || name == "tile") {
    spec.kind = name == "whole" ? RequestImageSpec::Kind::whole : RequestImageSpec::Kind::tile;
    TRY_ASSIGN(spec.longest, read_number(value, "longest"));
    if (!(spec.longest >= 1)) return fail(BAD_SPEC_TEXT);
    if (spec.kind == RequestImageSpec::Kind::tile) {
      auto tile = value.find("tile");
      if (tile == value.end()) return fail(BAD_SPEC_TEXT);
      TRY_ASSIGN(spec.box, read_box(*tile));
    }
    return spec;
  }
  if (name != "crop") return fail(BAD_SPEC_TEXT);
  spec.kind = RequestImageSpec::Kind::crop;
  auto mark = value.find("mark");
  if (mark == value.end()) return fail(BAD_SPEC_TEXT);
  TRY_ASSIGN(spec.box, read_box(*mark));
  TRY_ASSIGN(spec.pad, read_number(value, "pad"));
  TRY_ASSIGN(spec.max, read_number(value, "max"));
  return spec;
}

Result<std::optional<DisplayTables>> read_display_tables(const Json& value) {
  if (value.is_null()) return std::optional<DisplayTables>{};
  if (!value.is_object()) return fail(BAD_TABLES_TEXT);
  DisplayTables t;
  auto numbers = [](const Json* list, std::size_t least, std::size_t most, std::vector<double>& out) {
    if (list == nullptr || !list->is_array() || list->size() < least || list->size() > most) return false;
    out.clear();
    for (const auto& v : *list) {
      if (!v.is_number()) return false;
      const double d = v.get<double>();
      if (!std::isfinite(d)) return false;
      out.push_back(d);
    }
    return true;
  };
  auto field = [&](const char* key) -> const Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const Json* tables = field("tables");
  if (tables == nullptr || !tables->is_array() || tables->size() != 3) return fail(BAD_TABLES_TEXT);
  std::vector<double> list;
  for (int c = 0; c < 3; ++c) {
    if (!numbers(&(*tables)[c], 256, 256, list)) return fail(BAD_TABLES_TEXT);
    std::copy(list.begin(), list.end(), t.channels[c].begin());
  }
  const Json* map = field("map");
  if (map != nullptr && !map->is_null()) {
    if (!map->is_array() || map->size() != 3) return fail(BAD_TABLES_TEXT);
    for (int c = 0; c < 3; ++c)
      if (!numbers(&(*map)[c], 2, 4096, t.map[c])) return fail(BAD_TABLES_TEXT);
    if (!numbers(field("weights"), 3, 3, list)) return fail(BAD_TABLES_TEXT);
    std::copy(list.begin(), list.end(), t.weights.begin());
  }
  const Json* invert = field("invert");
  if (invert == nullptr || !invert->is_boolean()) return fail(BAD_TABLES_TEXT);
  t.invert = invert->get<bool>();
  return std::optional<DisplayTables>{std::move(t)};
}

void apply_display_tables(const DisplayTables& t, std::uint8_t* rgb, std::size_t count) {
  if (t.map[0].empty()) {
    // Without a colour map each output depends on one input: three byte tables.
    std::array<std::array<std::uint8_t, 256>, 3> bytes{};
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) bytes[c][v] = to_byte((t.invert ? 1 - t.channels[c][v] : t.channels[c][v]) * 255);
    for (std::size_t i = 0; i < count * 3; i += 3) {
      rgb[i] = bytes[0][rgb[i]];
      rgb[i + 1] = bytes[1][rgb[i + 1]];
      rgb[i + 2] = bytes[2][rgb[i + 2]];
    }
    return;
  }
  // display.ts colorMapLookup: linear between the table's entries.
  auto lookup = [](const std::vector<double>& entries, double m) {
    const int last = static_cast<int>(entries.size()) - 1;
    const double pos = clamp01(m) * last;
    const int k = std::min(last - 1, static_cast<int>(std::floor(pos)));
    return entries[k] + (entries[k + 1] - entries[k]) * (pos - k);
  };
  const auto& [t1, t2, t3] = t.channels;
  const auto [w1, w2, w3] = t.weights;
  for (std::size_t i = 0; i < count * 3; i += 3) {
    const double m = clamp01(t1[rgb[i]] * w1 + t2[rgb[i + 1]] * w2 + t3[rgb[i + 2]] * w3);
    for (int c = 0; c < 3; ++c) {
      const double v = lookup(t.map[c], m);
      rgb[i + c] = to_byte((t.invert ? 1 - v : v) * 255);
    }
  }
}

Status decode_stored_picture(const Bytes& png, RgbPicture& picture, const DecodeProgress& progress) {
  const Read read = read_rgb(png, picture, progress);
  if (read == Read::no_memory) return fail("No hay memoria suficiente para leer la imagen guardada");
  if (read != Read::ok || picture.width == 0 || picture.height == 0) return fail(UNREADABLE_PICTURE_TEXT);
  return {};
}

Result<RgbPicture> decode_stored_picture(const Bytes& png) {
  RgbPicture picture;
  TRY(decode_stored_picture(png, picture, {}));
  return picture;
}

std::vector<std::uint8_t> resample_region(const RgbPicture& picture, const Box& region, std::uint32_t width,
                                          std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 3);
  if (whole_pixels(region, width, height, picture)) {
    // A tile within the longest side: the pixels as they are.
    const std::size_t row = std::size_t{width} * 3;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* from =
          picture.rgb.data() + ((static_cast<std::size_t>(region.y) + y) * picture.width + static_cast<std::size_t>(region.x)) * 3;
      std::copy(from, from + row, out.data() + y * row);
    }
    return out;
  }
  const Taps xs = axis_taps(region.x, region.w, width, picture.width);
  const Taps ys = axis_taps(region.y, region.h, height, picture.height);
  // The source columns any output pixel reads.
  int left = picture.width, right = 0;
  for (std::uint32_t i = 0; i < width; ++i) {
    left = std::min(left, xs.first[i]);
    right = std::max(right, xs.first[i] + xs.count[i]);
  }
  const std::size_t span = static_cast<std::size_t>(right - left);
  std::vector<float> rows(span * 3);
  for (std::uint32_t oy = 0; oy < height; ++oy) {
    // The output row's share of each source row, then each pixel's share of the columns.
    std::fill(rows.begin(), rows.end(), 0.0f);
    for (int k = 0; k < ys.count[oy]; ++k) {
      const float w = ys.weights[ys.offset[oy] + k];
      const std::uint8_t* src = picture.rgb.data() + (std::size_t(ys.first[oy] + k) * picture.width + left) * 3;
      for (std::size_t i = 0; i < span * 3; ++i) rows[i] += w * src[i];
    }
    std::uint8_t* dst = out.data() + std::size_t{oy} * width * 3;
    for (std::uint32_t ox = 0; ox < width; ++ox) {
      float r = 0, g = 0, b = 0;
      const float* from = rows.data() + std::size_t(xs.first[ox] - left) * 3;
      const float* w = xs.weights.data() + xs.offset[ox];
      for (int k = 0; k < xs.count[ox]; ++k) {
        r += w[k] * from[3 * k];
        g += w[k] * from[3 * k + 1];
        b += w[k] * from[3 * k + 2];
      }
      dst[3 * ox] = to_byte(r);
      dst[3 * ox + 1] = to_byte(g);
      dst[3 * ox + 2] = to_byte(b);
    }
  }
  return out;
}

Result<Bytes> encode_jpeg(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool ok = compress(rgb, width, height, quality, &out, &size);
  Bytes bytes;
  if (ok && out != nullptr) bytes.assign(out, out + size);
  std::free(out);
  if (!ok) return fail(NOT_JPEG_TEXT);
  return bytes;
}

Result<std::string> make_request_image(const RgbPicture& picture, const RequestImageSpec& spec,
                                       const DisplayTables* tables) {
  TRY_ASSIGN(RequestImagePlan plan, plan_request_image(picture.width, picture.height, spec));
  std::vector<std::uint8_t> pixels = resample_region(picture, plan.region, plan.width, plan.height);
  if (tables != nullptr) apply_display_tables(*tables, pixels.data(), std::size_t{plan.width} * plan.height);
  TRY_ASSIGN(Bytes jpeg, encode_jpeg(pixels.data(), plan.width, plan.height, plan.quality));
  if (jpeg.empty()) return fail(EMPTY_IMAGE_TEXT);
  // Every JPEG stream starts with the SOI marker and another marker.
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || jpeg[2] != 0xFF) return fail(NOT_JPEG_TEXT);
  std::string base64(4 * ((jpeg.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), jpeg.data(), static_cast<int>(jpeg.size()));
  base64.resize(static_cast<std::size_t>(std::max(0, written)));
  return base64;
}

}  // namespace quorvel::media
