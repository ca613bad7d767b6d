#include "media/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "lib/text.hpp"

extern char** environ;

namespace quorvel::media {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t OUT_LIMIT = 64 * 1024;
constexpr std::size_t LINE_LIMIT = 2000;
constexpr auto DRAIN_AFTER_EXIT = std::chrono::seconds(2);
// The last lines of a stream, each cut to LINE_LIMIT bytes.
class LineTail {
 public:
  explicit LineTail(std::size_t keep) : keep_(keep) {}
  void feed(std::string_view chunk) {
    for (char c : chunk) {
      if (c == '\n') {
        push();
      } else {
        pending_ = true;
        if (current_.size() < LINE_LIMIT) current_ += c;
      }
    }
  }
  std::vector<std::string> finish() {
    if (pending_) push();
    return {lines_.begin(), lines_.end()};
  }

 private:
  void push() {
    if (!current_.empty() && current_.back() == '\r') current_.pop_back();
    lines_.push_back(text::utf8_lossy(current_));
    if (lines_.size() > keep_) lines_.pop_front();
    current_.clear();
    pending_ = false;
  }
  std::size_t keep_;
  std::string current_;
  bool pending_ = false;
  std::deque<std::string> lines_;
};

// Reads what is available from `fd`; false once the other end closed.
bool read_some(int fd, const std::function<void(std::string_view)>& take) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      take(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// True once the child has ended; it stays a zombie (not reaped) so that its
// process-group id cannot be reused before the group is killed.
bool child_ended(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

Result<std::unique_ptr<PrivateDir>> PrivateDir::make(const fs::path& root, const std::string& prefix) {
  std::error_code ec;
  fs::path base = root.empty() ? fs::temp_directory_path(ec) : root;
  if (ec) return fail(text::err(ec));
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(text::err_errno(errno));
  return std::unique_ptr<PrivateDir>(new PrivateDir(pattern));
}

PrivateDir::~PrivateDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Status write_private_file(const fs::path& path, const Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

ChildResult run_child(const std::vector<std::string>& argv, const fs::path& cwd, std::chrono::milliseconds timeout,
                      std::size_t tail_lines) {
  ChildResult result;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    result.end = ChildResult::End::failed_to_start;
    result.start_error = std::strerror(errno);
    return result;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    result.end = ChildResult::End::failed_to_start;
    result.start_error = std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }

  // A relative program path means the folder we run in, not the child's.
  std::string program = argv.at(0);
  if (program.find('/') != std::string::npos && program.front() != '/') program = fs::absolute(program).string();

  // What the child starts with: no input, its output and errors into the
  // pipes, its folder, no other descriptor. Each step can fail (no memory).
  posix_spawn_file_actions_t actions;
  const int actions_made = posix_spawn_file_actions_init(&actions);
  int rc = actions_made;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // How it starts: a process group of its own (so a time-out ends what it
  // starts too), no signal blocked or ignored. The setters cannot fail on a
  // made set of attributes and these values.
  posix_spawnattr_t attr;
  const int attr_made = posix_spawnattr_init(&attr);
  if (rc == 0) rc = attr_made;
  if (attr_made == 0) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all);
  }

  std::vector<char*> args;
  args.push_back(program.data());
  for (std::size_t i = 1; i < argv.size(); ++i) args.push_back(const_cast<char*>(argv[i].c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, args.data(), environ);
  if (actions_made == 0) posix_spawn_file_actions_destroy(&actions);
  if (attr_made == 0) posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.end = ChildResult::End::failed_to_start;
    result.start_error = std::strerror(rc);
    return result;
  }
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  // Wakes the poll when the child ends; -1 on kernels without it.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  LineTail tail(tail_lines);
  bool out_open = true;
  bool err_open = true;
  bool ended = false;
  int wstatus = 0;
  const auto deadline = Clock::now() + timeout;
  Clock::time_point drain_until{};
  for (;;) {
    if (!ended && child_ended(pid)) {
      // Grandchildren still holding the pipes go with it.
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      ended = true;
      drain_until = Clock::now() + DRAIN_AFTER_EXIT;
    }
    auto now = Clock::now();
    if (ended && (!(out_open || err_open) || now >= drain_until)) break;
    if (!ended && now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      result.end = ChildResult::End::timed_out;
      break;
    }
    auto limit = ended ? drain_until : deadline;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
    if (pidfd < 0 && !ended) wait = std::min<long long>(wait, 50);

    pollfd fds[3];
    nfds_t count = 0;
    int out_at = -1, err_at = -1;
    if (out_open) {
      out_at = static_cast<int>(count);
      fds[count++] = {out[0], POLLIN, 0};
    }
    if (err_open) {
      err_at = static_cast<int>(count);
      fds[count++] = {err[0], POLLIN, 0};
    }
    if (pidfd >= 0 && !ended) fds[count++] = {pidfd, POLLIN, 0};
    int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(wait, 60'000)));
    if (ready < 0 && errno != EINTR) break;
    if (out_at >= 0 && fds[out_at].revents) {
      out_open = read_some(out[0], [&](std::string_view chunk) {
        if (result.out.size() < OUT_LIMIT) result.out.append(chunk.substr(0, OUT_LIMIT - result.out.size()));
      });
    }
    if (err_at >= 0 && fds[err_at].revents) {
      err_open = read_some(err[0], [&](std::string_view chunk) { tail.feed(chunk); });
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  ::close(out[0]);
  ::close(err[0]);
  result.err_tail = tail.finish();
  if (result.end != ChildResult::End::timed_out && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  if (result.end != ChildResult::End::timed_out && WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  return result;
}

}  // namespace quorvel::media
