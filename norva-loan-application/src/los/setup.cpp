/*
 * Finds the loan-origination setup in force and turns it into a shared, immutable LosSetup.
 * load_los_setup settles which provider is wanted, from a given setup or the host's choice, and
 * read_los_setup then walks the candidate places and parses the first that fits. A candidate that
 * fits but has problems throws; the search does not go on to the next place. The list helpers
 * stand apart from that path and filter the answers of loan systems.
 */
#include "norva-loan-application/src/los/setup.hpp"

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-loan-application/src/los/fineract/adapter.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-loan-application/src/sync1/mapping.hpp"

namespace norva::loan_application {

namespace {

constexpr std::string_view kProduct = "consumer-qc";

// The candidate's provider test: a text provider must equal a requested one; a candidate
// without a text provider passes only when none is requested.
bool passes_provider_test(const json::Value& candidate, std::optional<std::string_view> requested) {
  if (!requested) return true;
  const json::Value* provider = candidate.is_object() ? candidate.find("provider") : nullptr;
  return provider != nullptr && provider->is_string() &&
         provider->as_string()->view() == *requested;
}

SharedLosSetup staff_setup() {
  return std::make_shared<const LosSetup>(LosSetup{.provider = std::string(kStaffProvider)});
}

}  // namespace

SharedLosSetup parse_los_setup(const json::Value& value) {
  // The check runs before the read, so the error carries the problems it found together and not
  // just the first one the reader would stumble on.
  const std::vector<std::string> problems = check_los_provider(value);
  if (!problems.empty()) {
    throw LendingError(fmt::format("The LOS setup is not usable: {}", fmt::join(problems, " ")));
  }
  return std::make_shared<const LosSetup>(read_input_value<LosSetup>(read_setup_values(value)));
}

std::vector<std::string> check_fineract_slot(const json::Value& values) {
  std::vector<std::string> problems;
  const json::Value::Object* members = values.as_object();
  // A value that is not an object gives no problems, so an empty result says nothing about the
  // value's shape.
  if (members == nullptr) return problems;
  for (const auto& member : *members) {
    if (is_unknown_fineract_slot(member.first.view())) {
      problems.push_back(fmt::format("The setup has no slot {}.", member.first.view()));
    }
  }
  return problems;
}

SharedLosSetup read_sync1_submission_block(const json::Value& block) {
  static constexpr std::string_view kBlock = "sync1Submission";
  const std::vector<std::string> problems = parse_sync1_mapping(block);
  if (!problems.empty()) {
    throw LendingError(fmt::format("the {} block is not a usable Sync1 mapping: {}", kBlock,
                                   fmt::join(problems, " ")));
  }
  Sync1Mapping mapping;
  // A block can pass the check and still fail to read; the reader's error is then kept nested
  // inside the LendingError, so the cause stays in the chain.
  try {
    mapping = deserialize_sync1_mapping(block);
  } catch (const json::Error&) {
    std::throw_with_nested(
        LendingError(fmt::format("the {} block is not a Sync1 mapping", kBlock)));
  }
  // The mapping goes back to JSON and from there to setup values, so a block ends up as the same
  // kind of LosSetup as the other places give.
  return std::make_shared<const LosSetup>(
      LosSetup{.provider = std::string(kSync1Provider),
               .values = sync1_setup_from_mapping(sync1_mapping_to_value(mapping))});
}

void enabled_sync1_items(const json::Value& list,
                         const std::function<void(size_t, const json::Value&)>& map) {
  const json::Value::Array* items = list.as_array();
  if (items == nullptr) return;
  size_t index = 0;
  for (const json::Value& item : *items) {
    const json::Value* flag = item.is_object() ? item.find("isEnabled") : nullptr;
    // Comparing the optional with false skips an item just for a real false; a null or text flag
    // compares unequal. For the flags false, true and missing, `map` gets the second item with
    // index 0 and the third with index 1.
    if (flag != nullptr && flag->as_bool() == false) continue;
    map(index++, item);
  }
}

json::Value sync1_product_entry(uint64_t id, std::string_view name, bool direct,
                                std::string_view control_type) {
  json::Value entry = json::Value::object();
  entry["id"] = id;
  entry["name"] = name;
  entry["direct"] = direct;
  entry["controlType"] = control_type;
  return entry;
}

std::vector<const json::Value*> sync1_codes_of_type(const json::Value& groups,
                                                    std::string_view type) {
  // The result points into `groups`, which must outlive it and stay unchanged while it is used.
  std::vector<const json::Value*> found;
  const json::Value::Array* items = groups.as_array();
  if (items == nullptr) return found;
  for (const json::Value& group : *items) {
    const json::Value* code_type = group.is_object() ? group.find("codeType") : nullptr;
    if (code_type == nullptr || !code_type->is_string() || code_type->as_string()->view() != type) {
      continue;
    }
    const json::Value* codes = group.find("codes");
    if (codes == nullptr || !codes->is_array()) continue;
    for (const json::Value& code : *codes->as_array()) found.push_back(&code);
  }
  return found;
}

std::vector<const json::Value*> active_fineract_products(const json::Value& products) {
  std::vector<const json::Value*> found;
  const json::Value::Array* items = products.as_array();
  if (items == nullptr) return found;
  for (const json::Value& product : *items) {
    const json::Value* status = product.is_object() ? product.find("status") : nullptr;
    // A status that is not text keeps the product, as a missing one does. The result points into
    // `products`, so that value must outlive it.
    if (status != nullptr && status->is_string() &&
        status->as_string()->view() == "loanProduct.inActive") {
      continue;
    }
    found.push_back(&product);
  }
  return found;
}

SharedLosSetup read_los_setup(std::optional<std::string_view> requested,
                              const chat::ChatContext& context, std::stop_token stop) {
  // The staff setup has no values to look up, so it is settled before the lending host is touched.
  if (requested == kStaffProvider) return staff_setup();
  LendingHost& host = context.service<LendingHost>();
  if (const std::optional<json::Value> posted = host.host_posted_los_setup(stop)) {
    // A posted setup for another provider is no error: with "sync1" requested and "staff" posted,
    // the search moves on to the profile.
    if (passes_provider_test(*posted, requested)) return parse_los_setup(*posted);
  }
  const std::optional<json::Value> profile =
      host.host_institution_profile(kProduct, "losSetup", stop);
  if (profile && !profile->is_null() && passes_provider_test(*profile, requested)) {
    return parse_los_setup(*profile);
  }
  // The block is not put through the provider test, as it stands for Sync1 by its place alone;
  // this condition does that work instead.
  if (!requested || *requested == kSync1Provider) {
    const std::optional<json::Value> block =
        host.host_institution_profile(kProduct, "sync1Submission", stop);
    if (block && !block->is_null()) return read_sync1_submission_block(*block);
  }
  const std::optional<json::Value> sample = host.host_sample_los_setup(stop);
  if (!sample || !passes_provider_test(*sample, requested)) return nullptr;
  // The tenant is asked about last, so the question comes up just when a fitting sample exists.
  // For other tenants the sample is treated as if there were none.
  if (!is_demo_tenant(context, stop)) return nullptr;
  return parse_los_setup(*sample);
}

SharedLosSetup load_los_setup(SharedLosSetup given, const chat::ChatContext& context,
                              std::stop_token stop) {
  if (given != nullptr) return check_los_name(std::move(given));
  // The setting is an optional within an optional, and the outer one must be tested first. Merging
  // the two tests would turn a deliberate choice of no provider into a search of all places.
  const LosProviderSetting choice = context.service<LendingHost>().host_los_provider(stop);
  if (!choice) return read_los_setup(std::nullopt, context, stop);
  if (!*choice) return nullptr;
  return read_los_setup(**choice, context, stop);
}

SharedLosSetup load_los_setup_for_submission(SharedLosSetup given, const chat::ChatContext& context,
                                             std::stop_token stop) {
  SharedLosSetup setup = load_los_setup(std::move(given), context, stop);
  if (setup == nullptr) throw LendingError("Submission is not set up for this institution.");
  return setup;
}

SharedLosSetup check_los_setup(const chat::ChatContext& context, std::stop_token stop) {
  // Absence and failure both come back as null. A caller that has to tell a broken setup from a
  // missing one needs load_los_setup.
  try {
    return load_los_setup(nullptr, context, stop);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace norva::loan_application
