// Fetching a single object (a plugin file or a feature notebook) from the URL the HQ catalog
// gives for it.
//
// The HQ address must pass the catalog address rule; the object must be https, except on the
// same origin as a loopback HQ; the install token goes along only to HQ's own origin; the
// answer is read under `limit` bytes. Nothing is retried or written. Blocks the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "norva-hq-sync/src/client.hpp"

namespace norva::hq_sync {

struct DownloadTarget {
  std::string_view hq_address;  // the configured HQ address
  std::string_view token;       // the install token
  std::string_view url;         // the object's absolute URL
  std::string_view kind;        // "plugin", "feature notebook"
  std::string_view label;       // "GET <plugin object>"
  uint64_t limit = 0;           // the largest accepted body, bytes
  uint64_t timeout_ms = 30000;
  // What a body over `limit` is refused as ("{size_label}: {n} bytes; refusing ..."); `label`
  // when empty.
  std::string_view size_label;
  // An error answer's body is cut at 8192 bytes for its excerpt; when false, a longer one fails
  // with the reader's size text instead of the status.
  bool cut_error_body = true;
};

// The body. Throws HqSyncError CatalogUrl, Network or Http.
std::string download_from_hq(const DownloadTarget& target, const HqClient& client);

}  // namespace norva::hq_sync
