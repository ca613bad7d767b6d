// Shared pieces of the libFuzzer targets: a private scratch folder in memory
// for readers that take files, and the checks every answer must pass. A
// failed check aborts, which libFuzzer records as a finding with its input.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace quorvel::fuzz {

namespace fs = std::filesystem;

[[noreturn]] inline void finding(std::string_view what) {
  std::fprintf(stderr, "==fuzz== %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void require(bool condition, std::string_view what) {
  if (!condition) finding(what);
}

// A refusal must say something the user can read, and it must travel to
// the page as JSON the way the shell sends it.
inline void require_refusal_text(const std::string& text) {
  require(!text.empty(), "a refusal without text");
  (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The answer as the shell sends it to the page.
inline std::string sent_answer(const Json& answer) {
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// This process's own folder in /dev/shm (or TMPDIR when there is none),
// removed when the process ends. libFuzzer leaves without running exit
// handlers after a finding or a time limit, so the folders of processes
// that are gone are removed at start.
inline const fs::path& scratch() {
  static const fs::path folder = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::error_code ec;
    for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind("quorvel-fuzz-", 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + 13, nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ec);
    }
    fs::path made = base / ("quorvel-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(made);
    fs::create_directories(made);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return made;
  }();
  return folder;
}

inline void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) finding("the scratch folder can't be written");
}

}  // namespace quorvel::fuzz
