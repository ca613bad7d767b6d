// The key the update fuzzing verifies against and signs its seeds with,
// made from a fixed seed so that the target and the seed writer agree, and
// the minisign signatures of its one signed package.
#pragma once

#include <sodium.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/updater.hpp"

namespace quorvel::fuzz {

struct UpdateKey {
  unsigned char id[8];
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
};

inline const UpdateKey& update_key() {
  static const UpdateKey key = [] {
    UpdateKey k{};
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (std::size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 37 + 11);
    crypto_sign_seed_keypair(k.pk, k.sk, seed);
    for (std::size_t i = 0; i < sizeof k.id; ++i) k.id[i] = static_cast<unsigned char>(0xA0 + i);
    return k;
  }();
  return key;
}

inline update::PublicKey update_public_key() {
  update::PublicKey key{};
  std::memcpy(key.key_id, update_key().id, sizeof key.key_id);
  std::memcpy(key.key, update_key().pk, sizeof key.key);
  return key;
}

// The only content the key ever signs: the manifest's package is read as
// a file holding its address's text.
inline constexpr std::string_view SIGNED_PACKAGE = "https://updates.quorvel.test/quorvel-0.4.0-linux-x86_64.tar.gz";

inline std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A minisign signature of `content`: of the content itself ("Ed"), or of
// its BLAKE2b-512 hash ("ED").
inline std::string minisig_of(std::string_view content, bool prehashed) {
  const UpdateKey& key = update_key();
  unsigned char digest[crypto_generichash_BYTES_MAX];
  const unsigned char* message = reinterpret_cast<const unsigned char*>(content.data());
  std::size_t length = content.size();
  if (prehashed) {
    crypto_generichash(digest, sizeof digest, message, length, nullptr, 0);
    message = digest;
    length = sizeof digest;
  }
  std::array<unsigned char, 74> sig{};
  sig[0] = 'E';
  sig[1] = prehashed ? 'D' : 'd';
  std::memcpy(sig.data() + 2, key.id, sizeof key.id);
  crypto_sign_detached(sig.data() + 10, nullptr, message, length, key.sk);
  const std::string trusted = "timestamp:1700000000\tfile:quorvel.tar.gz";
  std::string global(reinterpret_cast<const char*>(sig.data() + 10), 64);
  global += trusted;
  unsigned char global_sig[64];
  crypto_sign_detached(global_sig, nullptr, reinterpret_cast<const unsigned char*>(global.data()), global.size(), key.sk);
  return "untrusted comment: firma de prueba\n" + base64(sig.data(), sig.size()) + "\ntrusted comment: " + trusted + "\n" +
         base64(global_sig, sizeof global_sig) + "\n";
}

}  // namespace quorvel::fuzz
