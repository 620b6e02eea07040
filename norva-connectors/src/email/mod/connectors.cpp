// The three mail connectors ("sendgrid", "postmark", "cloudflare-email"): their operations, their
// effects and their checks. The whole of each is for the host only, and none lists operations.
// Their operations are not built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

constexpr OperationRow kMailOperations[] = {
    {"preview", Effect::Read, false},
    {"test_connection", Effect::Read, false},
    {"send", Effect::Send, false},
};

constexpr ConnectorShape kSendGrid{.id = "sendgrid",
                                   .operations = kMailOperations,
                                   .rule = HostRule::HostOnly,
                                   .unsupported = kUnsupportedConnect};
constexpr ConnectorShape kPostmark{.id = "postmark",
                                   .operations = kMailOperations,
                                   .rule = HostRule::HostOnly,
                                   .unsupported = kUnsupportedConnect};
constexpr ConnectorShape kCloudflareEmail{.id = "cloudflare-email",
                                          .operations = kMailOperations,
                                          .rule = HostRule::HostOnly,
                                          .unsupported = kUnsupportedConnect};

class MailConnector final : public TableConnector {
 public:
  explicit MailConnector(const ConnectorShape& shape) : TableConnector(shape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& sendgrid_connector() {
  static const NoDestructor<MailConnector> connector(kSendGrid);
  return *connector;
}

const Connector& postmark_connector() {
  static const NoDestructor<MailConnector> connector(kPostmark);
  return *connector;
}

const Connector& cloudflare_email_connector() {
  static const NoDestructor<MailConnector> connector(kCloudflareEmail);
  return *connector;
}

}  // namespace norva::connectors
