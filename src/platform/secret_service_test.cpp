// The Secret Service store for real: a gnome-keyring-daemon of our own on
// the private session bus of the test run (dbus-run-session), with its
// keyring in a temporary home.
#include "platform/secret_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "keys/key_store.hpp"
#include "testing/testing.hpp"

// POSIX leaves the declaration of environ to the program; start() copies it to build the daemon's
// environment.
extern char** environ;

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

// Asks the bus itself whether the name has an owner. NameHasOwner doesn't start a service, so
// polling it has no side effect. A missing bus or a failed call counts as "not owned".
bool secrets_name_owned() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // g_variant_get writes a gboolean, which is an int: a C++ bool here would be too small for it.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// Polls `pred` about every 50 ms until it holds or `limit` has passed. The deadline uses the
// steady clock, so a change of the system time doesn't stretch or cut the wait.
template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // One last look after the deadline: the condition may have come true during the final sleep, and
  // a limit of zero still gets one check.
  return pred();
}

// One gnome-keyring-daemon for the tests of this process, unlocked with a
// password given on its standard input.
class KeyringDaemon {
 public:
  // Empty when running, else why the real tests can't run.
  std::string start() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr)
      return "DBUS_SESSION_BUS_ADDRESS is not set: run under dbus-run-session to test the Secret Service";
    if (::access("/usr/bin/gnome-keyring-daemon", X_OK) != 0) return "gnome-keyring-daemon is not installed";
    // A daemon of an earlier test process may still be leaving the bus.
    if (!wait_until([] { return !secrets_name_owned(); }, 60000ms))
      return "another Secret Service already owns org.freedesktop.secrets on this bus";

    // A member, not a local: the daemon keeps using this folder after start() returns.
    home_ = std::make_unique<testing::TempDir>();
    std::filesystem::create_directories(home_->path() / "run");
    // The XDG rules ask for a runtime folder that only its owner can enter, so the mode becomes
    // exactly 0700.
    std::filesystem::permissions(home_->path() / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      // The user's own folders must not reach the daemon. Dropping the old entries also avoids
      // duplicates beside the ones added below. All other variables stay, among them the bus
      // address the daemon needs.
      if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0) continue;
      env_text.push_back(entry);
    }
    const std::string home = home_->path().string();
    env_text.push_back("HOME=" + home);
    env_text.push_back("XDG_DATA_HOME=" + home + "/data");
    env_text.push_back("XDG_CONFIG_HOME=" + home + "/config");
    env_text.push_back("XDG_CACHE_HOME=" + home + "/cache");
    env_text.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    // These pointers lead into the strings of env_text, so they are taken only after its last
    // push_back: a later growth of the vector could move the text.
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    int in[2];
    if (::pipe(in) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The child must not keep a copy of the write end, or its standard input would never reach end
    // of file after the parent closes its own.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // With --foreground the spawned process stays the daemon, so pid_ is the right process to
    // check and to end later. The arguments are arrays because argv takes pointers to writable
    // text.
    char arg0[] = "gnome-keyring-daemon", arg1[] = "--foreground", arg2[] = "--unlock", arg3[] = "--components=secrets";
    char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
    int rc = posix_spawn(&pid_, "/usr/bin/gnome-keyring-daemon", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    // posix_spawn returns the error number instead of setting errno, and leaves pid_ unspecified
    // on failure; -1 keeps the destructor from signalling some other process.
    if (rc != 0) {
      ::close(in[1]);
      pid_ = -1;
      return "could not start gnome-keyring-daemon";
    }
    // The size less one leaves out the closing zero byte: the array has 16 bytes and 15 are
    // written. Closing the pipe then marks the end of the password.
    const char password[] = "clave-de-prueba";
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
    if (!wait_until(secrets_name_owned, 60000ms)) return "gnome-keyring-daemon did not take the bus name";
    // When another daemon won the name, ours has ended: never use a keyring
    // this test did not make.
    int status = 0;
    // WNOHANG answers 0 while the daemon still runs. Any other answer means there is no child left
    // to wait for, so pid_ is cleared before the destructor could use it.
    if (::waitpid(pid_, &status, WNOHANG) != 0) {
      pid_ = -1;
      return "another Secret Service took org.freedesktop.secrets on this bus";
    }
    return {};
  }

  // Waits for the daemon to end. Members are destroyed after this body, so home_ outlives the
  // process that works in it.
  ~KeyringDaemon() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<testing::TempDir> home_;
};

// The suite shares one daemon, started before the first test, while each test gets a store of its
// own. When start() gives a reason, SetUp skips the test with it instead of failing.
class SecretServiceReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = new KeyringDaemon;
    skip_reason_ = daemon_->start();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    daemon_ = nullptr;
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }
  static inline KeyringDaemon* daemon_ = nullptr;
  static inline std::string skip_reason_;
  std::unique_ptr<legacy::SecretStore> store = make_system_secret_store();
};

// Labels of the items stored under `service` and `account`.
std::vector<std::string> labels_of(const std::string& service, const std::string& account) {
  // Goes to libsecret directly, past the store under test, so it shows what is really in the
  // keyring.
  GError* error = nullptr;
  // The table has no free functions: it only borrows the text of `service` and `account`, which
  // outlive it here.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  SecretService* secret_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // SECRET_SEARCH_ALL asks for every match; without it a search stops at one item, and a duplicate
  // would stay hidden.
  GList* items = secret_service_search_sync(secret_service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  std::vector<std::string> labels;
  for (GList* it = items; it != nullptr; it = it->next) {
    gchar* label = secret_item_get_label(SECRET_ITEM(it->data));
    labels.emplace_back(label);
    g_free(label);
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(secret_service);
  g_hash_table_unref(attributes);
  g_clear_error(&error);
  return labels;
}

TEST_F(SecretServiceReal, StoresReadsReplacesDeletesAndMovesKeys) {
  const std::string service = keys::SERVICE;
  // The outer result says whether the call worked, the inner optional whether there is a key: a
  // missing key is a success holding nullopt.
  EXPECT_EQ(*store->get(service, "gemini"), std::nullopt);
  ASSERT_TRUE(store->set(service, "gemini", "AIza-1").ok());
  EXPECT_EQ(*store->get(service, "gemini"), std::optional<std::string>("AIza-1"));
  ASSERT_TRUE(store->set(service, "gemini", "AIza-2 ñ").ok());
  EXPECT_EQ(*store->get(service, "gemini"), std::optional<std::string>("AIza-2 ñ"));
  // Exactly one label after two calls of set: the second replaced the item instead of adding
  // another.
  EXPECT_EQ(labels_of(service, "gemini"), std::vector<std::string>{"Quorvel: gemini"});
  EXPECT_EQ(*store->get(keys::OLD_SERVICE, "gemini"), std::nullopt);  // addressed by service too
  ASSERT_TRUE(store->remove(service, "gemini").ok());
  EXPECT_EQ(*store->get(service, "gemini"), std::nullopt);
  // Removing a key that is already gone counts as success.
  EXPECT_TRUE(store->remove(service, "gemini").ok());

  // The key store over it: the lazy move from the older service. (One test,
  // so parallel test processes never share one daemon.)
  ASSERT_TRUE(store->set(keys::OLD_SERVICE, "openai", "sk-old").ok());
  // This query also moves the key: the two reads after it find "sk-old" under the new service and
  // nothing under the old one.
  auto has = keys::has_api_key(*store, "openai");
  ASSERT_TRUE(has.ok()) << has.error();
  EXPECT_TRUE(*has);
  EXPECT_EQ(*store->get(keys::SERVICE, "openai"), std::optional<std::string>("sk-old"));
  EXPECT_EQ(*store->get(keys::OLD_SERVICE, "openai"), std::nullopt);

  // The blanks around the key are trimmed before it is stored.
  ASSERT_TRUE(keys::set_api_key(*store, "anthropic", "  sk-ant  ").ok());
  EXPECT_EQ(*keys::get_key(*store, "anthropic"), std::optional<std::string>("sk-ant"));
  ASSERT_TRUE(keys::delete_api_key(*store, "anthropic").ok());
  ASSERT_TRUE(keys::delete_api_key(*store, "openai").ok());
  EXPECT_FALSE(*keys::has_api_key(*store, "anthropic"));
  EXPECT_FALSE(*keys::has_api_key(*store, "openai"));
}

// Runs in a fresh process (the death-test child), where GLib has not yet
// connected to any bus.
void print_failures_without_a_session_bus() {
  // Must come before the first GLib call: GLib keeps one shared session connection per process,
  // and a later change of the address would not affect it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-bus", 1);
  auto store = make_system_secret_store();
  std::fprintf(stderr, "get: %s\n", store->get(keys::SERVICE, "gemini").error().c_str());
  std::fprintf(stderr, "set: %s\n", store->set(keys::SERVICE, "gemini", "k").error().c_str());
  std::fprintf(stderr, "remove: %s\n", store->remove(keys::SERVICE, "gemini").error().c_str());
  std::fprintf(stderr, "has: %s\n", keys::has_api_key(*store, "gemini").error().c_str());
  // The parent expects exit code 0, so a crash in one of the calls above can't pass for the
  // expected failure.
  std::exit(0);
}

TEST(SecretServiceUnavailable, AnswersAClearFailure) {
  // The "threadsafe" style runs the test program anew for the child instead of only forking, so no
  // bus connection of an earlier test is inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parentheses are escaped because the expected output is matched as a regular expression.
  const std::string unavailable = "El almacén de credenciales del sistema \\(Secret Service\\) no está disponible: ";
  EXPECT_EXIT(print_failures_without_a_session_bus(), ::testing::ExitedWithCode(0),
              "get: No se pudo leer el llavero: " + unavailable + ".*\nset: " + unavailable + ".*\nremove: " + unavailable +
                  ".*\nhas: No se pudo leer el llavero: " + unavailable);
}

}  // namespace
}  // namespace quorvel::platform
