// Child processes and the private folders they work in: the local
// segmentation runner starts the user's Python with Cellpose, and camera RAW
// files are developed in a process of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/command.hpp"

namespace quorvel::media {

// How a child process ended.
struct ChildResult {
  enum class End { exited, failed_to_start, timed_out } end = End::exited;
  int status = -1;            // exit status when it exited normally, else -1
  int signal = 0;             // the signal that ended it, else 0
  std::string start_error;    // the system's text when it could not start
  std::string out;            // standard output (first 64 KiB)
  std::vector<std::string> err_tail;  // the last lines of standard error
};

// Runs `argv` (argv[0] looked up in PATH) in folder `cwd` with standard input
// from /dev/null, no other inherited descriptors, in a process group of its
// own. Both outputs are drained together; only the last `tail_lines` lines of
// standard error are kept, each cut to a bounded length. At `timeout` the
// whole group is killed. Blocking: run it on the blocking pool.
ChildResult run_child(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                      std::chrono::milliseconds timeout, std::size_t tail_lines = 6);

// A fresh folder (mode 0700) named `prefix` and six random characters in
// `root` (empty: the system's temporary folder), removed with everything in
// it on every path. Failures carry the system's text and number.
class PrivateDir {
 public:
  static Result<std::unique_ptr<PrivateDir>> make(const std::filesystem::path& root, const std::string& prefix);
  ~PrivateDir();
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Writes `bytes` to the new file `path` (mode 0600; an existing file or a
// link there is a failure).
Status write_private_file(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace quorvel::media
