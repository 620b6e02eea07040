// The "fineract" connector: its operations, their effects and its checks; the bodies are in
// operations.cpp over the client of client.cpp.
#include "norva-connectors/src/core_banking/fineract/operations.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

// Each name here must match a branch of fineract_call, which compares text. A row added without a
// branch there ends in that function's "unsupported operation" error. The Mutate rows are the
// operations sent as POST or PUT.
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
  // Of the row only the name is used; the context and the row index play no part. `args` is owned
  // here and lent by reference, so it lives until the call has returned.
  json::Value run(ConnectorHost& host, const ConnectorContext&, const OperationRow& row, size_t,
                  json::Value args, std::stop_token stop) const override {
    return fineract_call(host, row.name, args, std::move(stop));
  }
};

}  // namespace

// The static is built on the first call, once even when threads race for it, and later calls
// return the same object.
const Connector& fineract_connector() {
  static const NoDestructor<FineractConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
