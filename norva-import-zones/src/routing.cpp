/*
 * Collects queue rules from the product configurations and finds the one that fits a queue name.
 * Order carries through from the catalog to the match, so a rule in an earlier configuration hides
 * a later one for the same queue. The resolver given to the work queue loads the rules again for
 * each lookup, so it keeps no copy that could go stale.
 */
#include "norva-import-zones/src/routing.hpp"

#include "norva-catalog/src/catalog.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-work-queue/src/kinds.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::import_zones {

using json::default_none;
using json::field;
using json::record;
using json::RecordDesc;

const RecordDesc& record_desc(const QueueRule*) {
  using T = QueueRule;
  static const NoDestructor<RecordDesc> d(
      record<T>("QueueRule",
                {field<&T::queue>("queue"), field<&T::source>("source", default_none),
                 field<&T::filter>("filter", default_none), field<&T::product_key>("productKey"),
                 field<&T::recipe_key>("recipeKey"), field<&T::params>("params", default_none)}));
  return *d;
}

const RecordDesc& record_desc(const RoutingRuleSet*) {
  using T = RoutingRuleSet;
  static const NoDestructor<RecordDesc> d(
      record<T>("RoutingRuleSet", {field<&T::queues>("queues", json::defaulted)}));
  return *d;
}

const RecordDesc& record_desc(const IntakeRoute*) {
  using T = IntakeRoute;
  static const NoDestructor<RecordDesc> d(record<T>(
      "IntakeRoute", {field<&T::product_key>("productKey"), field<&T::recipe_key>("recipeKey"),
                      field<&T::matched_queue>("matchedQueue"),
                      field<&T::params>("params", json::optional_omitted)}));
  return *d;
}

QueueRule parse_queue_rule(const json::Value& value) {
  return json::read_from_value<QueueRule>(value);
}

std::vector<QueueRule> load_intake_routing(catalog::CatalogService& catalog) {
  std::vector<QueueRule> rules;
  for (const catalog::InstitutionProductConfig& config :
       catalog.list_institution_product_configs()) {
    try {
      const json::Value parsed = json::parse_text<json::Value>(config.config);
      const json::Value* routing = parsed.find("intakeRouting");
      // A missing key and an explicit null both mean that this product has no routing.
      if (routing == nullptr || routing->is_null()) continue;
      // The whole set is decoded before any of its rules is added. If the third of three rules
      // does not read, the first two are not added either.
      RoutingRuleSet set = json::read_from_value<RoutingRuleSet>(*routing);
      for (QueueRule& rule : set.queues) rules.push_back(std::move(rule));
    } catch (const std::exception&) {
      continue;  // an unreadable configuration or rule set routes nothing
    }
  }
  return rules;
}

std::optional<IntakeRoute> resolve_intake_route(const std::vector<QueueRule>& rules,
                                                std::string_view queue) {
  // Both sides are folded with the same function, so the comparison ignores just the differences
  // that the folding removes.
  const std::string wanted = work_queue::fold_label_key(queue);
  for (const QueueRule& rule : rules) {
    if (work_queue::fold_label_key(rule.queue) != wanted) continue;
    // The route reports the queue as the rule spells it, which can differ from the spelling the
    // caller asked with.
    IntakeRoute route{.product_key = rule.product_key,
                      .recipe_key = rule.recipe_key,
                      .matched_queue = rule.queue,
                      .params = std::nullopt};
    // A params value of JSON null is treated as unset, so the written route has no params key
    // instead of a null one.
    if (rule.params && !rule.params->is_null()) route.params = rule.params;
    return route;
  }
  return std::nullopt;
}

std::vector<QueueRule> load_intake_routing(sdk::NorvaKit& kit) {
  catalog::CatalogService catalog = catalog::CatalogService::for_kit(kit);
  return load_intake_routing(catalog);
}

void install_kit_intake_routing(sdk::NorvaKit& kit) {
  // The lambda captures nothing and works on the kit handed to it at each call, so it does not
  // hold on to the kit given here.
  work_queue::kind_table(kit).set_route_resolver([](sdk::NorvaKit& k, std::string_view queue) {
    const std::optional<IntakeRoute> route = resolve_intake_route(load_intake_routing(k), queue);
    return route ? json::to_json(*route) : std::string("null");
  });
}

}  // namespace norva::import_zones
