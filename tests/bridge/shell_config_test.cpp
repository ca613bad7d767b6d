#include <gtest/gtest.h>

#include "lib/app_config.hpp"
#include "lib/assets.hpp"
#include "lib/menu.hpp"

namespace quorvel {
namespace {

TEST(Assets, PageIsServedWithScriptHashesInThePolicy) {
  auto page = find_asset("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->mime.rfind("text/html", 0), 0u);
  EXPECT_NE(page->bytes.find("<html"), std::string::npos);
  EXPECT_FALSE(find_asset("/no-such-file.js").has_value());

  std::string csp = content_security_policy();
  for (const char* directive :
       {"default-src 'self'", "img-src 'self' blob: data:", "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data:", "frame-src 'self' blob:", "connect-src 'self'", "script-src 'self'"}) {
    EXPECT_NE(csp.find(directive), std::string::npos) << directive;
  }
  for (const auto& hash : script_hashes()) {
    EXPECT_EQ(hash.rfind("sha256-", 0), 0u);
    EXPECT_EQ(hash.size(), 7u + 44u);  // base64 of 32 bytes
    EXPECT_NE(csp.find("'" + hash + "'"), std::string::npos);
  }
}

// The page handed to the web view as text carries the policy it is otherwise
// served with, ahead of every script and style sheet of its head.
TEST(Assets, PageWithPolicyPutsItFirstInTheHead) {
  auto page = find_asset("/");
  ASSERT_TRUE(page.has_value());
  const std::string policy = content_security_policy();
  auto with = page_with_policy(page->bytes, policy);
  ASSERT_TRUE(with.has_value());
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\">";
  auto at = with->find(meta);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(with->rfind("<head>", at) + 6, at);
  EXPECT_LT(at, with->find("<script"));
  EXPECT_LT(at, with->find("<style"));
  EXPECT_EQ(with->size(), page->bytes.size() + meta.size());

  EXPECT_FALSE(page_with_policy("<html><body></body></html>", policy).has_value());
  EXPECT_FALSE(page_with_policy("<html><head></head></html>", "default-src 'self'\"><script>").has_value());
}

TEST(Assets, EveryAssetIsServedWholeAndKeptAfterItsFirstRequest) {
  for (std::size_t i = 0; i < assets_data::ENTRY_COUNT; ++i) {
    const EmbeddedAsset& entry = assets_data::ENTRIES[i];
    SCOPED_TRACE(entry.path);
    auto first = find_asset(entry.path);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes.size(), entry.original);
    EXPECT_EQ(first->mime, entry.mime);
    // The second answer is the same memory: no decompression per request.
    auto again = find_asset(entry.path);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes.data(), first->bytes.data());
    if (!entry.compressed) {
      EXPECT_EQ(first->bytes.data(), reinterpret_cast<const char*>(assets_data::BLOB + entry.offset));
    }
  }
}

TEST(AppConfig, IdentityWindowAndNoUpdateServerByDefault) {
  auto config = build_on_large_stack("policy");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->product_name, "Quorvel");
  EXPECT_EQ(config->version, "0.3.0");
  EXPECT_EQ(config->identifier, "com.quorvel.desktop");
  EXPECT_EQ(config->window.title, "Quorvel");
  EXPECT_EQ(config->window.width, 1440);
  EXPECT_EQ(config->window.height, 900);
  EXPECT_EQ(config->window.min_width, 1280);
  EXPECT_EQ(config->window.min_height, 720);
  EXPECT_EQ(config->content_security_policy, "policy");
  EXPECT_TRUE(config->updater.endpoint.empty());
  EXPECT_FALSE(config->dev_url.has_value());
}

TEST(Menu, QuitReplacesTheLastItemOfTheApplicationSubmenu) {
  Menu menu = setup_menu(default_menu());
  ASSERT_FALSE(menu.empty());
  const auto& app = menu.front().submenu;
  ASSERT_FALSE(app.empty());
  EXPECT_EQ(app.back().id, "quit");
  EXPECT_EQ(app.back().text, "Salir de Quorvel");
  EXPECT_EQ(app.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(app.size(), default_menu().front().submenu.size());

  // An empty application submenu still gets the item.
  Menu empty{{.id = "app", .text = "Quorvel", .is_submenu = true}};
  EXPECT_EQ(setup_menu(empty).front().submenu.size(), 1u);

  // A first entry that is not a submenu, or no entries: unchanged.
  Menu flat{{.id = "x", .text = "X"}};
  EXPECT_TRUE(setup_menu(flat).front().submenu.empty());
  EXPECT_TRUE(setup_menu({}).empty());
}

}  // namespace
}  // namespace quorvel
