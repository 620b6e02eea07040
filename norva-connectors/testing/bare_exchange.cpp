/*
 * Performs one blocking HTTP request with libcurl and returns its status and body, or throws. The
 * handle keeps pointers to the request's body and the reply, and uses the header list, so these
 * must live until the transfer loop ends. The outcome is read from the multi handle's messages and
 * the status from the easy handle, both before the cleanup.
 */
#include "norva-connectors/testing/bare_exchange.hpp"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace norva::connectors::testing {

namespace {

// libcurl takes a return value other than the number of bytes it passed as a write error and ends
// the transfer.
size_t keep(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

BareReply bare_exchange(const BareRequest& request) {
  static std::once_flag once;
  // Global setup has to come before the other libcurl calls; call_once makes a second thread wait
  // until it is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* easy = curl_easy_init();
  if (easy == nullptr) throw std::runtime_error("curl_easy_init failed");
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  BareReply reply;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 180'000L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (request.body) {
    // POSTFIELDS makes the request a POST and does not copy the bytes. The explicit size lets the
    // body hold NUL bytes or be empty.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
  CURLM* multi = curl_multi_init();
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    // Sleeps until a socket is ready or a second has passed, so the loop does not spin.
    if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // Stands when the loop broke off before a finished message came, so that the throw below is
  // reached.
  CURLcode code = CURLE_RECV_ERROR;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(multi, easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // Thrown only after the cleanup, so a failure leaks no handle. An HTTP status such as 500 is
  // still CURLE_OK and is returned.
  if (code != CURLE_OK) throw std::runtime_error("the bare exchange got no answer");
  reply.status = static_cast<uint16_t>(status);
  return reply;
}

}  // namespace norva::connectors::testing
