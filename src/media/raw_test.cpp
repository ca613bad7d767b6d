#include "media/raw.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include "lib/dispatcher.hpp"
#include "media/commands.hpp"
#include "media/image_import.hpp"
#include "media/raw_fixtures.hpp"
#include "platform/thread_priority.hpp"
#include "storage/store.hpp"
#include "testing/command_rig.hpp"
#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using testing::TempDir;
using fixtures::make_dng;
constexpr std::uint32_t WIDTH = fixtures::RAW_WIDTH;
constexpr std::uint32_t HEIGHT = fixtures::RAW_HEIGHT;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

Decoded decode_png(const Bytes& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.width = image.width;
  out.height = image.height;
  return out;
}

// Mean R, G and B of a band of rows.
std::array<double, 3> band_mean(const Decoded& d, std::uint32_t first_row, std::uint32_t last_row) {
  std::array<double, 3> sum{};
  size_t n = 0;
  for (std::uint32_t y = first_row; y < last_row; ++y)
    for (std::uint32_t x = 2; x + 2 < d.width; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[static_cast<size_t>(c)] += d.rgb[(y * d.width + x) * 3 + static_cast<size_t>(c)];
  for (auto& s : sum) s /= static_cast<double>(n);
  return sum;
}

size_t entries_in(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(RawExtension, TakesTheFinalNamesRawExtension) {
  struct Case {
    std::string name;
    std::string extension;
  } cases[] = {
      {"IMG_0001.CR2", "cr2"},  {"foto.nef", "nef"},   {"imagen.raw", "raw"},
      {"sin_punto", "raw"},     {".dng", "raw"},       {"foto.jpg", "raw"},
      {"a.dng/../../x", "raw"}, {"../x/y.ARW", "arw"}, {"c:\\fotos\\b.Rw2", "rw2"},
      {"x.dng/evil.sh", "raw"}, {"x.cr2 ", "raw"},     {"", "raw"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_extension(c.name), c.extension) << c.name;
}

class RawDevelopment : public ::testing::Test {
 protected:
  TempDir tmp;
  EnvGuard tmpdir{"TMPDIR", tmp.path().string()};
};

TEST_F(RawDevelopment, DevelopsTheWholeImageWithItsOrientation) {
  auto png = decode_raw(make_dng(), "prueba.DNG");
  ASSERT_TRUE(png.ok()) << png.error();
  Decoded image = decode_png(*png);
  // Turned 90° clockwise: the mosaic's left (red) half is now on top.
  EXPECT_EQ(image.width, HEIGHT);
  EXPECT_EQ(image.height, WIDTH);
  auto top = band_mean(image, 2, WIDTH / 2 - 2);
  auto bottom = band_mean(image, WIDTH / 2 + 2, WIDTH - 2);
  EXPECT_GT(top[0], top[2] + 40) << "top " << top[0] << " " << top[1] << " " << top[2];
  EXPECT_GT(bottom[2], bottom[0] + 40) << "bottom " << bottom[0] << " " << bottom[1] << " " << bottom[2];
  EXPECT_EQ(entries_in(tmp.path()), 0U);
}

TEST_F(RawDevelopment, JunkIsRefusedAndLeavesNoTemporaryFile) {
  struct Case {
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"esto no es un archivo RAW", "Input/output error"},
      {std::string(64 * 1024, 'x'), "Unsupported file format or not RAW file"},
  };
  for (const auto& c : cases) {
    auto png = decode_raw(Bytes(c.bytes.begin(), c.bytes.end()), "foto.cr2");
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), "No se pudo revelar el RAW (" + c.reason + "). Formato no soportado o archivo dañado.");
    EXPECT_EQ(entries_in(tmp.path()), 0U);
  }
}

// LibRaw develops a mosaic whose data is missing or undecodable as zeros:
// such a file is refused, not developed into a black picture.
TEST_F(RawDevelopment, AMosaicWithoutItsDataIsRefused) {
  const Bytes whole = make_dng(512, 512);
  // The same file claiming lossless JPEG data, which it doesn't hold.
  Bytes not_jpeg = whole;
  const std::uint8_t uncompressed[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
  auto at = std::search(not_jpeg.begin(), not_jpeg.end(), std::begin(uncompressed), std::end(uncompressed));
  ASSERT_NE(at, not_jpeg.end());
  at[8] = 7;
  // The same file claiming a mosaic past the size limit.
  auto claiming = [&whole](std::uint32_t width, std::uint32_t height) {
    Bytes out = whole;
    for (auto [tag, value] : {std::pair{0x100u, width}, std::pair{0x101u, height}}) {
      const std::uint8_t entry[] = {static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8), 4, 0, 1, 0, 0, 0,
                                    0, 2, 0, 0};  // LONG, 1, 512
      auto found = std::search(out.begin(), out.end(), std::begin(entry), std::end(entry));
      EXPECT_NE(found, out.end());
      if (found == out.end()) continue;
      for (int i = 0; i < 4; ++i) found[8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return out;
  };  const std::string unreadable =
      "No se pudo revelar el RAW (el archivo está incompleto o sus datos no se pueden leer). Formato no soportado o "
      "archivo dañado.";
  struct Case {
    const char* what;
    Bytes bytes;
    std::string refusal;  // empty: develops
  } cases[] = {
      {"whole", whole, ""},
      {"all but 100 bytes of the mosaic cut", Bytes(whole.begin(), whole.end() - (512 * 512 * 2 - 100)), unreadable},
      {"data that is not the claimed compression", not_jpeg, unreadable},
      {"a mosaic past the size limit", claiming(20000, 20000),
       "La imagen es demasiado grande para importarla (20000 × 20000 píxeles)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto png = decode_raw(c.bytes, "corto.dng");
    if (c.refusal.empty()) {
      ASSERT_TRUE(png.ok()) << png.error();
      EXPECT_EQ(decode_png(*png).width, 512U);
    } else {
      ASSERT_FALSE(png.ok());
      EXPECT_EQ(png.error(), c.refusal);
    }
    EXPECT_EQ(entries_in(tmp.path()), 0U);
  }
}

// A file made to crash LibRaw (this one overflows a buffer in the model
// name handling of Debian's LibRaw 0.20, which aborts) ends only its own
// developer process: the development is refused and everything else goes on.
TEST_F(RawDevelopment, AFileThatCrashesLibRawEndsOnlyItsDevelopment) {
  auto crashing =
      storage::read_file_bytes(fs::path(QUORVEL_SOURCE_DIR) / "fuzz" / "libraw-crashes" / "hasselblad-model-overflow");
  ASSERT_TRUE(crashing.ok()) << crashing.error();
  auto png = decode_raw(*crashing, "hostil.dng");
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(),
            "No se pudo revelar el RAW (el revelador se cerró al leer el archivo). Formato no soportado o archivo "
            "dañado.");
  EXPECT_EQ(entries_in(tmp.path()), 0U);
  // The same process develops the next file.
  EXPECT_TRUE(decode_raw(make_dng(), "sana.dng").ok());
}

// This process's RAW developer, once it runs (its command line names the
// flag: the program has started again), or 0 when none shows up.
pid_t running_developer() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string parent = std::to_string(::getpid());
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string pid = it->path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(it->path() / "stat");
      std::string line;
      std::getline(stat, line);
      // "pid (name) state ppid ...": the name may hold blanks.
      std::istringstream after_name(line.substr(line.rfind(')') + 1));
      std::string state, ppid;
      after_name >> state >> ppid;
      if (ppid != parent) continue;
      std::ifstream cmdline(it->path() / "cmdline");
      std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (args.find("--develop-raw") != std::string::npos) return static_cast<pid_t>(std::stol(pid));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// The nice value of process `pid`, the 19th field of its stat line.
int niceness_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // After "pid (name)", whose name may hold blanks: the third field on.
  std::istringstream after_name(line.substr(line.rfind(')') + 1));
  std::vector<std::string> fields{std::istream_iterator<std::string>(after_name), {}};
  return fields.size() > 16 ? std::stoi(fields[16]) : -100;
}

// A development whose process is ended, by the user or the system's memory
// killer, or that runs out of memory, says so: the file is not blamed, and
// nothing is left behind. A large picture keeps its developer busy for
// seconds.
TEST_F(RawDevelopment, ADevelopmentStoppedFromOutsideOrShortOfMemoryDoesNotBlameTheFile) {
  const std::string stopped =
      "El revelado del RAW se detuvo antes de terminar (el proceso se cerró o se quedó sin memoria); el archivo no se "
      "modificó.";
  const std::string out_of_memory =
      "No hay memoria suficiente para revelar el RAW: el revelado se detuvo antes de terminar y el archivo no se "
      "modificó.";
  const Bytes large = make_dng(6000, 4000);
  struct Case {
    const char* what;
    std::function<void(pid_t)> act;
    std::vector<std::string> answers;
  } cases[] = {
      {"killed", [](pid_t pid) { ::kill(pid, SIGKILL); }, {stopped}},
      // Room for little more than what it holds now: what it allocates
      // next fails (while still loading its libraries, it ends unable to).
      {"short of memory",
       [](pid_t pid) {
         std::ifstream status("/proc/" + std::to_string(pid) + "/status");
         std::uint64_t held_kb = 0;
         for (std::string line; std::getline(status, line);)
           if (line.rfind("VmSize:", 0) == 0) held_kb = std::stoull(line.substr(7));
         const rlimit limit{(held_kb + 64 * 1024) * 1024, RLIM_INFINITY};
         ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
       },
       {out_of_memory, stopped}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto developed = std::async(std::launch::async, [&large] { return decode_raw(large, "grande.dng"); });
    const pid_t developer = running_developer();
    ASSERT_NE(developer, 0);
    c.act(developer);
    auto png = developed.get();
    ASSERT_FALSE(png.ok());
    EXPECT_THAT(png.error(), ::testing::AnyOfArray(c.answers));
    EXPECT_EQ(entries_in(tmp.path()), 0U);
  }
}

// A process starts at the priority of the thread that starts it: the
// developer, which the user waits for, is started from a thread at the
// program's own, though the backend lowers its background threads.
TEST_F(RawDevelopment, TheDeveloperRunsAtTheProgramsPriority) {
  const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  testing::CommandRig rig(bind_commands, 2, 2, platform::run_in_background);
  std::promise<Outcome> answered;
  auto answer = answered.get_future();
  ASSERT_TRUE(rig.dispatcher.dispatch_command(Call::bytes("decode_raw", make_dng(6000, 4000), {}),
                                              [&answered](Outcome o) { answered.set_value(std::move(o)); }));
  const pid_t developer = running_developer();
  ASSERT_NE(developer, 0);
  const int niceness = niceness_of(developer);
  ::kill(developer, SIGKILL);
  EXPECT_EQ(niceness, base);
  EXPECT_FALSE(answer.get().ok());
  rig.runtime.shutdown();
}

TEST_F(RawDevelopment, TemporaryFolderFailureIsTheSystemsText) {
  EnvGuard missing{"TMPDIR", (tmp / "missing").string()};
  auto png = decode_raw(make_dng(), "a.dng");
  ASSERT_FALSE(png.ok());
  EXPECT_NE(png.error().find("(os error"), std::string::npos) << png.error();
}


TEST_F(RawDevelopment, SeveralDevelopmentsRunAtOnceThroughTheDispatcher) {
  testing::CommandRig rig(bind_commands, 2, 4);
  auto& dispatcher = rig.dispatcher;

  std::vector<std::future<Outcome>> answers;
  std::vector<std::shared_ptr<std::promise<Outcome>>> promises;
  for (int i = 0; i < 6; ++i) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    answers.push_back(promise->get_future());
    std::map<std::string, std::string> headers;
    if (i % 2 == 0) headers["x-name"] = "foto%20" + std::to_string(i) + ".DNG";
    ASSERT_TRUE(dispatcher.dispatch_command(Call::bytes("decode_raw", make_dng(), headers),
                                            [promise](Outcome o) { promise->set_value(std::move(o)); }));
  }
  for (auto& answer : answers) {
    Outcome outcome = answer.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    Decoded image = decode_png(std::get<Bytes>(*outcome));
    EXPECT_EQ(image.width, HEIGHT);
    EXPECT_EQ(image.height, WIDTH);
  }
  std::promise<Outcome> json_body;
  auto json_answer = json_body.get_future();
  dispatcher.dispatch_command(Call::json("decode_raw", Json::object()),
                              [&json_body](Outcome o) { json_body.set_value(std::move(o)); });
  EXPECT_EQ(json_answer.get().error(), "Se esperaba un cuerpo binario");
  rig.runtime.shutdown();
  EXPECT_EQ(entries_in(tmp.path()), 0U);
}

TEST_F(RawDevelopment, ImportStoresTheDevelopedPngAsItIs) {
  TempDir root;
  auto answer = import_image(root.path().string(), "proj", "img_raw", "foto.DNG", make_dng());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["format"], "raw");
  EXPECT_EQ((*answer)["bitDepth"], 8);
  EXPECT_EQ((*answer)["width"], HEIGHT);
  EXPECT_EQ((*answer)["height"], WIDTH);
  auto stored = storage::read_file_bytes(root / "proj" / "images" / "img_raw.png");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, decode_raw(make_dng(), "foto.dng").value());
}

TEST_F(RawDevelopment, APickedRawIsDevelopedWhereItLies) {
  TempDir root;
  const Bytes dng = make_dng();
  const fs::path picked = root / "foto de campo.DNG";
  ASSERT_TRUE(storage::write_atomic(picked, dng));
  auto answer = import_image_file(root.path().string(), "proj", "img_raw", "foto de campo.DNG", picked.string());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["format"], "raw");
  EXPECT_EQ((*answer)["width"], HEIGHT);
  auto stored = storage::read_file_bytes(root / "proj" / "images" / "img_raw.png");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, decode_raw(dng, "foto.dng").value());
  // Nothing in the temporary folder but the projects folder itself.
  EXPECT_EQ(entries_in(tmp.path()), 1U);

  // What reading the picked file would refuse is refused before developing.
  struct Case {
    fs::path file;
    std::string error;
  } cases[] = {
      {root / "carpeta.dng", "no es un archivo común"},
      {root / "falta.dng", "No se encontró el archivo (se movió o se borró)"},
      {root / "foto.txt", "Tipo de archivo no admitido"},
  };
  fs::create_directory(root / "carpeta.dng");
  for (const auto& c : cases) {
    auto refused = import_image_file(root.path().string(), "proj", "img_b", "x.dng", c.file.string());
    ASSERT_FALSE(refused.ok()) << c.file;
    EXPECT_NE(refused.error().find(c.error), std::string::npos) << refused.error();
  }
  EXPECT_FALSE(fs::exists(root / "proj" / "images" / "img_b.png"));
}

}  // namespace
}  // namespace quorvel::media
