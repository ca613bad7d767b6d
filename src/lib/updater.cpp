#include "lib/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <tuple>
#include <vector>

#include "lib/json_input.hpp"

namespace quorvel {

namespace fs = std::filesystem;

namespace update {

namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::string clean = trim(text);
  std::vector<unsigned char> out(clean.size() * 3 / 4 + 3);
  size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), clean.data(), clean.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The minisig text, whether given as is or as its base64.
std::string minisig_text(const std::string& given) {
  if (given.find("untrusted comment:") != std::string::npos) return given;
  auto decoded = from_base64(given);
  return decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
}

struct Signature {
  bool prehashed = false;
  unsigned char key_id[8];
  unsigned char sig[64];
  std::string trusted_comment;
  unsigned char global_sig[64];
};

std::optional<Signature> parse_signature(const std::string& given) {
  std::vector<std::string> lines = lines_of(minisig_text(given));
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) return std::nullopt;
  const std::string prefix = "trusted comment: ";
  if (lines[2].rfind(prefix, 0) != 0) return std::nullopt;
  auto sig = from_base64(lines[1]);
  auto global = from_base64(lines[3]);
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::nullopt;
  Signature out;
  std::string alg(sig->begin(), sig->begin() + 2);
  if (alg == "ED") {
    out.prehashed = true;
  } else if (alg != "Ed") {
    return std::nullopt;
  }
  std::memcpy(out.key_id, sig->data() + 2, 8);
  std::memcpy(out.sig, sig->data() + 10, 64);
  out.trusted_comment = lines[2].substr(prefix.size());
  std::memcpy(out.global_sig, global->data(), 64);
  return out;
}

// Verifies the signature of the file open at `fd` (read from its start).
Status verify_fd(const PublicKey& key, const std::string& minisig, int fd) {
  if (!sodium_ready()) return fail("No se pudo iniciar la verificación de firmas");
  auto signature = parse_signature(minisig);
  if (!signature) return fail("La firma de la actualización no tiene el formato esperado");
  if (sodium_memcmp(signature->key_id, key.key_id, 8) != 0)
    return fail("La actualización está firmada con otra clave");

  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(std::strerror(errno));
  auto size = static_cast<std::size_t>(info.st_size);
  bool valid = false;
  if (signature->prehashed) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<unsigned char> buffer(1 << 20);
    for (off_t at = 0;;) {
      ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(std::strerror(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
      at += n;
    }
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state, digest, sizeof digest);
    valid = crypto_sign_verify_detached(signature->sig, digest, sizeof digest, key.key) == 0;
  } else {
    // The legacy form signs the whole file itself.
    void* mapped = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    if (size && mapped == MAP_FAILED) return fail(std::strerror(errno));
    valid = crypto_sign_verify_detached(signature->sig, static_cast<const unsigned char*>(mapped), size, key.key) == 0;
    if (size) ::munmap(mapped, size);
  }
  if (!valid) return fail("La firma de la actualización no es válida");

  std::string global(reinterpret_cast<const char*>(signature->sig), 64);
  global += signature->trusted_comment;
  if (crypto_sign_verify_detached(signature->global_sig, reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key) != 0)
    return fail("La firma de la actualización no es válida (comentario de confianza)");
  return {};
}

// One dot-separated semantic version.
struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text;
  std::string_view pre;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
  }
  Version v;
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view number = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !all_digits(number) || number.size() > 18) return std::nullopt;
    *parts[i] = std::stoull(std::string(number));
    if (i < 2) core.remove_prefix(dot + 1);
  }
  while (!pre.empty()) {
    auto dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty()) return std::nullopt;
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return std::nullopt;
  }
  return v;
}

int compare_identifiers(const std::string& a, const std::string& b) {
  bool na = all_digits(a);
  bool nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

Result<Release> parse_manifest(const std::string& text, const std::string& platform) {
  Json manifest = parse_json_or_discarded(text);
  auto invalid = [](const std::string& why) { return fail("El manifiesto de actualización no es válido: " + why); };
  if (manifest.is_discarded() || !manifest.is_object()) return invalid("no es un objeto JSON");
  Release release;
  if (!manifest.contains("version") || !manifest["version"].is_string()) return invalid("falta la versión");
  release.version = manifest["version"];
  if (manifest.contains("notes") && manifest["notes"].is_string()) release.notes = manifest["notes"];
  if (manifest.contains("pub_date") && manifest["pub_date"].is_string()) release.date = manifest["pub_date"];
  const Json* entry = nullptr;
  if (manifest.contains("platforms") && manifest["platforms"].is_object() && manifest["platforms"].contains(platform))
    entry = &manifest["platforms"][platform];
  if (!entry || !entry->is_object()) return invalid("no hay paquete para " + platform);
  if (!entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
      !(*entry)["signature"].is_string())
    return invalid("faltan la dirección o la firma del paquete");
  release.url = (*entry)["url"];
  release.signature = (*entry)["signature"];
  return release;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto three = [](const Version& v) { return std::tuple(v.major, v.minor, v.patch); };
  if (three(*va) != three(*vb)) return three(*va) < three(*vb) ? -1 : 1;
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() && vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a release outranks its pre-releases
  }
  for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
    if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

Result<PublicKey> parse_public_key(const std::string& text) {
  std::string line = trim(text);
  auto lines = lines_of(line);
  if (lines.size() >= 2 && lines[0].rfind("untrusted comment:", 0) == 0) line = trim(lines[1]);
  auto bytes = from_base64(line);
  if (bytes && bytes->size() != 42) {
    std::string decoded(bytes->begin(), bytes->end());
    if (decoded.find("untrusted comment:") != std::string::npos) return parse_public_key(decoded);
  }
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return fail("La clave pública de actualizaciones no es válida");
  PublicKey key{};
  std::memcpy(key.key_id, bytes->data() + 2, 8);
  std::memcpy(key.key, bytes->data() + 10, 32);
  return key;
}

Status verify_file(const PublicKey& key, const std::string& minisig, const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  Status verified = verify_fd(key, minisig, fd);
  ::close(fd);
  return verified;
}

}  // namespace update

namespace {

const char* const NOT_CONFIGURED = "Las actualizaciones no están configuradas en esta compilación";

bool https(const std::string& url) { return url.rfind("https://", 0) == 0; }

// The most of the update server's manifest read: a few kilobytes of JSON.
constexpr std::size_t MANIFEST_LIMIT = std::size_t{1} << 20;

// Fetches the manifest; std::nullopt when it offers nothing newer.
Result<std::optional<update::Release>> fetch_release(const UpdaterConfig& config, const UpdaterOptions& options) {
  if (config.endpoint.empty() || config.public_key.empty()) return fail(NOT_CONFIGURED);
  if (!https(config.endpoint)) return fail("El servidor de actualizaciones tiene que usar https://");
  http::Request request;
  request.url = config.endpoint;
  request.timeout = options.manifest_timeout;
  request.max_body = MANIFEST_LIMIT;
  request.headers.emplace_back("Accept", "application/json");
  http::Outcome outcome = http::Client(options.client).send(request);
  if (!outcome.ok()) return fail("No se pudo consultar el servidor de actualizaciones: " + outcome.error().message);
  const http::Response& response = outcome.response();
  if (response.status == 204) return std::optional<update::Release>{};
  if (response.status != 200)
    return fail("El servidor de actualizaciones respondió con el estado " + std::to_string(response.status));
  TRY_ASSIGN(update::Release release, update::parse_manifest(http::utf8_lossy(response.body), options.platform));
  auto order = update::compare_versions(release.version, options.current_version);
  if (!order) return fail("El manifiesto de actualización no es válido: versión ilegible");
  if (*order <= 0) return std::optional<update::Release>{};
  return std::optional<update::Release>{std::move(release)};
}

// Reports download progress, a few events a second at most.
class Progress {
 public:
  explicit Progress(AppHandle& app) : app_(app) {}
  void started(std::optional<std::uint64_t> length) {
    emit("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}});
    last_ = std::chrono::steady_clock::now();
  }
  void chunk(std::size_t bytes) {
    pending_ += bytes;
    auto now = std::chrono::steady_clock::now();
    if (pending_ >= (1U << 20) || now - last_ >= std::chrono::milliseconds(100)) flush(now);
  }
  void finished() {
    flush(std::chrono::steady_clock::now());
    emit("Finished", nullptr);
  }

 private:
  void flush(std::chrono::steady_clock::time_point now) {
    if (pending_) emit("Progress", Json{{"chunkLength", pending_}});
    pending_ = 0;
    last_ = now;
  }
  void emit(const char* event, Json data) {
    app_.emit(UPDATE_PROGRESS_EVENT, Json{{"event", event}, {"data", std::move(data)}});
  }
  AppHandle& app_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

// A file beside the target, removed unless it was renamed into place.
class SiblingTemp {
 public:
  explicit SiblingTemp(const fs::path& target) {
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = pattern;
    error_ = errno;
  }
  ~SiblingTemp() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty() && !kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  int error() const { return error_; }
  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  int fd_ = -1;
  int error_ = 0;
  fs::path path_;
  bool kept_ = false;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

Updater::Updater(Runtime& runtime, AppHandle& app, UpdaterConfig config, UpdaterOptions options)
    : runtime_(runtime), app_(app), config_(std::move(config)), options_(std::move(options)) {}

void Updater::handle(const std::string& operation, const Json& /*args*/, Reply reply) {
  if (operation == "check") {
    runtime_.spawn_blocking([this, reply = std::move(reply)] {
      Result<Json> found = check();
      if (!found) return reply(found.failure());
      reply(Answer{std::move(found).value()});
    });
  } else if (operation == "download_and_install") {
    if (installing_.exchange(true)) return reply(fail("Ya se está instalando una actualización"));
    runtime_.spawn_blocking([this, reply = std::move(reply)] {
      Status installed = download_and_install();
      installing_ = false;
      if (!installed) return reply(installed.failure());
      reply(Answer{Json(nullptr)});
    });
  } else {
    reply(fail("Operación del actualizador desconocida: " + operation));
  }
}

Result<Json> Updater::check() {
  TRY_ASSIGN(auto release, fetch_release(config_, options_));
  if (!release) return Json(nullptr);
  return Json{{"version", release->version},
              {"currentVersion", options_.current_version},
              {"date", release->date ? Json(*release->date) : Json(nullptr)},
              {"body", release->notes}};
}

Status Updater::download_and_install() {
  TRY_ASSIGN(auto release, fetch_release(config_, options_));
  if (!release) return fail("No hay una versión nueva para instalar");
  if (!https(release->url)) return fail("El paquete de actualización tiene que llegar por https://");
  TRY_ASSIGN(update::PublicKey key, update::parse_public_key(config_.public_key));

  std::error_code ec;
  fs::path target = options_.target.empty() ? fs::read_symlink("/proc/self/exe", ec) : options_.target;
  if (ec) return fail("No se encontró el programa instalado: " + ec.message());
  SiblingTemp temp(target);
  if (temp.fd() < 0) return fail("No se pudo preparar la instalación: " + std::string(std::strerror(temp.error())));

  Progress progress(app_);
  std::uint64_t received = 0;
  std::optional<std::uint64_t> declared;
  bool too_large = false;
  http::Request request;
  request.url = release->url;
  request.stall_timeout = options_.stall_timeout;
  request.connect_timeout = std::chrono::seconds(30);
  request.on_head = [&](long status, std::optional<std::uint64_t> length) {
    if (status == 200) {
      declared = length;
      progress.started(length);
    }
  };
  request.sink = [&](std::string_view chunk) {
    received += chunk.size();
    if (received > options_.max_package) {
      too_large = true;
      return false;
    }
    if (!write_all(temp.fd(), chunk)) return false;
    progress.chunk(chunk.size());
    return true;
  };
  http::Outcome outcome = http::Client(options_.client).send(request);
  if (too_large) return fail("El paquete de actualización es demasiado grande");
  if (!outcome.ok()) return fail("No se pudo descargar la actualización: " + outcome.error().message);
  if (outcome.response().status != 200)
    return fail("El servidor de actualizaciones respondió con el estado " + std::to_string(outcome.response().status));
  if (declared && *declared != received) return fail("La descarga de la actualización quedó incompleta");
  progress.finished();

  // Nothing is replaced before the signature holds.
  TRY(update::verify_fd(key, release->signature, temp.fd()));

  struct stat current {};
  mode_t mode = ::stat(target.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0755;
  if (::fchmod(temp.fd(), mode) != 0 || ::fsync(temp.fd()) != 0)
    return fail("No se pudo preparar la instalación: " + std::string(std::strerror(errno)));
  if (::rename(temp.path().c_str(), target.c_str()) != 0)
    return fail("No se pudo reemplazar el programa: " + std::string(std::strerror(errno)));
  temp.keep();
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quorvel
