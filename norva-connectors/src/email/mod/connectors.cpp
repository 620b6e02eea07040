// The three mail connectors ("sendgrid", "postmark", "cloudflare-email"): their operations, their
// effects and their checks. The whole of each is for the host only, and none lists operations.
// Each runs the shared flow (flow.cpp) over its provider (providers.hpp).
#include "norva-connectors/src/email/mod/providers.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

// All three connectors share this table, and mail_call must have a branch for each name. The
// preview is a Read because it builds the request without sending it; only "send" delivers mail.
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

// One class serves all three connectors. What differs between them lies in the provider, so a
// further mail service needs a provider, a shape and an accessor, but no new subclass.
class MailConnector final : public TableConnector {
 public:
  // The provider is kept by reference and not owned, so it must outlive the connector.
  MailConnector(const ConnectorShape& shape, const MailProvider& provider)
      : TableConnector(shape), provider_(provider) {}

 private:
  // The provider goes along with the operation's name, and mail_call does the rest. The context
  // and the row index are not used.
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row, size_t,
                  json::Value args, std::stop_token stop) const override {
    return mail_call(host, provider_, row.name, args, std::move(stop));
  }

  const MailProvider& provider_;
};

}  // namespace

// The provider's accessor runs as an argument of the constructor, so the provider exists before
// the connector that refers to it. This happens once, on the first call.
const Connector& sendgrid_connector() {
  static const NoDestructor<MailConnector> connector(kSendGrid, sendgrid_provider());
  return *connector;
}

const Connector& postmark_connector() {
  static const NoDestructor<MailConnector> connector(kPostmark, postmark_provider());
  return *connector;
}

const Connector& cloudflare_email_connector() {
  static const NoDestructor<MailConnector> connector(kCloudflareEmail, cloudflare_email_provider());
  return *connector;
}

}  // namespace norva::connectors
