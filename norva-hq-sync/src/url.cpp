#include "norva-hq-sync/src/url.hpp"

#include <curl/curl.h>

#include <cctype>

namespace norva::hq_sync {

namespace {

void lower(std::string& s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

ParsedUrl parse_url(std::string_view text) {
  ParsedUrl out;
  CURLU* u = curl_url();
  if (u == nullptr) {
    out.error = "out of memory";
    return out;
  }
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_u{u};
  const std::string s(text);
  if (s.find('\0') != std::string::npos) {
    out.error = "the address holds a NUL character";
    return out;
  }
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    out.error = curl_url_strerror(rc);
    return out;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    std::optional<std::string> got;
    if (curl_url_get(u, which, &value, flags) == CURLUE_OK && value != nullptr) got = value;
    curl_free(value);
    return got;
  };
  UrlParts parts;
  parts.scheme = part(CURLUPART_SCHEME, 0).value_or("");
  lower(parts.scheme);
  parts.host = part(CURLUPART_HOST, 0).value_or("");
  lower(parts.host);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  parts.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  const auto user = part(CURLUPART_USER, 0);
  parts.has_user = user && !user->empty();
  parts.has_password = part(CURLUPART_PASSWORD, 0).has_value();
  out.parts = std::move(parts);
  return out;
}

}  // namespace norva::hq_sync
