// HqSyncError: the error of every exchange with Norva HQ, of the config artifact and of the
// provisioned secrets.
//
// Kinds and texts ({} the carried value):
//   Http           "{endpoint} failed ({status}): {message}"
//   Network        the text itself
//   Json           "invalid HQ JSON response: {}"
//   Io             "HQ sync I/O error: {}"
//   Archive        "HQ config artifact error: {}"
//   Catalog        "HQ catalog install error: {}"
//   Time           "HQ sync time error: {}"
//   SealedSecrets  "provisioning secrets error: {}"
//   CatalogUrl     "refused the catalog address: " and the address rule's sentence
//
// Beside its text an error carries what it says about the workstation's standing at HQ
// (HqStanding): HQ rejected the install token (401 on /manifest or /api-key), or withdrew the
// institution (503 on /api-key, or sealed secrets without an execution key). Deauthorisation
// and the decision to install a downloaded catalog rest on that field, never on the words of a
// body excerpt. Immutable; any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "norva-error/src/error.hpp"

namespace norva::hq_sync {

enum class HqSyncErrorKind : uint8_t {
  Http,
  Network,
  Json,
  Io,
  Archive,
  Catalog,
  Time,
  SealedSecrets,
  CatalogUrl,
};

// What an HQ answer says about this install's authorisation.
enum class HqStanding : uint8_t {
  Unknown,        // nothing: a network failure, a 500, a decoding error...
  Rejected,       // HQ refused the install token (401)
  Deprovisioned,  // HQ withdrew the institution (503 on /api-key, no execution key)
};

class HqSyncError : public norva::KindedError<HqSyncErrorKind> {
 public:
  static HqSyncError http(std::string endpoint, uint16_t status, std::string message,
                          HqStanding standing = HqStanding::Unknown);
  static HqSyncError network(std::string text);
  static HqSyncError json(std::string text);
  // `cause` is the operating-system error (std::filesystem::filesystem_error or
  // std::system_error); `text` its display.
  static HqSyncError io(const std::string& text, std::exception_ptr cause = nullptr);
  static HqSyncError archive(std::string text);
  static HqSyncError catalog(std::exception_ptr cause);
  static HqSyncError time(std::string text);
  static HqSyncError sealed_secrets(std::string text);
  static HqSyncError catalog_url();

  std::string_view domain() const noexcept override { return "hq-sync"; }

  // The Http fields: the endpoint label, the status (0 for other kinds) and the message.
  const std::string& endpoint() const noexcept { return endpoint_; }
  uint16_t status() const noexcept { return status_; }
  // The carried text: the Http message, or the text of a text-carrying kind.
  const std::string& message() const noexcept { return message_; }
  HqStanding standing() const noexcept { return standing_; }

 private:
  HqSyncError(HqSyncErrorKind kind, const std::string& display, std::string endpoint,
              uint16_t status, std::string message, HqStanding standing, std::exception_ptr cause);

  std::string endpoint_;
  uint16_t status_ = 0;
  std::string message_;
  HqStanding standing_ = HqStanding::Unknown;
};

}  // namespace norva::hq_sync
