#include "media/cellpose_runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "testing/testing.hpp"

namespace quorvel::media {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for "python -m cellpose": logs what it sees, then behaves as
// `mode` says (write an 8- or 16-bit mask, fail, hang, leave a grandchild).
const char* const STAND_IN = R"PY(#!/usr/bin/python3
import json, os, struct, subprocess, sys, time, zlib
MODE, LOG = sys.argv[0].rsplit('/', 1)[1].split('@')[0], os.environ['QV_TEST_LOG']

def log(extra=None):
    fds = sorted(int(f) for f in os.listdir('/proc/self/fd'))
    info = {"argv": sys.argv[1:], "cwd": os.getcwd(), "fds": fds, "stdin": os.readlink('/proc/self/fd/0'),
            "own_group": os.getpgrp() == os.getpid(), "cwd_mode": oct(os.stat('.').st_mode & 0o777)}
    info.update(extra or {})
    with open(LOG, 'w') as f:
        json.dump(info, f)

def png(path, w, h, depth, label):
    rows = b''.join(b'\0' + b''.join(label(x, y).to_bytes(depth // 8, 'big') for x in range(w)) for y in range(h))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, 0, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

def grandchild():
    p = subprocess.Popen(['sleep', '1000'])
    with open(LOG + '.grandchild', 'w') as f:
        f.write(str(p.pid))

if sys.argv[1] == '-c':
    log()
    if MODE == 'nocellpose':
        sys.exit(1)
    if MODE == 'hang':
        time.sleep(1000)
    print('  3.1.0 \n')
    sys.exit(0)

args = sys.argv[1:]
savedir = args[args.index('--savedir') + 1]
image = args[args.index('--image_path') + 1]
log({"image": open(image, 'rb').read().decode('latin-1')})
if MODE == 'fail':
    for i in range(1, 21):
        sys.stderr.write('linea %d\r\n' % i)
    sys.stdout.write('x' * 200000)
    sys.stderr.write('larga ' + 'y' * 100000)
    sys.exit(3)
if MODE == 'hang':
    grandchild()
    time.sleep(1000)
if MODE == 'mask8':
    png(os.path.join(savedir, 'imagen_cp_masks.png'), 10, 7, 8,
        lambda x, y: 2 if (y <= 1 and 3 <= x <= 7) else (1 if (4 <= y <= 5 and 1 <= x <= 2) else 0))
if MODE == 'mask16':
    png(os.path.join(savedir, 'imagen_cp_masks.png'), 60, 45, 16,
        lambda x, y: 0 if (x % 3 == 2 or y % 3 == 2) else 1 + (y // 3) * 20 + x // 3 + 500)
if MODE == 'leave':
    grandchild()
    png(os.path.join(savedir, 'imagen_cp_masks.png'), 4, 4, 8, lambda x, y: 1)
sys.exit(0)
)PY";

class CellposeRunner : public ::testing::Test {
 protected:
  CellposeRunner() : log_guard("QV_TEST_LOG", (dir / "log.json").string()) { config.temp_root = temp.path(); }

  // The stand-in, named after its mode.
  std::string stand_in(const std::string& mode) {
    fs::path path = dir / (mode + "@python");
    testing::write_text(path, STAND_IN);
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
  Json log() { return Json::parse(testing::read_text(dir / "log.json")); }
  bool temp_is_empty() { return fs::is_empty(temp.path()); }
  // The grandchild the stand-in left is gone (or only a zombie).
  bool grandchild_gone() {
    pid_t pid = std::stoi(testing::read_text(dir / "log.json.grandchild"));
    for (int i = 0; i < 200; ++i) {
      std::string stat = testing::read_text("/proc/" + std::to_string(pid) + "/stat");
      if (stat.empty() || stat.find(") Z") != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  testing::TempDir dir;
  testing::TempDir temp;
  testing::EnvGuard log_guard;
  CellposeConfig config;
  Bytes image{'P', 'N', 'G', '!'};
};

TEST_F(CellposeRunner, CheckAnswersTheTrimmedVersion) {
  Result<std::string> version = cellpose_check(stand_in("ok"), config);
  ASSERT_TRUE(version.ok()) << version.error();
  EXPECT_EQ(*version, "3.1.0");
  Json seen = log();
  EXPECT_EQ(seen["argv"], Json({"-c", "import importlib.metadata as m; print(m.version('cellpose'))"}));
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()).parent_path(), temp.path());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CellposeRunner, CheckFailures) {
  EXPECT_EQ(cellpose_check(stand_in("nocellpose"), config).error(),
            "Python funciona, pero Cellpose no está instalado (pip install cellpose)");
  EXPECT_EQ(cellpose_check("/no/such/python", config).error(),
            "No se encontró Python en «/no/such/python»: No such file or directory");
  config.check_timeout = 500ms;
  EXPECT_EQ(cellpose_check(stand_in("hang"), config).error(), "Python tardó demasiado en responder");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CellposeRunner, SegmentsWithTheFixedCommandLineInAPrivateFolder) {
  // A descriptor without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  Result<Segmentation> result = cellpose_segment(image, {stand_in("mask8"), "nuclei", "17.5", false}, config);
  ::close(leaked);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->to_json(), Json::parse(R"({"width":10,"height":7,"cells":[
      {"x":3,"y":0,"w":5,"h":2,"area":10},{"x":1,"y":4,"w":2,"h":2,"area":4}]})"));

  Json seen = log();
  std::string folder = seen["cwd"];
  EXPECT_EQ(fs::path(folder).parent_path(), temp.path());
  EXPECT_EQ(seen["argv"], Json({"-m", "cellpose", "--image_path", folder + "/imagen.png", "--pretrained_model", "nuclei",
                                "--diameter", "17.5", "--save_png", "--no_npy", "--savedir", folder}));
  EXPECT_EQ(seen["image"], "PNG!");
  EXPECT_EQ(seen["cwd_mode"], "0o700");
  EXPECT_EQ(seen["stdin"], "/dev/null");
  EXPECT_TRUE(seen["own_group"].get<bool>());
  EXPECT_LE(seen["fds"].back().get<int>(), 3);  // 0-2 and the one listing them
  EXPECT_TRUE(temp_is_empty());

  ASSERT_TRUE(cellpose_segment(image, {stand_in("mask8"), "cyto3", "0", true}, config).ok());
  EXPECT_EQ(log()["argv"].back(), "--use_gpu");
}

TEST_F(CellposeRunner, SixteenBitMaskWithManyCells) {
  Result<Segmentation> result = cellpose_segment(image, {stand_in("mask16"), "cyto3", "0", false}, config);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->cells.size(), 300U);
}

TEST_F(CellposeRunner, FailureQuotesTheLastSixLinesOfBoundedLength) {
  Result<Segmentation> result = cellpose_segment(image, {stand_in("fail"), "cyto3", "0", false}, config);
  ASSERT_FALSE(result.ok());
  const std::string& text = result.error();
  std::string expected_start = "Cellpose falló: linea 16\nlinea 17\nlinea 18\nlinea 19\nlinea 20\nlarga yyy";
  EXPECT_EQ(text.rfind(expected_start, 0), 0U) << text.substr(0, 200);
  EXPECT_LT(text.size(), 2200U);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CellposeRunner, NoMaskAndNoInterpreter) {
  EXPECT_EQ(cellpose_segment(image, {stand_in("nomask"), "cyto3", "0", false}, config).error(),
            "Cellpose no generó la máscara (¿versión sin --save_png?)");
  EXPECT_EQ(cellpose_segment(image, {" python3", "cyto3", "0", false}, config).error(),
            "No se pudo ejecutar Python: No such file or directory");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CellposeRunner, TimeLimitKillsTheWholeGroup) {
  config.segment_timeout = 1s;
  EXPECT_EQ(cellpose_segment(image, {stand_in("hang"), "cyto3", "0", false}, config).error(),
            "Cellpose tardó más de 15 minutos");
  EXPECT_TRUE(grandchild_gone());
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(CellposeRunner, GrandchildHoldingTheOutputDoesNotHoldTheAnswer) {
  config.segment_timeout = 60s;
  Result<Segmentation> result = cellpose_segment(image, {stand_in("leave"), "cyto3", "0", false}, config);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->cells.size(), 1U);
  EXPECT_TRUE(grandchild_gone());
}

TEST(SegmentSettings, DefaultsFromHeaders) {
  SegmentSettings none = segment_settings(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(none.python, "python3");
  EXPECT_EQ(none.model, "cyto3");
  EXPECT_EQ(none.diameter, "0");
  EXPECT_FALSE(none.gpu);
  SegmentSettings blank = segment_settings("   ", " ", "", "true");
  EXPECT_EQ(blank.python, "python3");
  EXPECT_EQ(blank.model, "cyto3");
  EXPECT_EQ(blank.diameter, "");
  EXPECT_FALSE(blank.gpu);
  EXPECT_TRUE(segment_settings(std::nullopt, std::nullopt, std::nullopt, "1").gpu);
  EXPECT_EQ(segment_settings(" /opt/py", std::nullopt, std::nullopt, std::nullopt).python, " /opt/py");
}

TEST(SegmentSettings, Validation) {
  auto with = [](std::string python, std::string model, std::string diameter) {
    return valid_settings(SegmentSettings{std::move(python), std::move(model), std::move(diameter), false});
  };
  for (const char* model : {"cyto3", "nuclei", "my_model-2.1"}) EXPECT_TRUE(with("python3", model, "0")) << model;
  for (const char* model : {"../x", "a/b", "a b", "-h", "--help", "..", ".", "mod\xc3\xa9lo"})
    EXPECT_FALSE(with("python3", model, "0")) << model;
  for (const char* diameter : {"17.5", "0", "-1", "+5", "30"}) EXPECT_TRUE(with("python3", "cyto3", diameter)) << diameter;
  for (const char* diameter : {"abc", "", "nan", "inf", "-inf", "1e400", "1,5", " 3", "0x10"})
    EXPECT_FALSE(with("python3", "cyto3", diameter)) << diameter;
  EXPECT_FALSE(with("python3\n-c", "cyto3", "0"));
  EXPECT_FALSE(with("py\tthon", "cyto3", "0"));
}

TEST(CellposeSegment, InvalidSettingsStartNothing) {
  EXPECT_EQ(cellpose_segment(Bytes{}, SegmentSettings{"python3", "a/b", "0", false}).error(),
            "Parámetros de Cellpose inválidos");
}

}  // namespace
}  // namespace quorvel::media
