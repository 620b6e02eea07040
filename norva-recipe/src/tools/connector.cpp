/*
 * Builds the connector errors, words the gate's refusals and maps each error kind to the code a
 * recipe sees. The registry of connectors is empty here, so a lookup in it finds nothing.
 */
#include "norva-recipe/src/tools/connector.hpp"

#include <fmt/format.h>

namespace norva::recipe {

Connectors all_connectors() { return {}; }

// Status and detail are filled in after construction because the public constructor takes neither;
// errors made through that constructor keep an empty status and detail.
ConnectorError ConnectorError::http(uint16_t status, std::string detail, const std::string& text) {
  ConnectorError error(ConnectorErrorKind::Http, text);
  error.status_ = status;
  error.detail_ = std::move(detail);
  return error;
}

// The switch has no default, so a compiler can warn when a new kind lacks a code; the final return
// covers values outside the enum.
std::string_view connector_error_code(ConnectorErrorKind kind) noexcept {
  switch (kind) {
    case ConnectorErrorKind::NotConfigured: return "not-configured";
    case ConnectorErrorKind::Invalid: return "invalid";
    case ConnectorErrorKind::Http: return "http";
    case ConnectorErrorKind::NotSent: return "not-sent";
    case ConnectorErrorKind::Transport: return "transport";
    case ConnectorErrorKind::UnknownProvider: return "unknown-provider";
    case ConnectorErrorKind::UnknownOperation: return "unknown-operation";
    case ConnectorErrorKind::ReadOnly: return "read-only";
    case ConnectorErrorKind::SendNotGranted:
    case ConnectorErrorKind::MutateNotGranted: return "not-granted";
  }
  return "invalid";
}

// The text depends on the kind alone, apart from the addition for one provider. The caller has
// already decided to refuse; nothing is checked here.
ConnectorError box_connector_error(ConnectorErrorKind kind, std::string_view provider,
                                   std::string_view operation) {
  std::string text;
  switch (kind) {
    case ConnectorErrorKind::UnknownProvider:
      text = fmt::format("unknown connector: {}", provider);
      break;
    case ConnectorErrorKind::UnknownOperation:
      text = fmt::format("connector {} has no operation {}", provider, operation);
      break;
    case ConnectorErrorKind::ReadOnly:
      text = fmt::format("{}/{} changes an outside system, and this run is read-only", provider,
                         operation);
      break;
    case ConnectorErrorKind::SendNotGranted:
      text = fmt::format("sending through {} is not granted to recipes on this installation",
                         provider);
      break;
    case ConnectorErrorKind::MutateNotGranted:
      text = fmt::format(
          "{}/{} changes records in {}, which is not granted to recipes on this "
          "installation",
          provider, operation, provider);
      if (provider == "sync1")
        text += "; the institution grants sync1 changes in its recipe settings";
      break;
    // Reached by the connector's own failure kinds, such as Http or Transport, which have no
    // refusal wording.
    default: text = fmt::format("connector {} refused {}", provider, operation); break;
  }
  return ConnectorError(kind, text);
}

const ConnectorError* find_connector_error(const std::exception& e) noexcept {
  return find_in_chain<ConnectorError>(e);
}

}  // namespace norva::recipe
