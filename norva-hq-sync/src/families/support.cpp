/*
 * Answers the desktop application's support calls: opening a ticket, filing it, and inspecting,
 * fetching or submitting a recipe. Each handler first reads the workstation's facts through
 * support_ticket_context, which never throws, and then decides from them what to offer, filter or
 * refuse. Both submit handlers build a body, hand it to submit_support_report and return its
 * result as the reply. Refusals leave as SupportRefusal exceptions, which the table at the end
 * turns into the kit's support error.
 */
#include "norva-hq-sync/src/families/support.hpp"

#include "norva-hq-sync/src/families/records.hpp"

#include <fmt/format.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-catalog-store/src/error.hpp"
#include "norva-dispatch/src/error_translation.hpp"
#include "norva-dispatch/src/replies.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-hq-sync/src/support/support.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-recipe/src/export.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::hq_sync {

namespace {

struct SupportOption {
  std::string id;
  std::string description;
};
// The unnamed pointer parameter only selects the overload by type and is never read. The
// descriptor is built on the first call and shared by later ones, as in the other record_desc
// functions here.
const json::RecordDesc& record_desc(const SupportOption*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SupportOption>(
      "SupportOption", {
                           json::field<&SupportOption::id>("id"),
                           json::field<&SupportOption::description>("description"),
                       }));
  return *d;
}

// The defaults are the shared limit constants, so the `.limits = {}` in ticket_context is enough
// to send the current values.
struct SupportLimits {
  uint64_t summary = kSummaryLimit;
  uint64_t detail = kDetailLimit;
  uint64_t recipe_body = kRecipeBodyLimit;
};
const json::RecordDesc& record_desc(const SupportLimits*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SupportLimits>(
      "SupportLimits", {
                           json::field<&SupportLimits::summary>("summary"),
                           json::field<&SupportLimits::detail>("detail"),
                           json::field<&SupportLimits::recipe_body>("recipeBody"),
                       }));
  return *d;
}

// The reply of support.ticketContext. Its members are filled by designated initializers, which C++
// requires in declaration order, so moving a member here means moving it in ticket_context too.
struct SupportContext {
  std::string ticket_id;
  std::vector<SupportOption> areas;
  std::vector<SupportOption> severities;
  SupportLimits limits;
  std::optional<std::string> institution_id;
  std::optional<std::string> config_version;
  bool allow_recipe_submission = false;
};
const json::RecordDesc& record_desc(const SupportContext*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SupportContext>(
      "SupportContext",
      {
          json::field<&SupportContext::ticket_id>("ticketId"),
          json::field<&SupportContext::areas>("areas"),
          json::field<&SupportContext::severities>("severities"),
          json::field<&SupportContext::limits>("limits"),
          json::field<&SupportContext::institution_id>("institutionId", json::optional),
          json::field<&SupportContext::config_version>("configVersion", json::optional),
          json::field<&SupportContext::allow_recipe_submission>("allowRecipeSubmission"),
      }));
  return *d;
}

// The bundle stays unset when no recipe matches, so finding nothing is an ordinary reply and not
// an error.
struct SavedRecipe {
  std::optional<std::string> bundle;
};
const json::RecordDesc& record_desc(const SavedRecipe*) {
  static const NoDestructor<json::RecordDesc> d(json::record<SavedRecipe>(
      "SavedRecipe", {json::field<&SavedRecipe::bundle>("bundle", json::optional)}));
  return *d;
}

// The options of a ticket as the desktop application lists them.
template <size_t N>
std::vector<SupportOption> options(const std::array<SupportChoice, N>& choices) {
  // Keeps the order of the choices array, so reordering kSupportAreas or kSupportSeverities
  // reorders the list in the reply.
  std::vector<SupportOption> out;
  for (const SupportChoice& choice : choices) {
    out.push_back(SupportOption{std::string(choice.name), std::string(choice.explanation)});
  }
  return out;
}

// The view points into the given string, so the optional passed in must outlive the result. The
// callers below pass a member of their local facts, which lives until the handler returns.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

std::string ticket_context(dispatch::Call& call) {
  const SupportFacts facts = support_ticket_context(call.kit);
  // Recipes are offered only with an institution and without a withdrawal: an institution with
  // withdrawn false gives true, while no institution gives false whatever the withdrawal says.
  // submit_recipe checks both conditions again, because the facts can change between the two
  // calls.
  SupportContext context{
      .ticket_id = call.kit.env().new_uuid(),
      .areas = options(kSupportAreas),
      .severities = options(kSupportSeverities),
      .limits = {},
      .institution_id = facts.institution_id,
      .config_version = facts.config_version,
      .allow_recipe_submission = facts.institution_id.has_value() && !facts.withdrawn,
  };
  return dispatch::reply(context);
}

// Unlike submit_recipe, this does not look at the withdrawal or require an institution, so a
// workstation that has lost its access can still file a ticket.
std::string submit_ticket(dispatch::Call& call) {
  auto params = json::parse_params<SubmitTicketParams>(call.params);
  const SupportFacts facts = support_ticket_context(call.kit);
  // A ticket id already in the draft is kept, and only a draft without one is filed under a fresh
  // uuid.
  const std::string ticket_id = params.draft.ticket_id.value_or(call.kit.env().new_uuid());
  const std::string body = build_ticket_body(params.draft, params.host, ticket_id,
                                             facts.institution_id, facts.config_version);
  return dispatch::reply(
      submit_support_report(body, "ticket", params.norva_api_key, {.env = call.kit.env()}));
}

// Runs the same check as submit_recipe against the same institution, but returns the whole result,
// problem included, where submit_recipe would throw.
std::string inspect_recipe(dispatch::Call& call) {
  auto params = json::parse_params<InspectRecipeParams>(call.params);
  const SupportFacts facts = support_ticket_context(call.kit);
  return dispatch::reply(recipe::read_recipe_export(params.bundle, view(facts.institution_id)));
}

std::string saved_recipe(dispatch::Call& call) {
  auto params = json::parse_params<SavedRecipeParams>(call.params);
  const SupportFacts facts = support_ticket_context(call.kit);
  SavedRecipe reply;
  // Without an institution no row could be matched to this workstation, so the catalog is not
  // consulted and the bundle stays unset.
  if (facts.institution_id) {
    sdk::probe_sdk_state_lock(call.kit.state);
    // A kit opened without its catalog has no saved recipe to give: the bundle is null.
    if (catalog::CatalogStore* catalog = call.kit.stores().catalog.get()) {
      // The key and version alone can yield several rows. The first one that passes both filters
      // wins, so the order in which the catalog returns them decides between equal matches.
      for (const catalog::CatalogRecipe& row :
           catalog->get_recipe_by_key(params.recipe_key, params.version)) {
        // A recipe of another institution is passed over silently, and the caller sees the same
        // empty reply as for an unknown key.
        if (row.institution_id != *facts.institution_id) continue;
        // The product filter applies only when the caller gives a product key; otherwise a row of
        // any product is accepted.
        if (params.product_key && row.product_key != *params.product_key) continue;
        reply.bundle = row.bundle_json;
        break;
      }
    }
  }
  return dispatch::reply(reply);
}

std::string submit_recipe(dispatch::Call& call) {
  auto params = json::parse_params<SubmitRecipeParams>(call.params);
  const SupportFacts facts = support_ticket_context(call.kit);
  // Checked before the bundle is read, so a withdrawn workstation gets this message even when its
  // recipe has problems of its own.
  if (facts.withdrawn) {
    throw SupportRefusal(
        "This workstation's access has been withdrawn, so it can't submit recipes.");
  }
  const recipe::RecipeSubmissionCheck check =
      recipe::read_recipe_export(params.draft.bundle, view(facts.institution_id));
  // Both conditions matter: the institution id is dereferenced for the payload below, so a check
  // that is ok but names no institution must stop here. The general sentence is used only when the
  // check gives no problem text.
  if (!check.ok || !check.institution_id) {
    throw SupportRefusal(check.problem.value_or("This recipe can't be submitted."));
  }
  const std::string ticket_id = params.draft.ticket_id.value_or(call.kit.env().new_uuid());
  // The payload carries the institution id that the recipe check returned, not the one in the
  // facts, whereas submit_ticket takes it from the facts.
  const std::string body = build_ticket_payload(params.draft, params.host, ticket_id,
                                                *check.institution_id, facts.config_version);
  return dispatch::reply(
      submit_support_report(body, "recipe", params.norva_api_key, {.env = call.kit.env()}));
}

constexpr dispatch::Method kMethods[] = {
    {"support.ticketContext", ticket_context}, {"support.submitTicket", submit_ticket},
    {"support.inspectRecipe", inspect_recipe}, {"support.savedRecipe", saved_recipe},
    {"support.submitRecipe", submit_recipe},
};

}  // namespace

// Being noexcept, this lets the handlers call it without handling a failed status read; they see
// the same facts as on a workstation that was never set up.
SupportFacts support_ticket_context(sdk::NorvaKit& kit) noexcept {
  SupportFacts facts;
  try {
    runtime_state::RuntimeStateStore& store = kit.runtime_state();
    // An empty stored value counts as absent. This keeps the promise that present facts are
    // non-empty, and an empty deauthorizedAt does not mark the workstation as withdrawn.
    auto non_empty = [&store](std::string_view key) -> std::optional<std::string> {
      std::optional<std::string> value = store.get_runtime_state_value(key);
      if (value && value->empty()) return std::nullopt;
      return value;
    };
    // The three reads go into a separate object that is moved out only once all have succeeded. If
    // the third read threw after the first two, writing straight into facts would leave an
    // institution with no word on its withdrawal.
    SupportFacts read;
    read.institution_id = non_empty("institutionId");
    read.config_version = non_empty("configVersion");
    read.withdrawn = non_empty("deauthorizedAt").has_value();
    facts = std::move(read);
  } catch (...) {
    // An unreadable status leaves the facts empty: no institution, no version, not withdrawn.
  }
  return facts;
}

// Both support exceptions map to one error kind, so the caller tells them apart only by message.
// Catalog errors, which the lookup in saved_recipe can raise, keep a kind of their own.
const dispatch::FamilyTable kSupportFamily{
    .name = "support",
    .json = kMethods,
    .translate = dispatch::translate_errors<
        dispatch::Wraps<SupportError, sdk::SdkErrorKind::Support>,
        dispatch::Wraps<SupportRefusal, sdk::SdkErrorKind::Support>,
        dispatch::Wraps<catalog::CatalogStoreError, sdk::SdkErrorKind::Catalog>>};

}  // namespace norva::hq_sync
