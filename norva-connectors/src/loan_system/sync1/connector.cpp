// The "sync1" connector: its operations, their effects and its checks. Its operations are not built
// into this addon yet: each fails after the checks.
#include "norva-connectors/src/lib/builtin.hpp"
#include "norva-connectors/src/lib/table_connector.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::connectors {

namespace {

using E = Effect;

constexpr OperationRow kOperations[] = {
    {"get_application", E::Read},
    {"get_loan_products", E::Read},
    {"get_loan_product", E::Read},
    {"get_branches", E::Read},
    {"get_dealers", E::Read},
    {"get_codes", E::Read},
    {"get_latest_decision", E::Read},
    {"search_applicants", E::Read},
    {"search_applications", E::Read},
    {"get_funding_requirements", E::Read},
    {"get_custom_fields", E::Read},
    {"get_crosssells", E::Read},
    {"ping", E::Read},
    {"test_connection", E::Read},
    {"graphql", E::Read},
    {"get_application_files", E::Read},
    {"get_application_requirements", E::Read},
    {"download_file", E::Write},
    {"attach_document", E::Write},
    {"add_comment", E::Write},
    {"create_application", E::Mutate},
    {"submit_decision", E::Mutate},
    {"update_application", E::Mutate},
};

constexpr ConnectorShape kShape{
    .id = "sync1", .operations = kOperations, .unsupported = kUnsupportedColon};

class Sync1Connector final : public TableConnector {
 public:
  Sync1Connector() : TableConnector(kShape) {}

 private:
  json::Value run(ConnectorHost&, const ConnectorContext&, const OperationRow&, size_t, json::Value,
                  std::stop_token) const override {
    connector_not_built(id());
  }
};

}  // namespace

const Connector& sync1_connector() {
  static const NoDestructor<Sync1Connector> connector;
  return *connector;
}

}  // namespace norva::connectors
