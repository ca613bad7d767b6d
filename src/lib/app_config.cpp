/*
 * Fills an AppConfig from the identity constants and build-time macros, plus the policy text
 * handed in by the caller. build_on_large_stack does the same build on a separate thread: it
 * passes a Job through pthread_create, build_thread moves the policy out and stores the result,
 * and the caller joins before reading it.
 */
#include "lib/app_config.hpp"

#include <pthread.h>

#include <cstdlib>

#include <sstream>

#include "lib/app_identity.hpp"

#ifndef QUORVEL_UPDATE_HOST
#define QUORVEL_UPDATE_HOST ""
#endif
#ifndef QUORVEL_UPDATE_PUBKEY
#define QUORVEL_UPDATE_PUBKEY ""
#endif
#ifndef QUORVEL_DONATION_LINKS
#define QUORVEL_DONATION_LINKS ""
#endif

namespace quorvel {

Result<AppConfig> build_app_config(std::string csp) {
  AppConfig config;
  config.product_name = std::string(APP_NAME);
  config.version = std::string(APP_VERSION);
  config.identifier = std::string(APP_IDENTIFIER);
  config.content_security_policy = std::move(csp);
  std::string host = QUORVEL_UPDATE_HOST;
  if (!host.empty()) config.updater.endpoint = "https://" + host + "/updates/latest.json";
  config.updater.public_key = QUORVEL_UPDATE_PUBKEY;
#ifdef QUORVEL_TEST_UPDATES
  // Test builds only: a loopback update server of the end-to-end test.
  if (const char* endpoint = std::getenv("QUORVEL_TEST_UPDATE_ENDPOINT")) {
    std::string text = endpoint;
    if (text.rfind("https://127.0.0.1:", 0) == 0) {
      config.updater.endpoint = text;
      const char* key = std::getenv("QUORVEL_TEST_UPDATE_PUBKEY");
      config.updater.public_key = key ? key : "";
    }
  }
#endif
  std::stringstream links(QUORVEL_DONATION_LINKS);
  // Splits at semicolons and drops empty pieces: "a;;b" gives a and b.
  for (std::string link; std::getline(links, link, ';');)
    if (!link.empty()) config.donation_links.push_back(link);
#ifdef QUORVEL_DEV_URL
  config.dev_url = QUORVEL_DEV_URL;
#endif
  return config;
}

namespace {
// Lives on the caller's stack while the thread uses it, so the caller must join before returning.
struct Job {
  std::string csp;
  std::optional<Result<AppConfig>> result;
};
void* build_thread(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result.emplace(build_app_config(std::move(job->csp)));
  return nullptr;
}
}  // namespace

Result<AppConfig> build_on_large_stack(std::string csp) {
  Job job{std::move(csp), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_thread, &job);
  pthread_attr_destroy(&attr);
  // No thread was started, so there is nothing to join and result is still empty; dereferencing it
  // would be undefined.
  if (rc != 0) return fail("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace quorvel
