/*
 * Loads, guards and saves the revisions of one opening over the chat context. A change runs from
 * open_opening_for_change, which compares the caller's revision, through the caller's edit to
 * save_opening, which gives the store the loaded revision as its base, so a writer that slips in
 * between is still noticed. prepare_opening_submission joins the opening with the application
 * values and leaves storing to its caller.
 */
#include "norva-loan-application/src/opening/operations.hpp"

#include <fmt/format.h>

#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/opening/rules.hpp"

namespace norva::loan_application {

namespace {

// Serves both the check before an edit and the refusal by the store. The Conflict kind lets a
// caller tell a lost race, which a re-read can cure, from the other refusals.
[[noreturn]] void changed(uint64_t current) {
  throw LendingError(fmt::format("Account opening changed (now revision {}). Re-read it with "
                                 "get_opening and retry.",
                                 current),
                     LendingErrorKind::Conflict);
}

}  // namespace

Opening load_opening(const chat::ChatContext& context, std::stop_token stop) {
  const std::optional<LatestRecord> latest = find_latest_record(context, kAccountOpeningKind, stop);
  // Nothing saved is no error: the fresh record is at revision 0, so the first change expects 0
  // and saves revision 1.
  if (!latest) return Opening{};
  // Read as bytes: content that is no UTF-8 is an opening that cannot be read, like any other.
  const std::optional<chat::ArtifactContent> stored =
      context.get_artifact(latest->artifact_id, std::move(stop));
  if (!stored) throw LendingError("The saved account opening is unavailable");
  // Checked before parsing and with the limit save_opening applies, so a text written there is
  // within it.
  if (stored->content.size() > kOpeningMaxBytes) {
    throw LendingError("The saved account opening is too large to read");
  }
  Opening opening;
  try {
    opening = deserialize_opening(std::string_view(
        reinterpret_cast<const char*>(stored->content.data()), stored->content.size()));
  } catch (const json::Error&) {
    throw LendingError("The saved account opening could not be read");
  }
  // The revision stands in the text and in the record that led to it. save_opening writes both
  // from one base, so a difference means they do not belong together.
  if (opening.schema_version != 1 || opening.revision != latest->revision) {
    throw LendingError("The saved account opening does not match its revision");
  }
  return opening;
}

Opening open_opening_for_change(const chat::ChatContext& context, uint64_t expected_revision,
                                std::stop_token stop) {
  Opening opening = load_opening(context, std::move(stop));
  // Asked before the revision, so a caller with an outdated revision also learns that the request
  // was sent.
  if (opening.submission) {
    throw LendingError(
        "This account request was already sent to the credit union's staff, so it can't change "
        "here. A new request needs staff.");
  }
  if (opening.revision != expected_revision) changed(opening.revision);
  return opening;
}

uint64_t save_opening(const chat::ChatContext& context, Opening& opening, std::stop_token stop,
                      const std::function<void()>& before_save) {
  const uint64_t base = opening.revision;
  // Raised before the text is written, because the stored JSON must carry its own revision: an
  // opening loaded at 4 is written as 5 and saved on base 4.
  opening.revision = base + 1;
  const std::string text = serialize_opening(opening);
  if (text.size() > kOpeningMaxBytes) {
    // Back to the loaded revision, so the caller's object still names the revision it came from;
    // the failure paths below do the same.
    opening.revision = base;
    throw LendingError("The account opening is too large to save");
  }
  // Runs before the store decides, so its effects can remain although the save is then refused as
  // stale.
  if (before_save) {
    try {
      before_save();
    } catch (...) {
      opening.revision = base;
      throw;
    }
  }
  chat::NewArtifact artifact;
  artifact.artifact_type = std::string(kAccountOpeningKind);
  artifact.mime_type = "application/json";
  artifact.content.assign(text.begin(), text.end());
  chat::NumberedSave saved;
  try {
    saved = context.save_numbered_artifact(artifact, base, std::move(stop));
  } catch (...) {
    opening.revision = base;
    throw;
  }
  if (const auto* stale = std::get_if<chat::NumberedStale>(&saved)) {
    opening.revision = base;
    // The store refused although nothing newer exists. Re-reading would give the same revision, so
    // this is not reported as a conflict.
    if (stale->current == base)
      throw LendingError("This account opening can take no more changes.");
    changed(stale->current);
  }
  return opening.revision;
}

ValueMap load_application_values(const chat::ChatContext& context, std::stop_token stop) {
  ValueMap values;
  Application application;
  try {
    application = load_application(context, std::move(stop));
  } catch (const std::exception&) {
    // A failed load counts as no values; each needed field must then come from the opening itself.
    return values;
  }
  for (const auto& [key, field] : application.fields) {
    if (json::is_blank(field.value)) continue;
    // A document value nobody confirmed is left out, so opening_missing_items reports its key
    // unless the opening holds a value.
    if (field.source == "document" && !field.confirmed) continue;
    values.emplace(key, field.value);
  }
  return values;
}

std::string catalog_unavailable_text(CatalogOutcome outcome) {
  if (outcome == CatalogOutcome::Unusable) {
    return "The credit union's account list can't be read right now, so no accounts can be "
           "opened here. Staff can help instead.";
  }
  return "This credit union does not open accounts through the assistant; staff can open one.";
}

SharedCatalog require_product_catalog(const chat::ChatContext& context, bool for_tool,
                                      std::stop_token stop) {
  const CatalogLoad load = for_tool ? load_product_catalog_for_tool(context, std::move(stop))
                                    : load_product_catalog(context, std::move(stop));
  // The catalog pointer is set for Loaded only, so this check must come before handing it out.
  if (load.outcome != CatalogOutcome::Loaded) {
    throw LendingError(catalog_unavailable_text(load.outcome));
  }
  return load.catalog;
}

Opening prepare_opening_submission(const chat::ChatContext& context, const ProductCatalog& catalog,
                                   std::stop_token stop) {
  Opening opening = load_opening(context, stop);
  if (opening.submission) {
    throw LendingError("This account request was already sent to the credit union's staff.");
  }
  const ValueMap values = load_application_values(context, stop);
  // Needs and consents come from offered picks only. Without such a pick nothing would be missing,
  // and an empty request would pass the next check.
  if (!any_offered_pick(opening, catalog)) throw LendingError("No account is picked yet.");
  const std::vector<std::string> missing = opening_missing_items(opening, catalog, values);
  if (!missing.empty()) {
    throw LendingError(fmt::format("Still missing: {}", fmt::join(missing, ", ")));
  }
  // The check above accepts a need held by either source. Here the application fills only the
  // gaps: if both hold a value, the opening's own one stays.
  for (const std::string& key : opening_needs(opening, catalog)) {
    if (opening.fields.contains(key)) continue;
    const auto found = values.find(key);
    if (found != values.end()) opening.fields.emplace(key, found->second);
  }
  return opening;
}

}  // namespace norva::loan_application
