// quorvel-fuzz-seeds DIR: writes the starting corpus of every fuzz target
// into DIR/<target>/, made by the same fixture writers the unit tests use
// (and by the program's own writers: PNG encoder, project saves, exports).
#include <png.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/jpeg_fixtures.hpp"
#include "media/label_mask_fixtures.hpp"
#include "media/png.hpp"
#include "media/raw_fixtures.hpp"
#include "media/request_image_refs.hpp"
#include "media/tiff_fixtures.hpp"
#include "storage/archive.hpp"
#include "storage/projects.hpp"
#include "update_signing.hpp"

using namespace quorvel;
namespace fs = std::filesystem;
using media::fixtures::FixturePage;

namespace {

// Root of the corpus. main sets it before it runs a seed writer, since seed and the scratch paths
// below are built from it.
fs::path out_dir;

// Turns a failed Status into an exception that carries its error text. main has no handler, so a
// failure ends the run there and the writers after it add nothing.
void must(const Status& done) {
  if (!done) throw std::runtime_error(done.error());
}

// Creates the target's folder on demand and writes in binary mode, so line ends and zero bytes
// arrive unchanged. A name used twice for one target keeps only the later content.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(out_dir / target);
  std::ofstream(out_dir / target / name, std::ios::binary) << bytes;
}
// Copies the bytes one for one into a string, which holds zero bytes as well, and leaves the
// writing to the overload above.
void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  seed(target, name, std::string(bytes.begin(), bytes.end()));
}
// Reads byte by byte through the stream buffer, so no whitespace is skipped. A file that cannot be
// opened gives an empty string, not an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fills the page with one value per sample, so width, height and samples must be set before the
// call. Values stay below 250 and fit an 8-bit sample: index 35 gives 245, index 36 gives 252 %
// 250 = 2. Clearing first matters for pages copied from another, which bring its values along.
void ramp(FixturePage& p) {
  p.values.clear();
  for (std::uint32_t i = 0; i < p.width * p.height * p.samples; ++i) p.values.push_back((i * 7) % 250);
}

// Most pages start as a copy of grey and change only what their seed is about, so an edit to grey
// reaches those seeds too. A copy keeps grey's 63 values (9 by 7, one sample) and needs a new ramp
// when its sample count changes, as planar's does.
void tiff_seeds() {
  using media::fixtures::write_tiff;
  FixturePage grey;
  grey.width = 9;
  grey.height = 7;
  grey.bits = 16;
  grey.compression = COMPRESSION_LZW;
  grey.predictor = PREDICTOR_HORIZONTAL;
  // Seven rows in strips of three give strips of 3, 3 and 1 rows, so the last one is short.
  grey.rows_per_strip = 3;
  ramp(grey);
  seed("tiff_import", "lzw-strips-two-pages", write_tiff({grey, grey}));
  FixturePage planar = grey;
  planar.samples = 3;
  planar.planar = PLANARCONFIG_SEPARATE;
  planar.compression = COMPRESSION_ADOBE_DEFLATE;
  // The tile is larger than the 9 by 7 page, so the picture fills only part of it and the rest is
  // padding.
  planar.tile = 16;
  ramp(planar);
  seed("tiff_import", "planar-tiles-bigtiff-mm", write_tiff({planar}, {true, true}));
  FixturePage floats = grey;
  floats.bits = 32;
  floats.format = 3;
  // This predictor is defined for floating-point samples only, so it has to change together with
  // bits and format.
  floats.predictor = PREDICTOR_FLOATINGPOINT;
  floats.compression = COMPRESSION_ADOBE_DEFLATE;
  // SizeC 2 with one Z and one T makes two planes, matching the two pages written. TiffData counts
  // IFDs from zero, so it ties the first channel to the second page, and page order is not channel
  // order.
  floats.description =
      "<OME><Image><Pixels DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\" PhysicalSizeX=\"0.3\" "
      "PhysicalSizeXUnit=\"nm\"><Channel Name=\"DAPI\"/><Channel Name=\"GFP\"/><TiffData IFD=\"1\" FirstC=\"0\"/>"
      "</Pixels></Image></OME>";
  seed("tiff_import", "float-ome", write_tiff({floats, floats}));
  FixturePage imagej = grey;
  imagej.bits = 8;
  imagej.compression = COMPRESSION_NONE;
  // grey's horizontal predictor came along with the copy; it serves LZW and Deflate data, so the
  // uncompressed pages put it back to 1.
  imagej.predictor = 1;
  ramp(imagej);
  // The counts must agree with the pages written below: 2 channels by 2 slices are 4 images. The
  // doubled backslash puts the escape itself into the file, as six ASCII characters, not the micro
  // sign.
  imagej.description = "ImageJ=1.54f\nimages=4\nchannels=2\nslices=2\nhyperstack=true\nunit=\\u00B5m\n";
  imagej.x_resolution = 4.0f;
  FixturePage second = imagej;
  // Only the first page carries the hyperstack text; the other three have a page name in its
  // place.
  second.description.clear();
  second.page_name = "canal 2";
  seed("tiff_import", "imagej-hyperstack", write_tiff({imagej, second, second, second}));
  FixturePage rgb;
  rgb.width = 8;
  rgb.height = 5;
  rgb.samples = 3;
  rgb.compression = COMPRESSION_PACKBITS;
  // 2540 pixels per inch are 1000 per centimetre, or 10 µm a pixel. The centimetre seed below, at
  // 10000, comes to 1 µm.
  rgb.x_resolution = 2540.0f;
  rgb.resolution_unit = RESUNIT_INCH;
  ramp(rgb);
  seed("tiff_import", "rgb-packbits-inch", write_tiff({rgb}));
  FixturePage signed16 = grey;
  signed16.format = 2;
  signed16.compression = COMPRESSION_NONE;
  signed16.predictor = 1;
  signed16.x_resolution = 10000.0f;
  signed16.resolution_unit = RESUNIT_CENTIMETER;
  signed16.photometric = PHOTOMETRIC_MINISWHITE;
  seed("tiff_import", "signed-miniswhite-cm", write_tiff({signed16}, {true, false}));
  FixturePage bits32 = grey;
  bits32.bits = 32;
  bits32.compression = COMPRESSION_NONE;
  bits32.predictor = 1;
  bits32.subfile = 1;
  // The page marked as a subfile comes first and an ordinary one follows, so the first page of the
  // file is not the plain picture.
  seed("tiff_import", "uint32-reduced-first", write_tiff({bits32, grey}));
  // Read from the source tree at run time, through a path fixed when the program is built.
  seed("tiff_import", "libtiff-jpeg", file_text(QUORVEL_SOURCE_DIR "/ui/images/fixtures/libtiff-lzw-jpeg-mm.tif"));
}

// Encodes a made-up picture of w by h pixels. Both buffers are filled, but only the one that suits
// the depth is encoded. The casts wrap the values: at 8 bits, index 7 gives 259, stored as 3.
Bytes png_of(std::uint32_t w, std::uint32_t h, int channels, int depth) {
  std::vector<std::uint16_t> wide(w * h * channels);
  std::vector<std::uint8_t> narrow(w * h * channels);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<std::uint16_t>(i * 2731);
    narrow[i] = static_cast<std::uint8_t>(i * 37);
  }
  media::PngPixels p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  p.bit_depth = depth;
  // The cast gives both branches a common type, const void*. The pointer refers to the local
  // vectors, so the encoding has to happen before they go out of scope.
  p.data = depth == 16 ? static_cast<const void*>(wide.data()) : narrow.data();
  return media::encode_png(p).value();
}

// First come eight encoder outputs, 1 to 4 channels at 8 and 16 bits, named like "encoded-3x16".
// Then each mask layout is written once and given to two targets, the mask reader and the PNG
// import.
void png_and_mask_seeds() {
  for (int channels : {1, 2, 3, 4})
    for (int depth : {8, 16})
      seed("png_import", "encoded-" + std::to_string(channels) + "x" + std::to_string(depth), png_of(5, 4, channels, depth));
  struct Layout {
    const char* name;
    int depth;
    int color_type;
    bool interlaced;
  };
  const Layout layouts[] = {{"grey8", 8, PNG_COLOR_TYPE_GRAY, false},
                            {"grey16-interlaced", 16, PNG_COLOR_TYPE_GRAY, true},
                            {"grey4", 4, PNG_COLOR_TYPE_GRAY, false},
                            {"grey1", 1, PNG_COLOR_TYPE_GRAY, false},
                            {"palette8", 8, PNG_COLOR_TYPE_PALETTE, false},
                            {"palette8-interlaced", 8, PNG_COLOR_TYPE_PALETTE, true},
                            {"rgb16", 16, PNG_COLOR_TYPE_RGB, false},
                            {"grey-alpha8-interlaced", 8, PNG_COLOR_TYPE_GRAY_ALPHA, true}};
  // write_png writes to a path, so each mask passes through this one file and is read back. It
  // lies beside the target folders, not in one, and is removed at the end, so it never counts as a
  // seed.
  const fs::path scratch = out_dir / ".mask.png";
  for (const Layout& l : layouts) {
    // The highest pixel value used: 1 at depth 1, 15 at depth 4, and 3 from depth 8 up. The pixel
    // at x 10, y 6 starts as 3 + 3 = 6 and becomes 0, 6 or 2 respectively.
    const unsigned top = l.depth >= 8 ? 3 : (1U << l.depth) - 1;
    media::fixtures::write_png(scratch, 11, 7, l.depth, l.color_type,
                               [top](png_uint_32 x, png_uint_32 y) { return (x / 3 + y / 2) % (top + 1); }, l.interlaced);
    seed("label_mask", l.name, file_text(scratch));
    seed("png_import", std::string("mask-") + l.name, file_text(scratch));
  }
  fs::remove(scratch);
}

void jpeg_seeds() {
  using media::fixtures::write_jpeg;
  // The sizes must match the width, height and channels given to write_jpeg below: 324 bytes for
  // the colour picture, 108 for the grey one.
  std::vector<std::uint8_t> rgb(12 * 9 * 3), grey(12 * 9);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 5);
  seed("jpeg_import", "rgb", write_jpeg(12, 9, 3, rgb));
  seed("jpeg_import", "rgb-turned", write_jpeg(12, 9, 3, rgb, 6));
  seed("jpeg_import", "grey-mirrored", write_jpeg(12, 9, 1, grey, 2));
}

void raw_seeds() {
  seed("raw_decode", "dng-mosaic", media::fixtures::make_dng());
  FixturePage p;
  p.width = 16;
  p.height = 16;
  p.bits = 16;
  p.photometric = 32803;
  // Called last because it reads the dimensions set above; 16 by 16 is 256 values for each sample
  // of a pixel.
  ramp(p);
  seed("raw_decode", "tiff-cfa", media::fixtures::write_tiff({p}));
}

void json_seeds() {
  // Raw strings keep the escapes as typed, so the surrogate pair reaches the file as twelve ASCII
  // characters for the parser to join. Seeds are named by position, so a text inserted in the
  // middle renames those after it.
  const char* texts[] = {
      R"({"project":"p_1","data":{"name":"Conteo","images":[{"id":"img_1","width":20}],"schemaVersion":1}})",
      R"({"id":"img_1","width":1.5e3,"force":true,"text":"a\u00e1\ud83d\ude00\n","name":null})",
      R"([1,-2,3.25,"x",[{}],{"a":[[]]}])",
      R"("solo texto")",
      R"({"path":"/tmp/a b.png","image":"x","width":-0,"data":[true,false,null,1E-7]})",
  };
  int n = 0;
  for (const char* text : texts) seed("json_arguments", "args-" + std::to_string(n++), std::string(text));
}

// A project folder as the program writes it, with images and documents.
void make_project(const fs::path& root) {
  // The id img_1 ties three things together: the entry in images, the key in analyses and the
  // picture's file name below. Change them as one.
  Json doc = {{"name", "Conteo de prueba"},
              {"schemaVersion", 1},
              {"images", Json::array({{{"id", "img_1"}, {"name", "a.tif"}, {"width", 20}, {"height", 10}}})},
              {"labels", Json::array({{{"name", "viva"}, {"color", "#00ff00"}}})},
              {"analyses", Json::object({{"img_1", Json::array({{{"x", 1.5}, {"y", 2}, {"label", "viva"}}})}})}};
  // Has to come first: the picture below is written into p_1/images, a folder this function does
  // not create itself, unlike docs.
  must(storage::write_project(root.string(), "p_1", doc));
  const Bytes png = png_of(4, 3, 3, 8);
  std::ofstream(root / "p_1" / "images" / "img_1.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  fs::create_directories(root / "p_1" / "docs");
  std::ofstream(root / "p_1" / "docs" / "doc_1.pdf") << "%PDF-1.4\n%%EOF\n";
  std::ofstream(root / "p_1" / "CONTEXTO.md") << "# Contexto\n";
}

void project_and_archive_seeds() {
  const fs::path root = out_dir / ".projects";
  // Clears what an interrupted run may have left, so that the seeds come from a fresh project
  // only.
  fs::remove_all(root);
  make_project(root);
  const std::string current = file_text(root / "p_1" / "project.json");
  seed("project_documents", "saved", current);
  // A zero byte parts the document from its backup; JSON text cannot contain a raw one, so the
  // split is unambiguous. It is built with a count because the literal "\0" would convert to an
  // empty string.
  seed("project_documents", "saved-with-backup", current + std::string(1, '\0') + current);
  // Half of the document leaves its outer object unclosed, so the first part does not parse while
  // the backup after the zero byte is whole.
  seed("project_documents", "damaged-with-backup", current.substr(0, current.size() / 2) + std::string(1, '\0') + current);
  seed("project_documents", "null", std::string("null"));
  // The archive is written inside the scratch root, so the final remove_all takes it away together
  // with the projects.
  must(storage::export_project(root.string(), "p_1", (root / "p_1.kelpa").string()));
  seed("archive_import", "exported", file_text(root / "p_1.kelpa"));
  // One above the schemaVersion that make_project writes.
  Json newer = {{"name", "nuevo"}, {"schemaVersion", 2}};
  must(storage::write_project(root.string(), "p_2", newer));
  must(storage::export_project(root.string(), "p_2", (root / "p_2.kelpa").string()));
  seed("archive_import", "newer-version", file_text(root / "p_2.kelpa"));
  fs::remove_all(root);
}

void oauth_seeds() {
  // The fourth line differs in form from the rest: an absolute address, a fragment, HTTP/1.0 and a
  // bare line feed at the end.
  const char* lines[] = {
      "GET /?state=c3RhdGU&code=4%2F0Ab_c-d&scope=email+openid HTTP/1.1\r\n",
      "GET /?error=access_denied&state=abc HTTP/1.1\r\n",
      "GET /favicon.ico HTTP/1.1\r\n",
      "GET http://127.0.0.1:4711/?code=x%20y&state=%E2%9C%93#frag HTTP/1.0\n",
      "GET /?code=4%2F0Ab&state=c3RhdGUtZGUtcHJ1ZWJh&scope=email HTTP/1.1\r\n",
  };
  int n = 0;
  for (const char* line : lines) seed("oauth_redirect", "line-" + std::to_string(n++), std::string(line));
  const char* replies[] = {
      R"({"access_token":"ya29.a0Af","expires_in":3599,"id_token":"eyJhbGciOi.eyJ.sig","email":"ana@example.org","name":"Ana","picture":"https://example.org/a.png"})",
      R"({"error":"invalid_grant","error_description":"Bad Request"})",
      R"({"access_token":"tok en","id_token":null})",
  };
  // Names need to be unique only within a target, so the count starts again for the second one.
  n = 0;
  for (const char* reply : replies) seed("oauth_replies", "reply-" + std::to_string(n++), std::string(reply));
}

// Replies of the three providers, as their APIs send them.
void provider_seeds() {
  // Neighbouring literals join into one reply, and only a comma ends it; a comma left out between
  // two replies would merge them without an error. The last reply is HTML, not JSON.
  const char* replies[] = {
      R"({"candidates":[{"content":{"parts":[{"text":"{\"cells\":[{\"box_2d\":[10,20,30,40],\"label\":\"viva\"}]}"}],)"
      R"("role":"model"},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":1290,"candidatesTokenCount":57},)"
      R"("modelVersion":"gemini-3.8-flash"})",
      R"({"id":"chatcmpl-1","model":"gpt-5","choices":[{"index":0,"message":{"role":"assistant","content":"{}"},)"
      R"("finish_reason":"stop"}],"usage":{"prompt_tokens":800,"completion_tokens":12}})",
      R"({"id":"msg_1","type":"message","model":"claude-sonnet-5-5","content":[{"type":"text","text":"{\"cells\":[]}"}],)"
      R"("stop_reason":"end_turn","usage":{"input_tokens":900,"output_tokens":20}})",
      R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})",
      R"({"error":{"type":"overloaded_error","message":"Overloaded"}})",
      R"({"models":[{"name":"models/gemini-3.8-flash","supportedGenerationMethods":["generateContent"]}]})",
      "<html><body><h1>502 Bad Gateway</h1></body></html>",
  };
  int n = 0;
  for (const char* reply : replies) seed("provider_replies", "reply-" + std::to_string(n++), std::string(reply));
}

// Account-server replies: two bytes of status (little-endian, less 100),
// then the body.
void account_seeds() {
  const std::pair<int, const char*> replies[] = {
      {200, R"({"ok":true})"},
      {200, R"({"accessToken":"at","refreshToken":"rt","user":{"id":"u1","email":"ana@example.org","name":"Ana",)"
            R"("picture":"","hasPassword":true}})"},
      {401, R"({"error":{"message":"Credenciales inválidas","code":"BAD_CREDENTIALS"}})"},
      {500, "Internal Server Error"},
  };
  int n = 0;
  for (const auto& [status, body] : replies) {
    // Made with a count so that a zero high byte stays in the string. Status 200 less 100 is 100,
    // stored as 64 00 in hex; 401 gives 301, stored as 2D 01.
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>((status - 100) & 0xff);
    bytes[1] = static_cast<char>((status - 100) >> 8);
    seed("account_replies", "reply-" + std::to_string(n++), bytes + body);
  }
}

// Request bodies of the three providers naming their images by reference,
// as the page sends them.
void request_ref_seeds() {
  Json args = {{"root", "/tmp/proyectos"},
               {"project", "p_1"},
               {"image", "img_a"},
               {"spec", {{"kind", "tile"}, {"tile", {{"x", 0}, {"y", 0}, {"w", 300}, {"h", 200}}}, {"longest", 1536}}},
               {"display", nullptr}};
  // One reference serves all three bodies, bare in some places and behind a data: prefix in
  // others. The last body also repeats it inside a plain text part, where it is not the data of an
  // image.
  const std::string ref = media::request_image_ref(args);
  // The JSON library turns a brace list into an object when every item is a pair starting with a
  // string, and into an array otherwise. The number of brace levels therefore decides the shape of
  // each body.
  const Json bodies[] = {
      {{"contents",
        {{{"role", "user"},
          {"parts",
           {{{"text", "Contá las células"}}, {{"inline_data", {{"mime_type", "image/jpeg"}, {"data", ref}}}}}}}}},
       {"generationConfig", {{"responseMimeType", "application/json"}, {"temperature", 0}}}},
      {{"model", "gpt-5"},
       {"messages",
        {{{"role", "user"},
          {"content",
           {{{"type", "text"}, {"text", "Contá las células"}},
            {{"type", "image_url"},
             {"image_url", {{"url", "data:image/jpeg;base64," + ref}, {"detail", "high"}}}}}}}}}},
      {{"model", "claude-sonnet-5-5"},
       {"max_tokens", 16000},
       {"messages",
        {{{"role", "user"},
          {"content",
           {{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", ref}}}},
            {{"type", "text"}, {"text", "data:image/jpeg;base64," + ref}}}}}}}},
  };
  int n = 0;
  for (const Json& body : bodies) seed("request_image_refs", "body-" + std::to_string(n++), body.dump());
}

// Update manifests: the one package the fuzzing key signed, in both forms
// of signature and with the signature as the file or its base64; one for
// another platform only.
void update_seeds() {
  int n = 0;
  for (bool prehashed : {false, true}) {
    const std::string minisig = fuzz::minisig_of(fuzz::SIGNED_PACKAGE, prehashed);
    // Two signing modes by two forms give manifest-0 to manifest-3: the signature text, then its
    // base64, first unhashed and then prehashed.
    for (const std::string& signature : {minisig, fuzz::base64(reinterpret_cast<const unsigned char*>(minisig.data()), minisig.size())}) {
      // The url has to be exactly the signed text, because the update target writes the url into a
      // file and checks the signature over that.
      const Json manifest = {{"version", "0.4.0-beta.2"},
                             {"notes", "Correcciones"},
                             {"pub_date", "2026-12-01T10:00:00Z"},
                             {"platforms", {{"linux-x86_64", {{"url", fuzz::SIGNED_PACKAGE}, {"signature", signature}}}}}};
      seed("update_replies", "manifest-" + std::to_string(n++), manifest.dump(2));
    }
  }
  // It has no linux-x86_64 entry, the platform the update target asks for.
  seed("update_replies", "other-platform",
       Json{{"version", "0.4.0"}, {"platforms", {{"darwin-aarch64", {{"url", "x"}, {"signature", "y"}}}}}}.dump());
}

// Kept thumbnails: one as the program makes them, one cut short.
void thumbnail_seeds() {
  std::vector<std::uint8_t> rgb(std::size_t{64} * 48 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 13);
  const Bytes png = media::encode_png_rgb(64, 48, rgb.data()).value();
  seed("thumbnail_cache", "thumbnail", png);
  // Half of the file still starts with the PNG signature but has lost its closing chunk.
  seed("thumbnail_cache", "thumbnail-cut", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)));
}

}  // namespace

// Takes exactly one argument and returns 2 otherwise. The writers do not depend on each other's
// output, so their order is free, but out_dir must be set and created first. Files already in the
// folder under other names stay there.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: quorvel-fuzz-seeds CARPETA\n";
    return 2;
  }
  out_dir = argv[1];
  fs::create_directories(out_dir);
  tiff_seeds();
  png_and_mask_seeds();
  jpeg_seeds();
  raw_seeds();
  json_seeds();
  project_and_archive_seeds();
  oauth_seeds();
  provider_seeds();
  account_seeds();
  request_ref_seeds();
  update_seeds();
  thumbnail_seeds();
  return 0;
}
