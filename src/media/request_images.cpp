#include "media/request_images.hpp"

#include <exception>
#include <fstream>
#include <system_error>

namespace quorvel::media {

namespace {

// The stored file as it is now: a picture written again under the same
// name is another picture.
std::optional<std::string> file_key(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return file.string() + '\n' + std::to_string(size) + '\n' + std::to_string(time.time_since_epoch().count());
}

Result<RgbPicture> read_and_decode(const std::filesystem::path& file) {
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
  return decode_stored_picture(bytes);
}

}  // namespace

std::shared_ptr<RequestImages> RequestImages::create(Spawn spawn, unsigned parallel, std::size_t keep) {
  return std::shared_ptr<RequestImages>(new RequestImages(std::move(spawn), parallel, keep));
}

RequestImages::RequestImages(Spawn spawn, unsigned parallel, std::size_t keep)
    : spawn_(std::move(spawn)), parallel_(std::max(1u, parallel)), keep_(std::max<std::size_t>(1, keep)) {}

void RequestImages::add(RequestImageJob job, Done done) {
  bool start = false;
  {
    std::lock_guard guard(lock_);
    queue_.push_back({std::move(job), std::move(done), generation_});
    if (running_ < parallel_) {
      ++running_;
      start = true;
    }
  }
  if (start) spawn_([self = shared_from_this()] { self->drain(); });
}

void RequestImages::drop() {
  std::deque<Queued> dropped;
  {
    std::lock_guard guard(lock_);
    ++generation_;
    dropped.swap(queue_);
    kept_.clear();
  }
  for (auto& queued : dropped) queued.done(fail(REQUEST_IMAGE_DROPPED_TEXT));
}

std::size_t RequestImages::decodes() const {
  std::lock_guard guard(lock_);
  return decodes_;
}

void RequestImages::drain() {
  for (;;) {
    Queued queued;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) {
        --running_;
        return;
      }
      queued = std::move(queue_.front());
      queue_.pop_front();
    }
    Result<std::string> made = fail(NOT_JPEG_TEXT);
    try {
      made = run(queued);
    } catch (const std::bad_alloc&) {
      made = fail("No hay memoria suficiente para preparar la imagen");
    } catch (const std::exception& e) {
      made = fail(std::string("La imagen para la IA no se pudo preparar: ") + e.what());
    }
    queued.done(std::move(made));
  }
}

Result<std::string> RequestImages::run(const Queued& queued) {
  auto dropped = [&] {
    std::lock_guard guard(lock_);
    return queued.generation != generation_;
  };
  if (dropped()) return fail(REQUEST_IMAGE_DROPPED_TEXT);
  const Decoded picture = picture_of(queued.job.file, queued.generation).get();
  if (!picture->ok()) return picture->failure();
  if (dropped()) return fail(REQUEST_IMAGE_DROPPED_TEXT);
  const RequestImageJob& job = queued.job;
  return make_request_image(picture->value(), job.spec, job.tables ? &*job.tables : nullptr);
}

std::shared_future<RequestImages::Decoded> RequestImages::picture_of(const std::filesystem::path& file,
                                                                     std::uint64_t generation) {
  const std::optional<std::string> key = file_key(file);
  std::promise<Decoded> promise;
  std::shared_future<Decoded> future = promise.get_future().share();
  {
    std::lock_guard guard(lock_);
    if (key) {
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->key != *key) continue;
        kept_.splice(kept_.begin(), kept_, it);
        return it->picture;
      }
    }
    ++decodes_;
    // Kept at once, so the jobs that follow wait for this decoding
    // instead of starting their own; a run that ended keeps nothing.
    if (key && generation == generation_) {
      kept_.push_front({*key, future});
      while (kept_.size() > keep_) kept_.pop_back();
    }
  }
  Decoded decoded;
  try {
    decoded = std::make_shared<const Result<RgbPicture>>(read_and_decode(file));
  } catch (const std::bad_alloc&) {
    decoded = std::make_shared<const Result<RgbPicture>>(fail("No hay memoria suficiente para leer la imagen guardada"));
  }
  promise.set_value(decoded);
  if (!decoded->ok()) {
    // A failure is not kept: the file may be readable on the next try.
    std::lock_guard guard(lock_);
    kept_.remove_if([&](const Kept& k) { return key && k.key == *key; });
  }
  return future;
}

}  // namespace quorvel::media
