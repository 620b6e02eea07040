// The "norva-inbox" connector: the address and key that reach the Norva inbox service, and the
// host's one operation on them, `test_connection`.
//
// The whole connector is for the host only: a call from a recipe or a chat fails with "connect:
// `norva-inbox` is for its host only, not a recipe or a chat" before the name is looked at; any
// name but `test_connection` fails with "`norva-inbox` has no operation `{}`: only the host's
// inbox poll uses it". It lists no operations.
//
// test_connection reads `norva_inbox_url` and `norva_inbox_key`, checks them with the two rules
// below and sends one GET "{address}/v1/status" ("Accept: application/json", then
// "Authorization: Bearer {key}"). It never fails once it runs; it answers {"ok": false,
// "error": ...} for a missing key ("not set: norva_inbox_key"), a refused address or key, no
// answer ("the inbox could not be reached: {failure}"), 401 ("the inbox refused this key: check
// it, or mint a new one") and any other status outside 200-299 ("the inbox answered HTTP {}"),
// and {"ok": true, "institution", "addresses", "pending"} (the service's members, null when
// missing or when the body is not JSON) for a success.
//
// Threads: any; the call blocks on the host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norva::connectors {

// The inbox service's address for the stored `norva_inbox_url` (none or blank: the service's
// own address), trimmed and without trailing "/", when the secure base URL rule lets it
// through (https, or plain http to this computer); else the refusal "norva_inbox_url must start
// with https://" in `error`. The inbox poll of document intake uses it too.
struct InboxAddress {
  std::string url;
  std::optional<std::string> error;
};
InboxAddress inbox_url_setting(std::optional<std::string_view> stored);

// None when `key` has the form the service mints (at least 20 bytes, the prefix "nik_", no
// white space); else the refusal text, which names `norva_inbox_key` and shows the prefix.
std::optional<std::string> inbox_key_setting(std::string_view key);

}  // namespace norva::connectors
