// The "cuanswers" connector: its operations, their effects and its checks. Its operations are not
// built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"search_members", E::Read},
    {"get_member", E::Read},
    {"get_accounts", E::Read},
    {"get_account", E::Read},
    {"get_activity", E::Read},
    {"get_loan_options", E::Read},
    {"calculate_loan_payment", E::Read},
    {"get_transaction", E::Read},
    {"get_owners", E::Read},
    {"get_ach", E::Read},
    {"get_tax_summary", E::Read},
    {"test_connection", E::Read},
};

constexpr ConnectorShape kShape{
    .id = "cuanswers", .operations = kOperations, .unsupported = kUnsupportedColon};

class CuAnswersConnector final : public TableConnector {
 public:
  CuAnswersConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& cuanswers_connector() {
  static const NoDestructor<CuAnswersConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
