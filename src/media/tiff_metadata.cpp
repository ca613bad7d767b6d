#include "media/tiff_metadata.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>

#include "lib/text.hpp"

namespace quorvel::media {

namespace {

constexpr std::array<double, 8> PRINT_DENSITIES = {72, 96, 150, 200, 240, 300, 600, 1200};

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

}  // namespace

std::string tag_text(const char* raw, std::size_t length) {
  std::string bytes(raw, length);
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (valid_utf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

namespace {

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// A number as a script's Number() reads decimal text: blanks around,
// sign, digits, point, exponent; an empty text is 0. Nothing otherwise.
std::optional<double> parse_number(const std::string& text) {
  std::string t = text::trim(text);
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
    if (entity == "amp")
      replacement = "&";
    else if (entity == "lt")
      replacement = "<";
    else if (entity == "gt")
      replacement = ">";
    else if (entity == "quot")
      replacement = "\"";
    else if (entity == "apos")
      replacement = "'";
    else if (entity.size() > 2 && entity[0] == '#' && entity[1] == 'x' &&
             entity.find_first_not_of("0123456789abcdef", 2) == std::string::npos) {
      const unsigned long long code = std::strtoull(entity.c_str() + 2, nullptr, 16);
      if (entity.size() <= 10 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff)) {
        std::string s;
        append_utf8(s, static_cast<std::uint32_t>(code));
        replacement = s;
      }
    } else if (entity.size() > 1 && entity[0] == '#' &&
               entity.find_first_not_of("0123456789", 1) == std::string::npos) {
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
      while (p < attributes.size() && text::is_blank(static_cast<unsigned char>(attributes[p]))) ++p;
      if (p < attributes.size() && attributes[p] == '=') {
        ++p;
        while (p < attributes.size() && text::is_blank(static_cast<unsigned char>(attributes[p]))) ++p;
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

}  // namespace

std::optional<double> unit_factor(const std::string& unit) {
  std::string key = text::trim(unit);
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
      {"nm", 0.001},     {"\xc2\xb5m", 1},         {"um", 1},    {"micron", 1}, {"microns", 1},
      {"micrometer", 1}, {"micr\xc3\xb3metro", 1}, {"mm", 1000}, {"cm", 10000}, {"m", 1000000},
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
  std::map<char, double> sizes = {
      {'Z', positive_int("SizeZ")}, {'C', positive_int("SizeC")}, {'T', positive_int("SizeT")}};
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
    explicit_pages.push_back({parse_number(fc.value_or("0")).value_or(NAN),
                              parse_number(fz.value_or("0")).value_or(NAN),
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
    if (physical && !text::trim(*physical).empty()) {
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
    if (tags.resolution_unit == 2 && std::none_of(PRINT_DENSITIES.begin(), PRINT_DENSITIES.end(),
                                                  [&](double d) { return std::fabs(x_resolution - d) <= 0.5; }))
      return Calibration{25400 / x_resolution, "resolution", "inch", x_resolution};
  }
  return std::nullopt;
}

std::optional<double> pixel_size_um(const SizeTags& tags) {
  auto found = calibration(tags);
  if (!found) return std::nullopt;
  return found->um;
}

std::optional<std::size_t> imagej_channels(const std::string& description) {
  if (description.rfind("ImageJ=", 0) != 0) return std::nullopt;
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
  return n;
}

std::vector<std::string> channel_names(const std::string& description, const std::vector<std::string>& page_names) {
  std::vector<std::string> found = ome_channel_names(description);
  if (found.empty()) {
    for (const auto& page_name : page_names) {
      std::string name = text::trim(page_name);
      if (!name.empty()) found.push_back(name);
    }
  }
  if (found.size() > MAX_CHANNELS) found.resize(MAX_CHANNELS);
  return found;
}

}  // namespace quorvel::media
