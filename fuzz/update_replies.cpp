// The update server's manifest as the updater reads it: any text is read as
// a release or refused in Spanish, and its signature is checked over the
// package (here a file holding the package's address). The fuzzing key has
// signed one package only: a signature accepted for anything else is a
// forgery the check let through.
#include <string>

#include "fuzz_support.hpp"
#include "lib/updater.hpp"
#include "update_signing.hpp"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)update::parse_public_key(text);
  auto release = update::parse_manifest(text, "linux-x86_64");
  if (!release) {
    fuzz::require_refusal_text(release.error());
    return 0;
  }
  (void)update::compare_versions(release->version, "0.3.0");
  const auto package = fuzz::scratch() / "paquete";
  fuzz::write_bytes(package, reinterpret_cast<const std::uint8_t*>(release->url.data()), release->url.size());
  Status verified = update::verify_file(fuzz::update_public_key(), release->signature, package);
  if (verified) fuzz::require(release->url == fuzz::SIGNED_PACKAGE, "a signature was accepted for a package never signed");
  else fuzz::require_refusal_text(verified.error());
  return 0;
}
