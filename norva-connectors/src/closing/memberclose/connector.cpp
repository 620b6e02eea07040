// The "memberclose" connector: its operations, their effects and its checks; the bodies are in
// operations.cpp and documents.cpp over the client of client.cpp.
#include "norva-connectors/src/closing/memberclose/operations.hpp"
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"session_info", E::Read},   {"test_connection", E::Read},    {"list_statuses", E::Read},
    {"list_products", E::Read},  {"get_product_schema", E::Read}, {"list_orders", E::Read},
    {"get_order", E::Read},      {"list_messages", E::Read},      {"list_documents", E::Read},
    {"list_disputes", E::Read},  {"list_signings", E::Read},      {"download_document", E::Read},
    {"create_order", E::Write},  {"send_message", E::Write},      {"upload_documents", E::Write},
    {"raise_dispute", E::Write},
};

constexpr ConnectorShape kShape{
    .id = "memberclose", .operations = kOperations, .unsupported = kUnsupportedColon};

class MemberCloseConnector final : public TableConnector {
 public:
  MemberCloseConnector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost& host, const ConnectorContext& context, const OperationRow& row,
                  size_t, json::Value args, std::stop_token stop) const override {
    return memberclose_call(host, context, row.name, args, std::move(stop));
  }
};

}  // namespace

// The connector is built on the first call. C++ makes concurrent first callers wait for that one
// construction, and every caller gets a reference to the same object.
const Connector& memberclose_connector() {
  static const NoDestructor<MemberCloseConnector> connector;
  return *connector;
}

}  // namespace norva::connectors
