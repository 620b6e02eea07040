#include "norva-hq-sync/src/download.hpp"

#include <fmt/core.h>

#include "norva-hq-sync/src/url.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::hq_sync {

namespace {

constexpr uint64_t kErrorBodyLimit = 8192;

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

std::string download_from_hq(const DownloadTarget& target, const HqClient& client) {
  if (!check_catalog_address(target.hq_address)) throw HqSyncError::catalog_url();
  const std::string base = hq_endpoint(target.hq_address, "/");
  const ParsedUrl hq = parse_url(base);
  if (!hq.parts) throw HqSyncError::network(fmt::format("bad HQ url: {}", hq.error));
  const ParsedUrl object = parse_url(target.url);
  if (!object.parts) throw HqSyncError::network(fmt::format("bad download url: {}", object.error));
  const bool on_hq = same_origin(*object.parts, *hq.parts);
  const bool loopback_hq = is_local_host(hq.parts->host);
  if (object.parts->scheme != "https" && !(on_hq && loopback_hq)) {
    throw HqSyncError::network(
        fmt::format("refusing to download a {} over {}://", target.kind, object.parts->scheme));
  }
  std::vector<inference::HttpHeader> headers;
  if (on_hq) headers.push_back({"X-Norva-Token", std::string(target.token), true});
  inference::HttpResponse response =
      send_hq_get(client, std::string(target.url), std::move(headers), target.timeout_ms);
  const uint16_t status = response.status();
  if (status >= 200 && status <= 299) {
    std::string refusal;
    std::optional<std::string> body = read_body_within(response, target.limit, refusal);
    if (!body) {
      const std::string_view label = target.size_label.empty() ? target.label : target.size_label;
      throw HqSyncError::network(fmt::format("{}: {}", label, refusal));
    }
    return std::move(*body);
  }
  const std::string body = read_capped_text(response, kErrorBodyLimit, target.cut_error_body);
  throw HqSyncError::http(std::string(target.label), status, body_excerpt(body));
}

}  // namespace norva::hq_sync
