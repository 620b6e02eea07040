// The "meridianlink" connector: its operations, their effects and its checks. Its operations are
// not built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"search_loans", E::Read},     {"get_loan", E::Read},        {"get_loan_raw", E::Read},
    {"fetch_documents", E::Read},  {"test_connection", E::Read}, {"add_comment", E::Write},
    {"attach_document", E::Write},
};

constexpr ConnectorShape kShape{
    .id = "meridianlink", .operations = kOperations, .unsupported = kUnsupportedColon};

class MeridianLinkConnector final : public TableConnector {
 public:
  MeridianLinkConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& meridianlink_connector() {
  static const NoDestructor<MeridianLinkConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
