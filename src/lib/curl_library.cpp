#include "lib/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace quorvel::curl {

namespace {

// The soname of the libcurl the headers belong to (CURL_VERSION_MAJOR 7 and
// 8 both kept the ABI of soname 4).
constexpr const char* kSoname = "libcurl.so.4";

struct Loaded {
  Library library{};
  bool ok = false;
  std::string why;
};

template <typename Fn>
bool bind(void* handle, const char* name, Fn& slot, std::string& why) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    why = std::string("a libcurl le falta ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    out.why = std::string("No se pudo cargar libcurl: ") + (error ? error : kSoname);
    return out;
  }
  Library& l = out.library;
  decltype(&::curl_global_init) global_init = nullptr;
  bool ok = bind(handle, "curl_global_init", global_init, out.why) && bind(handle, "curl_easy_init", l.easy_init, out.why) &&
            bind(handle, "curl_easy_setopt", l.easy_setopt, out.why) &&
            bind(handle, "curl_easy_perform", l.easy_perform, out.why) &&
            bind(handle, "curl_easy_getinfo", l.easy_getinfo, out.why) &&
            bind(handle, "curl_easy_cleanup", l.easy_cleanup, out.why) &&
            bind(handle, "curl_easy_strerror", l.easy_strerror, out.why) &&
            bind(handle, "curl_slist_append", l.slist_append, out.why) &&
            bind(handle, "curl_slist_free_all", l.slist_free_all, out.why) && bind(handle, "curl_url", l.url, out.why) &&
            bind(handle, "curl_url_set", l.url_set, out.why) && bind(handle, "curl_url_get", l.url_get, out.why) &&
            bind(handle, "curl_url_cleanup", l.url_cleanup, out.why) &&
            bind(handle, "curl_url_strerror", l.url_strerror, out.why) && bind(handle, "curl_free", l.free, out.why);
  if (!ok) return out;
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.why = "No se pudo iniciar libcurl";
    return out;
  }
  // Kept loaded for the life of the process: handles and callbacks live in it.
  out.ok = true;
  return out;
}

}  // namespace

const Library* library(std::string* why) {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.ok) {
    if (why) *why = loaded.why;
    return nullptr;
  }
  return &loaded.library;
}

}  // namespace quorvel::curl
