#include "account/account_client.hpp"

#include <gtest/gtest.h>

#include <future>

#include "account/commands.hpp"
#include "lib/http_test_server.hpp"
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::account {
namespace {

using namespace std::chrono_literals;
using testing::ServerThread;

TEST(ValidateBase, AcceptsAndNormalises) {
  struct Case {
    std::string address;
    std::string normalised;
  };
  for (const Case& c : std::vector<Case>{{"https://cuentas.example.org", "https://cuentas.example.org/"},
                                         {"  HTTP://LOCALHOST:8080  ", "http://localhost:8080/"},
                                         {"http://[::1]:9000", "http://[::1]:9000/"},
                                         {"http://127.0.0.1", "http://127.0.0.1/"},
                                         {"https://Api.Example.org:443/base/", "https://api.example.org/base/"},
                                         {"https://x.org:8443/p//", "https://x.org:8443/p//"},
                                         {"https://@x.org", "https://x.org/"}}) {
    Result<std::string> result = validate_base(c.address);
    ASSERT_TRUE(result.ok()) << c.address << ": " << result.error();
    EXPECT_EQ(*result, c.normalised);
  }
}

TEST(ValidateBase, RefusesWithTheRightText) {
  const std::string https_only = "El servidor de cuentas tiene que usar https://";
  const std::string invalid = "La dirección del servidor no es válida";
  struct Case {
    std::string address;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{"http://example.org", https_only},
                                         {"http://127.0.0.2", https_only},
                                         {"ftp://example.org", https_only},
                                         {"https://user@example.org", invalid},
                                         {"https://user:pw@example.org", invalid},
                                         {"https://example.org/?a=1", invalid},
                                         {"https://example.org/#top", invalid},
                                         {"https://example.org/?", invalid},
                                         {"https://example.org/#", invalid},
                                         {"no es una dirección", invalid},
                                         {"", invalid}}) {
    EXPECT_EQ(validate_base(c.address).error(), c.text) << c.address;
  }
}

TEST(ValidPath, OnlyHealthAndV1) {
  for (const char* ok : {"/health", "/v1/", "/v1/auth/refresh"}) EXPECT_TRUE(valid_path(ok)) << ok;
  for (const char* bad : {"/health/", "/v1/../x", "/v1/a?b", "/v1/a#b", "/v2/x", "/", "/v1", ""})
    EXPECT_FALSE(valid_path(bad)) << bad;
}

class AccountServer : public ::testing::Test {
 protected:
  AccountServer() {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      last = req;
      res.status = status;
      res.set_content(reply, "application/json");
    };
    server.Get(".*", record);
    server.Post(".*", record);
    run = std::make_unique<ServerThread<httplib::Server>>(server);
  }
  AccountCall at(std::string base_suffix, std::string path, std::string method = "GET") {
    return AccountCall{run->origin() + base_suffix, std::move(method), std::move(path), std::nullopt, std::nullopt};
  }

  httplib::Server server;
  std::unique_ptr<ServerThread<httplib::Server>> run;
  httplib::Request last;
  int status = 200;
  std::string reply = R"({"ok":true})";
};

TEST_F(AccountServer, JoinsAddressAndPathWithOneSlash) {
  ASSERT_TRUE(account_request(at("/", "/v1/auth/login")).ok());
  EXPECT_EQ(last.path, "/v1/auth/login");
  ASSERT_TRUE(account_request(at("/api//", "/v1/auth/login")).ok());
  EXPECT_EQ(last.path, "/api/v1/auth/login");
  EXPECT_EQ(last.get_header_value("User-Agent"), "Quorvel/0.3.0");
}

TEST_F(AccountServer, BodyBearerAndMethod) {
  Result<ApiResponse> plain = account_request(at("", "/health"));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, R"({"ok":true})");
  EXPECT_TRUE(last.body.empty());
  EXPECT_FALSE(last.has_header("Content-Type"));
  EXPECT_FALSE(last.has_header("Authorization"));

  AccountCall post = at("", "/v1/me/password", "POST");
  post.body = R"({"newPassword":"x"})";
  post.bearer = "acc.tok";
  ASSERT_TRUE(account_request(post).ok());
  EXPECT_EQ(last.body, *post.body);
  EXPECT_EQ(last.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(last.get_header_value("Authorization"), "Bearer acc.tok");

  post.bearer = "";
  post.body = "";
  ASSERT_TRUE(account_request(post).ok());
  EXPECT_FALSE(last.has_header("Authorization"));
  EXPECT_EQ(last.get_header_value("Content-Type"), "application/json");

  post.bearer = "tok\r\nX-Evil: 1";
  EXPECT_EQ(account_request(post).error(), "El token de acceso tiene caracteres no permitidos");
  EXPECT_EQ(account_request(at("", "/health", "get")).error(), "Método no permitido");
  EXPECT_EQ(account_request(at("", "/v2/x")).error(), "Ruta de API inválida");
}

TEST_F(AccountServer, ErrorStatusesAreAnswersAndBodiesAreDecodedLossily) {
  status = 401;
  reply = R"({"error":{"message":"no","code":"UNAUTHORIZED"}})";
  Result<ApiResponse> denied = account_request(at("", "/v1/auth/refresh", "POST"));
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(denied->body, reply);

  status = 200;
  reply = "caf\xe9";
  EXPECT_EQ(account_request(at("", "/health"))->body, "caf\xEF\xBF\xBD");
}

TEST(AccountRequest, TimeOutAndOffline) {
  httplib::Server slow;
  slow.Get("/health", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  slow.Get("/v1/slow-body", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("{", 1);
      std::this_thread::sleep_for(1500ms);
      sink.done();
      return true;
    });
  });
  ServerThread run(slow);
  AccountConfig config;
  config.timeout = 300ms;
  const std::string late = "TIMEOUT: El servidor de cuentas no respondió (se agotó el tiempo de espera)";
  EXPECT_EQ(account_request({run.origin(), "GET", "/health", std::nullopt, std::nullopt}, config).error(), late);
  EXPECT_EQ(account_request({run.origin(), "GET", "/v1/slow-body", std::nullopt, std::nullopt}, config).error(), late);

  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(account_request({closed, "GET", "/health", std::nullopt, std::nullopt}).error(),
            "OFFLINE: No se pudo conectar con el servidor de cuentas (el servidor no aceptó la conexión)");
}

// A server that answers without end, breaks off or speaks no HTTP ends the
// request in Spanish, with the codes the interface reads (a lost connection
// marks the server unreachable; a reply too large is no lost connection).
TEST(AccountRequest, HostileServersEndTheRequestInSpanish) {
  using testing::RawServer;
  const struct Case {
    const char* name;
    RawServer::Serve serve;
    std::string text;
  } cases[] = {
      {"an endless reply",
       [](int fd) {
         testing::read_head(fd);
         if (testing::send_all(fd, "HTTP/1.1 200 OK\r\n\r\n{\"ok\":\""))
           while (testing::send_all(fd, std::string(1 << 16, 'a'))) {
           }
         return RawServer::End::close;
       },
       "El servidor de cuentas respondió algo que no se puede usar: la respuesta del servidor supera el límite de 1 "
       "MiB"},
      {"a reset before the reply",
       [](int fd) {
         testing::read_head(fd);
         return RawServer::End::reset;
       },
       "OFFLINE: No se pudo conectar con el servidor de cuentas (el servidor cortó la conexión antes de terminar de "
       "responder)"},
      {"a reset in the body",
       [](int fd) {
         testing::read_head(fd);
         testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{");
         std::this_thread::sleep_for(50ms);
         return RawServer::End::reset;
       },
       "OFFLINE: No se pudo leer la respuesta del servidor de cuentas (el servidor cortó la conexión antes de terminar "
       "de responder)"},
      {"no HTTP",
       [](int fd) {
         testing::read_head(fd);
         testing::send_all(fd, "SSH-2.0-OpenSSH\r\n\r\n");
         return RawServer::End::close;
       },
       "OFFLINE: No se pudo conectar con el servidor de cuentas (el servidor respondió algo que no se puede leer)"},
  };
  AccountConfig config;
  config.timeout = 60s;  // a hang's limit, never reached
  for (const Case& c : cases) {
    RawServer server(c.serve);
    EXPECT_EQ(account_request({server.origin(), "GET", "/health", std::nullopt, std::nullopt}, config).error(), c.text)
        << c.name;
  }
}

TEST(AccountToken, StoreReadAndDelete) {
  testing::MemorySecretStore store;
  auto none = account_token_get(store);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(account_token_delete(store).ok());

  EXPECT_EQ(account_token_set(store, "   ").error(), "Token vacío");
  ASSERT_TRUE(account_token_set(store, "  refresh-1 \n").ok());
  EXPECT_EQ(store.items.at({"com.quorvel.desktop", "account-session"}), "refresh-1");
  EXPECT_EQ(**account_token_get(store), "refresh-1");
  ASSERT_TRUE(account_token_delete(store).ok());
  EXPECT_TRUE(store.items.empty());

  store.fail_with = "sin llavero";
  EXPECT_EQ(account_token_set(store, "x").error(), "No se pudo guardar en el llavero: sin llavero");
  EXPECT_EQ(account_token_delete(store).error(), "sin llavero");
}

using quorvel::testing::NullApp;

TEST_F(AccountServer, CommandsAnswerJson) {
  Runtime runtime(2, 2);
  NullApp app;
  testing::MemorySecretStore store;
  oauth::OAuthState oauth_state;
  Services services{runtime, app, store, oauth_state};
  Handlers handlers;
  bind_commands(handlers, services);
  auto invoke = [&](const std::string& name, Json args) {
    std::promise<Outcome> answered;
    handlers.at(name)(Call::json(name, std::move(args)), [&](Outcome o) { answered.set_value(std::move(o)); });
    return answered.get_future().get();
  };
  Outcome response = invoke("account_request", {{"base", run->origin()}, {"method", "GET"}, {"path", "/health"},
                                                {"body", nullptr}, {"bearer", nullptr}});
  ASSERT_TRUE(response.ok()) << response.error();
  // The text the bridge sends is the value's own dump: status before body.
  const auto* ordered = std::get_if<OrderedJson>(&*response);
  ASSERT_NE(ordered, nullptr) << "the answer lost its key order";
  EXPECT_EQ(ordered->dump(), R"({"status":200,"body":"{\"ok\":true}"})");
  EXPECT_FALSE(invoke("account_request", {{"method", "GET"}, {"path", "/health"}}).ok());

  EXPECT_EQ(std::get<Json>(*invoke("account_token_get", Json::object())), Json(nullptr));
  ASSERT_TRUE(invoke("account_token_set", {{"token", " t "}}).ok());
  EXPECT_EQ(std::get<Json>(*invoke("account_token_get", Json::object())), Json("t"));
  ASSERT_TRUE(invoke("account_token_delete", Json::object()).ok());
  EXPECT_TRUE(store.items.empty());
}

}  // namespace
}  // namespace quorvel::account
