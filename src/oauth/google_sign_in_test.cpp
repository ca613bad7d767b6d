#include "oauth/google_sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "lib/http_test_server.hpp"

namespace quorvel::oauth {
namespace {

using namespace std::chrono_literals;
using testing::ServerThread;

// The system browser as the sign-in sees it: records the address it is
// asked to open.
class FakeBrowser final : public AppHandle {
 public:
  void exit(int) override {}
  void emit(std::string_view, const Json&) override {}
  Status open_url(const std::string& url) override {
    std::lock_guard lock(mutex_);
    if (refuse) return fail(*refuse);
    urls_.push_back(url);
    changed_.notify_all();
    return {};
  }
  // The `n`-th address opened (1-based), waiting for it.
  std::string opened(std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return urls_.size() >= n; });
    return urls_.size() >= n ? urls_[n - 1] : std::string();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return urls_.size();
  }
  std::optional<std::string> refuse;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> urls_;
};

// Sends `pieces` as one HTTP request to 127.0.0.1:`port`, a short pause
// between pieces, and answers what came back.
std::string browse(int port, const std::vector<std::string>& pieces) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  for (const std::string& piece : pieces) {
    asio::write(socket, asio::buffer(piece));
    std::this_thread::sleep_for(30ms);
  }
  std::string reply;
  asio::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

int port_of(const std::string& redirect_uri) { return std::stoi(redirect_uri.substr(redirect_uri.rfind(':') + 1)); }

class GoogleSignIn : public ::testing::Test {
 protected:
  GoogleSignIn() : runtime(2, 4) {
    google.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      token_form = req.body;
      ++token_requests;
      token_content_type = req.get_header_value("Content-Type");
      if (token_delay.count()) std::this_thread::sleep_for(token_delay);
      res.set_content(token_reply, "application/json");
    });
    google.Get("/v1/userinfo", [this](const httplib::Request& req, httplib::Response& res) {
      userinfo_auth = req.get_header_value("Authorization");
      if (userinfo_delay.count()) std::this_thread::sleep_for(userinfo_delay);
      res.set_content(userinfo_reply, "application/json");
    });
    run = std::make_unique<ServerThread<httplib::Server>>(google);
    config.authorization_endpoint = "https://accounts.example/o/oauth2/v2/auth";
    config.token_endpoint = run->origin() + "/token";
    config.userinfo_endpoint = run->origin() + "/v1/userinfo";
  }

  std::future<Result<GoogleProfile>> start(std::string client_id = "client-1", std::string secret = "shh") {
    auto promise = std::make_shared<std::promise<Result<GoogleProfile>>>();
    auto future = promise->get_future();
    google_oauth_start(runtime, browser, state, config, client_id, secret,
                       [promise](Result<GoogleProfile> r) { promise->set_value(std::move(r)); });
    return future;
  }
  // The answer, or "sin respuesta" past a hang's limit.
  static Result<GoogleProfile> await(std::future<Result<GoogleProfile>>& f) {
    if (f.wait_for(60s) != std::future_status::ready) return fail("sin respuesta");
    return f.get();
  }
  // The browser follows Google's redirect back to the listener.
  std::string redirect(const std::string& auth_url, const std::string& query) {
    int port = port_of(*query_param(auth_url, "redirect_uri"));
    return browse(port, {"GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
  }

  Runtime runtime;
  FakeBrowser browser;
  OAuthState state;
  GoogleConfig config;
  httplib::Server google;
  std::unique_ptr<ServerThread<httplib::Server>> run;
  std::string token_form, token_content_type, userinfo_auth;
  std::string token_reply = R"({"access_token":"at-1","id_token":"idt-1"})";
  std::string userinfo_reply = R"({"email":"ana@example.org","name":"Ana","picture":"https://p.example/a.png"})";
  std::chrono::milliseconds token_delay{0};
  std::chrono::milliseconds userinfo_delay{0};
  std::atomic<int> token_requests{0};
};

TEST(Pkce, ChallengeAndRandomValues) {
  // RFC 7636, appendix B.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  std::string verifier = random_b64(48);
  EXPECT_EQ(verifier.size(), 64U);
  EXPECT_EQ(random_b64(16).size(), 22U);
  EXPECT_EQ(code_challenge(verifier).size(), 43U);
  EXPECT_NE(verifier, random_b64(48));
  EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
}

TEST(QueryParam, FirstValueFormDecoded) {
  EXPECT_EQ(query_param("http://localhost/?a=1&a=2", "a"), "1");
  EXPECT_EQ(query_param("http://localhost/?x=a+b%26c", "x"), "a b&c");
  EXPECT_EQ(query_param("http://localhost/?flag&y=", "flag"), "");
  EXPECT_EQ(query_param("http://localhost/?y=1", "z"), std::nullopt);
  EXPECT_EQ(query_param("http://localhost/", "y"), std::nullopt);
}

TEST_F(GoogleSignIn, FullFlowWithEightParametersInOrder) {
  auto result = start();
  std::string url = browser.opened();
  ASSERT_EQ(url.rfind(config.authorization_endpoint + "?", 0), 0U) << url;
  std::string query = url.substr(url.find('?') + 1);
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = std::min(query.find('&', at), query.size());
    std::string pair = query.substr(at, end - at);
    names.push_back(pair.substr(0, pair.find('=')));
    at = end + 1;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                             "code_challenge_method", "state", "prompt"}));
  EXPECT_NE(url.find("&scope=openid+email+profile&"), std::string::npos);
  EXPECT_NE(url.find("&response_type=code&"), std::string::npos);
  EXPECT_NE(url.find("&code_challenge_method=S256&"), std::string::npos);
  EXPECT_NE(url.find("&prompt=select_account"), std::string::npos);
  std::string redirect_uri = *query_param(url, "redirect_uri");
  EXPECT_EQ(redirect_uri.rfind("http://127.0.0.1:", 0), 0U);
  std::string st = *query_param(url, "state");
  EXPECT_EQ(st.size(), 22U);

  // A stray request is answered 404 and the wait goes on.
  std::string stray = browse(port_of(redirect_uri), {"GET /favicon.ico HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(stray.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U);
  // The real redirect, its request line split over several packets.
  std::string done = browse(port_of(redirect_uri),
                            {"GET /?code=c%2F1&sta", "te=" + st + "&scope=x HTTP/1.1\r\n", "Host: 127.0.0.1\r\n\r\n"});
  EXPECT_EQ(done.rfind("HTTP/1.1 200 OK\r\n", 0), 0U);
  EXPECT_NE(done.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(done.find("Ya podés volver a Quorvel y cerrar esta pestaña."), std::string::npos);

  Result<GoogleProfile> profile = await(result);
  ASSERT_TRUE(profile.ok()) << profile.error();
  // The answer's text keeps the fields in their own order, not sorted.
  EXPECT_EQ(profile->to_json().dump(),
            R"({"email":"ana@example.org","name":"Ana","picture":"https://p.example/a.png","id_token":"idt-1"})");
  EXPECT_EQ(userinfo_auth, "Bearer at-1");
  EXPECT_EQ(token_content_type, "application/x-www-form-urlencoded");
  std::string verifier = *query_param("http://x/?" + token_form, "code_verifier");
  EXPECT_EQ(code_challenge(verifier), *query_param(url, "code_challenge"));
  EXPECT_EQ(token_form, "code=c%2F1&client_id=client-1&code_verifier=" + verifier +
                            "&redirect_uri=" + http::form_encode(redirect_uri) +
                            "&grant_type=authorization_code&client_secret=shh");
}

// Only the browser's return from Google (the path "/", the sign-in's own
// state, a code or an error) ends the wait; anything else that reaches the
// listener is answered and the wait goes on. Google's refusal, with the
// right state, ends it with Google's word.
TEST_F(GoogleSignIn, OnlyTheRedirectWithItsStateEndsTheWait) {
  auto result = start();
  std::string url = browser.opened();
  const std::string st = *query_param(url, "state");
  const int port = port_of(*query_param(url, "redirect_uri"));
  const std::string not_found = "HTTP/1.1 404 Not Found\r\n";
  const std::string refused = "HTTP/1.1 400 Bad Request\r\n";
  const struct {
    std::string request;
    std::string reply;
  } strays[] = {
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", not_found},
      {"GET /?code=x&state=otro HTTP/1.1\r\n\r\n", refused},
      {"GET /?code=x HTTP/1.1\r\n\r\n", refused},
      {"GET /?error=access_denied&state=otro HTTP/1.1\r\n\r\n", refused},
      {"GET /?error=access_denied HTTP/1.1\r\n\r\n", refused},
      {"GET /callback?code=x&state=" + st + " HTTP/1.1\r\n\r\n", not_found},
      {"GET /?state=" + st + " HTTP/1.1\r\n\r\n", not_found},
      {"GET :99999/?code=x HTTP/1.1\r\n\r\n", refused},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n", 14), not_found},
  };
  for (const auto& stray : strays) {
    std::string reply = browse(port, {stray.request});
    EXPECT_EQ(reply.rfind(stray.reply, 0), 0U) << stray.request << " -> " << reply;
  }
  std::string done = redirect(url, "code=bueno&state=" + st);
  EXPECT_EQ(done.rfind("HTTP/1.1 200 OK", 0), 0U);
  Result<GoogleProfile> profile = await(result);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(*query_param("http://x/?" + token_form, "code"), "bueno");

  auto declined = start();
  url = browser.opened(2);
  std::string page = redirect(url, "error=access_denied&code=x&state=" + *query_param(url, "state"));
  EXPECT_EQ(page.rfind("HTTP/1.1 200 OK", 0), 0U);
  EXPECT_EQ(await(declined).error(), "Google rechazó el inicio de sesión: access_denied");
  EXPECT_EQ(token_requests, 1);
}

TEST_F(GoogleSignIn, CancelSecondStartAndNothingPending) {
  state.cancel();  // nothing pending: nothing happens
  auto first = start();
  std::string first_url = browser.opened(1);
  state.cancel();
  EXPECT_EQ(await(first).error(), "CANCELLED: Inicio de sesión cancelado");

  auto second = start();
  std::string second_url = browser.opened(2);
  auto third = start();
  std::string third_url = browser.opened(3);
  EXPECT_EQ(await(second).error(), "CANCELLED: Inicio de sesión cancelado");
  redirect(third_url, "code=z&state=" + *query_param(third_url, "state"));
  EXPECT_TRUE(await(third).ok());
  // The finished sign-in is no longer pending.
  state.cancel();
}

// No other program on this computer can end or block a sign-in: a
// connection that closes, resets, sends a line without end, dribbles or
// stays silent (many at once) is dropped or answered, and the browser's
// redirect still ends the wait.
TEST_F(GoogleSignIn, HostileConnectionsNeitherEndNorBlockTheWait) {
  config.connection_timeout = 200ms;
  auto result = start();
  std::string url = browser.opened();
  const int port = port_of(*query_param(url, "redirect_uri"));
  asio::io_context io;
  auto connect = [&] {
    auto socket = std::make_unique<asio::ip::tcp::socket>(io);
    socket->connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    return socket;
  };
  auto read_all = [](asio::ip::tcp::socket& socket) {
    std::string reply;
    asio::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
  };

  // Closed without a request: answered 404.
  auto closed = connect();
  closed->shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_EQ(read_all(*closed).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0U);
  // Reset halfway through its request line.
  auto reset = connect();
  asio::write(*reset, asio::buffer(std::string("GET /?code=x")));
  reset->set_option(asio::socket_base::linger(true, 0));
  reset->close();
  // A request line longer than the listener reads, with no end.
  auto endless = connect();
  asio::error_code ignored;
  asio::write(*endless, asio::buffer("GET /?" + std::string(20000, 'a')), ignored);
  // Dribbling past the connection's limit: dropped, however slowly it goes on.
  auto slow = connect();
  asio::write(*slow, asio::buffer(std::string("GET /?co")));
  EXPECT_EQ(read_all(*slow), "");
  // More silent connections than the listener serves at once, all open.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(connect());

  std::string done = redirect(url, "code=bueno&state=" + *query_param(url, "state"));
  EXPECT_EQ(done.rfind("HTTP/1.1 200 OK\r\n", 0), 0U) << done;
  Result<GoogleProfile> profile = await(result);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->email, "ana@example.org");
}

TEST_F(GoogleSignIn, NotConfiguredOpensNothing) {
  auto result = start("  \t");
  EXPECT_EQ(await(result).error(), "NOT_CONFIGURED: Falta configurar el cliente OAuth de Google");
  EXPECT_EQ(browser.count(), 0U);
}

TEST_F(GoogleSignIn, BrowserThatCannotOpen) {
  browser.refuse = "sin navegador";
  auto result = start();
  EXPECT_EQ(await(result).error(), "No se pudo abrir el navegador: sin navegador");
}

TEST_F(GoogleSignIn, TokenRepliesWithoutAccessToken) {
  std::size_t opened = 0;
  for (auto [reply, text] : std::vector<std::pair<std::string, std::string>>{
           {R"({"error":"invalid_grant","error_description":"Bad Request"})", "Google no devolvió un token: Bad Request"},
           {R"({})", "Google no devolvió un token: "},
           {"<html>", "La respuesta de Google no es JSON válido"}}) {
    token_reply = reply;
    auto result = start("client-1", "");
    std::string url = browser.opened(++opened);
    redirect(url, "code=x&state=" + *query_param(url, "state"));
    EXPECT_EQ(await(result).error(), text);
    EXPECT_EQ(token_form.find("client_secret"), std::string::npos);
  }
}

TEST_F(GoogleSignIn, ProfileWithoutNameOrPicture) {
  userinfo_reply = R"({"email":"b@example.org"})";
  token_reply = R"({"access_token":"at"})";
  auto result = start();
  std::string url = browser.opened();
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  Result<GoogleProfile> profile = await(result);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->to_json().dump(), R"({"email":"b@example.org","name":"","picture":null,"id_token":null})");
}

TEST_F(GoogleSignIn, TimeLimitsAndCancelDuringTokenRequest) {
  config.wait = 300ms;
  auto waited = start();
  browser.opened();
  EXPECT_EQ(await(waited).error(), "Se agotó el tiempo de espera");

  config.wait = 10s;
  config.request_timeout = 300ms;
  token_delay = 1500ms;
  auto slow = start();
  std::string url = browser.opened(2);
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  // A time-out is a send failure: OFFLINE for the token endpoint, uncoded
  // for the user information; in Spanish either way.
  EXPECT_EQ(await(slow).error(),
            "OFFLINE: No se pudo completar el inicio de sesión con Google: se agotó el tiempo de espera");
  token_delay = 0ms;
  userinfo_delay = 1500ms;
  auto slow_profile = start();
  url = browser.opened(3);
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  EXPECT_EQ(await(slow_profile).error(),
            "No se pudo completar el inicio de sesión con Google: se agotó el tiempo de espera");
  userinfo_delay = 0ms;

  config.request_timeout = 10s;
  auto cancelled = start();
  url = browser.opened(4);
  int before = token_requests;
  token_delay = 1500ms;
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  while (token_requests == before) std::this_thread::sleep_for(5ms);
  state.cancel();
  ASSERT_EQ(cancelled.wait_for(1s), std::future_status::ready);  // long before the token reply
  EXPECT_EQ(cancelled.get().error(), "CANCELLED: Inicio de sesión cancelado");
}

TEST_F(GoogleSignIn, TokenEndpointOffline) {
  config.token_endpoint = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/token";
  auto result = start();
  std::string url = browser.opened();
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  EXPECT_EQ(await(result).error(), "OFFLINE: No se pudo conectar con Google (el servidor no aceptó la conexión)");
}

// Google's replies are read up to a megabyte, and as far as JSON allows;
// a reply without end or without sense ends the sign-in in Spanish.
TEST_F(GoogleSignIn, HostileRepliesEndTheSignInInSpanish) {
  using testing::RawServer;
  RawServer endless([](int fd) {
    testing::read_head(fd);
    if (testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"access_token\":\""))
      while (testing::send_all(fd, std::string(1 << 16, 'a'))) {
      }
    return RawServer::End::close;
  });
  config.token_endpoint = endless.origin() + "/token";
  auto result = start();
  std::string url = browser.opened();
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  EXPECT_EQ(await(result).error(),
            "OFFLINE: No se pudo completar el inicio de sesión con Google: la respuesta del servidor supera el límite "
            "de 1 MiB");

  config.token_endpoint = run->origin() + "/token";
  const std::string nul(1, '\0');
  userinfo_reply = "{\"email\":\"ana@example.org\",\"name\":\"A" + nul + "na\",\"n\":1e999}" + nul;
  auto odd = start();
  url = browser.opened(2);
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  Result<GoogleProfile> profile = await(odd);
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->name, "A" + nul + "na");

  userinfo_reply = std::string(100000, '[') + std::string(100000, ']');
  auto deep = start();
  url = browser.opened(3);
  redirect(url, "code=x&state=" + *query_param(url, "state"));
  EXPECT_EQ(await(deep).error(), "La respuesta de Google no es JSON válido");
}

}  // namespace
}  // namespace quorvel::oauth
