/*
 * Keeps provider keys in the credential store, addressed by service and provider name. Reading
 * goes to the current service first and falls back to the older one, moving a key it finds there.
 * Writing touches the current service only, while deleting clears both, so that an older key
 * cannot come back. Provider names are checked against a fixed list before the store is used.
 */
#include "keys/key_store.hpp"

#include <array>
#include <string_view>

namespace quorvel::keys {

namespace {

constexpr std::array<std::string_view, 3> PROVIDERS = {"gemini", "openai", "anthropic"};

Status check_provider(const std::string& provider) {
  for (auto known : PROVIDERS)
    if (provider == known) return {};
  return fail("Proveedor desconocido: " + provider);
}

// The length of the white-space character that starts at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
  static constexpr std::array<std::string_view, 19> MULTI = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  char c = s[i];
  // The range from tab to carriage return covers the bytes 9 to 13.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (auto space : MULTI)
    if (s.substr(i, space.size()) == space) return space.size();
  return 0;
}

// The length of the white-space character that ends at `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
  // The white-space characters known here take one to three bytes. Requiring the match to be
  // exactly `len` long ensures that it ends at `end`.
  for (size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(s, end - len) == len) return len;
  return 0;
}

}  // namespace

std::string trim_white_space(const std::string& text) {
  std::string_view s = text;
  size_t start = 0;
  while (start < s.size()) {
    size_t n = space_at(s, start);
    if (n == 0) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(s.substr(start, end - start));
}

Result<Entry> entry(const std::string& provider) {
  TRY(check_provider(provider));
  return Entry{SERVICE, provider};
}

Result<std::optional<std::string>> get_key(legacy::SecretStore& store, const std::string& provider) {
  TRY_ASSIGN(Entry current, entry(provider));
  auto found = store.get(current.service, current.account);
  if (!found) return found.failure();  // the store's own read failure text
  if (*found) return found;
  // A failure of the older service counts as "no key there".
  auto older = store.get(OLD_SERVICE, provider);
  if (!older || !*older) return std::optional<std::string>{};
  // The older copy goes only after the new one is written, so a failed write loses nothing and the
  // next read tries the move again.
  if (store.set(current.service, current.account, **older)) (void)store.remove(OLD_SERVICE, provider);
  return older;
}

Status set_api_key(legacy::SecretStore& store, const std::string& provider, const std::string& key) {
  std::string trimmed = trim_white_space(key);
  // Checked before the provider, so an empty key for an unknown provider is reported as empty.
  if (trimmed.empty()) return fail("La clave está vacía");
  TRY_ASSIGN(Entry current, entry(provider));
  Status stored = store.set(current.service, current.account, trimmed);
  if (!stored) return fail("No se pudo guardar en el llavero: " + stored.error());
  return {};
}

Result<bool> has_api_key(legacy::SecretStore& store, const std::string& provider) {
  TRY_ASSIGN(auto key, get_key(store, provider));
  return key.has_value();
}

Status delete_api_key(legacy::SecretStore& store, const std::string& provider) {
  TRY(check_provider(provider));
  // The older service goes first: if the current key were gone and this step then failed, the next
  // read would move the older key back.
  TRY(store.remove(OLD_SERVICE, provider));
  return store.remove(SERVICE, provider);
}

}  // namespace quorvel::keys
