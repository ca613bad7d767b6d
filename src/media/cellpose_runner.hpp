// The local segmentation runner: starts the user's Python interpreter with
// Cellpose as a child process (directly, never through a shell), in a fresh
// private folder, and reads the label mask it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/command.hpp"
#include "media/child_process.hpp"
#include "media/label_mask.hpp"

namespace quorvel::media {

// Time limits and where private folders are made. Only code sets these.
struct CellposeConfig {
  std::chrono::milliseconds check_timeout{std::chrono::seconds(60)};
  std::chrono::milliseconds segment_timeout{std::chrono::seconds(900)};
  std::filesystem::path temp_root;  // empty: the system's temporary folder
};

// The settings of one segmentation, from the request headers.
struct SegmentSettings {
  std::string python = "python3";
  std::string model = "cyto3";
  std::string diameter = "0";
  bool gpu = false;
};

// The settings from the optional headers x-python, x-model, x-diameter,
// x-gpu (already decoded; absent ones take their defaults).
SegmentSettings segment_settings(const std::optional<std::string>& python, const std::optional<std::string>& model,
                                 const std::optional<std::string>& diameter, const std::optional<std::string>& gpu);

// True when `settings` may reach a command line: a model name of letters,
// digits, ".", "_" and "-" that does not start with "-" and is not "." or
// "..", a finite decimal diameter, an interpreter without control characters.
bool valid_settings(const SegmentSettings& settings);

// The installed Cellpose version that `python` reports.
Result<std::string> cellpose_check(const std::string& python, const CellposeConfig& config = {});

// Segments the PNG `image` with `settings`.
Result<Segmentation> cellpose_segment(const Bytes& image, const SegmentSettings& settings,
                                      const CellposeConfig& config = {});

}  // namespace quorvel::media
