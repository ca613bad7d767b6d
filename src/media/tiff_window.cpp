#include "media/tiff_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "lib/parallel_parts.hpp"

namespace quorvel::media {

namespace {

// The window's quantiles, and about how many values of a plane they are
// taken from.
constexpr double LOW_QUANTILE = 0.001;
constexpr double HIGH_QUANTILE = 0.999;
constexpr std::size_t HISTOGRAM_SAMPLES = 2000000;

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
// Whether a view's values are the plane itself, to be sampled, or values
// already sampled from it, visited whole.
enum class Values { plane, sampled };

// Views of values already sampled are visited whole.
template <class T, class Visit>
void visit_sampled(const PlaneView& v, Values held, Visit&& visit) {
  const T* values = static_cast<const T*>(v.values);
  const std::size_t stride = (held == Values::sampled ? 1 : sample_stride(v.length)) * v.step;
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
std::pair<double, double> counted_quantiles(const std::vector<PlaneView>& views, Values held) {
  constexpr std::ptrdiff_t OFFSET = 32768;
  std::vector<std::uint32_t> counts(OFFSET + 65536, 0);
  std::size_t total = 0;
  for (const auto& v : views)
    with_type(v.type, [&](auto zero) {
      using T = decltype(zero);
      if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
        visit_sampled<T>(v, held, [&](T x) { ++counts[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + OFFSET)]; });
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

// The quantiles of the sampled values of 32-bit and float samples between
// `min` and `max`: a histogram finds the bin that holds each, and a
// selection among that bin's values (all of them, when one far value puts
// every other in one bin) the value itself.
std::pair<double, double> binned_quantiles(const std::vector<PlaneView>& views, double min, double max, Values held) {
  constexpr std::size_t BINS = 4096;
  const double scale = static_cast<double>(BINS - 1) / (max - min);
  auto bin_of = [&](double x) {
    return static_cast<std::size_t>(std::clamp(std::floor((x - min) * scale), 0.0, static_cast<double>(BINS - 1)));
  };
  auto each_value = [&](auto&& visit) {
    for (const auto& v : views)
      with_type(v.type, [&](auto zero) {
        using T = decltype(zero);
        visit_sampled<T>(v, held, [&](T x) { visit(static_cast<double>(x)); });
        return 0;
      });
  };
  std::vector<std::size_t> counts(BINS, 0);
  std::size_t total = 0;
  each_value([&](double x) {
    ++counts[bin_of(x)];
    ++total;
  });
  const auto [low_rank, high_rank] = quantile_ranks(total);
  // The bin of each rank and the rank's place inside it.
  auto locate = [&](std::size_t rank) {
    std::size_t before = 0, bin = 0;
    while (bin + 1 < BINS && before + counts[bin] <= rank) before += counts[bin++];
    return std::pair{bin, rank - before};
  };
  // Plain names, not structured bindings: the lambda below captures them
  // (clang accepts captured bindings only from version 16).
  const auto low_at = locate(low_rank);
  const auto high_at = locate(high_rank);
  const std::size_t low_bin = low_at.first, low_place = low_at.second;
  const std::size_t high_bin = high_at.first, high_place = high_at.second;
  std::vector<double> low_values, high_values;
  low_values.reserve(counts[low_bin]);
  if (high_bin != low_bin) high_values.reserve(counts[high_bin]);
  each_value([&](double x) {
    const std::size_t bin = bin_of(x);
    if (bin == low_bin)
      low_values.push_back(x);
    else if (bin == high_bin)
      high_values.push_back(x);
  });
  auto select = [](std::vector<double>& values, std::size_t place) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(place), values.end());
    return values[place];
  };
  const double low = select(low_values, low_place);
  const double high = select(high_bin == low_bin ? low_values : high_values, high_place);
  return {low, high};
}

// The least and greatest finite values of `v` (infinities when it has
// none), compared in the samples' own type and read by several threads.
template <class T>
std::pair<double, double> value_range(const PlaneView& v) {
  const T* values = static_cast<const T*>(v.values);
  constexpr double NONE = std::numeric_limits<double>::infinity();
  const unsigned parts = part_count(v.length, std::size_t{1} << 22);
  std::vector<std::pair<double, double>> found(parts, {NONE, -NONE});
  for_parts(v.length, parts, [&](unsigned k, std::size_t from, std::size_t to) {
    if (from == to) return;
    const std::size_t step = v.step;
    const T* x = values + v.start + from * step;
    const T* end = values + v.start + to * step;
    if constexpr (std::is_floating_point_v<T>) {
      double lo = NONE, hi = -NONE;
      for (; x != end; x += step) {
        if (!std::isfinite(*x)) continue;
        lo = std::min(lo, static_cast<double>(*x));
        hi = std::max(hi, static_cast<double>(*x));
      }
      found[k] = {lo, hi};
    } else {
      T lo = *x, hi = *x;
      for (; x != end; x += step) {
        lo = std::min(lo, *x);
        hi = std::max(hi, *x);
      }
      found[k] = {static_cast<double>(lo), static_cast<double>(hi)};
    }
  });
  std::pair<double, double> out{NONE, -NONE};
  for (const auto& [lo, hi] : found) {
    out.first = std::min(out.first, lo);
    out.second = std::max(out.second, hi);
  }
  return out;
}

// The window of values between `min` and `max` whose sampled values `views`
// visit.
std::pair<double, double> window_between(const std::vector<PlaneView>& views, double min, double max, Values held) {
  if (min == std::numeric_limits<double>::infinity()) return {0, 1};
  if (!(max > min)) return {min, min + 1};
  std::pair<double, double> quantiles;
  if (std::all_of(views.begin(), views.end(), [](const PlaneView& v) { return narrow_integers(v.type); }))
    quantiles = counted_quantiles(views, held);
  else
    quantiles = binned_quantiles(views, min, max, held);
  const auto [low, high] = quantiles;
  return high > low ? std::pair{low, high} : std::pair{min, max};
}

}  // namespace

std::size_t sample_stride(std::size_t length) { return std::max<std::size_t>(1, length / HISTOGRAM_SAMPLES); }

std::pair<double, double> percentile_window(const std::vector<PlaneView>& views) {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const auto& v : views) {
    const auto [lo, hi] = with_type(v.type, [&](auto zero) { return value_range<decltype(zero)>(v); });
    min = std::min(min, lo);
    max = std::max(max, hi);
  }
  return window_between(views, min, max, Values::plane);
}

std::pair<double, double> sampled_window(const std::vector<PlaneView>& sampled, double min, double max) {
  return window_between(sampled, min, max, Values::sampled);
}

std::uint8_t window_level(double value, std::pair<double, double> window) {
  const double k = 255 / std::max(1e-9, window.second - window.first);
  const double t = (value - window.first) * k;
  // NaN fails both tests and stays 0.
  if (t >= 255) return 255;
  if (t > 0) return static_cast<std::uint8_t>(std::trunc(t));
  return 0;
}

}  // namespace quorvel::media
