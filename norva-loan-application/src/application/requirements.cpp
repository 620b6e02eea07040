/*
 * Reduces an application to a map of answers and lets the form evaluation decide what is required
 * or missing. The submission lists evaluate the form twice, once with the application's own mode
 * and once with a forced one, and keep what the second adds; the Fineract list then checks the
 * setup for a product. Separately, rebase_stale_update compares two revisions to decide whether an
 * older update can move to the newer one. Apart from that update's expected revision, no argument
 * is modified.
 */
#include "norva-loan-application/src/application/requirements.hpp"

#include <algorithm>
#include <optional>

#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"

namespace norva::loan_application {

namespace {

// A fixed key, not schema.mode_field, so forcing it sets the mode just for schemas whose mode
// field is "intent".
constexpr std::string_view kIntent = "intent";
// These are roles, not field keys; the schema says which field, if any, plays each.
constexpr std::string_view kRateRoles[] = {"creditTier", "postedRate"};

bool contains(const std::vector<std::string>& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// Whether the two applications differ under `key`: one holds a field there and the other does
// not, or both do and any member differs.
bool differs(const Application& a, const Application& b, std::string_view key) {
  const auto x = a.fields.find(key);
  const auto y = b.fields.find(key);
  const bool in_a = x != a.fields.end();
  const bool in_b = y != b.fields.end();
  if (in_a != in_b) return true;
  // A field absent from both sides counts as unchanged. The whole Field is compared, so a new
  // confirmation or candidate is a difference even when the value is the same.
  return in_a && !(x->second == y->second);
}

}  // namespace

// Only the value is carried over: a candidate waiting on a field does not replace its answer, and
// an unconfirmed value counts like a confirmed one.
forms::Answers application_answers(const Application& application) {
  forms::Answers answers;
  for (const auto& [key, field] : application.fields) answers.emplace(key, field.value);
  return answers;
}

std::vector<std::string> application_missing_fields(const forms::FormSchema& schema,
                                                    const Application& application) {
  return forms::missing_fields(schema, application_answers(application));
}

std::vector<std::string> application_required_fields(const forms::FormSchema& schema,
                                                     const Application& application) {
  const forms::Answers answers = application_answers(application);
  // Views text inside answers, which therefore must outlive it and stay unmodified; it remains
  // unset when the schema has no mode field.
  std::optional<std::string_view> mode;
  if (schema.mode_field) {
    const std::vector<std::string> modes = forms::form_modes(schema);
    const auto answer = answers.find(*schema.mode_field);
    // The match is exact and untrimmed, so a stored " apply" is not the mode "apply" and the mode
    // field is all that is asked for.
    if (answer == answers.end() || !contains(modes, answer->second)) return {*schema.mode_field};
    mode = answer->second;
  }
  // One flag for each schema field, in the same order, which is why the loop shares one index.
  const std::vector<bool> flags = forms::applicable_fields(schema, &answers);
  std::vector<std::string> required;
  for (size_t i = 0; i < schema.fields.size(); ++i) {
    const forms::FormField& field = schema.fields[i];
    if (forms::field_required_now(schema, field, flags[i], mode, flags, answers)) {
      required.push_back(field.key);
    }
  }
  return required;
}

std::vector<std::string> application_missing_fields_for_mode(const forms::FormSchema& schema,
                                                             const Application& application,
                                                             std::string_view mode) {
  forms::Answers answers = application_answers(application);
  // Overwrites a stored intent, which a plain insert would keep. The answers are a copy, so the
  // application is untouched.
  answers.insert_or_assign(std::string(kIntent), std::string(mode));
  return forms::missing_fields(schema, answers);
}

std::vector<std::string> submission_extra_fields(const Application& application,
                                                 const forms::FormSchema& schema) {
  const auto intent = application.fields.find(kIntent);
  // Trimmed but case-sensitive: " refinance " selects refinance, while "Refinance", "purchase" or
  // no intent selects apply.
  const bool refinance =
      intent != application.fields.end() && json::trim_unicode(intent->second.value) == "refinance";
  const std::vector<std::string> current = application_missing_fields(schema, application);
  const std::vector<std::string> needed =
      application_missing_fields_for_mode(schema, application, refinance ? "refinance" : "apply");
  // With current {"income"} and needed {"income", "employer"}, the result is {"employer"}. The
  // caller has to ask for application_missing_fields separately to get the rest.
  std::vector<std::string> extra;
  for (const std::string& key : needed) {
    if (!contains(current, key)) extra.push_back(key);
  }
  return extra;
}

// The setup values are not read; the parameter keeps the signature equal to that of
// fineract_submission_missing.
std::vector<std::string> staff_submission_missing(const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const json::Value&) {
  return submission_extra_fields(application, schema);
}

std::vector<std::string> fineract_submission_missing(const Application& application,
                                                     const forms::FormSchema& schema,
                                                     const json::Value& setup_values) {
  std::vector<std::string> missing = submission_extra_fields(application, schema);
  std::string_view collateral;
  if (const auto field = application.fields.find("collateral"); field != application.fields.end()) {
    collateral = json::trim_unicode(field->second.value);
  }
  // Covers both a missing collateral field and one holding just whitespace.
  if (collateral.empty()) collateral = "auto";
  const json::Value* products = setup_values.find("product");
  const json::Value* product =
      products != nullptr && products->is_object() ? products->find(collateral) : nullptr;
  // A loan product id written as plain digits (not "12", 12.0 or -1).
  if (product != nullptr && product->as_u64()) return missing;
  // The key may already be listed as an extra field, and it must not appear twice.
  if (!contains(missing, "collateral")) missing.emplace_back("collateral");
  return missing;
}

// The result points into schema and is valid only as long as its groups are.
const forms::FormGroup* group_of_field(const forms::FormSchema& schema, std::string_view key) {
  for (const forms::FormGroup& group : schema.groups) {
    if (contains(group.fields, key)) return &group;
  }
  return nullptr;
}

void rebase_stale_update(const Application& current, const Application& base, Update& update,
                         const forms::FormSchema& schema) {
  const uint64_t r = update.expected_revision;
  // Nothing to move when the update is already at or past current, and a base of another revision
  // proves nothing. With r = 4, base 4 and current 6 the check goes on.
  if (r >= current.revision || base.revision != r) return;
  std::vector<std::string> touched;
  // The mode decides which fields apply, so a changed mode blocks the move even when the update
  // does not mention it.
  if (schema.mode_field && base.fields.contains(*schema.mode_field)) {
    touched.push_back(*schema.mode_field);
  }
  for (const auto& entry : update.fields) touched.push_back(entry.first);
  for (const auto* list :
       {&update.confirm, &update.accept_candidates, &update.dismiss_candidates}) {
    touched.insert(touched.end(), list->begin(), list->end());
  }
  std::vector<std::string> rate_keys;
  for (const std::string_view role : kRateRoles) {
    if (std::optional<std::string> key = forms::field_for_role(schema, role)) {
      rate_keys.push_back(std::move(*key));
    }
  }
  // Must follow the collection of touched keys. Touching one rate field pulls in the other, so a
  // new postedRate blocks an update that sets just creditTier. Repeated keys do no harm.
  if (std::any_of(rate_keys.begin(), rate_keys.end(),
                  [&](const std::string& key) { return contains(touched, key); })) {
    touched.insert(touched.end(), rate_keys.begin(), rate_keys.end());
  }
  const bool changed = std::any_of(touched.begin(), touched.end(), [&](const std::string& key) {
    return differs(current, base, key);
  });
  if (changed || current.reviewed != base.reviewed || current.submission != base.submission) {
    return;
  }
  // Only the number moves, say from 4 to 6; the requested changes stay as written.
  update.expected_revision = current.revision;
}

}  // namespace norva::loan_application
