#include "media/cellpose_runner.hpp"
#include "lib/text.hpp"


#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/http_client.hpp"

namespace quorvel::media {

namespace fs = std::filesystem;

namespace {

const char* const VERSION_SCRIPT = "import importlib.metadata as m; print(m.version('cellpose'))";

using text::trim;

bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace

SegmentSettings segment_settings(const std::optional<std::string>& python, const std::optional<std::string>& model,
                                 const std::optional<std::string>& diameter, const std::optional<std::string>& gpu) {
  SegmentSettings settings;
  if (python && !trim(*python).empty()) settings.python = *python;
  if (model && !trim(*model).empty()) settings.model = *model;
  if (diameter) settings.diameter = *diameter;
  settings.gpu = gpu && *gpu == "1";
  return settings;
}

bool valid_settings(const SegmentSettings& settings) {
  const std::string& model = settings.model;
  bool model_ok = !model.empty() && model.front() != '-' && model != "." && model != ".." &&
                  std::all_of(model.begin(), model.end(), [](unsigned char c) {
                    return std::isalnum(c) || c == '-' || c == '_' || c == '.';
                  });
  std::string_view text = settings.diameter;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  bool diameter_ok = !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
  return model_ok && diameter_ok && !settings.python.empty() && !has_control(settings.python);
}

Result<std::string> cellpose_check(const std::string& python, const CellposeConfig& config) {
  std::string interpreter = trim(python).empty() ? "python3" : python;
  if (has_control(interpreter))
    return fail("No se encontró Python en «" + interpreter + "»: el nombre tiene caracteres no permitidos");
  // An empty private folder: "-c" puts the working folder first on Python's
  // import path.
  TRY_ASSIGN(auto dir, PrivateDir::make(config.temp_root, "quorvel-cellpose-"));
  ChildResult run = run_child({interpreter, "-c", VERSION_SCRIPT}, dir->path(), config.check_timeout);
  switch (run.end) {
    case ChildResult::End::failed_to_start:
      return fail("No se encontró Python en «" + interpreter + "»: " + run.start_error);
    case ChildResult::End::timed_out:
      return fail("Python tardó demasiado en responder");
    case ChildResult::End::exited:
      break;
  }
  if (run.status != 0) return fail("Python funciona, pero Cellpose no está instalado (pip install cellpose)");
  return trim(http::utf8_lossy(run.out));
}

Result<Segmentation> cellpose_segment(const Bytes& image, const SegmentSettings& settings,
                                      const CellposeConfig& config) {
  if (!valid_settings(settings)) return fail("Parámetros de Cellpose inválidos");
  TRY_ASSIGN(auto dir, PrivateDir::make(config.temp_root, "quorvel-cellpose-"));
  fs::path input = dir->path() / "imagen.png";
  TRY(write_private_file(input, image));

  std::vector<std::string> argv{settings.python, "-m", "cellpose", "--image_path", input.string(),
                                "--pretrained_model", settings.model, "--diameter", settings.diameter,
                                "--save_png", "--no_npy", "--savedir", dir->path().string()};
  if (settings.gpu) argv.emplace_back("--use_gpu");
  ChildResult run = run_child(argv, dir->path(), config.segment_timeout);
  switch (run.end) {
    case ChildResult::End::failed_to_start:
      return fail("No se pudo ejecutar Python: " + run.start_error);
    case ChildResult::End::timed_out:
      return fail("Cellpose tardó más de 15 minutos");
    case ChildResult::End::exited:
      break;
  }
  if (run.status != 0) {
    std::string lines;
    for (const std::string& line : run.err_tail) {
      if (!lines.empty()) lines += '\n';
      lines += line;
    }
    return fail("Cellpose falló: " + lines);
  }

  std::error_code ec;
  fs::directory_iterator entries(dir->path(), ec);
  if (ec) return fail(ec.message());
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 13 || name.compare(name.size() - 13, 13, "_cp_masks.png") != 0) continue;
    std::error_code kind_ec;
    if (!entry.is_regular_file(kind_ec) || entry.is_symlink(kind_ec)) continue;
    return read_mask(entry.path());
  }
  return fail("Cellpose no generó la máscara (¿versión sin --save_png?)");
}

}  // namespace quorvel::media
