// The queue of images for the AI. The life of a job: `add` queues it and,
// while fewer than `parallel` drains of its kind run, starts one on a thread
// of its priority; a drain takes the next job it can do (`next_job`), claims
// the picture the job reads (`claim`: the one kept for its file, or a new one
// that this thread decodes), waits only for the rows its image reads and
// makes the image (`run`). `generation_` numbers the runs: `drop` starts a
// new one, and what an ended run asked for ahead is neither made nor kept.
#include "media/request_images.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fstream>
#include <system_error>

namespace quorvel::media {

namespace {

Result<Bytes> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("No se encontró la imagen");
  Bytes bytes;
  try {
    in.seekg(0, std::ios::end);
    bytes.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  } catch (const std::bad_alloc&) {
    return fail("No hay memoria suficiente para leer la imagen guardada");
  }
  if (!in) return fail(UNREADABLE_PICTURE_TEXT);
  return bytes;
}

// The rows of `picture` that the image of `spec` reads (one more for
// interpolation); nothing when it has no plan.
std::optional<std::uint32_t> rows_read(const RgbPicture& picture, const RequestImageSpec& spec) {
  auto plan = plan_request_image(picture.width, picture.height, spec);
  if (!plan) return std::nullopt;
  const double bottom = std::ceil(std::max(0.0, plan->region.y + plan->region.h)) + 1;
  return static_cast<std::uint32_t>(std::min<double>(picture.height, bottom));
}

// How many jobs past the oldest a free thread looks at for one it can do now.
constexpr std::size_t LOOK_AHEAD = 32;

}  // namespace

std::shared_ptr<RequestImages> RequestImages::create(Spawn spawn, unsigned parallel, std::size_t keep) {
  return std::shared_ptr<RequestImages>(new RequestImages(std::move(spawn), parallel, keep));
}

RequestImages::RequestImages(Spawn spawn, unsigned parallel, std::size_t keep)
    : spawn_(std::move(spawn)), parallel_(std::max(1u, parallel)), keep_(std::max<std::size_t>(1, keep)) {}

void RequestImages::add(RequestImageJob job, Done done, Owed owed) {
  std::optional<StoredFileStamp> key = stamp_stored_file(job.file);
  bool start = false;
  {
    std::lock_guard guard(lock_);
    queue_.push_back({std::move(job), std::move(done), generation_, key, owed});
    unsigned& running = owed == Owed::yes ? running_owed_ : running_;
    if (running < parallel_) {
      ++running;
      start = true;
    }
  }
  if (start)
    spawn_([self = shared_from_this(), owed] { self->drain(owed); },
           owed == Owed::yes ? Priority::normal : Priority::background);
}

void RequestImages::add_kept(std::string name, RequestImageJob job, Done done, Owed owed) {
  std::shared_ptr<const std::string> found;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = generation_;
    for (auto it = made_.begin(); it != made_.end(); ++it) {
      if (it->name != name) continue;
      made_.splice(made_.begin(), made_, it);
      found = it->base64;
      break;
    }
  }
  if (found) return done(*found);
  add(
      std::move(job),
      [self = shared_from_this(), name = std::move(name), generation,
       done = std::move(done)](Result<std::string> made) mutable {
        if (!made) return done(std::move(made));
        auto base64 = std::make_shared<const std::string>(std::move(made).value());
        self->keep_made(std::move(name), base64, generation);
        done(*base64);
      },
      owed);
}

void RequestImages::keep_made(std::string name, std::shared_ptr<const std::string> base64, std::uint64_t generation) {
  std::lock_guard guard(lock_);
  // A run that ended keeps nothing.
  if (generation != generation_) return;
  for (auto it = made_.begin(); it != made_.end(); ++it) {
    if (it->name != name) continue;
    made_bytes_ -= it->base64->size();
    made_.erase(it);
    break;
  }
  made_bytes_ += base64->size();
  made_.push_front({std::move(name), std::move(base64)});
  while (made_bytes_ > MADE_BYTES && made_.size() > 1) {
    made_bytes_ -= made_.back().base64->size();
    made_.pop_back();
  }
}

void RequestImages::drop() {
  std::deque<Queued> dropped;
  {
    std::lock_guard guard(lock_);
    ++generation_;
    std::deque<Queued> owed;
    for (auto& queued : queue_) (queued.owed == Owed::yes ? owed : dropped).push_back(std::move(queued));
    queue_.swap(owed);
    kept_.clear();
    made_.clear();
    made_bytes_ = 0;
  }
  for (auto& queued : dropped) queued.done(fail(REQUEST_IMAGE_DROPPED_TEXT));
}

std::size_t RequestImages::decodes() const {
  std::lock_guard guard(lock_);
  return decodes_;
}

void RequestImages::drain(Owed owed) {
  for (;;) {
    Queued queued;
    Claimed claimed;
    {
      std::lock_guard guard(lock_);
      auto next = next_job(owed);
      if (next == queue_.end()) {
        --(owed == Owed::yes ? running_owed_ : running_);
        return;
      }
      queued = std::move(*next);
      queue_.erase(next);
      claimed = claim(queued);
    }
    Result<std::string> made = fail(NOT_JPEG_TEXT);
    try {
      made = run(queued, claimed);
    } catch (const std::bad_alloc&) {
      made = fail("No hay memoria suficiente para preparar la imagen");
    } catch (const std::exception& e) {
      made = fail(std::string("La imagen para la IA no se pudo preparar: ") + e.what());
    }
    queued.done(std::move(made));
  }
}

std::deque<RequestImages::Queued>::iterator RequestImages::next_job(Owed owed) {
  // The oldest job, unless its picture is still being decoded and the rows
  // it reads are not there yet: then a later job that can go at once (its
  // rows are there), or one whose picture nobody decodes yet while a thread
  // is left for the images of the pictures being decoded.
  const auto first = std::find_if(queue_.begin(), queue_.end(), [owed](const Queued& q) { return q.owed == owed; });
  std::size_t looked = 0;
  for (auto it = first; it != queue_.end() && looked < LOOK_AHEAD; ++it) {
    if (it->owed != owed) continue;
    ++looked;
    const Kept* kept = nullptr;
    for (const auto& k : kept_)
      if (it->key && k.key == *it->key) kept = &k;
    if (kept == nullptr) {
      if (it == first || decoding_now_ + 1 < parallel_) return it;
      continue;
    }
    Decoding& d = *kept->picture;
    std::lock_guard guard(d.lock);
    if (d.finished) return it;
    if (!d.started) continue;
    const auto rows = rows_read(d.picture, it->job.spec);
    if (!rows || d.rows >= *rows) return it;
  }
  return first;
}

// Decodes the claimed picture when this thread claimed it new, then makes
// the job's image from it once its rows are in; a job asked for ahead by a
// run that ended meanwhile stops at the first chance.
Result<std::string> RequestImages::run(const Queued& queued, const Claimed& claimed) {
  auto dropped = [&] {
    std::lock_guard guard(lock_);
    return queued.owed == Owed::no && queued.generation != generation_;
  };
  // Jobs of this picture may be waiting for it: it is decoded even when the run has ended.
  if (claimed.decode) decode(queued.job.file, *claimed.picture);
  if (dropped()) return fail(REQUEST_IMAGE_DROPPED_TEXT);
  const Decoded& decoding = claimed.picture;
  if (auto failed = decoding->wait_started()) return *failed;
  const RgbPicture& picture = decoding->picture;
  const RequestImageJob& job = queued.job;
  TRY(plan_request_image(picture.width, picture.height, job.spec));
  // Only the rows the image reads need to be decoded.
  if (auto failed = decoding->wait_rows(*rows_read(picture, job.spec))) return *failed;
  if (dropped()) return fail(REQUEST_IMAGE_DROPPED_TEXT);
  return make_request_image(picture, job.spec, job.tables ? &*job.tables : nullptr);
}

std::optional<Failure> RequestImages::Decoding::wait_started() {
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return started || finished; });
  return failure;
}

std::optional<Failure> RequestImages::Decoding::wait_rows(std::uint32_t needed) {
  std::unique_lock guard(lock);
  changed.wait(guard, [&] { return rows >= needed || finished; });
  if (rows >= needed) return std::nullopt;
  return failure;
}

RequestImages::Claimed RequestImages::claim(const Queued& queued) {
  const std::optional<StoredFileStamp>& key = queued.key;
  if (key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->key != *key) continue;
      kept_.splice(kept_.begin(), kept_, it);
      return {it->picture, false};
    }
  }
  auto decoding = std::make_shared<Decoding>();
  ++decodes_;
  ++decoding_now_;
  // Kept at once, so the jobs that follow wait for this decoding instead of
  // starting their own; a run that ended keeps nothing.
  if (key && queued.generation == generation_) {
    kept_.push_front({*key, decoding});
    while (kept_.size() > keep_) kept_.pop_back();
  }
  return {decoding, true};
}

void RequestImages::decode(const std::filesystem::path& file, Decoding& d) {
  DecodeProgress progress;
  progress.started = [&d] {
    std::lock_guard guard(d.lock);
    d.started = true;
    d.changed.notify_all();
  };
  progress.rows = [&d](std::uint32_t rows) {
    std::lock_guard guard(d.lock);
    d.rows = rows;
    d.changed.notify_all();
  };
  Status decoded = fail(UNREADABLE_PICTURE_TEXT);
  try {
    auto bytes = read_file(file);
    decoded = bytes ? decode_stored_picture(*bytes, d.picture, progress) : Status(bytes.failure());
  } catch (const std::bad_alloc&) {
    decoded = fail("No hay memoria suficiente para leer la imagen guardada");
  }
  {
    std::lock_guard guard(d.lock);
    d.finished = true;
    if (!decoded) d.failure = decoded.failure();
    d.changed.notify_all();
  }
  std::lock_guard guard(lock_);
  --decoding_now_;
  // A failure is not kept: the file may be readable on the next try.
  if (!decoded) kept_.remove_if([&](const Kept& k) { return k.picture.get() == &d; });
}

}  // namespace quorvel::media
