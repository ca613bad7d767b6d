// The queue of images asked for by `request_image`: a few jobs at a time on
// the blocking pools, each stored picture decoded once for all its images
// (a picture's tiles, a training picture's crops) and kept for the next
// jobs, the least recently used going first. Images asked for ahead of
// their request are made in the background; those a request being sent
// waits for, at the program's priority. A run that ends drops what is
// still queued and every picture kept.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.hpp"
#include "lib/runtime.hpp"
#include "media/file_stamp.hpp"
#include "media/request_image.hpp"

namespace quorvel::media {

inline constexpr const char* REQUEST_IMAGE_DROPPED_TEXT = "Se dejó de preparar la imagen: el análisis terminó.";

// Whether a request being sent waits for a job (it is owed: made at the
// program's priority, and kept when a run's end drops the others) or the
// job was asked for ahead.
enum class Owed { no, yes };

struct RequestImageJob {
  std::filesystem::path file;  // the stored PNG
  RequestImageSpec spec;
  std::optional<DisplayTables> tables;
};

class RequestImages : public std::enable_shared_from_this<RequestImages> {
 public:
  using Spawn = std::function<void(std::function<void()>, Priority)>;
  using Done = std::function<void(Result<std::string>)>;

  // `spawn` runs a task on a thread of the backend's pool of that priority:
  // owed jobs at the normal one, the others in the background. At most
  // `parallel` jobs of each kind run at once, and `keep` decoded pictures
  // are kept.
  static std::shared_ptr<RequestImages> create(Spawn spawn, unsigned parallel, std::size_t keep);

  // Queues `job`; `done` gets the Base64 text of its JPEG or a failure
  // text, exactly once, on a pool thread.
  // An `owed` job is one a request being sent waits for: dropping leaves it
  // queued.
  void add(RequestImageJob job, Done done, Owed owed = Owed::no);

  // Like add, for the image that `name` stands for: answered at once when
  // it was made and is still kept, else made and kept (the most recently
  // used first, up to MADE_BYTES of text), so that a request naming it
  // later finds it made.
  void add_kept(std::string name, RequestImageJob job, Done done, Owed owed = Owed::no);

  // Fails every queued job but the owed ones with REQUEST_IMAGE_DROPPED_TEXT and lets the kept
  // pictures and made images go; a job already running ends without
  // encoding when it can.
  void drop();

  // For tests: how many times a stored picture was decoded.
  std::size_t decodes() const;

 private:
  RequestImages(Spawn spawn, unsigned parallel, std::size_t keep);

  // A picture being decoded, or decoded: jobs wait only for the rows they read.
  struct Decoding {
    RgbPicture picture;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, finished = false;
    std::uint32_t rows = 0;
    std::optional<Failure> failure;

    // Until the size is known; the failure when there is none.
    std::optional<Failure> wait_started();
    // Until the first `rows` rows are whole; the failure when they never are.
    std::optional<Failure> wait_rows(std::uint32_t rows);
  };
  using Decoded = std::shared_ptr<Decoding>;
  struct Kept {
    StoredFileStamp key;
    Decoded picture;
  };
  struct Queued {
    RequestImageJob job;
    Done done;
    std::uint64_t generation = 0;
    std::optional<StoredFileStamp> key;  // the stored file as it was when asked for
    Owed owed = Owed::no;
  };

  // The picture a job reads: the one kept for its file, or else a new one,
  // kept at once, which the job's thread decodes (`decode`). Under `lock_`.
  struct Claimed {
    Decoded picture;
    bool decode = false;
  };

  // Base64 text of made images kept: a batch's tiles ahead and its
  // examples, with room to spare.
  static constexpr std::size_t MADE_BYTES = std::size_t{96} << 20;
  struct Made {
    std::string name;
    std::shared_ptr<const std::string> base64;
  };
  void keep_made(std::string name, std::shared_ptr<const std::string> base64, std::uint64_t generation);

  // Runs the queued jobs that are `owed`, or those that are not, until
  // none is left.
  void drain(Owed owed);
  Result<std::string> run(const Queued& queued, const Claimed& claimed);
  // The queued job that is `owed` (or not) to run next, or the queue's end
  // when there is none (under `lock_`).
  std::deque<Queued>::iterator next_job(Owed owed);
  Claimed claim(const Queued& queued);
  void decode(const std::filesystem::path& file, Decoding& decoding);

  Spawn spawn_;
  const unsigned parallel_;
  const std::size_t keep_;
  mutable std::mutex lock_;
  std::deque<Queued> queue_;
  std::list<Kept> kept_;  // the most recently used first
  std::list<Made> made_;  // the most recently used first
  std::size_t made_bytes_ = 0;
  unsigned running_ = 0;          // drains of the jobs made ahead
  unsigned running_owed_ = 0;     // drains of the owed jobs
  unsigned decoding_now_ = 0;     // pictures being decoded, of either kind
  std::uint64_t generation_ = 0;  // the run's number; `drop` ends one and starts the next
  std::size_t decodes_ = 0;
};

}  // namespace quorvel::media
