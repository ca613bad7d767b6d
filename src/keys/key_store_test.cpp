/*
 * Checks the key store functions on an in-memory store, then the commands through a real
 * dispatcher. FlakyStore makes reading, writing or removing fail for one chosen service, which
 * lets a test break a single step of the move between services and look at what is left on either
 * side. Tests plant older keys directly in the memory, since the functions under test write only
 * to the current service.
 */
#include "keys/key_store.hpp"

#include <gtest/gtest.h>

#include <future>

#include "keys/commands.hpp"
#include "lib/dispatcher.hpp"
#include "oauth/oauth_state.hpp"
#include "testing/testing.hpp"

namespace quorvel::keys {
namespace {

using testing::MemorySecretStore;

// The in-memory store, with failures of single operations on one service.
class FlakyStore final : public legacy::SecretStore {
 public:
  // The failure is returned before the memory is touched, so a failed operation changes nothing;
  // `set` and `remove` work the same way.
  Result<std::optional<std::string>> get(const std::string& service, const std::string& account) override {
    if (fail_get == service) return fail("No se pudo leer el llavero: lectura rechazada");
    return memory.get(service, account);
  }
  Status set(const std::string& service, const std::string& account, const std::string& secret) override {
    if (fail_set == service) return fail("escritura rechazada");
    return memory.set(service, account, secret);
  }
  Status remove(const std::string& service, const std::string& account) override {
    if (fail_remove == service) return fail("borrado rechazado");
    return memory.remove(service, account);
  }
  // Looks into the memory directly: it neither meets the set failures nor moves a key, as
  // has_api_key would.
  bool has(const std::string& service, const std::string& account) const {
    return memory.items.count({service, account}) > 0;
  }
  MemorySecretStore memory;
  std::string fail_get, fail_set, fail_remove;
};

TEST(KeyStore, SetTrimsAndHasFindsIt) {
  FlakyStore store;
  ASSERT_TRUE(set_api_key(store, "gemini", "  \tAIza-123 \n").ok());
  EXPECT_EQ(store.memory.items.at({SERVICE, "gemini"}), "AIza-123");
  EXPECT_EQ(*has_api_key(store, "gemini"), true);
  EXPECT_EQ(*has_api_key(store, "openai"), false);
  // The first star opens the Result, the second the optional inside it.
  EXPECT_EQ(**get_key(store, "gemini"), "AIza-123");
  EXPECT_FALSE(store.has(OLD_SERVICE, "gemini"));  // the older service is not touched
}

TEST(KeyStore, SetFailures) {
  FlakyStore store;
  // Both arguments are wrong, and the empty key is reported first. The key consists of a space, a
  // no-break space and an ideographic space, so trimming must know the multi-byte ones.
  EXPECT_EQ(set_api_key(store, "Gemini", " \xC2\xA0\xE3\x80\x80 ").error(), "La clave está vacía");
  EXPECT_EQ(set_api_key(store, "Gemini", "k").error(), "Proveedor desconocido: Gemini");
  store.fail_set = SERVICE;
  EXPECT_EQ(set_api_key(store, "openai", "k").error(), "No se pudo guardar en el llavero: escritura rechazada");
}

TEST(KeyStore, MovesAKeyFromTheOlderService) {
  FlakyStore store;
  store.memory.items[{OLD_SERVICE, "anthropic"}] = "sk-old";
  // Merely asking whether a key exists performs the move, as the two checks below show.
  EXPECT_EQ(*has_api_key(store, "anthropic"), true);
  EXPECT_EQ(store.memory.items.at({SERVICE, "anthropic"}), "sk-old");
  EXPECT_FALSE(store.has(OLD_SERVICE, "anthropic"));
}

TEST(KeyStore, AFailedMoveStillAnswersTheKey) {
  // The last two fields tell where the key must be afterwards. If the write fails it stays only in
  // the older service; if the removal fails it is in both. In neither case is it lost.
  struct Case {
    const char* name;
    std::string fail_set, fail_remove;
    bool in_current, in_older;
  } cases[] = {
      {"write fails", SERVICE, "", false, true},
      {"delete fails", "", OLD_SERVICE, true, true},
  };
  for (const auto& c : cases) {
    FlakyStore store;
    store.memory.items[{OLD_SERVICE, "openai"}] = "sk-old";
    store.fail_set = c.fail_set;
    store.fail_remove = c.fail_remove;
    auto key = get_key(store, "openai");
    ASSERT_TRUE(key.ok()) << c.name;
    EXPECT_EQ(**key, "sk-old") << c.name;
    EXPECT_EQ(store.has(SERVICE, "openai"), c.in_current) << c.name;
    EXPECT_EQ(store.has(OLD_SERVICE, "openai"), c.in_older) << c.name;
  }
}

TEST(KeyStore, ReadFailures) {
  FlakyStore store;
  // A failure of the current service is passed on, unlike one of the older service below:
  // answering "no key" here could hide a key that exists.
  store.fail_get = SERVICE;
  EXPECT_EQ(get_key(store, "gemini").error(), "No se pudo leer el llavero: lectura rechazada");
  EXPECT_EQ(has_api_key(store, "gemini").error(), "No se pudo leer el llavero: lectura rechazada");
  store.fail_get = OLD_SERVICE;  // counts as no key there
  EXPECT_EQ(*get_key(store, "gemini"), std::nullopt);
  EXPECT_EQ(has_api_key(store, "GEMINI").error(), "Proveedor desconocido: GEMINI");
}

TEST(KeyStore, DeleteRemovesBothAndStopsAtTheFirstFailure) {
  FlakyStore store;
  EXPECT_TRUE(delete_api_key(store, "gemini").ok());  // nothing stored
  store.memory.items[{OLD_SERVICE, "gemini"}] = "a";
  store.memory.items[{SERVICE, "gemini"}] = "b";
  ASSERT_TRUE(delete_api_key(store, "gemini").ok());
  EXPECT_TRUE(store.memory.items.empty());

  store.memory.items[{OLD_SERVICE, "gemini"}] = "a";
  store.memory.items[{SERVICE, "gemini"}] = "b";
  // With the older removal failing, the current key must still be there, because the deletion
  // stops at once.
  store.fail_remove = OLD_SERVICE;
  EXPECT_EQ(delete_api_key(store, "gemini").error(), "borrado rechazado");
  EXPECT_TRUE(store.has(SERVICE, "gemini"));
  // Now the older key can be removed and the failure comes from the second step.
  store.fail_remove = SERVICE;
  EXPECT_EQ(delete_api_key(store, "gemini").error(), "borrado rechazado");
  // Both removals could not be reached: an unknown provider is refused before the store is asked.
  EXPECT_EQ(delete_api_key(store, "claude").error(), "Proveedor desconocido: claude");
}

using quorvel::testing::NullApp;

TEST(KeyCommands, AnswerThroughTheDispatcher) {
  Runtime runtime(2, 1);
  NullApp app;
  MemorySecretStore secrets;
  oauth::OAuthState oauth;
  Services services{runtime, app, secrets, oauth};
  Handlers handlers;
  bind_commands(handlers, services);
  Dispatcher dispatcher(runtime, std::move(handlers));
  // Turns the dispatcher's callback into a blocking call. The promise is a local captured by
  // reference, so the lambda must wait for the answer before it returns.
  auto call = [&dispatcher](const std::string& name, Json args) {
    std::promise<Outcome> done;
    auto answer = done.get_future();
    dispatcher.dispatch_command(Call::json(name, std::move(args)),
                                [&done](Outcome o) { done.set_value(std::move(o)); });
    return answer.get();
  };
  EXPECT_EQ(std::get<Json>(*call("set_api_key", {{"provider", "gemini"}, {"key", " k "}})), Json(nullptr));
  EXPECT_EQ(std::get<Json>(*call("has_api_key", {{"provider", "gemini"}})), Json(true));
  EXPECT_EQ(std::get<Json>(*call("delete_api_key", {{"provider", "gemini"}})), Json(nullptr));
  EXPECT_EQ(std::get<Json>(*call("has_api_key", {{"provider", "gemini"}})), Json(false));
  // The order of checks is the same through the command: the empty key is reported, not the
  // unknown provider.
  EXPECT_EQ(call("set_api_key", {{"provider", "x"}, {"key", ""}}).error(), "La clave está vacía");
  // Arguments given as an array have no named fields, so the command fails instead of answering
  // false.
  EXPECT_FALSE(call("has_api_key", Json::array()).ok());
}

}  // namespace
}  // namespace quorvel::keys
