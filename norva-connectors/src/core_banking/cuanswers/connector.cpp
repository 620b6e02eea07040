// The "cuanswers" connector: its operations, their effects and its checks; the bodies are in
// operations.cpp over the client of client.cpp.
#include "norva-connectors/src/core_banking/cuanswers/operations.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// Each name needs a branch in cuanswers_call too; a row without one ends in that function's
// `unsupported operation` refusal. calculate_loan_payment is E::Read although it sends a POST.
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
  // Forwards the row's name alone; the context and the row index play no part. `args` belongs to
  // this call and lives until cuanswers_call returns, so pointers taken into it stay good.
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row, size_t,
                  json::Value args, std::stop_token stop) const override {
    return cuanswers_call(host, row.name, args, std::move(stop));
  }
};

}  // namespace

// The static is built on the first call, once even when threads race, and callers share the same
// object.
const Connector& cuanswers_connector() {
  static const NoDestructor<CuAnswersConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
