#include "media/tiff_decode.hpp"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>

namespace quorvel::media {

namespace {

constexpr std::size_t MAX_CHANNELS = 3;
// The window's quantiles, and about how many values of a plane they are
// taken from.
constexpr double LOW_QUANTILE = 0.001;
constexpr double HIGH_QUANTILE = 0.999;
constexpr std::size_t HISTOGRAM_SAMPLES = 2000000;
constexpr std::array<double, 8> PRINT_DENSITIES = {72, 96, 150, 200, 240, 300, 600, 1200};
// One page's decoded samples, at most.
constexpr std::uint64_t MAX_PAGE_BYTES = std::uint64_t{1} << 31;
// libtiff's own largest allocation (strip buffers, tables).
constexpr tmsize_t MAX_LIBTIFF_ALLOCATION = tmsize_t{1} << 30;

// ---------------------------------------------------------------------------
// Text

bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      n = 1;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      n = 2;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// A text tag's bytes as UTF-8 (OME-XML and ImageJ write "µm" that way), or
// read as Latin-1 when they are not valid UTF-8; trailing NULs dropped.
std::string tag_text(const char* raw, std::size_t length) {
  std::string bytes(raw, length);
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_space(s[a])) ++a;
  while (b > a && is_space(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A number as a script's Number() reads decimal text: blanks around,
// sign, digits, point, exponent; an empty text is 0. Nothing otherwise.
std::optional<double> parse_number(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return 0.0;
  if (t == "Infinity" || t == "+Infinity") return std::numeric_limits<double>::infinity();
  if (t == "-Infinity") return -std::numeric_limits<double>::infinity();
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

bool is_integer(double v) { return std::isfinite(v) && std::floor(v) == v; }

// ---------------------------------------------------------------------------
// A little XML: elements by name (any namespace prefix) and their attributes.

std::string decode_xml_entities(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    if (semi == std::string::npos || semi - i > 12) {
      out += text[i++];
      continue;
    }
    std::string entity = text.substr(i + 1, semi - i - 1);
    for (char& c : entity) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<std::string> replacement;
    if (entity == "amp") replacement = "&";
    else if (entity == "lt") replacement = "<";
    else if (entity == "gt") replacement = ">";
    else if (entity == "quot") replacement = "\"";
    else if (entity == "apos") replacement = "'";
    else if (entity.size() > 2 && entity[0] == '#' && entity[1] == 'x' &&
             entity.find_first_not_of("0123456789abcdef", 2) == std::string::npos) {
      const unsigned long long code = std::strtoull(entity.c_str() + 2, nullptr, 16);
      if (entity.size() <= 10 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
        std::string s;
        append_utf8(s, static_cast<std::uint32_t>(code));
        replacement = s;
      }
    } else if (entity.size() > 1 && entity[0] == '#' && entity.find_first_not_of("0123456789", 1) == std::string::npos) {
      const unsigned long long code = std::strtoull(entity.c_str() + 1, nullptr, 10);
      if (entity.size() <= 9 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
        std::string s;
        append_utf8(s, static_cast<std::uint32_t>(code));
        replacement = s;
      }
    }
    if (!replacement) {
      out += text[i++];
      continue;
    }
    out += *replacement;
    i = semi + 1;
  }
  return out;
}

// Where an element named `tag` opens at `at` ("<tag" or "<prefix:tag",
// followed by no name character): the position after the name, or npos.
std::size_t element_name_end(const std::string& xml, std::size_t at, const std::string& tag) {
  if (xml[at] != '<') return std::string::npos;
  auto matches_tag = [&](std::size_t from) -> std::size_t {
    if (xml.compare(from, tag.size(), tag) != 0) return std::string::npos;
    const std::size_t end = from + tag.size();
    if (end < xml.size() && is_word(xml[end])) return std::string::npos;
    return end;
  };
  std::size_t p = at + 1;
  if (p < xml.size() && (std::isalpha(static_cast<unsigned char>(xml[p])) || xml[p] == '_')) {
    std::size_t q = p + 1;
    while (q < xml.size() && (is_word(xml[q]) || xml[q] == '.' || xml[q] == '-')) ++q;
    if (q < xml.size() && xml[q] == ':') {
      const std::size_t end = matches_tag(q + 1);
      if (end != std::string::npos) return end;
    }
  }
  return matches_tag(p);
}

// The attribute lists of every element named `tag`, in document order.
std::vector<std::string> xml_elements(const std::string& xml, const std::string& tag) {
  std::vector<std::string> out;
  std::size_t at = xml.find('<');
  while (at != std::string::npos) {
    const std::size_t name_end = element_name_end(xml, at, tag);
    if (name_end != std::string::npos) {
      const std::size_t close = xml.find('>', name_end);
      if (close == std::string::npos) break;
      out.push_back(xml.substr(name_end, close - name_end));
      at = xml.find('<', close + 1);
      continue;
    }
    at = xml.find('<', at + 1);
  }
  return out;
}

bool is_ome_xml(const std::string& description) {
  for (std::size_t at = description.find('<'); at != std::string::npos; at = description.find('<', at + 1))
    if (element_name_end(description, at, "OME") != std::string::npos) return true;
  return false;
}

std::optional<std::string> xml_attribute(const std::string& attributes, const std::string& name) {
  std::size_t at = attributes.find(name);
  while (at != std::string::npos) {
    const bool boundary = at == 0 || !is_word(attributes[at - 1]);
    const bool starts_word = is_word(name.front());
    if (boundary || !starts_word) {
      std::size_t p = at + name.size();
      while (p < attributes.size() && is_space(attributes[p])) ++p;
      if (p < attributes.size() && attributes[p] == '=') {
        ++p;
        while (p < attributes.size() && is_space(attributes[p])) ++p;
        if (p < attributes.size() && (attributes[p] == '"' || attributes[p] == '\'')) {
          const std::size_t close = attributes.find(attributes[p], p + 1);
          if (close != std::string::npos) return decode_xml_entities(attributes.substr(p + 1, close - p - 1));
        }
      }
    }
    at = attributes.find(name, at + 1);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Samples

template <class T>
double sample(const void* values, std::size_t i) {
  return static_cast<double>(static_cast<const T*>(values)[i]);
}

template <class Fn>
auto with_type(SampleType type, Fn&& fn) {
  switch (type) {
    case SampleType::u8:
      return fn(std::uint8_t{});
    case SampleType::i8:
      return fn(std::int8_t{});
    case SampleType::u16:
      return fn(std::uint16_t{});
    case SampleType::i16:
      return fn(std::int16_t{});
    case SampleType::u32:
      return fn(std::uint32_t{});
    case SampleType::i32:
      return fn(std::int32_t{});
    case SampleType::f32:
      break;
  }
  return fn(float{});
}

// Levels by value for 8- and 16-bit types: level = table[value + offset].
struct LevelTable {
  std::vector<std::uint8_t> table;
  int offset = 0;
};

std::optional<LevelTable> level_table(SampleType type, std::pair<double, double> window) {
  LevelTable t;
  std::size_t size;
  switch (type) {
    case SampleType::u8:
      size = 256;
      break;
    case SampleType::i8:
      size = 256;
      t.offset = 128;
      break;
    case SampleType::u16:
      size = 65536;
      break;
    case SampleType::i16:
      size = 65536;
      t.offset = 32768;
      break;
    default:
      return std::nullopt;
  }
  t.table.resize(size);
  for (std::size_t i = 0; i < size; ++i) t.table[i] = window_level(static_cast<double>(static_cast<int>(i) - t.offset), window);
  return t;
}

}  // namespace

std::string too_large_text(std::uint64_t width, std::uint64_t height) {
  return "La imagen es demasiado grande para importarla (" + std::to_string(width) + " × " + std::to_string(height) +
         " píxeles)";
}

std::optional<double> unit_factor(const std::string& unit) {
  std::string key = trim(unit);
  std::string lower;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x80) {
      lower += static_cast<char>(std::tolower(c));
    } else if (c == 0xc3 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(key[i + 1]) <= 0x9e && static_cast<unsigned char>(key[i + 1]) != 0x97) {
      // Latin-1 capitals (À..Þ but ×) lower-cased.
      lower += key[i];
      lower += static_cast<char>(static_cast<unsigned char>(key[i + 1]) + 0x20);
      ++i;
    } else if (c == 0xce && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x9c) {
      lower += "\xce\xbc";  // Greek capital mu → small mu
      ++i;
    } else {
      lower += key[i];
    }
  }
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
    return s;
  };
  lower = replace_all(lower, "\\u00b5", "\xc2\xb5");
  lower = replace_all(lower, "\xce\xbc", "\xc2\xb5");
  static const std::map<std::string, double> FACTORS = {
      {"nm", 0.001},          {"\xc2\xb5m", 1}, {"um", 1},   {"micron", 1},  {"microns", 1},
      {"micrometer", 1},      {"micr\xc3\xb3metro", 1},      {"mm", 1000},   {"cm", 10000},
      {"m", 1000000},
  };
  auto it = FACTORS.find(lower);
  if (it == FACTORS.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::size_t>> ome_channel_pages(const std::string& description, std::size_t page_count,
                                                          std::size_t max_channels) {
  if (!is_ome_xml(description)) return std::nullopt;
  const auto all_pixels = xml_elements(description, "Pixels");
  if (all_pixels.empty()) return std::nullopt;
  const std::string& pixels = all_pixels.front();
  std::string order = xml_attribute(pixels, "DimensionOrder").value_or("XYZCT");
  for (char& c : order) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::array<std::string, 6> ORDERS = {"XYZCT", "XYZTC", "XYCZT", "XYCTZ", "XYTZC", "XYTCZ"};
  if (std::find(ORDERS.begin(), ORDERS.end(), order) == ORDERS.end()) return std::nullopt;
  auto positive_int = [&](const char* name) -> double {
    auto text = xml_attribute(pixels, name);
    if (!text) return 1;
    auto n = parse_number(*text);
    return n && is_integer(*n) && *n >= 1 ? *n : 1;
  };
  std::map<char, double> sizes = {{'Z', positive_int("SizeZ")}, {'C', positive_int("SizeC")}, {'T', positive_int("SizeT")}};
  // SizeC counts samples; the planes along C are one per Channel element
  // (an RGB channel holds three samples in one plane).
  const double channel_elements = static_cast<double>(xml_elements(description, "Channel").size());
  if (channel_elements > 0 && channel_elements <= sizes['C']) sizes['C'] = channel_elements;
  const std::size_t count = static_cast<std::size_t>(std::min(sizes['C'], static_cast<double>(max_channels)));

  // Explicit plane-to-page entries win over the order (a later entry over
  // an earlier one).
  struct Entry {
    double c, z, t, ifd;
  };
  std::vector<Entry> explicit_pages;
  double first_ifd = 0;
  const auto tiff_data = xml_elements(description, "TiffData");
  for (std::size_t i = 0; i < tiff_data.size(); ++i) {
    const std::string& attrs = tiff_data[i];
    const double ifd = parse_number(xml_attribute(attrs, "IFD").value_or("0")).value_or(NAN);
    if (i == 0 && is_integer(ifd) && ifd >= 0) first_ifd = ifd;
    auto fc = xml_attribute(attrs, "FirstC");
    auto fz = xml_attribute(attrs, "FirstZ");
    auto ft = xml_attribute(attrs, "FirstT");
    const double planes = parse_number(xml_attribute(attrs, "PlaneCount").value_or("1")).value_or(NAN);
    if (!fc && !fz && !ft) continue;
    if (planes != 1 || !is_integer(ifd) || ifd < 0) continue;
    explicit_pages.push_back({parse_number(fc.value_or("0")).value_or(NAN), parse_number(fz.value_or("0")).value_or(NAN),
                              parse_number(ft.value_or("0")).value_or(NAN), ifd});
  }

  std::vector<std::size_t> out;
  for (std::size_t c = 0; c < count; ++c) {
    std::optional<double> page;
    for (const auto& e : explicit_pages)
      if (e.c == static_cast<double>(c) && e.z == 0 && e.t == 0) page = e.ifd;
    if (!page) {
      // Plane index along the order: the first letter after XY varies fastest.
      double index = 0;
      double stride = 1;
      for (std::size_t k = 2; k < order.size(); ++k) {
        const char dim = order[k];
        index += (dim == 'C' ? static_cast<double>(c) : 0) * stride;
        stride *= sizes[dim];
      }
      page = first_ifd + index;
    }
    if (!(*page < static_cast<double>(page_count))) return std::nullopt;
    out.push_back(static_cast<std::size_t>(*page));
  }
  return out;
}

std::vector<std::string> ome_channel_names(const std::string& description) {
  std::vector<std::string> names;
  if (!is_ome_xml(description)) return names;
  for (const auto& attrs : xml_elements(description, "Channel"))
    if (auto name = xml_attribute(attrs, "Name")) names.push_back(*name);
  return names;
}

std::optional<Calibration> calibration(const SizeTags& tags) {
  const std::string& description = tags.description;
  const bool resolution_ok = tags.x_resolution && std::isfinite(*tags.x_resolution) && *tags.x_resolution > 0;
  const double x_resolution = resolution_ok ? *tags.x_resolution : 0;

  const auto pixels = xml_elements(description, "Pixels");
  if (!pixels.empty()) {
    auto physical = xml_attribute(pixels.front(), "PhysicalSizeX");
    if (physical && !trim(*physical).empty()) {
      auto number = parse_number(*physical);
      if (number && std::isfinite(*number)) {
        auto unit = xml_attribute(pixels.front(), "PhysicalSizeXUnit");
        const double size = *number * (unit ? unit_factor(*unit).value_or(1) : 1);
        if (size > 0 && std::isfinite(size)) return Calibration{size, "ome", "", 0};
      }
    }
  }

  std::optional<std::string> unit_line;
  {
    std::size_t at = 0;
    while (at <= description.size()) {
      std::size_t end = description.find('\n', at);
      std::string line = description.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("unit=", 0) == 0) {
        unit_line = line.substr(5);
        break;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  if (description.rfind("ImageJ=", 0) == 0 || unit_line) {
    auto factor = unit_factor(unit_line.value_or(""));
    if (factor && resolution_ok) return Calibration{*factor / x_resolution, "imagej", "", 0};
  }

  if (resolution_ok) {
    if (tags.resolution_unit == 3) return Calibration{10000 / x_resolution, "resolution", "cm", x_resolution};
    if (tags.resolution_unit == 2 &&
        std::none_of(PRINT_DENSITIES.begin(), PRINT_DENSITIES.end(), [&](double d) { return std::fabs(x_resolution - d) <= 0.5; }))
      return Calibration{25400 / x_resolution, "resolution", "inch", x_resolution};
  }
  return std::nullopt;
}

std::optional<double> pixel_size_um(const SizeTags& tags) {
  auto found = calibration(tags);
  if (!found) return std::nullopt;
  return found->um;
}

namespace {

// The places of the 0.1 % and 99.9 % quantiles among `n` sorted values:
// the first value with at least q × n values at or below it.
std::pair<std::size_t, std::size_t> quantile_ranks(std::size_t n) {
  auto rank = [&](double q) {
    const auto k = static_cast<std::size_t>(std::ceil(q * static_cast<double>(n)));
    return std::min(std::max<std::size_t>(k, 1), n) - 1;
  };
  return {rank(LOW_QUANTILE), rank(HIGH_QUANTILE)};
}

// Every stride-th value of each view (about HISTOGRAM_SAMPLES at most),
// finite ones only, handed to `visit` as type T.
template <class T, class Visit>
void visit_sampled(const PlaneView& v, Visit&& visit) {
  const T* values = static_cast<const T*>(v.values);
  const std::size_t stride = std::max<std::size_t>(1, v.length / HISTOGRAM_SAMPLES) * v.step;
  const std::size_t end = v.start + v.length * v.step;
  for (std::size_t i = v.start; i < end; i += stride) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!std::isfinite(values[i])) continue;
    }
    visit(values[i]);
  }
}

bool narrow_integers(SampleType type) {
  return type == SampleType::u8 || type == SampleType::i8 || type == SampleType::u16 || type == SampleType::i16;
}

// The quantiles of 8- and 16-bit samples: one count per possible value.
std::pair<double, double> counted_quantiles(const std::vector<PlaneView>& views) {
  constexpr std::ptrdiff_t OFFSET = 32768;
  std::vector<std::uint32_t> counts(OFFSET + 65536, 0);
  std::size_t total = 0;
  for (const auto& v : views)
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
        visit_sampled<T>(v, [&](T x) { ++counts[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + OFFSET)]; });
      return 0;
    });
  for (auto c : counts) total += c;
  const auto [low_rank, high_rank] = quantile_ranks(total);
  std::pair<double, double> out;
  std::size_t seen = 0;
  bool low_found = false;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    seen += counts[i];
    const double value = static_cast<double>(static_cast<std::ptrdiff_t>(i) - OFFSET);
    if (!low_found && seen > low_rank) {
      out.first = value;
      low_found = true;
    }
    if (seen > high_rank) {
      out.second = value;
      break;
    }
  }
  return out;
}

// The quantiles of the sampled values by selection, however they spread.
template <class T>
std::pair<double, double> selected_quantiles(std::vector<T>& values) {
  const auto [low_rank, high_rank] = quantile_ranks(values.size());
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(high_rank), values.end());
  const double high = static_cast<double>(values[high_rank]);
  // Everything before the high one is at or below it.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(low_rank),
                   values.begin() + static_cast<std::ptrdiff_t>(high_rank));
  return {static_cast<double>(values[low_rank]), high};
}

template <class T>
std::pair<double, double> sampled_quantiles(const std::vector<PlaneView>& views) {
  std::vector<T> values;
  std::size_t expected = 0;
  for (const auto& v : views) expected += std::min(v.length, 2 * HISTOGRAM_SAMPLES);
  values.reserve(expected);
  for (const auto& v : views)
    with_type(v.type, [&](auto zero) {
      using U = decltype(zero);
      visit_sampled<U>(v, [&](U x) { values.push_back(static_cast<T>(x)); });
      return 0;
    });
  return selected_quantiles(values);
}

}  // namespace

std::pair<double, double> percentile_window(const std::vector<PlaneView>& views) {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const auto& v : views) {
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(v.values);
      const std::size_t end = v.start + v.length * v.step;
      for (std::size_t i = v.start; i < end; i += v.step) {
        const double x = static_cast<double>(values[i]);
        if constexpr (std::is_floating_point_v<T>) {
          if (!std::isfinite(x)) continue;
        }
        if (x < min) min = x;
        if (x > max) max = x;
      }
      return 0;
    });
  }
  if (min == std::numeric_limits<double>::infinity()) return {0, 1};
  if (!(max > min)) return {min, min + 1};
  std::pair<double, double> quantiles;
  if (std::all_of(views.begin(), views.end(), [](const PlaneView& v) { return narrow_integers(v.type); }))
    quantiles = counted_quantiles(views);
  else if (std::all_of(views.begin(), views.end(), [](const PlaneView& v) { return v.type == SampleType::f32; }))
    quantiles = sampled_quantiles<float>(views);
  else
    quantiles = sampled_quantiles<double>(views);
  const auto [low, high] = quantiles;
  return high > low ? std::pair{low, high} : std::pair{min, max};
}

std::uint8_t window_level(double value, std::pair<double, double> window) {
  const double k = 255 / std::max(1e-9, window.second - window.first);
  const double t = (value - window.first) * k;
  // NaN fails both tests and stays 0.
  if (t >= 255) return 255;
  if (t > 0) return static_cast<std::uint8_t>(std::trunc(t));
  return 0;
}

Raster render_planes(const std::vector<PlaneView>& views, bool shared, std::uint32_t width, std::uint32_t height) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::optional<std::pair<double, double>> common;
  if (shared) {
    std::vector<PlaneView> windowed;
    for (const auto& v : views)
      if (v.type != SampleType::u8) windowed.push_back(v);
    common = percentile_window(windowed);
  }
  // Each channel as levels through a table, or (32-bit and float samples)
  // levelled value by value into a plane of its own.
  struct Channel {
    const std::uint8_t* table = nullptr;
    int offset = 0;
    PlaneView view;
    std::vector<std::uint8_t> own;
    std::optional<LevelTable> lookup;
  };
  std::vector<Channel> channels(std::min(views.size(), MAX_CHANNELS));
  static const LevelTable IDENTITY = [] {
    LevelTable t;
    t.table.resize(256);
    for (int i = 0; i < 256; ++i) t.table[i] = static_cast<std::uint8_t>(i);
    return t;
  }();
  for (std::size_t k = 0; k < channels.size(); ++k) {
    Channel& c = channels[k];
    const PlaneView& v = views[k];
    c.view = v;
    if (v.type == SampleType::u8) {
      c.table = IDENTITY.table.data();
      continue;
    }
    const auto window = common ? *common : percentile_window({v});
    c.lookup = level_table(v.type, window);
    if (c.lookup) {
      c.table = c.lookup->table.data();
      c.offset = c.lookup->offset;
      continue;
    }
    c.own.resize(v.length);
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(v.values);
      for (std::size_t i = 0, j = v.start; i < v.length; ++i, j += v.step)
        c.own[i] = window_level(static_cast<double>(values[j]), window);
      return 0;
    });
    c.table = IDENTITY.table.data();
    c.view = PlaneView{SampleType::u8, c.own.data(), 0, 1, v.length};
  }

  Raster out;
  out.width = width;
  out.height = height;
  out.channels = channels.size() == 1 ? 1 : 3;
  out.pixels.resize(n * out.channels);
  auto level_into = [&](const Channel& c, std::uint8_t* dst, std::size_t dst_step) {
    with_type(c.view.type, [&](auto zero) {
      using T = decltype(zero);
      const T* values = static_cast<const T*>(c.view.values);
      const std::uint8_t* table = c.table;
      const std::ptrdiff_t offset = c.offset;
      std::size_t j = c.view.start;
      const std::size_t step = c.view.step;
      for (std::size_t i = 0; i < n; ++i, j += step) {
        if constexpr (std::is_floating_point_v<T> || sizeof(T) == 4) {
          dst[i * dst_step] = table[static_cast<std::size_t>(values[j])];
        } else {
          dst[i * dst_step] = table[static_cast<std::ptrdiff_t>(values[j]) + offset];
        }
      }
      return 0;
    });
  };
  if (channels.size() == 1) {
    level_into(channels[0], out.pixels.data(), 1);
    return out;
  }
  for (std::size_t k = 0; k < channels.size(); ++k) level_into(channels[k], out.pixels.data() + k, 3);
  return out;
}

// ---------------------------------------------------------------------------
// libtiff

namespace {

struct Memory {
  const std::uint8_t* data;
  std::size_t size;
  std::uint64_t position = 0;
};

tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* m = static_cast<Memory*>(h);
  if (size <= 0 || m->position >= m->size) return 0;
  const std::size_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), m->size - m->position);
  std::memcpy(buffer, m->data + m->position, n);
  m->position += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<Memory*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
  // Offsets are unsigned; a "negative" one wraps, as in a file.
  m->position = base + offset;
  return m->position;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<Memory*>(h)->size; }

int mem_map(thandle_t h, void** base, toff_t* size) {
  auto* m = static_cast<Memory*>(h);
  *base = const_cast<std::uint8_t*>(m->data);
  *size = m->size;
  return 1;
}

void mem_unmap(thandle_t, void*, toff_t) {}

// libtiff's messages of one file, collected instead of printed.
struct Messages {
  std::string first_error;
};

int collect_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* messages = static_cast<Messages*>(user);
  if (messages->first_error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    messages->first_error = tag_text(text, std::strlen(text));
    if (module != nullptr && *module != '\0') messages->first_error = tag_text(module, std::strlen(module)) + ": " + messages->first_error;
  }
  return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Messages that libtiff reports without a file go nowhere.
void silence_global_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

struct Page {
  bool readable = false;
  std::uint32_t width = 0, height = 0;
  std::uint32_t subfile = 0;
  std::optional<std::uint16_t> bits_tag;
  std::uint16_t bits = 1, samples = 1, format = 1, planar = 1, photometric = 1, compression = 1;
  std::string description, page_name;
  std::optional<double> x_resolution;
  std::uint16_t resolution_unit = 2;
};

class TiffFile {
 public:
  TiffFile(const std::uint8_t* data, std::size_t size) : memory_{data, size} {}

  Status open() {
    silence_global_handlers();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return fail(BAD_TIFF_TEXT);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, MAX_LIBTIFF_ALLOCATION);
    TIFFOpenOptionsSetErrorHandlerExtR(options, collect_error, &messages_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignore_warning, nullptr);
    tif_.reset(TIFFClientOpenExt("imagen.tif", "r", &memory_, mem_read, mem_write, mem_seek, mem_close, mem_size,
                                 mem_map, mem_unmap, options));
    TIFFOpenOptionsFree(options);
    if (!tif_) return damaged();
    page_count_ = TIFFNumberOfDirectories(tif_.get());
    if (page_count_ == 0) return damaged();
    if (!TIFFSetDirectory(tif_.get(), 0)) return damaged();
    current_ = 0;
    return {};
  }

  Failure damaged() const {
    if (messages_.first_error.empty()) return fail(BAD_TIFF_TEXT);
    return fail(std::string(BAD_TIFF_TEXT) + " (" + messages_.first_error + ")");
  }

  std::size_t page_count() const { return page_count_; }
  TIFF* tif() const { return tif_.get(); }
  std::size_t size() const { return memory_.size; }
  const std::uint8_t* data() const { return memory_.data; }

  // The tags of page `index`; an unreadable page is marked so.
  const Page& page(std::size_t index) {
    auto it = pages_.find(index);
    if (it != pages_.end()) return it->second;
    Page p;
    if (select(index)) {
      TIFF* t = tif_.get();
      p.readable = true;
      TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
      TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
      TIFFGetField(t, TIFFTAG_SUBFILETYPE, &p.subfile);
      std::uint16_t v16 = 0;
      if (TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &v16)) {
        p.bits_tag = v16;
        p.bits = v16;
      }
      TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
      TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &p.format);
      TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &p.planar);
      if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric)) p.photometric = 1;
      TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &p.compression);
      p.description = text_field(TIFFTAG_IMAGEDESCRIPTION);
      p.page_name = text_field(TIFFTAG_PAGENAME);
      float resolution = 0;
      if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &resolution)) p.x_resolution = resolution;
      TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &p.resolution_unit);
    }
    return pages_.emplace(index, std::move(p)).first->second;
  }

  bool select(std::size_t index) {
    if (current_ == index) return true;
    if (index >= page_count_ || !TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index))) {
      current_ = SIZE_MAX;
      return false;
    }
    current_ = index;
    return true;
  }

  const std::string& first_error() const { return messages_.first_error; }
  void clear_error() { messages_.first_error.clear(); }

 private:
  std::string text_field(ttag_t tag) {
    const TIFFField* field = TIFFFieldWithTag(tif_.get(), tag);
    if (field == nullptr) return {};
    char* text = nullptr;
    if (!TIFFGetField(tif_.get(), tag, &text) || text == nullptr) return {};
    return tag_text(text, std::strlen(text));
  }

  Memory memory_;
  Messages messages_;
  std::unique_ptr<TIFF, TiffCloser> tif_;
  std::size_t page_count_ = 0;
  std::size_t current_ = SIZE_MAX;
  std::map<std::size_t, Page> pages_;
};

// A page's samples, decoded: interleaved (one buffer) or planar (one plane
// after the other in the same buffer).
struct Samples {
  SampleType type = SampleType::u8;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::vector<float> floats;  // 16-bit floats, widened
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 1;
  bool planar = false;

  const void* values() const { return floats.empty() ? static_cast<const void*>(buffer.get()) : floats.data(); }

  std::vector<PlaneView> views() const {
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<PlaneView> out;
    for (std::size_t k = 0; k < std::min<std::size_t>(samples, MAX_CHANNELS); ++k) {
      if (planar) out.push_back({type, values(), k * pixels, 1, pixels});
      else out.push_back({type, values(), k, samples, pixels});
    }
    return out;
  }
};

float half_to_float(std::uint16_t h) {
  const double sign = (h & 0x8000) != 0 ? -1 : 1;
  const int exponent = (h >> 10) & 0x1f;
  const int fraction = h & 0x3ff;
  if (exponent == 0) return static_cast<float>(sign * fraction * std::ldexp(1.0, -24));
  if (exponent == 31) return fraction != 0 ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(sign * INFINITY);
  return static_cast<float>(sign * (1 + fraction / 1024.0) * std::ldexp(1.0, exponent - 15));
}

// Whether page `p` has channel planes: 8-, 16- or 32-bit samples, not 8-bit
// floats, black-is-zero or RGB (JPEG's YCbCr comes out as RGB).
bool has_planes(const Page& p) {
  if (p.bits != 8 && p.bits != 16 && p.bits != 32) return false;
  if (p.format == SAMPLEFORMAT_IEEEFP && p.bits == 8) return false;
  std::uint16_t photometric = p.photometric;
  if (photometric == PHOTOMETRIC_YCBCR && p.compression == COMPRESSION_JPEG) photometric = PHOTOMETRIC_RGB;
  if (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_RGB) return false;
  return p.samples >= 1;
}

SampleType sample_type(const Page& p) {
  const bool is_signed = p.format == SAMPLEFORMAT_INT;
  const bool is_float = p.format == SAMPLEFORMAT_IEEEFP;
  if (p.bits == 8) return is_signed ? SampleType::i8 : SampleType::u8;
  if (p.bits == 16) return is_float ? SampleType::f32 : is_signed ? SampleType::i16 : SampleType::u16;
  return is_float ? SampleType::f32 : is_signed ? SampleType::i32 : SampleType::u32;
}

// Whether a strip or tile of the current page lies past the end of the file.
bool data_past_end(TIFF* t, std::size_t file_size) {
  const bool tiled = TIFFIsTiled(t) != 0;
  const std::uint32_t count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t offset = tiled ? TIFFGetStrileOffset(t, i) : TIFFGetStrileOffset(t, i);
    const std::uint64_t bytes = TIFFGetStrileByteCount(t, i);
    if (offset > file_size || bytes > file_size - offset) return true;
  }
  return false;
}

// One strip or tile of a page and where its rows go.
struct Unit {
  std::uint32_t number;
  std::size_t plane;
  std::uint32_t y, x;
};

// How a page's strips or tiles land in its sample buffer.
struct Layout {
  bool tiled = false;
  std::uint32_t width = 0, height = 0, tile_width = 0, tile_height = 0;
  std::size_t pixel_bytes = 0, row_bytes = 0, plane_bytes = 0;
  tmsize_t tile_size = 0;
  // Planes after the first stored this many times smaller across and
  // down (the chroma of separate YCbCr planes); 1 and 1 for full size.
  std::uint16_t chroma_x = 1, chroma_y = 1;
};

// Spreads a reduced plane's samples over a strip or tile of `columns` ×
// `rows` in place: libtiff leaves them at the start of each row's place,
// one row for every `step_y` rows, each covering `step_x` columns.
void widen_block(std::uint8_t* block, std::uint32_t columns, std::uint32_t rows, std::uint16_t step_x,
                 std::uint16_t step_y) {
  // Back to front: a sample's stored place never lies after its own.
  for (std::size_t r = rows; r-- > 0;)
    for (std::size_t c = columns; c-- > 0;) block[r * columns + c] = block[(r / step_y) * columns + c / step_x];
}

// Decodes `units` of the selected page of `t` into `buffer`; false on the
// first failure.
bool decode_units(TIFF* t, const Layout& l, const Unit* begin, const Unit* end, std::uint8_t* buffer) {
  std::vector<std::uint8_t> tile;
  if (l.tiled) tile.resize(static_cast<std::size_t>(l.tile_size));
  for (const Unit* u = begin; u != end; ++u) {
    std::uint8_t* plane = buffer + u->plane * l.plane_bytes;
    const bool widen = u->plane > 0 && (l.chroma_x > 1 || l.chroma_y > 1);
    if (l.tiled) {
      if (TIFFReadEncodedTile(t, u->number, tile.data(), l.tile_size) < 0) return false;
      if (widen) widen_block(tile.data(), l.tile_width, l.tile_height, l.chroma_x, l.chroma_y);
      const std::uint32_t rows = std::min(l.tile_height, l.height - u->y);
      const std::size_t copy = static_cast<std::size_t>(std::min(l.tile_width, l.width - u->x)) * l.pixel_bytes;
      const std::size_t tile_row = static_cast<std::size_t>(l.tile_width) * l.pixel_bytes;
      for (std::uint32_t r = 0; r < rows; ++r)
        std::memcpy(plane + static_cast<std::size_t>(u->y + r) * l.row_bytes + u->x * l.pixel_bytes,
                    tile.data() + r * tile_row, copy);
    } else {
      const std::uint32_t rows = std::min(l.tile_height, l.height - u->y);
      const std::size_t want = static_cast<std::size_t>(rows) * l.row_bytes;
      std::uint8_t* strip = plane + static_cast<std::size_t>(u->y) * l.row_bytes;
      const tmsize_t got = TIFFReadEncodedStrip(t, u->number, strip, static_cast<tmsize_t>(want));
      // A reduced plane fills a row in every chroma_y.
      const std::size_t filled = widen ? static_cast<std::size_t>((rows + l.chroma_y - 1) / l.chroma_y) * l.row_bytes : want;
      if (got < 0 || static_cast<std::size_t>(got) < filled) return false;
      if (widen) widen_block(strip, l.width, rows, l.chroma_x, l.chroma_y);
    }
  }
  return true;
}

// Turns the first three of the selected page's separate 8-bit planes in
// `buffer` from YCbCr into RGB, by the page's coefficients and reference
// black and white.
bool ycbcr_to_rgb(TIFF* t, std::uint8_t* buffer, std::size_t pixels) {
  float* luma = nullptr;
  float* reference = nullptr;
  if (!TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRCOEFFICIENTS, &luma) ||
      !TIFFGetFieldDefaulted(t, TIFFTAG_REFERENCEBLACKWHITE, &reference) || luma == nullptr || reference == nullptr)
    return false;
  // libtiff's converter with the tables that follow it in one block.
  const std::size_t size = ((sizeof(TIFFYCbCrToRGB) + sizeof(long) - 1) / sizeof(long)) * sizeof(long) +
                           4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) + 3 * 256 * sizeof(std::int32_t);
  std::unique_ptr<std::max_align_t[]> block(new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)]);
  auto* converter = reinterpret_cast<TIFFYCbCrToRGB*>(block.get());
  if (TIFFYCbCrToRGBInit(converter, luma, reference) < 0) return false;
  std::uint8_t* y = buffer;
  std::uint8_t* cb = buffer + pixels;
  std::uint8_t* cr = buffer + 2 * pixels;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t r = 0, g = 0, b = 0;
    TIFFYCbCrtoRGB(converter, y[i], static_cast<std::int32_t>(cb[i]), static_cast<std::int32_t>(cr[i]), &r, &g, &b);
    y[i] = static_cast<std::uint8_t>(r);
    cb[i] = static_cast<std::uint8_t>(g);
    cr[i] = static_cast<std::uint8_t>(b);
  }
  return true;
}

// Pages of at least this many decoded bytes are decoded by several
// threads, each through its own reader of the same bytes.
constexpr std::uint64_t PARALLEL_BYTES = std::uint64_t{8} << 20;

Result<Samples> read_samples(TiffFile& file, std::size_t index) {
  const Page& p = file.page(index);
  if (!file.select(index)) return file.damaged();
  TIFF* t = file.tif();
  Samples s;
  s.width = p.width;
  s.height = p.height;
  s.samples = p.samples;
  s.planar = p.planar == PLANARCONFIG_SEPARATE && p.samples > 1;
  s.type = sample_type(p);
  // JPEG's interleaved YCbCr comes out as RGB from libjpeg; separate YCbCr
  // planes come as they are stored, chroma reduced, and are turned to RGB
  // here once read.
  const bool jpeg_ycbcr = p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR;
  const bool jpeg_rgb = jpeg_ycbcr && !s.planar;
  const bool ycbcr_planes = jpeg_ycbcr && s.planar;
  if (jpeg_rgb) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const std::uint64_t pixels = std::uint64_t{p.width} * p.height;
  if (pixels == 0) return fail(BAD_TIFF_TEXT);
  if (pixels > MAX_PIXELS) return fail(too_large_text(p.width, p.height));
  const std::size_t bytes_per = p.bits / 8;
  const std::uint64_t total = pixels * p.samples * bytes_per;
  if (total > MAX_PAGE_BYTES) return fail(too_large_text(p.width, p.height));

  file.clear_error();
  auto read_failed = [&](const std::string& first_error) -> Failure {
    if (data_past_end(t, file.size())) return fail(TRUNCATED_TIFF_TEXT);
    if (first_error.empty()) return fail(BAD_TIFF_TEXT);
    return fail(std::string(BAD_TIFF_TEXT) + " (" + first_error + ")");
  };
  Layout l;
  l.tiled = TIFFIsTiled(t) != 0;
  l.width = p.width;
  l.height = p.height;
  const std::size_t planes = s.planar ? p.samples : 1;
  l.pixel_bytes = (s.planar ? 1 : p.samples) * bytes_per;
  l.row_bytes = static_cast<std::size_t>(p.width) * l.pixel_bytes;
  l.plane_bytes = l.row_bytes * p.height;
  if (ycbcr_planes) {
    if (p.bits != 8 || p.samples < 3) return fail(UNSUPPORTED_PIXELS_TEXT);
    TIFFGetFieldDefaulted(t, TIFFTAG_YCBCRSUBSAMPLING, &l.chroma_x, &l.chroma_y);
    auto valid = [](std::uint16_t step) { return step == 1 || step == 2 || step == 4; };
    if (!valid(l.chroma_x) || !valid(l.chroma_y)) return fail(UNSUPPORTED_PIXELS_TEXT);
  }
  std::vector<Unit> units;
  if (l.tiled) {
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &l.tile_width);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &l.tile_height);
    l.tile_size = TIFFTileSize(t);
    if (l.tile_width == 0 || l.tile_height == 0 || l.tile_size <= 0) return read_failed(file.first_error());
    if (static_cast<std::uint64_t>(l.tile_width) * l.pixel_bytes * l.tile_height > static_cast<std::uint64_t>(l.tile_size))
      return read_failed(file.first_error());
    const std::uint64_t count = std::uint64_t{(p.width + l.tile_width - 1) / l.tile_width} *
                                ((p.height + l.tile_height - 1) / l.tile_height) * planes;
    if (count > TIFFNumberOfTiles(t)) return read_failed(file.first_error());
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < p.height; y += l.tile_height)
        for (std::uint32_t x = 0; x < p.width; x += l.tile_width)
          units.push_back({TIFFComputeTile(t, x, y, 0, static_cast<std::uint16_t>(plane)), plane, y, x});
  } else {
    std::uint32_t rows_per_strip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    if (rows_per_strip == 0 || rows_per_strip > p.height) rows_per_strip = p.height;
    l.tile_height = rows_per_strip;
    const std::uint32_t strips_per_plane = (p.height + rows_per_strip - 1) / rows_per_strip;
    if (static_cast<std::uint64_t>(strips_per_plane) * planes > TIFFNumberOfStrips(t)) return read_failed(file.first_error());
    for (std::size_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t k = 0; k < strips_per_plane; ++k)
        units.push_back({static_cast<std::uint32_t>(plane * strips_per_plane + k), plane, k * rows_per_strip, 0});
  }
  // Not zeroed: a page that fails half-way never touches the rest.
  s.buffer.reset(new (std::nothrow) std::uint8_t[total]);
  if (!s.buffer) return fail(too_large_text(p.width, p.height));

  unsigned threads = 1;
  if (total >= PARALLEL_BYTES)
    threads = static_cast<unsigned>(std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, units.size() / 2}));
  if (threads <= 1) {
    if (!decode_units(t, l, units.data(), units.data() + units.size(), s.buffer.get())) return read_failed(file.first_error());
  } else {
    // Contiguous runs of units per thread; the first on this reader.
    std::vector<std::string> errors(threads);
    std::vector<char> failed(threads, 0);
    auto run = [&](unsigned k) {
      const std::size_t from = units.size() * k / threads, to = units.size() * (k + 1) / threads;
      if (k == 0) {
        failed[0] = !decode_units(t, l, units.data() + from, units.data() + to, s.buffer.get());
        errors[0] = file.first_error();
        return;
      }
      TiffFile reader(file.data(), file.size());
      if (!reader.open() || !reader.select(index)) {
        failed[k] = 1;
        errors[k] = reader.first_error();
        return;
      }
      if (jpeg_rgb) TIFFSetField(reader.tif(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      failed[k] = !decode_units(reader.tif(), l, units.data() + from, units.data() + to, s.buffer.get());
      errors[k] = reader.first_error();
    };
    std::vector<std::thread> pool;
    try {
      for (unsigned k = 1; k < threads; ++k) pool.emplace_back(run, k);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: the rest runs here.
      for (unsigned k = static_cast<unsigned>(pool.size()) + 1; k < threads; ++k) run(k);
    }
    run(0);
    for (auto& th : pool) th.join();
    for (unsigned k = 0; k < threads; ++k)
      if (failed[k]) return read_failed(errors[k]);
  }
  if (ycbcr_planes && !ycbcr_to_rgb(t, s.buffer.get(), pixels)) return fail(UNSUPPORTED_PIXELS_TEXT);
  if (p.bits == 16 && p.format == SAMPLEFORMAT_IEEEFP) {
    const std::size_t count = pixels * p.samples;
    s.floats.resize(count);
    const auto* halves = reinterpret_cast<const std::uint16_t*>(s.buffer.get());
    for (std::size_t i = 0; i < count; ++i) s.floats[i] = half_to_float(halves[i]);
    s.buffer.reset();
  }
  return s;
}

// libtiff's own 8-bit rendering of a page (palettes, white-is-zero, CMYK,
// YCbCr, 1-, 2- and 4-bit samples ...), rows in the order they are stored;
// opaque, its colours as stored whatever alpha the page carries.
Result<Raster> page_to_rgba(TiffFile& file, std::size_t index) {
  const Page& p = file.page(index);
  if (!file.select(index)) return file.damaged();
  TIFF* t = file.tif();
  const std::uint64_t pixels = std::uint64_t{p.width} * p.height;
  if (pixels == 0) return fail(BAD_TIFF_TEXT);
  if (pixels > MAX_PIXELS) return fail(too_large_text(p.width, p.height));
  // Extra samples marked as of no known kind: libtiff then neither
  // multiplies the colours by an alpha nor blends them with it.
  std::uint16_t extra_count = 0;
  std::uint16_t* extra_kinds = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_kinds) && extra_count > 0) {
    std::vector<std::uint16_t> unspecified(extra_count, EXTRASAMPLE_UNSPECIFIED);
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, extra_count, unspecified.data());
  }
  char message[1024] = {};
  if (!TIFFRGBAImageOK(t, message)) return fail(UNSUPPORTED_PIXELS_TEXT);
  TIFFRGBAImage image;
  if (!TIFFRGBAImageBegin(&image, t, 1, message)) return fail(UNSUPPORTED_PIXELS_TEXT);
  image.req_orientation = image.orientation;
  // Tiled pages are rendered as wide as their tiles reach: libtiff's grey
  // renderers with extra samples misplace the samples of a tile cut off at
  // the right edge. The columns past the page are dropped below.
  std::uint32_t stride = p.width;
  if (TIFFIsTiled(t)) {
    std::uint32_t tile_width = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_width);
    if (tile_width > 0) stride = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                            (std::uint64_t{p.width} + tile_width - 1) / tile_width * tile_width, UINT32_MAX));
  }
  const std::uint64_t cells = std::uint64_t{stride} * p.height;
  if (cells > MAX_PIXELS + (MAX_PIXELS >> 2)) {
    TIFFRGBAImageEnd(&image);
    return fail(too_large_text(p.width, p.height));
  }
  std::unique_ptr<std::uint32_t[]> raster(new (std::nothrow) std::uint32_t[cells]);
  if (!raster) {
    TIFFRGBAImageEnd(&image);
    return fail(too_large_text(p.width, p.height));
  }
  file.clear_error();
  image.width = stride;
  const int ok = TIFFRGBAImageGet(&image, raster.get(), stride, p.height);
  TIFFRGBAImageEnd(&image);
  if (!ok) {
    if (data_past_end(t, file.size())) return fail(TRUNCATED_TIFF_TEXT);
    return file.damaged();
  }
  auto at = [&](std::size_t i) { return raster[(i / p.width) * stride + i % p.width]; };
  bool grey = true;
  for (std::size_t i = 0; i < pixels && grey; ++i) {
    const std::uint32_t v = at(i);
    if (TIFFGetR(v) != TIFFGetG(v) || TIFFGetR(v) != TIFFGetB(v)) grey = false;
  }
  Raster out;
  out.width = p.width;
  out.height = p.height;
  out.channels = grey ? 1 : 3;
  out.pixels.resize(pixels * out.channels);
  std::uint8_t* o = out.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t v = at(i);
    *o++ = static_cast<std::uint8_t>(TIFFGetR(v));
    if (grey) continue;
    *o++ = static_cast<std::uint8_t>(TIFFGetG(v));
    *o++ = static_cast<std::uint8_t>(TIFFGetB(v));
  }
  return out;
}

}  // namespace

Result<std::optional<std::vector<std::vector<double>>>> tiff_page_planes(const std::uint8_t* data, std::size_t size,
                                                                        std::size_t page) {
  if (size < 4 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return fail(BAD_TIFF_TEXT);
  TiffFile file(data, size);
  TRY(file.open());
  if (page >= file.page_count() || !file.page(page).readable) return file.damaged();
  if (!has_planes(file.page(page))) return std::optional<std::vector<std::vector<double>>>{};
  TRY_ASSIGN(Samples s, read_samples(file, page));
  std::vector<std::vector<double>> planes;
  for (const auto& v : s.views()) {
    std::vector<double> plane(v.length);
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      for (std::size_t i = 0; i < v.length; ++i) plane[i] = static_cast<double>(static_cast<const T*>(v.values)[v.start + i * v.step]);
      return 0;
    });
    planes.push_back(std::move(plane));
  }
  return std::optional<std::vector<std::vector<double>>>{std::move(planes)};
}

Result<DecodedTiff> decode_tiff(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return fail(BAD_TIFF_TEXT);
  try {
    TiffFile file(data, size);
    TRY(file.open());

    // The first page is the first full-resolution one (a file may start
    // with a reduced copy); the description lives on page 0.
    std::size_t first_index = 0;
    for (std::size_t i = 0; i < file.page_count(); ++i) {
      const Page& p = file.page(i);
      if (p.readable && (p.subfile & FILETYPE_REDUCEDIMAGE) == 0) {
        first_index = i;
        break;
      }
    }
    const Page first = file.page(first_index);
    if (!first.readable) return file.damaged();
    if (first.width == 0 || first.height == 0) return fail(BAD_TIFF_TEXT);
    if (std::uint64_t{first.width} * first.height > MAX_PIXELS) return fail(too_large_text(first.width, first.height));
    std::string description = first.description;
    if (description.empty()) description = file.page(0).description;

    auto candidate = [&](std::size_t i) {
      const Page& p = file.page(i);
      return p.readable && p.width == first.width && p.height == first.height && (p.subfile & FILETYPE_REDUCEDIMAGE) == 0;
    };
    // The first `limit` candidates.
    auto first_candidates = [&](std::size_t limit) {
      std::vector<std::size_t> out;
      for (std::size_t i = 0; i < file.page_count() && out.size() < limit; ++i)
        if (candidate(i)) out.push_back(i);
      return out;
    };

    // Channel pages: ImageJ's first channels= pages, the OME channels at
    // Z = 0 and T = 0, or else the candidates; at most three.
    std::vector<std::size_t> kept;
    if (description.rfind("ImageJ=", 0) == 0) {
      std::size_t n = 1;
      for (std::size_t at = 0; at < description.size();) {
        const std::size_t end = description.find('\n', at);
        const std::string line = description.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.rfind("channels=", 0) == 0 && line.size() > 9 && std::isdigit(static_cast<unsigned char>(line[9]))) {
          std::size_t digits = 9;
          while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
          const std::string number = line.substr(9, digits - 9);
          n = number.size() > 6 ? MAX_CHANNELS : std::max<std::size_t>(1, std::stoul(number));
          break;
        }
        if (end == std::string::npos) break;
        at = end + 1;
      }
      kept = first_candidates(std::min(n, MAX_CHANNELS));
    } else {
      std::optional<std::vector<std::size_t>> ome;
      if (first.samples == 1) ome = ome_channel_pages(description, file.page_count());
      if (ome && std::all_of(ome->begin(), ome->end(), candidate)) kept = *ome;
      else kept = first_candidates(MAX_CHANNELS);
    }
    if (kept.empty()) kept.push_back(first_index);

    DecodedTiff out;
    out.bit_depth = first.bits_tag ? *first.bits_tag : 8;
    if (auto found = calibration({description, first.x_resolution, first.resolution_unit})) {
      out.pixel_size_um = found->um;
      out.pixel_size_from = found->from;
      out.pixel_size_unit = found->unit;
      out.pixel_size_per_unit = found->per_unit;
    }
    auto names = [&]() {
      std::vector<std::string> found = ome_channel_names(description);
      if (found.empty()) {
        for (std::size_t i : kept) {
          std::string name = trim(file.page(i).page_name);
          if (!name.empty()) found.push_back(name);
        }
      }
      if (found.size() > MAX_CHANNELS) found.resize(MAX_CHANNELS);
      return found;
    };

    const bool several_pages =
        kept.size() > 1 && std::all_of(kept.begin(), kept.end(), [&](std::size_t i) { return file.page(i).samples == 1; });
    if (several_pages && std::all_of(kept.begin(), kept.end(), [&](std::size_t i) { return has_planes(file.page(i)); })) {
      std::vector<Samples> pages;
      std::vector<PlaneView> views;
      for (std::size_t i : kept) {
        TRY_ASSIGN(Samples s, read_samples(file, i));
        pages.push_back(std::move(s));
        views.push_back(pages.back().views()[0]);
      }
      out.raster = render_planes(views, false, first.width, first.height);
      out.channels = static_cast<int>(kept.size());
      out.channel_names = names();
      return out;
    }
    const Page& page = file.page(kept[0]);
    if (several_pages || !has_planes(page)) {
      TRY_ASSIGN(out.raster, page_to_rgba(file, first_index));
      out.channels = first.samples;
      return out;
    }
    TRY_ASSIGN(Samples s, read_samples(file, kept[0]));
    const auto views = s.views();
    out.raster = render_planes(views, views.size() > 1, first.width, first.height);
    out.channels = first.samples;
    if (first.samples > 1) out.channel_names = names();
    return out;
  } catch (const std::bad_alloc&) {
    return fail("No hay memoria suficiente para decodificar la imagen");
  }
}

}  // namespace quorvel::media
