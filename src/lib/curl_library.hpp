// libcurl, loaded the first time a request or a web address needs it. With
// the dozen libraries it brings (two TLS stacks, LDAP, SSH, RTMP) it added
// about 11 ms to every start-up before the window could open, and the first
// screen never needs it. Its headers are used as they are: only the calls
// go through this table.
#pragma once

#include <curl/curl.h>

#include <string>

namespace quorvel::curl {

struct Library {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// The library, loaded and initialised once, from any thread; nullptr when
// it cannot be loaded, with the reason (in Spanish) in `why` when given.
const Library* library(std::string* why = nullptr);

}  // namespace quorvel::curl
