// The institution's intake routing: the `intakeRouting` setting of each active institution
// product configuration, each a rule set whose `queues` are queue rules. A rule whose `source`
// is "sync1" routes Sync1 applications; every other rule routes e-mail notices.
//
// Threads: any. Errors: catalog failures as the catalog service throws them; a rule set that
// does not read is left out (one bad element leaves out its whole set).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::catalog {
class CatalogService;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::import_zones {

struct QueueRule {
  std::string queue;
  std::optional<std::string> source;
  std::optional<json::Value> filter;
  std::string product_key;
  std::string recipe_key;
  std::optional<json::Value> params;
};
const json::RecordDesc& record_desc(const QueueRule*);

struct RoutingRuleSet {
  std::vector<QueueRule> queues;
};
const json::RecordDesc& record_desc(const RoutingRuleSet*);

// Reads one rule from a parsed value; throws the reader's decoding error.
QueueRule parse_queue_rule(const json::Value& value);

inline bool is_sync1_rule(const QueueRule& rule) { return rule.source == "sync1"; }

// Every rule of every readable set, in the catalog's order of configurations.
std::vector<QueueRule> load_intake_routing(catalog::CatalogService& catalog);
// The same from the kit's catalog.
std::vector<QueueRule> load_intake_routing(sdk::NorvaKit& kit);

// The routing decision for a queue name (`workQueue.resolveRoute`).
struct IntakeRoute {
  std::string product_key;
  std::string recipe_key;
  std::string matched_queue;
  std::optional<json::Value> params;  // left out when null
};
const json::RecordDesc& record_desc(const IntakeRoute*);

// The first rule whose folded queue name equals the folded `queue`, or none.
std::optional<IntakeRoute> resolve_intake_route(const std::vector<QueueRule>& rules,
                                                std::string_view queue);

// Lets the kit's work queue answer `workQueue.resolveRoute` from the kit's catalog.
void install_kit_intake_routing(sdk::NorvaKit& kit);

}  // namespace norva::import_zones
