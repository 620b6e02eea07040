// libcurl, loaded on the first call of any of its functions.
//
// The HTTP clients call libcurl's C functions by their own names; nothing links the library.
// The definitions below take those names inside the programs that link this component (the
// addon keeps them to itself: it exports none of its static libraries' symbols), open the
// library file on first use and pass each call on to the library's own function. Loading it
// costs a start of the addon several milliseconds and most programs never use it.
//
// The functions with a variable argument list take exactly one value after the option, whose
// type the option's number gives (as libcurl itself reads it). When the library cannot be
// loaded, the handle makers answer null, the global set-up CURLE_FAILED_INIT, and the error
// texts say why.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <cstdarg>
#include <optional>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

using Generic = void (*)();

// One pointer per libcurl function used here, each typed from curl.h by decltype, so a call
// through it is checked against the header's own signature. The pointers may be called only when
// `failure` is empty; going through curl() ensures that.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  std::string failure;  // why the library is not there; empty when it is
};

// Builds the table by value. When the library file does not open, the pointers all stay null and
// `failure` holds the reason. The pointers outlive the local `library` object, so the library has
// to stay mapped after that object is destroyed.
Curl load() {
  Curl c;
  std::string why;
  const std::optional<DynamicLibrary> library = DynamicLibrary::open("libcurl.so.4", why);
  if (!library) {
    c.failure = "libcurl could not be loaded: " + why;
    return c;
  }
  // The binds all share this one string, which is the table's own `failure`: text left there by a
  // single bind makes curl() answer null for the whole table, including the functions that were
  // found.
  std::string& f = c.failure;
  library->bind("curl_global_init", c.global_init, f);
  library->bind("curl_free", c.free, f);
  library->bind("curl_easy_init", c.easy_init, f);
  library->bind("curl_easy_cleanup", c.easy_cleanup, f);
  library->bind("curl_easy_setopt", c.easy_setopt, f);
  library->bind("curl_easy_getinfo", c.easy_getinfo, f);
  library->bind("curl_easy_strerror", c.easy_strerror, f);
  library->bind("curl_slist_append", c.slist_append, f);
  library->bind("curl_slist_free_all", c.slist_free_all, f);
  library->bind("curl_multi_init", c.multi_init, f);
  library->bind("curl_multi_cleanup", c.multi_cleanup, f);
  library->bind("curl_multi_add_handle", c.multi_add_handle, f);
  library->bind("curl_multi_remove_handle", c.multi_remove_handle, f);
  library->bind("curl_multi_perform", c.multi_perform, f);
  library->bind("curl_multi_poll", c.multi_poll, f);
  library->bind("curl_multi_wakeup", c.multi_wakeup, f);
  library->bind("curl_multi_info_read", c.multi_info_read, f);
  library->bind("curl_share_init", c.share_init, f);
  library->bind("curl_share_cleanup", c.share_cleanup, f);
  library->bind("curl_share_setopt", c.share_setopt, f);
  library->bind("curl_url", c.url, f);
  library->bind("curl_url_cleanup", c.url_cleanup, f);
  library->bind("curl_url_set", c.url_set, f);
  library->bind("curl_url_get", c.url_get, f);
  library->bind("curl_url_strerror", c.url_strerror, f);
  return c;
}

// The static is initialised once, even when several threads make the first call together; the
// others wait for load() to finish. The result is kept for good, so a failed load is not tried
// again.
const Curl& state() {
  static const NoDestructor<Curl> bound(load());
  return *bound;
}

// The bound library, or null when it is not there.
const Curl* curl() { return state().failure.empty() ? &state() : nullptr; }

// Why the library is not there.
const char* failure_text() { return state().failure.c_str(); }

}  // namespace
}  // namespace norva::platform

using norva::platform::curl;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* c = curl();
  // The call has to go through the pointer: curl_global_init by name would be this very function,
  // and would recurse.
  return c != nullptr ? c->global_init(flags) : CURLE_FAILED_INIT;
}

// Without the library nothing can have been allocated by it, so there is nothing to release and
// the call does nothing.
void curl_free(void* p) {
  if (const auto* c = curl()) c->free(p);
}

CURL* curl_easy_init(void) {
  const auto* c = curl();
  return c != nullptr ? c->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (const auto* c = curl()) c->easy_cleanup(handle);
}

// A variable argument list cannot be handed on to another variadic function, so the one value is
// read here with its exact type and passed again. libcurl numbers its options as a type base (0,
// 10000, 20000, 30000, 40000) plus an index, and the tests run upwards through those bases, so an
// upper bound is enough for each.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto* c = curl();
  // Leaves before va_start, so no va_end is owed on this path.
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    // CURLOPT_TIMEOUT is 13, below 10000, so a long is read. Callers must really pass a long (30L,
    // not 30), since va_arg reads the type named here.
    result = c->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    // CURLOPT_URL is 10002: strings, lists and user data are all data pointers and travel as
    // void*.
    result = c->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // CURLOPT_WRITEFUNCTION is 20011. The callback's real signature is not known here; Generic
    // only carries the pointer across.
    result = c->easy_setopt(handle, option, va_arg(args, norva::platform::Generic));
  } else if (option < CURLOPTTYPE_BLOB) {
    // CURLOPT_INFILESIZE_LARGE is 30115; curl_off_t is 64 bits wide even where long is not.
    result = c->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    // From 40000 on the value is a pointer to a curl_blob.
    result = c->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Whatever the info, its argument is a pointer to where the result goes, so void* serves for all
// of them. Without the library that place is not written: check the code before reading it.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto* c = curl();
  if (c == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = c->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

// Without the library the code is ignored and the load failure is returned. That text belongs to
// the static table, so callers must not free it.
const char* curl_easy_strerror(CURLcode code) {
  const auto* c = curl();
  return c != nullptr ? c->easy_strerror(code) : norva::platform::failure_text();
}

// Null means nothing was appended and the old list still belongs to the caller, so keep the old
// pointer until the result has been checked.
struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  const auto* c = curl();
  return c != nullptr ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (const auto* c = curl()) c->slist_free_all(list);
}

CURLM* curl_multi_init(void) {
  const auto* c = curl();
  return c != nullptr ? c->multi_init() : nullptr;
}

// Without the library curl_multi_init has returned null, so no valid multi handle exists and
// CURLM_BAD_HANDLE is the fitting answer, here and in the multi functions below.
CURLMcode curl_multi_cleanup(CURLM* multi) {
  const auto* c = curl();
  return c != nullptr ? c->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const auto* c = curl();
  return c != nullptr ? c->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const auto* c = curl();
  return c != nullptr ? c->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  const auto* c = curl();
  return c != nullptr ? c->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

// Without the library this returns at once instead of waiting up to `timeout_ms`, and leaves
// `ready` unwritten; a loop that ignored the result would spin.
CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count,
                          int timeout_ms, int* ready) {
  const auto* c = curl();
  return c != nullptr ? c->multi_poll(multi, extra, extra_count, timeout_ms, ready)
                      : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  const auto* c = curl();
  return c != nullptr ? c->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

// Null also means that no message is waiting, so a loop draining messages simply ends; `left` is
// not written without the library.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const auto* c = curl();
  return c != nullptr ? c->multi_info_read(multi, left) : nullptr;
}

CURLSH* curl_share_init(void) {
  const auto* c = curl();
  return c != nullptr ? c->share_init() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* share) {
  const auto* c = curl();
  return c != nullptr ? c->share_cleanup(share) : CURLSHE_INVALID;
}

// Share options are not numbered by type as the easy options are, so the argument's type is chosen
// by option name. A new option whose value is not a data pointer needs a case of its own.
CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  const auto* c = curl();
  if (c == nullptr) return CURLSHE_INVALID;
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    // The value is a curl_lock_data enumerator, which is read from the argument list as an int.
    case CURLSHOPT_UNSHARE: result = c->share_setopt(share, option, va_arg(args, int)); break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = c->share_setopt(share, option, va_arg(args, norva::platform::Generic));
      break;
    // CURLSHOPT_USERDATA comes here, with its plain data pointer.
    default: result = c->share_setopt(share, option, va_arg(args, void*)); break;
  }
  va_end(args);
  return result;
}

CURLU* curl_url(void) {
  const auto* c = curl();
  return c != nullptr ? c->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (const auto* c = curl()) c->url_cleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const auto* c = curl();
  return c != nullptr ? c->url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

// On success `*text` is allocated by libcurl and is to be released with curl_free, which reaches
// the same loaded library. Without the library `*text` is left as it was.
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  const auto* c = curl();
  return c != nullptr ? c->url_get(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  const auto* c = curl();
  return c != nullptr ? c->url_strerror(code) : norva::platform::failure_text();
}

}  // extern "C"
