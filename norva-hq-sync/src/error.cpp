#include "norva-hq-sync/src/error.hpp"

#include <fmt/core.h>

#include "norva-hq-sync/src/client.hpp"

namespace norva::hq_sync {

HqSyncError::HqSyncError(HqSyncErrorKind kind, const std::string& display, std::string endpoint,
                         uint16_t status, std::string message, HqStanding standing,
                         std::exception_ptr cause)
    : KindedError(kind, display, std::move(cause)),
      endpoint_(std::move(endpoint)),
      status_(status),
      message_(std::move(message)),
      standing_(standing) {}

HqSyncError HqSyncError::http(std::string endpoint, uint16_t status, std::string message,
                              HqStanding standing) {
  const std::string display = fmt::format("{} failed ({}): {}", endpoint, status, message);
  return {HqSyncErrorKind::Http,
          display,
          std::move(endpoint),
          status,
          std::move(message),
          standing,
          nullptr};
}

HqSyncError HqSyncError::network(std::string text) {
  return {HqSyncErrorKind::Network, text, {}, 0, text, HqStanding::Unknown, nullptr};
}

HqSyncError HqSyncError::json(std::string text) {
  return {HqSyncErrorKind::Json,
          fmt::format("invalid HQ JSON response: {}", text),
          {},
          0,
          std::move(text),
          HqStanding::Unknown,
          nullptr};
}

HqSyncError HqSyncError::io(const std::string& text, std::exception_ptr cause) {
  return {HqSyncErrorKind::Io,
          fmt::format("HQ sync I/O error: {}", text),
          {},
          0,
          text,
          HqStanding::Unknown,
          std::move(cause)};
}

HqSyncError HqSyncError::archive(std::string text) {
  return {HqSyncErrorKind::Archive,
          fmt::format("HQ config artifact error: {}", text),
          {},
          0,
          std::move(text),
          HqStanding::Unknown,
          nullptr};
}

HqSyncError HqSyncError::catalog(std::exception_ptr cause) {
  std::string text = "unknown error";
  try {
    if (cause) std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    text = norva::exception_text(e);
  } catch (...) {  // NOLINT(bugprone-empty-catch): the generic text stays
  }
  return {HqSyncErrorKind::Catalog,
          fmt::format("HQ catalog install error: {}", text),
          {},
          0,
          text,
          HqStanding::Unknown,
          std::move(cause)};
}

HqSyncError HqSyncError::time(std::string text) {
  return {HqSyncErrorKind::Time,
          fmt::format("HQ sync time error: {}", text),
          {},
          0,
          std::move(text),
          HqStanding::Unknown,
          nullptr};
}

HqSyncError HqSyncError::sealed_secrets(std::string text) {
  return {HqSyncErrorKind::SealedSecrets,
          fmt::format("provisioning secrets error: {}", text),
          {},
          0,
          std::move(text),
          HqStanding::Unknown,
          nullptr};
}

HqSyncError HqSyncError::catalog_url() {
  return {HqSyncErrorKind::CatalogUrl,
          fmt::format("refused the catalog address: {}", catalog_address_rule_sentence()),
          {},
          0,
          {},
          HqStanding::Unknown,
          nullptr};
}

}  // namespace norva::hq_sync
