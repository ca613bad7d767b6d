/*
 * Runs ProviderProxy against HTTP servers on the loopback address and checks the headers, bodies,
 * waits and failure texts that come out. The fixture points the three provider bases at one
 * scripted server, swaps the scheduler for one that records a wait and runs the task at once, and
 * turns the callback of `request` into a blocking `call`. A proxy is built from the fixture's
 * config at each `call`, so a test sets script, store and config first and calls afterwards. The
 * delay and failure-text functions are also checked directly with tables of cases. Tests about
 * redirects, broken replies, timeouts and TLS start a server of their own, and the last test uses
 * the run-time's real timers.
 */
#include "ai/provider_proxy.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <tuple>
#include <vector>

#include "keys/key_store.hpp"
#include "lib/http_test_server.hpp"
#include "testing/testing.hpp"

namespace quorvel::ai {
namespace {

using namespace std::chrono_literals;
using testing::ServerThread;

// One scripted reply of the fake provider.
struct Scripted {
  // Not explicit and with defaults, so a script can be written as nested braces such as {503,
  // "busy"}; `Scripted{}` is a plain 200 with an empty JSON object.
  Scripted(int status = 200, std::string body = "{}", std::string retry_after = "")
      : status(status), body(std::move(body)), retry_after(std::move(retry_after)) {}
  int status;
  std::string body;
  // Empty means that the reply carries no Retry-After header.
  std::string retry_after;
};

// A fake provider on 127.0.0.1 that answers from a script and records what
// it received.
class FakeProvider {
 public:
  // One handler answers GET and POST on any path, so a test sees whatever the proxy sent, even to
  // an unexpected path.
  FakeProvider() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on the server's threads while a test may be asking for `count`, so script
      // and record are used under the lock.
      std::lock_guard lock(mutex);
      received.push_back(req);
      Scripted next = script.empty() ? Scripted{} : script.front();
      // The last entry stays and answers later requests too: with {503, 200} the first request
      // gets 503, the second and the third get 200.
      if (script.size() > 1) script.erase(script.begin());
      res.status = next.status;
      if (!next.retry_after.empty()) res.set_header("Retry-After", next.retry_after);
      res.set_content(next.body, "application/json");
    };
    server.Get(".*", handle);
    server.Post(".*", handle);
    // The server starts only after its routes are registered, so no request can arrive without a
    // handler.
    run = std::make_unique<ServerThread<httplib::Server>>(server);
  }
  std::string origin() const { return run->origin(); }
  // Locked because it may be polled while a call is still in progress, as the last test does.
  std::size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }

  httplib::Server server;
  std::unique_ptr<ServerThread<httplib::Server>> run;
  std::mutex mutex;
  std::vector<Scripted> script;
  // Tests read this without the lock, which is sound only once `call` has returned and no request
  // is running.
  std::vector<httplib::Request> received;
};

// Shared setting of the proxy tests: server, run-time, in-memory key store and a scheduler without
// real waits. Members are public to the tests so that they can change config or store before a
// call.
class ProviderProxyTest : public ::testing::Test {
 protected:
  ProviderProxyTest() : runtime(2, 4) {
    // One server stands for the three providers; they can then be told apart only by the headers
    // they receive.
    config.gemini_base = config.openai_base = config.anthropic_base = fake.origin();
    // Short enough that a hanging call fails the test soon; tests that need another limit
    // overwrite it.
    config.timeout = 2s;
    // Waits are recorded, not slept.
    scheduler = [this](std::chrono::milliseconds delay, std::function<void()> task) {
      {
        // The scheduler is called from the run-time's threads, while the test thread reads the
        // waits through `recorded_delays`.
        std::lock_guard lock(delay_mutex);
        delays.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
      }
      // Running the task at once keeps long sequences quick: waits of 2, 4, 8 and 16 s would
      // otherwise cost 30 s.
      runtime.spawn(std::move(task));
    };
    // A different value per provider shows which entry of the store a request took its key from.
    store.items[{keys::SERVICE, "gemini"}] = "stored-gemini";
    store.items[{keys::SERVICE, "openai"}] = "stored-openai";
    store.items[{keys::SERVICE, "anthropic"}] = "stored-anthropic";
  }

  // Blocks the test thread until `done` has run on a run-time thread. The proxy and the promise
  // are locals captured by reference, so returning before the answer would leave the callback with
  // dangling references.
  Result<Json> call(ProviderCall c) {
    ProviderProxy proxy(runtime, store, config, scheduler);
    std::promise<Result<Json>> promise;
    proxy.request(std::move(c), [&](Result<Json> r) { promise.set_value(std::move(r)); });
    return promise.get_future().get();
  }
  // The usual valid call. Its body must arrive as {"q":1}, which several tests compare literally,
  // and with no override the key comes from the store.
  static ProviderCall post(std::string provider = "gemini", std::string path = "/v1/x") {
    return ProviderCall{std::move(provider), "POST", std::move(path), Json{{"q", 1}}, std::nullopt, {}};
  }
  std::vector<long long> recorded_delays() {
    std::lock_guard lock(delay_mutex);
    return delays;
  }

  FakeProvider fake;
  Runtime runtime;
  testing::MemorySecretStore store;
  ProviderConfig config;
  Scheduler scheduler;
  std::mutex delay_mutex;
  std::vector<long long> delays;
};

// Provider names are matched with their case, so "Gemini" is unknown although its path is valid.
TEST_F(ProviderProxyTest, RefusesUnknownProvidersAndUnsafePaths) {
  EXPECT_EQ(call(post("Gemini")).error(), "Proveedor desconocido: Gemini");
  // The NUL case gives its length, 7, because a string built from the bare literal would end at
  // the NUL and become the valid path "/v1/a". The two encoded cases cover both letter cases of
  // %2e, and a mix with a plain dot.
  for (const std::string& path : std::vector<std::string>{"", "v1/models", "/v1/../x", "/v1/models?next=http://evil", "/v1/%2e%2e/x", "/v1/.%2E/x",
                           "/v1/a b", "/v1/a\nb", "/v1/a\tb", std::string("/v1/a\0b", 7), "/v1/a\x7f"}) {
    EXPECT_EQ(call(post("gemini", path)).error(), "Ruta inválida") << path;
  }
  // The twelve refused calls never reached the server, so the checks come before any transfer.
  EXPECT_EQ(fake.count(), 0U);
  // A query string alone is no reason to refuse a path.
  EXPECT_TRUE(call(post("gemini", "/v1beta/models?pageSize=200")).ok());
}

TEST_F(ProviderProxyTest, AddsEachProvidersAuthenticationHeaders) {
  ASSERT_TRUE(call(post("gemini")).ok());
  ASSERT_TRUE(call(post("openai")).ok());
  ASSERT_TRUE(call(post("anthropic")).ok());
  // Stops here if a request is missing, since the indexes below rely on the order gemini, openai,
  // anthropic.
  ASSERT_EQ(fake.received.size(), 3U);
  EXPECT_EQ(fake.received[0].get_header_value("x-goog-api-key"), "stored-gemini");
  EXPECT_FALSE(fake.received[0].has_header("Authorization"));
  EXPECT_EQ(fake.received[1].get_header_value("Authorization"), "Bearer stored-openai");
  EXPECT_EQ(fake.received[2].get_header_value("x-api-key"), "stored-anthropic");
  EXPECT_EQ(fake.received[2].get_header_value("anthropic-version"), "2023-06-01");
  EXPECT_EQ(fake.received[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(fake.received[0].body, R"({"q":1})");
}

TEST_F(ProviderProxyTest, KeyOverrideAndMissingKey) {
  ProviderCall blank = post();
  // A blank override counts as none: the call falls back to the stored key instead of sending
  // spaces.
  blank.key_override = "   ";
  ASSERT_TRUE(call(blank).ok());
  EXPECT_EQ(fake.received.back().get_header_value("x-goog-api-key"), "stored-gemini");

  ProviderCall padded = post();
  // White space around an override is trimmed before it goes into the header.
  padded.key_override = "  new-key \t";
  ASSERT_TRUE(call(padded).ok());
  EXPECT_EQ(fake.received.back().get_header_value("x-goog-api-key"), "new-key");

  store.items.clear();
  EXPECT_EQ(call(blank).error(), "NO_KEY: No hay API key cargada para este proveedor");
  ProviderCall lower = post();
  // Shows the order of checks: without a key the lower-case method is not yet looked at and the
  // answer is NO_KEY. Once an override supplies a key, the same call fails on its method.
  lower.method = "post";
  EXPECT_EQ(call(lower).error(), "NO_KEY: No hay API key cargada para este proveedor");
  lower.key_override = "k";
  EXPECT_EQ(call(lower).error(), "Método no permitido");
}

TEST_F(ProviderProxyTest, CredentialStoreFailureIsCodedAndUnsafeKeysNeverLeave) {
  // A store that cannot be read is told apart from a store without a key: the code is
  // PROVIDER_ERROR, not NO_KEY.
  store.fail_with = "No se pudo leer el llavero: Failed to unlock";
  EXPECT_EQ(call(post()).error(), "PROVIDER_ERROR: No se pudo leer el llavero: Failed to unlock");
  store.fail_with.reset();

  ProviderCall injected = post();
  // CR LF would end the header line and start a second header, so such a key must be refused
  // before the request is built.
  injected.key_override = "abc\r\nX-Evil: 1";
  Result<Json> result = call(injected);
  EXPECT_EQ(result.error(), "INVALID_KEY: La API key tiene caracteres no permitidos");
  // Bytes outside ASCII, here a two-byte UTF-8 letter, are refused as well.
  injected.key_override = "clave\xc3\xb1";
  EXPECT_FALSE(call(injected).ok());
  EXPECT_EQ(fake.count(), 0U);
}

TEST_F(ProviderProxyTest, RetriesServerErrorsWithExponentialWaits) {
  // Five attempts have four waits between them. With no Retry-After the wait is 2^(attempt+1) s
  // for attempts 0 to 3, giving 2, 4, 8 and 16.
  fake.script = {{503, "busy"}, {503, "busy"}, {503, "busy"}, {503, "busy"}, {200, R"({"ok":true})"}};
  Result<Json> result = call(post());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, Json({{"ok", true}}));
  EXPECT_EQ(recorded_delays(), (std::vector<long long>{2, 4, 8, 16}));
  ASSERT_EQ(fake.received.size(), 5U);
  // Each attempt must send the whole body again, not an emptied one left over from the attempt
  // before.
  for (const auto& req : fake.received) EXPECT_EQ(req.body, R"({"q":1})");
}

TEST_F(ProviderProxyTest, RateLimitAfterFiveRepliesUsesTheLastMessage) {
  // The headers lead to these waits: "0" is raised to 1, "120" is lowered to 60, "+5" reads as 5,
  // and the date is no number, so attempt 3 falls back to 2^4 = 16. The "3" of the fifth reply is
  // unused because no further attempt follows.
  fake.script = {{429, R"({"error":{"message":"uno"}})", "0"},
                 {429, R"({"error":{"message":"dos"}})", "120"},
                 {429, R"({"error":{"message":"tres"}})", "+5"},
                 {429, R"({"error":{"message":"cuatro"}})", "Wed, 21 Oct 2015 07:28:00 GMT"},
                 {429, R"({"error":{"message":"quinto"}})", "3"}};
  EXPECT_EQ(call(post()).error(), "RATE_LIMIT: quinto");
  EXPECT_EQ(recorded_delays(), (std::vector<long long>{1, 60, 5, 16}));
  EXPECT_EQ(fake.count(), 5U);
}

TEST_F(ProviderProxyTest, TellsEachWaitBeforeItsRetry) {
  fake.script = {{429, R"({"error":{"message":"uno"}})", "7"}, {503, "busy"}, {200, R"({"ok":true})"}};
  std::mutex mutex;
  std::vector<std::tuple<int, long long, long>> told;
  ProviderCall c = post();
  // The notice gets milliseconds: the header's 7 s arrive as 7000. The second reply has no header,
  // so attempt 1 gives 2^2 s, or 4000. It runs on a run-time thread, hence the lock.
  c.on_retry = [&](int retry, std::chrono::milliseconds delay, long status) {
    std::lock_guard lock(mutex);
    told.emplace_back(retry, delay.count(), status);
  };
  ASSERT_TRUE(call(std::move(c)).ok());
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<std::tuple<int, long long, long>>{{1, 7000, 429}, {2, 4000, 503}}));
}

TEST(RetryDelay, ReadsRetryAfterOrDoubles) {
  // `attempt` counts from 0, so without a usable header attempt 0 waits 2 s and attempt 1 waits 4
  // s.
  struct Case {
    std::optional<std::string> header;
    int attempt;
    long long seconds;
  };
  // A number within reach is clamped, but a header that cannot be read as one is ignored: "120"
  // gives 60, while the 23-digit value, too large to parse, gives the 2 s of attempt 0. Negative,
  // fractional, empty and non-ASCII values are ignored too. Attempt 9 would double to 1024 s and
  // is capped at 60.
  for (const Case& c : std::vector<Case>{{std::nullopt, 0, 2},
                                         {std::nullopt, 3, 16},
                                         {std::nullopt, 9, 60},
                                         {"0", 0, 1},
                                         {"120", 0, 60},
                                         {" 7 ", 0, 7},
                                         {"\t7", 1, 7},
                                         {"+5", 0, 5},
                                         {"-3", 1, 4},
                                         {"", 2, 8},
                                         {"1.5", 0, 2},
                                         {"99999999999999999999999", 0, 2},
                                         {"Wed, 21 Oct 2015 07:28:00 GMT", 1, 4},
                                         {"5\x80", 0, 2}}) {
    EXPECT_EQ(retry_delay(c.header, c.attempt).count(), c.seconds) << c.header.value_or("<none>");
  }
}

TEST(ReplyFailure, CodesAndMessages) {
  // 413 characters long, so the cut at 300 shows in the expected text.
  std::string html = "<html>" + std::string(400, 'x') + "</html>";
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  // The status picks the code, except that a 400 whose message speaks of the API key becomes
  // INVALID_KEY. A message that is not a string makes the whole body the text, and a blank one
  // counts as no reason given. The cut counts characters, not bytes: "ñ" takes two bytes, yet 299
  // letters still follow it. A number too large for a double does not hide the message beside it.
  for (const Case& c : std::vector<Case>{
           {400, R"({"error":{"message":"Invalid API Key provided"}})", "INVALID_KEY: Invalid API Key provided"},
           {400, R"({"error":{"message":"bad request"}})", "PROVIDER_ERROR: bad request"},
           {401, R"({"error":{"message":"nope"}})", "INVALID_KEY: nope"},
           {403, "forbidden", "INVALID_KEY: forbidden"},
           {404, R"({"error":"no such model"})", "MODEL_NOT_FOUND: no such model"},
           {409, R"({"error":{"message":7}})", R"(PROVIDER_ERROR: {"error":{"message":7}})"},
           {500, html, "PROVIDER_DOWN: " + html.substr(0, 300)},
           {529, "ñ" + std::string(400, 'a'), "PROVIDER_DOWN: ñ" + std::string(299, 'a')},
           {301, "",
            "PROVIDER_ERROR: El proveedor respondió con una redirección (estado 301), que no se sigue para no "
            "llevar la API key a otra dirección"},
           {400, "", "PROVIDER_ERROR: El proveedor respondió con el estado 400 sin decir el motivo"},
           {401, R"({"error":{"message":" "}})",
            "INVALID_KEY: El proveedor respondió con el estado 401 sin decir el motivo"},
           {502, "{\"error\": {\"message\": \"caído\", \"retry\": 1e999}}", "PROVIDER_DOWN: caído"},
       }) {
    EXPECT_EQ(reply_failure(c.status, c.body).text, c.text) << c.status;
  }
}

// A 2xx reply is read as far as it can be (a number beyond a double, a NUL
// in a text); one that is no JSON at all, or is nested past the limit, is
// refused in Spanish, never passed on as a text.
TEST_F(ProviderProxyTest, RepliesThatAreNotJsonOrNotUtf8) {
  // Built by count, since a NUL written inside a literal would end the text there.
  const std::string nul(1, '\0');
  // Three oddities in one reply, each with its own outcome: the NUL stays in the text, 1e999
  // becomes null, and the lone byte E9, which is not valid UTF-8, becomes the replacement
  // character EF BF BD.
  fake.script = {{200, "{\"text\":\"a" + nul + "b\",\"usage\":{\"tokens\":1e999},\"bad\":\"caf\xe9\"}"}};
  Result<Json> read = call(post());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (Json{{"text", "a" + nul + "b"}, {"usage", {{"tokens", nullptr}}}, {"bad", "caf\xEF\xBF\xBD"}}));
  // Well-formed JSON, refused only for its depth of 100000 arrays.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& body : {std::string("plain text"), std::string(), std::string("caf\xe9"), deep}) {
    fake.script = {{200, body}};
    EXPECT_EQ(call(post()).error(), "La respuesta del proveedor no es JSON válido") << body.substr(0, 20);
  }
  fake.script = {{500, "<html>down</html>"}};
  EXPECT_EQ(call(post()).error(), "PROVIDER_DOWN: <html>down</html>");
  // The four waits all belong to the 500 above. The unreadable 200 replies added none, so they are
  // not retried.
  EXPECT_EQ(recorded_delays().size(), 4U);
}

// An error reply whose text says nothing readable is told by its status,
// never as 300 characters of brackets or as nothing at all; a redirect is
// not followed and says so.
TEST_F(ProviderProxyTest, ErrorRepliesWithoutAReadableMessage) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The nested value makes the body unreadable, but the code still follows from the status: 400
  // and the 404 below differ only there.
  fake.script = {{400, "{\"error\":" + deep + "}"}};
  EXPECT_EQ(call(post()).error(),
            "PROVIDER_ERROR: El proveedor respondió con el estado 400 y su respuesta no es JSON válido");
  fake.script = {{404, "{\"error\":" + deep + "}"}};
  EXPECT_EQ(call(post()).error(),
            "MODEL_NOT_FOUND: El proveedor respondió con el estado 404 y su respuesta no es JSON válido");
  httplib::Server moved;
  int hits_elsewhere = 0;
  // A 307 asks the client to repeat the POST, body included, so following it would reach the
  // counting handler below.
  moved.Post("/v1/x", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/elsewhere", 307); });
  moved.Post("/elsewhere", [&](const httplib::Request&, httplib::Response&) { ++hits_elsewhere; });
  ServerThread run(moved);
  config.gemini_base = run.origin();
  EXPECT_EQ(
      call(post()).error(),
      "PROVIDER_ERROR: El proveedor respondió con una redirección (estado 307), que no se sigue para no llevar la API "
      "key a otra dirección");
  EXPECT_EQ(hits_elsewhere, 0);
}

// A reply that never ends, or a server that breaks off, ends the call with
// a Spanish failure; the reply is read up to the proxy's limit only.
TEST_F(ProviderProxyTest, HostileServersEndTheCallInSpanish) {
  using testing::RawServer;
  // Each `serve` writes raw bytes to the socket, which allows replies that a proper HTTP server
  // would not produce.
  const struct Case {
    const char* name;
    RawServer::Serve serve;
    std::string text;
  } cases[] = {
      {"an endless reply",
       [](int fd) {
         testing::read_head(fd);
         const std::string chunk(1 << 16, ' ');
         // No length is announced, so the body lasts as long as the connection. The array is
         // opened and then padded with spaces, which JSON allows, so only the size limit can end
         // it: 512 chunks of 64 KiB make 32 MiB. The loop stops when the client hangs up and
         // sending fails.
         if (testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[1"))
           while (testing::send_all(fd, chunk)) {
           }
         return RawServer::End::close;
       },
       "No se pudo completar la solicitud al proveedor: la respuesta del servidor supera el límite de 32 MiB"},
      {"a reset",
       [](int fd) {
         testing::read_head(fd);
         return RawServer::End::reset;
       },
       "No se pudo completar la solicitud al proveedor: el servidor cortó la conexión antes de terminar de responder"},
      {"a header of 10 MB",
       [](int fd) {
         testing::read_head(fd);
         const std::string chunk(1 << 16, 'h');
         // The header line never ends, so the client must give up while still reading the head.
         if (testing::send_all(fd, "HTTP/1.1 200 OK\r\nX-Big: "))
           while (testing::send_all(fd, chunk)) {
           }
         return RawServer::End::close;
       },
       "No se pudo completar la solicitud al proveedor: el encabezado de la respuesta del servidor es demasiado "
       "grande"},
  };
  config.timeout = 60s;  // a hang's limit, never reached
  for (const Case& c : cases) {
    // A fresh server for each case, with the base pointed at it before the call.
    RawServer server(c.serve);
    config.gemini_base = server.origin();
    // The whole text is compared, which also shows that these failures carry no code such as
    // OFFLINE in front.
    EXPECT_EQ(call(post()).error(), c.text) << c.name;
  }
}

TEST_F(ProviderProxyTest, NullBodyIsSentWithoutBody) {
  ProviderCall c = post();
  // JSON null means no body at all, not the four letters "null", and then no Content-Type is sent
  // either.
  c.body = nullptr;
  ASSERT_TRUE(call(c).ok());
  EXPECT_TRUE(fake.received.back().body.empty());
  EXPECT_FALSE(fake.received.back().has_header("Content-Type"));
}

TEST_F(ProviderProxyTest, TimeOutAndOffline) {
  httplib::Server slow;
  // Stalls before the first byte of the reply, for 1500 ms against a limit of 300 ms.
  slow.Post("/head", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  slow.Post("/body", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      // `offset` is the number of bytes already given: 0 at first, then 5. The head and the start
      // of the body thus arrive in time and the stall comes in the middle of the body, which must
      // count as a timeout as well.
      if (offset == 0) return sink.write("{\"a\":", 5);
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  ServerThread run(slow);
  config.gemini_base = run.origin();
  config.timeout = 300ms;
  EXPECT_EQ(call(post("gemini", "/head")).error(), "TIMEOUT: El proveedor tardó más de 180 s en responder");
  EXPECT_EQ(call(post("gemini", "/body")).error(), "TIMEOUT: El proveedor tardó más de 180 s en responder");

  // Nothing listens on this port, so the connection is refused at once and the answer is OFFLINE,
  // not TIMEOUT.
  config.gemini_base = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(call(post()).error(), "OFFLINE: No hay conexión con el proveedor (el servidor no aceptó la conexión)");
}

TEST_F(ProviderProxyTest, TlsWithTheTrustedTestAuthority) {
  testing::TempDir dir;
  testing::TestCertificate cert = testing::make_test_certificate(dir.path());
  httplib::SSLServer tls(cert.cert.c_str(), cert.key.c_str());
  tls.Post("/v1/x", [](const httplib::Request& req, httplib::Response& res) {
    // Sends the received key back, so the reply proves that the header arrived through the TLS
    // connection.
    res.set_content(Json{{"key", req.get_header_value("x-api-key")}}.dump(), "application/json");
  });
  ServerThread run(tls);
  config.anthropic_base = run.origin("https");
  // `rfind` with position 0 tests for a prefix; the rest of the text is left open.
  EXPECT_EQ(call(post("anthropic")).error().rfind("OFFLINE: ", 0), 0U);  // not trusted by default
  // The server's own certificate serves as the authority, and naming it is the only change between
  // the failing and the working call.
  config.client.ca_file = cert.cert.string();
  Result<Json> result = call(post("anthropic"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["key"], "stored-anthropic");
}

// A free function, because the test below does without the fixture and its instant scheduler.
ProviderCall post_openai() { return ProviderCall{"openai", "POST", "/v1/x", Json{{"q", 1}}, std::nullopt, {}}; }

TEST(ProviderProxyRuntime, WaitsBetweenAttemptsHoldNoWorker) {
  FakeProvider fake;
  // Retry-After "1" makes a real wait of one second, long enough for the other task to run in
  // between.
  fake.script = {{503, "busy", "1"}, {200, "{}"}};
  Runtime runtime(1, 2);  // one worker only
  testing::MemorySecretStore store;
  store.items[{keys::SERVICE, "openai"}] = "k";
  ProviderConfig config;
  config.openai_base = fake.origin();
  ProviderProxy proxy(runtime, store, config);

  std::promise<Result<Json>> answered;
  std::atomic<bool> done{false};
  proxy.request(post_openai(), [&](Result<Json> r) {
    done = true;
    answered.set_value(std::move(r));
  });
  // Once the first reply is in, the call waits 1 s; the single worker must
  // stay free for other tasks meanwhile.
  while (fake.count() < 1) std::this_thread::sleep_for(5ms);
  std::promise<bool> other;
  // If the wait held the only worker, this task would run after the call had ended and read true.
  // Reading false proves that it ran during the wait.
  runtime.spawn([&] { other.set_value(done.load()); });
  EXPECT_FALSE(other.get_future().get());
  EXPECT_TRUE(answered.get_future().get().ok());
  EXPECT_EQ(fake.count(), 2U);
}

}  // namespace
}  // namespace quorvel::ai
