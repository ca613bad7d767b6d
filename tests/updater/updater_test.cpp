// The updater against a loopback TLS server, with packages signed by the
// minisign command.
#include "lib/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <future>
#include <mutex>

#include "lib/http_test_server.hpp"
#include "testing/testing.hpp"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::ServerThread;

class RecordingApp final : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  Status open_url(const std::string&) override { return {}; }
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

void run(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : runtime(2, 2), cert(testing::make_test_certificate(dir.path())), server(cert.cert.c_str(), cert.key.c_str()) {
    run("minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" + (dir / "key.sec").string() + "'");
    run("minisign -G -W -p '" + (dir / "other.pub").string() + "' -s '" + (dir / "other.sec").string() + "'");
    package = "#!/bin/sh\necho nuevo\n" + std::string(300000, 'q');
    testing::write_text(dir / "pkg.bin", package);

    target = dir / "app" / "quorvel";
    testing::write_text(target, "old program");
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++manifest_hits;
      res.set_content(manifest.dump(), "application/json");
    });
    server.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = served.empty() ? package : served;
      if (!truncate) return res.set_content(body, "application/octet-stream");
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= body.size() / 2) return false;  // the connection drops
                                 sink.write(body.data(), body.size() / 2);
                                 return true;
                               });
    });
    serving = std::make_unique<ServerThread<httplib::SSLServer>>(server);
    config.endpoint = serving->origin("https") + "/updates/latest.json";
    config.public_key = base64(testing::read_text(dir / "key.pub"));
    options.target = target;
    options.client.ca_file = cert.cert.string();
    sign();
  }

  // Signs pkg.bin with `key` into the manifest of `version`.
  void sign(const std::string& key = "key", const std::string& version = "0.4.0", const std::string& flags = "") {
    fs::path sig = dir / "pkg.minisig";
    fs::remove(sig);
    run("minisign -S " + flags + " -s '" + (dir / (key + ".sec")).string() + "' -m '" + (dir / "pkg.bin").string() +
        "' -x '" + sig.string() + "' -t 'quorvel " + version + "'");
    set_manifest(version, base64(testing::read_text(sig)));
  }
  void set_manifest(const std::string& version, const std::string& signature) {
    std::lock_guard lock(mutex);
    manifest = Json{{"version", version},
                    {"notes", "- Arreglos\n- Mejoras"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64", {{"url", serving->origin("https") + "/pkg"}, {"signature", signature}}}}}};
  }

  Outcome call(const std::string& operation) {
    Updater updater(runtime, app, config, options);
    std::promise<Outcome> answered;
    updater.handle(operation, Json::object(), [&](Outcome o) { answered.set_value(std::move(o)); });
    return answered.get_future().get();
  }
  bool only_target_in_folder() {
    return std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()) == 1;
  }

  testing::TempDir dir;
  Runtime runtime;
  RecordingApp app;
  testing::TestCertificate cert;
  httplib::SSLServer server;
  std::unique_ptr<ServerThread<httplib::SSLServer>> serving;
  std::mutex mutex;
  Json manifest;
  int manifest_hits = 0;
  std::string package;
  std::string served;  // replaces the package when set
  bool truncate = false;
  fs::path target;
  UpdaterConfig config;
  UpdaterOptions options;
};

TEST_F(UpdaterTest, CheckAnswersANewerVersionOnly) {
  Outcome found = call("check");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(std::get<Json>(*found), Json({{"version", "0.4.0"},
                                          {"currentVersion", "0.3.0"},
                                          {"date", "2026-12-01T10:00:00Z"},
                                          {"body", "- Arreglos\n- Mejoras"}}));
  for (const char* version : {"0.3.0", "0.2.9", "0.3.0-beta.1"}) {
    set_manifest(version, "x");
    Outcome none = call("check");
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(std::get<Json>(*none), Json(nullptr)) << version;
  }
}

TEST_F(UpdaterTest, NotConfiguredContactsNobody) {
  config.endpoint.clear();
  EXPECT_EQ(call("check").error(), "Las actualizaciones no están configuradas en esta compilación");
  EXPECT_EQ(call("download_and_install").error(), "Las actualizaciones no están configuradas en esta compilación");
  config.endpoint = serving->origin("http") + "/updates/latest.json";
  EXPECT_FALSE(call("check").ok());
  EXPECT_EQ(manifest_hits, 0);
  EXPECT_EQ(call("sideload").error(), "Operación del actualizador desconocida: sideload");
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageAtomically) {
  Outcome done = call("download_and_install");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(std::get<Json>(*done), Json(nullptr));
  EXPECT_EQ(testing::read_text(target), package);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(only_target_in_folder());

  std::lock_guard lock(app.mutex);
  ASSERT_GE(app.events.size(), 3U);
  for (const auto& [name, payload] : app.events) EXPECT_EQ(name, "updater://download-progress");
  EXPECT_EQ(app.events.front().second, Json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(app.events.back().second, Json({{"event", "Finished"}, {"data", nullptr}}));
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < app.events.size(); ++i) {
    EXPECT_EQ(app.events[i].second["event"], "Progress");
    total += app.events[i].second["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterTest, LegacySignaturesAreVerifiedToo) {
  sign("key", "0.4.0", "-l");
  Outcome done = call("download_and_install");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(testing::read_text(target), package);
}

TEST_F(UpdaterTest, RefusesWhatIsNotSignedOrNotWhole) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* text;  // the start of the failure
  };
  std::vector<Case> cases{
      {"changed package", [this] { served = package + "!"; }, "La firma de la actualización no es válida"},
      {"other key", [this] { sign("other"); }, "La actualización está firmada con otra clave"},
      {"truncated download", [this] { truncate = true; }, "No se pudo descargar la actualización: "},
      {"older version", [this] { sign("key", "0.2.0"); }, "No hay una versión nueva para instalar"},
      {"edited trusted comment",
       [this] {
         std::string text = testing::read_text(dir / "pkg.minisig");
         text.replace(text.find("quorvel 0.4.0"), 13, "quorvel 9.9.9");
         set_manifest("0.4.0", text);
       },
       "La firma de la actualización no es válida (comentario de confianza)"},
      {"garbage signature", [this] { set_manifest("0.4.0", "no es una firma"); },
       "La firma de la actualización no tiene el formato esperado"},
  };
  for (const Case& c : cases) {
    served.clear();
    truncate = false;
    sign();
    c.arrange();
    Outcome refused = call("download_and_install");
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().rfind(c.text, 0), 0U) << c.name << ": " << refused.error();
    EXPECT_EQ(testing::read_text(target), "old program") << c.name;
    EXPECT_TRUE(only_target_in_folder()) << c.name;
  }
}

TEST(UpdateVersions, SemanticOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case& c : std::vector<Case>{{"0.4.0", "0.3.0", 1},
                                         {"0.3.0", "0.3.0", 0},
                                         {"v0.3.1", "0.3.0", 1},
                                         {"0.10.0", "0.9.9", 1},
                                         {"1.0.0-beta", "1.0.0", -1},
                                         {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
                                         {"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                         {"1.0.0-rc.1", "1.0.0-beta.11", 1},
                                         {"1.0.0+build.5", "1.0.0", 0}}) {
    EXPECT_EQ(update::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "1.0", "1.0.0.0", "a.b.c", "1.0.0-", "1..0"})
    EXPECT_EQ(update::compare_versions(bad, "0.3.0"), std::nullopt) << bad;
}

TEST(UpdatePublicKey, AcceptsTheKeyInItsUsualForms) {
  testing::TempDir dir;
  run("minisign -G -W -p '" + (dir / "k.pub").string() + "' -s '" + (dir / "k.sec").string() + "'");
  std::string file = testing::read_text(dir / "k.pub");
  std::string line = file.substr(file.find('\n') + 1);
  line = line.substr(0, line.find('\n'));
  auto a = update::parse_public_key(file);
  auto b = update::parse_public_key(line);
  auto c = update::parse_public_key(base64(file));
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(std::memcmp(a->key, c->key, 32), 0);
  EXPECT_EQ(std::memcmp(b->key_id, c->key_id, 8), 0);
  EXPECT_FALSE(update::parse_public_key("RWQ=").ok());
}

}  // namespace
}  // namespace quorvel
