#include "lib/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "lib/http_test_server.hpp"
#include "testing/testing.hpp"

namespace quorvel::http {
namespace {

using namespace std::chrono_literals;
using testing::ServerThread;

// Sets only the URL and the method. The other fields keep the defaults of `Request`, so each test
// shows just the setting it is about.
Request at(std::string url, std::string method = "GET") {
  Request request;
  request.url = std::move(url);
  request.method = std::move(method);
  return request;
}

TEST(HttpClient, AnswersStatusHeadersAndBody) {
  httplib::Server server;
  server.Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.status = 418;
    res.set_header("X-Thing", "Value");
    res.set_content("hola", "text/plain");
  });
  ServerThread run(server);
  Outcome out = Client().send(at(run.origin() + "/x"));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(out.response().status, 418);
  EXPECT_EQ(out.response().body, "hola");
  // The server sent `X-Thing`; finding it as `x-thing` shows that the lookup ignores the case of
  // header names.
  EXPECT_EQ(out.response().header("x-thing"), "Value");
}

TEST(HttpClient, NeverFollowsRedirects) {
  httplib::Server server;
  std::atomic<int> elsewhere{0};
  std::string seen_auth;
  server.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
  server.Get("/to", [&](const httplib::Request& req, httplib::Response&) {
    ++elsewhere;
    seen_auth = req.get_header_value("Authorization");
  });
  // Declared after the server and the captured variables, so it is destroyed first: its destructor
  // stops the server and joins the listening thread before anything the handlers refer to goes
  // away.
  ServerThread run(server);
  Request request = at(run.origin() + "/from");
  request.headers = {{"Authorization", "Bearer secret"}};
  Outcome out = Client().send(request);
  ASSERT_TRUE(out.ok());
  // The redirect itself is the outcome: a 3xx status counts as a successful transfer, and the zero
  // count below shows that `/to` was not asked, so the Authorization header went nowhere else.
  EXPECT_EQ(out.response().status, 302);
  EXPECT_EQ(elsewhere, 0);
}

TEST(HttpClient, RefusesHeaderInjectionWithoutQuotingTheValue) {
  httplib::Server server;
  std::atomic<int> hits{0};
  server.Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
  ServerThread run(server);
  // One value for each sort of refused byte: a line break that would start a second header, a NUL,
  // and DEL (0x7f). The NUL case passes its length, 3, because a string built from the bare
  // literal would stop after `a`.
  for (const std::string& value : {std::string("abc\r\nX-Evil: 1"), std::string("a\0b", 3), std::string("tab\x7f")}) {
    Request request = at(run.origin() + "/");
    request.headers = {{"x-api-key", value}};
    Outcome out = Client().send(request);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::invalid_request);
    // The value of a header like `x-api-key` may be a credential, so the failure text must not
    // repeat it.
    EXPECT_EQ(out.error().message.find(value), std::string::npos);
  }
  Request bad = at(run.origin() + "/");
  // Names are checked as well as values: a space cannot be part of a header name.
  bad.headers = {{"x bad", "v"}};
  Outcome bad_name = Client().send(bad);
  EXPECT_EQ(bad_name.error().kind, ErrorKind::invalid_request);
  // Still zero after all four sends, so the refusal comes before a request reaches the handler.
  EXPECT_EQ(hits, 0);
}

TEST(HttpClient, PostWithoutBodySendsNoContentType) {
  httplib::Server server;
  // Starts as a value the handler does not produce itself, so an empty string afterwards proves
  // both that the handler ran and that the header was absent.
  std::string content_type = "unset";
  std::string length;
  std::string body;
  server.Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
    content_type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "";
    length = req.get_header_value("Content-Length");
    body = req.body;
    res.set_content("{}", "application/json");
  });
  ServerThread run(server);
  Outcome out = Client().send(at(run.origin() + "/p", "POST"));
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(content_type, "");
  // An empty POST still declares its length as 0, so the server knows that no body follows.
  EXPECT_EQ(length, "0");

  // The request holds the body through a shared pointer to a constant string, so the test can
  // compare what arrived with the same object.
  auto payload = std::make_shared<const std::string>("{\"a\":1}");
  Request post = at(run.origin() + "/p", "POST");
  post.headers = {{"Content-Type", "application/json"}};
  post.body = payload;
  out = Client().send(post);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(content_type, "application/json");
  EXPECT_EQ(body, *payload);
}

TEST(HttpClient, TimeOutBeforeAndDuringTheBody) {
  httplib::Server server;
  server.Get("/slow-head", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("late", "text/plain");
  });
  server.Get("/slow-body", [](const httplib::Request&, httplib::Response& res) {
    // The provider is called again with the offset reached so far. At offset 0 it writes 7 bytes
    // and returns at once; at offset 7 it sleeps. The head and the first piece are therefore out
    // well before the client's 300 ms are over.
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write("partial", 7);
        return true;
      }
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  ServerThread run(server);
  Request slow_head = at(run.origin() + "/slow-head");
  slow_head.timeout = 300ms;
  Outcome head = Client().send(slow_head);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().kind, ErrorKind::timeout);
  // Both timeouts have the same kind; `head_received` is what tells them apart. Here the handler
  // sleeps before any reply is sent, so it is false, while the slow body below gives true.
  EXPECT_FALSE(head.error().head_received);

  Request slow_body = at(run.origin() + "/slow-body");
  slow_body.timeout = 300ms;
  Outcome body = Client().send(slow_body);
  ASSERT_FALSE(body.ok());
  EXPECT_EQ(body.error().kind, ErrorKind::timeout);
  EXPECT_TRUE(body.error().head_received);
}

TEST(HttpClient, ClosedPortIsAConnectFailure) {
  // The port was bound and released a moment ago, so nothing listens there and the system refuses
  // the connection at once, without waiting for a timeout.
  Outcome out = Client().send(at("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/"));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().kind, ErrorKind::connect);
  EXPECT_EQ(out.error().message, "el servidor no aceptó la conexión");
}

TEST(HttpClient, CancelAndSizeLimitEndTheTransfer) {
  httplib::Server server;
  server.Get("/hang", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("x", "text/plain");
  });
  server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100000, 'a'), "text/plain");
  });
  ServerThread run(server);
  // True from the start, so no second thread has to time the cancellation: the first time the
  // client asks, it is told to stop.
  std::atomic<bool> stop{true};
  Request hang = at(run.origin() + "/hang");
  hang.cancelled = [&] { return stop.load(); };
  Outcome cancelled = Client().send(hang);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);

  Request limited = at(run.origin() + "/big");
  // The body has 100000 bytes, a hundred times this limit.
  limited.max_body = 1000;
  Outcome big = Client().send(limited);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, ErrorKind::too_large);

  std::optional<std::uint64_t> declared;
  std::string streamed;
  Request streaming = at(run.origin() + "/big");
  streaming.on_head = [&](long, std::optional<std::uint64_t> n) { declared = n; };
  // Returning true asks for more. The chunks may be of any size, so the test joins them and checks
  // only the total.
  streaming.sink = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  Outcome sunk = Client().send(streaming);
  ASSERT_TRUE(sunk.ok());
  EXPECT_EQ(declared, 100000U);
  EXPECT_EQ(streamed.size(), 100000U);
  // With a sink the bytes go to the callback and are not kept in the response too.
  EXPECT_TRUE(sunk.response().body.empty());
}

// A server that answers `head` and then `chunk` again and again, as fast as
// it goes, until the client goes away: a reply of gigabytes without the
// gigabytes.
testing::RawServer::Serve endless(std::string head, std::string chunk = std::string(64 * 1024, 'a')) {
  // The closure owns both strings, since it outlives this call and is used from connection
  // threads. Its loop has no count: it ends when `send_all` fails, because the client closed or
  // `RawServer` shut the socket down.
  return [head = std::move(head), chunk = std::move(chunk)](int fd) {
    testing::read_head(fd);
    if (testing::send_all(fd, head))
      while (testing::send_all(fd, chunk)) {
      }
    return testing::RawServer::End::close;
  };
}

// Whatever a server sends (or does not), the client stops at its limits
// and says what happened in Spanish by its kind; libcurl's own words go to
// the log only.
TEST(HttpClient, HostileRepliesEndInASpanishFailureOfTheirKind) {
  using End = testing::RawServer::End;
  const std::string too_large_head = "el encabezado de la respuesta del servidor es demasiado grande";
  const std::string cut = "el servidor cortó la conexión antes de terminar de responder";
  const struct Case {
    const char* name;
    testing::RawServer::Serve serve;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"an endless body", endless("HTTP/1.1 200 OK\r\n\r\n"), ErrorKind::too_large,
       "la respuesta del servidor supera el límite de 1 MiB"},
      {"an endless chunked body",
       endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "4000\r\n" + std::string(0x4000, 'b') + "\r\n"),
       ErrorKind::too_large, "la respuesta del servidor supera el límite de 1 MiB"},
      {"two gigabytes declared",
       [](int fd) {
         testing::read_head(fd);
         // 2147483648 is 2^31, one more than a signed 32-bit integer holds and 2048 times the
         // limit of 1 MiB. No body byte follows, so the failure has to come from the declared
         // length alone.
         testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n");
         testing::read_head(fd);  // until the client goes away
         return End::close;
       },
       ErrorKind::too_large, "la respuesta del servidor supera el límite de 1 MiB"},
      {"one header of 10 MB", endless("HTTP/1.1 200 OK\r\nX-Big: "), ErrorKind::too_large, too_large_head},
      {"headers without end", endless("HTTP/1.1 200 OK\r\n", "X-More: " + std::string(90, 'h') + "\r\n"),
       ErrorKind::too_large, too_large_head},
      {"a reset before the reply",
       [](int fd) {
         testing::read_head(fd);
         return End::reset;
       },
       ErrorKind::broken, cut},
      {"no reply at all",
       [](int fd) {
         // The request is read first because closing a socket with unread input can send a reset,
         // which is the case before this one.
         testing::read_head(fd);
         return End::close;
       },
       ErrorKind::broken, cut},
      {"a reset in the body",
       [](int fd) {
         testing::read_head(fd);
         // Promises 1000 bytes and sends 5, so the client is still waiting for the rest when the
         // connection breaks.
         testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"a\":");
         // Gives the client time to take in the head and the first bytes; a reset right behind
         // them could discard data it had not read yet.
         std::this_thread::sleep_for(50ms);
         return End::reset;
       },
       ErrorKind::broken, cut},
      {"something that is not HTTP",
       [](int fd) {
         testing::read_head(fd);
         // The length of 13 is explicit because the text begins with a NUL, which would otherwise
         // make an empty string.
         testing::send_all(fd, std::string("\0\x01garbage\r\n\r\n", 13));
         return End::close;
       },
       ErrorKind::unreadable, "el servidor respondió algo que no se puede leer"},
  };
  for (const Case& c : cases) {
    // A fresh server for each case; its destructor ends the connections still open before the next
    // case starts.
    testing::RawServer server(c.serve);
    Request request = at(server.origin() + "/");
    // 1 << 20 is 1048576 bytes, the "1 MiB" that the expected texts name.
    request.max_body = 1 << 20;
    request.timeout = 60s;  // a hang's limit, never reached
    Outcome out = Client().send(request);
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().kind, c.kind) << c.name;
    EXPECT_EQ(out.error().message, c.message) << c.name;
  }
}

// Nothing a callback throws reaches libcurl: the transfer ends with a failure.
TEST(HttpClient, CallbacksThatThrowEndTheTransfer) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("hola", "text/plain"); });
  ServerThread run(server);
  Request sunk = at(run.origin() + "/");
  sunk.sink = [](std::string_view) -> bool { throw std::runtime_error("lleno"); };
  Request headed = at(run.origin() + "/");
  headed.on_head = [](long, std::optional<std::uint64_t>) { throw std::bad_alloc(); };
  Request asked = at(run.origin() + "/");
  asked.cancelled = []() -> bool { throw std::logic_error("no"); };
  // Three exception types from three different callbacks must give the same kind and the same
  // text, so nothing of the exception's own message shows.
  for (const Request* request : {&sunk, &headed, &asked}) {
    Outcome out = Client().send(*request);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind, ErrorKind::other);
    EXPECT_EQ(out.error().message, "no se pudo leer la respuesta del servidor");
  }
}

TEST(HttpClient, VerifiesCertificatesAgainstTheTrustedAuthorities) {
  // Declared before the server that uses the certificate files in it, so it is destroyed after
  // that server.
  testing::TempDir dir;
  testing::TestCertificate cert = testing::make_test_certificate(dir.path());
  httplib::SSLServer server(cert.cert.c_str(), cert.key.c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  ServerThread run(server);

  // The certificate is self-signed, so the same file serves as the authority that vouches for it.
  // Without it, the default client below refuses the same server while connecting.
  Outcome trusted = Client(ClientOptions{cert.cert.string()}).send(at(run.origin("https") + "/"));
  ASSERT_TRUE(trusted.ok()) << trusted.error().message;
  EXPECT_EQ(trusted.response().body, "ok");

  Outcome untrusted = Client().send(at(run.origin("https") + "/"));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, ErrorKind::connect);
}

TEST(HttpClient, TextHelpers) {
  // The literals are split because `\xff` followed directly by `b` would be read as one longer hex
  // escape. EF BF BD is U+FFFD in UTF-8, which replaces the invalid byte.
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("señal"), "señal");
  EXPECT_EQ(form_encode("openid email profile"), "openid+email+profile");
  EXPECT_EQ(form_encode("http://127.0.0.1:5/a?b=c&d"), "http%3A%2F%2F127.0.0.1%3A5%2Fa%3Fb%3Dc%26d");
  // `+` becomes a space, `%2B` a plus and `%C3%B1` the two bytes of ñ; the final `%`, with no
  // digits after it, stays as it is.
  EXPECT_EQ(form_decode("a+b%2Bc%C3%B1%"), "a b+cñ%");
  EXPECT_EQ(form_decode("%ff"), "\xEF\xBF\xBD");
  EXPECT_EQ(size_text(32 << 20), "32 MiB");
  EXPECT_EQ(size_text(64 * 1024), "64 KiB");
  // 1536 is one and a half KiB; not being a whole number of units, it is given in bytes instead of
  // being rounded.
  EXPECT_EQ(size_text(1536), "1536 bytes");
  EXPECT_TRUE(visible_ascii("sk-abc_DEF.123"));
  EXPECT_FALSE(visible_ascii("sk abc"));
  EXPECT_FALSE(visible_ascii("clave\xc3\xb1"));
}

}  // namespace
}  // namespace quorvel::http
