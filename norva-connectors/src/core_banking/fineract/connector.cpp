// The "fineract" connector: its operations, their effects and its checks. Its operations are not
// built into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"test_connection", E::Read},   {"get_offices", E::Read},
    {"get_loan_products", E::Read}, {"get_loan_product", E::Read},
    {"get_code_values", E::Read},   {"find_clients", E::Read},
    {"find_loans", E::Read},        {"get_loan", E::Read},
    {"create_client", E::Mutate},   {"update_client", E::Mutate},
    {"create_loan", E::Mutate},     {"add_client_identifier", E::Mutate},
};

constexpr ConnectorShape kShape{
    .id = "fineract", .operations = kOperations, .unsupported = kUnsupportedColon};

class FineractConnector final : public TableConnector {
 public:
  FineractConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& fineract_connector() {
  static const NoDestructor<FineractConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
