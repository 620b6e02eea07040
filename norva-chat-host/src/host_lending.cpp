// The host's lending values (loan_application::LendingHost): a product's profile in the
// institution's catalog configuration, and the rate sheets, loan-origination setups and provider
// that the desktop application handed over (kept in the kit's LendingOverrides slot), and the
// kit's rule of identity-check service addresses (its IdCheckHostSlot).
//
// The artifacts of a kind are the chat host's one-read listing of a type with its references.
//
// The profile looks at the kit's state lock (a poisoned one is its failure; nothing waits) and
// reads the stores, which serialise themselves; a kit error crosses as its text, a store error
// keeps its own. The handed-over values never fail: a poisoned kit answers nothing.
#include <utility>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/host_internal.hpp"
#include "norva-chat-host/src/host_parts.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-loan-application/src/id_check/host_rule.hpp"
#include "norva-loan-application/src/lending_host.hpp"
#include "norva-loan-application/src/lending_overrides.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_host {

namespace {

class KitLendingHost final : public loan_application::LendingHost, HostPart {
 public:
  using HostPart::HostPart;

  std::optional<json::Value> host_institution_profile(std::string_view product_key,
                                                      std::string_view member_key,
                                                      std::stop_token stop) override;
  std::optional<json::Value> host_sample_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_rate_sheet(std::stop_token stop) override;
  std::optional<json::Value> host_posted_los_setup(std::stop_token stop) override;
  std::optional<json::Value> host_sample_los_setup(std::stop_token stop) override;
  loan_application::LosProviderSetting host_los_provider(std::stop_token stop) override;
  loan_application::IdCheckHostRule host_id_check_hosts(std::stop_token stop) override;
  std::vector<loan_application::KindArtifact> host_artifacts_of_kind(std::string_view notebook_id,
                                                                     std::string_view kind,
                                                                     std::stop_token stop) override;
};

// A copy of one lending value; none when the kit state is poisoned.
template <class T>
T lending_value(sdk::NorvaKit& kit, T loan_application::LendingOverrides::*member) {
  if (kit.state.lock.poisoned()) return T();
  loan_application::LendingOverrides& overrides = kit.slot<loan_application::LendingOverrides>();
  const MutexLock lock(overrides.mutex);
  return overrides.*member;
}

}  // namespace

std::optional<json::Value> KitLendingHost::host_institution_profile(std::string_view product_key,
                                                                    std::string_view member_key,
                                                                    std::stop_token) {
  return as_host_error([&]() -> std::optional<json::Value> {
    sdk::probe_sdk_state_lock(kit_->state);
    std::optional<std::string> institution = enrolled_institution(*kit_, Deprovisioned::Hides);
    if (!institution) return std::nullopt;
    catalog::CatalogStore& store = kit_->catalog();
    std::optional<catalog::CatalogProduct> product = store.find_product_by_key(product_key);
    if (!product || !product->active) return std::nullopt;
    std::optional<catalog::InstitutionProductConfig> row =
        store.get_institution_product_config(*institution, product->product_id);
    if (!row) return std::nullopt;
    json::Value config = json::parse(row->config);
    const json::Value* member = config.find(member_key);
    if (member == nullptr) return std::nullopt;
    return *member;
  });
}

std::optional<json::Value> KitLendingHost::host_sample_rate_sheet(std::stop_token) {
  return lending_value(*kit_, &loan_application::LendingOverrides::sample_rate_sheet);
}

std::optional<json::Value> KitLendingHost::host_posted_rate_sheet(std::stop_token) {
  return lending_value(*kit_, &loan_application::LendingOverrides::posted_rate_sheet);
}

std::optional<json::Value> KitLendingHost::host_posted_los_setup(std::stop_token) {
  return lending_value(*kit_, &loan_application::LendingOverrides::posted_los_setup);
}

std::optional<json::Value> KitLendingHost::host_sample_los_setup(std::stop_token) {
  return lending_value(*kit_, &loan_application::LendingOverrides::sample_los_setup);
}

loan_application::LosProviderSetting KitLendingHost::host_los_provider(std::stop_token) {
  return lending_value(*kit_, &loan_application::LendingOverrides::los_provider);
}

std::vector<loan_application::KindArtifact> KitLendingHost::host_artifacts_of_kind(
    std::string_view notebook_id, std::string_view kind, std::stop_token stop) {
  std::vector<loan_application::KindArtifact> found;
  for (auto& [entry, refs] : host_.host_artifacts_with_refs(notebook_id, kind, std::move(stop))) {
    found.push_back({.id = std::move(entry.id), .refs = std::move(refs)});
  }
  return found;
}

void serve_lending(KitChatHost& host) {
  host.provide<loan_application::LendingHost>(std::make_shared<KitLendingHost>(host));
}

loan_application::IdCheckHostRule KitLendingHost::host_id_check_hosts(std::stop_token) {
  loan_application::IdCheckHostSlot& slot = kit_->slot<loan_application::IdCheckHostSlot>();
  const MutexLock lock(slot.mutex);
  return slot.rule;
}

}  // namespace norva::chat_host
