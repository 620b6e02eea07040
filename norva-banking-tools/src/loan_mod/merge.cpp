/*
 * Turns loan modification values that arrive over several calls into one checked request, and
 * words the reply when that request is not ready. merge_request_values checks each value against
 * the kind's form schema, keeps those whose fields apply, compares them with the loan, the book
 * and today, and then lists the required fields still absent. Its problems and missing lists feed
 * check_modification_ready, which writes them as text and, for a submitted form, draws the step
 * again through render_modification_review. Problems are keyed by field and the first for a key
 * stays, so the order of the checks decides which message is seen.
 */
#include "norva-banking-tools/src/loan_mod/merge.hpp"

#include <fmt/format.h>

#include "norva-banking-tools/src/loan_mod/fields.hpp"
#include "norva-banking-tools/src/loan_mod/review.hpp"
#include "norva-banking-tools/src/loan_mod/tool_common.hpp"
#include "norva-banking-tools/src/loan_mod/values.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-forms/src/evaluate.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/text.hpp"

namespace norva::banking_tools {

namespace {

using Date = std::chrono::year_month_day;

// An absent key gives no date, and the date checks below are skipped when either side has none.
std::optional<Date> date_of(const FieldValues& values, std::string_view key) {
  const auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return forms::parse_iso_date(it->second);
}

// Points into the map, so the result must not be used once that entry is erased.
const std::string* value_of(const FieldValues& values, std::string_view key) {
  const auto it = values.find(key);
  return it == values.end() ? nullptr : &it->second;
}

std::string iso(const Date& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

constexpr std::string_view kGuarantorDetailsWithoutChange =
    "Guarantor details need a guarantor change: set change to add or release, or leave the "
    "details out.";

}  // namespace

// Keeps the first message for a key. For example, an unreadable "change" sent with a "name" first
// gets its own field message, and the later guarantor-details message for "change" is then
// ignored.
void add_problem(KeyedMessages& problems, std::string_view key, std::string message) {
  for (const auto& [k, m] : problems) {
    if (k == key) return;
  }
  problems.emplace_back(std::string(key), std::move(message));
}

// Compares numbers rather than text, so "6.50" equals "6.5". Text that can't be read equals
// nothing, not even itself.
bool same_number(std::string_view a, std::string_view b) {
  const std::optional<double> x = forms::read_decimal(a);
  const std::optional<double> y = forms::read_decimal(b);
  return x && y && *x == *y;
}

std::chrono::year_month_day local_today(platform::Env& env) {
  // One clock reading serves both the offset lookup and the sum, so the offset is the one for that
  // very instant. At 23:30 UTC with an offset of +2 hours the sum is 01:30 on the next day, and
  // that day is returned.
  const auto now = env.now();
  const auto local = now + env.local_utc_offset(now);
  return Date(std::chrono::floor<std::chrono::days>(local));
}

// The later checks read out.values, which holds just values that passed their own field check and
// whose fields apply. An unreadable date or amount therefore never reaches a comparison.
std::variant<MergedRequest, std::string> merge_request_values(
    const LoanBook& book, const Loan& loan, std::string_view kind, const FieldValues& carried,
    const FieldValues& given, Date today) {
  std::variant<forms::FormSchema, std::string> schema = request_form_schema(loan, kind);
  if (std::string* message = std::get_if<std::string>(&schema)) return std::move(*message);
  const forms::FormSchema& form = std::get<forms::FormSchema>(schema);

  MergedRequest out;
  forms::Answers merged;
  // Carried values are checked again because the schema is built for this loan and kind. One that
  // no longer passes is dropped without a problem, as this call did not supply it.
  for (const auto& [key, value] : carried) {
    FieldCheck check = check_loan_mod_field(form, key, value);
    if (check.value) merged.insert_or_assign(key, std::move(*check.value));
  }
  // Runs after the carried values so that this call's value replaces an earlier one. If the new
  // value fails its check, the earlier one stays in merged and the problem is recorded beside it.
  for (const auto& [key, value] : given) {
    FieldCheck check = check_loan_mod_field(form, key, value);
    if (check.value) {
      merged.insert_or_assign(key, std::move(*check.value));
    } else {
      add_problem(out.problems, key, std::move(check.message));
    }
  }

  // Worked out once everything is merged, since whether a field applies can depend on another
  // field's answer. The result runs parallel to form.fields, index for index.
  const std::vector<bool> applies = forms::applicable_fields(form, &merged);
  for (size_t i = 0; i < form.fields.size(); ++i) {
    const forms::FormField& field = form.fields[i];
    const auto found = merged.find(field.key);
    if (found == merged.end()) continue;
    if (applies[i]) {
      out.values.insert_or_assign(field.key, found->second);
    } else if (given.contains(field.key)) {
      // Reported just for values given in this call; a carried value that stopped applying
      // disappears silently.
      out.left_out.push_back(field.label);
    }
  }

  // "same" means no guarantor change, so it is removed and the request reads as if the field had
  // not been answered. The pointer refers to the erased entry and must not be read afterwards.
  if (const std::string* change = value_of(out.values, "change"); change && *change == "same") {
    out.values.erase("change");
  }
  if (!out.values.contains("change") &&
      (given.contains("name") || given.contains("capacity") || given.contains("released"))) {
    // The problem on "change" already covers these details, so they are not also listed as left
    // out. The match is on label text, so these strings have to stay equal to the labels in the
    // field list.
    std::erase_if(out.left_out, [](const std::string& label) {
      return label == "Capacity" || label == "Guarantor released" || label == "New guarantor";
    });
    add_problem(out.problems, "change", std::string(kGuarantorDetailsWithoutChange));
  }

  // The limit is the book's date, not today's. An effective date equal to it passes.
  if (const std::optional<Date> effective = date_of(out.values, "effective_date");
      effective && *effective < book.as_of()) {
    add_problem(out.problems, "effective_date",
                fmt::format("Effective date can't be before {}, the date the book is as of.",
                            date_text(iso(book.as_of()))));
  }
  // A renewal is measured against its effective date and an extension against the loan's current
  // maturity. An equal date is refused in both cases, and a comparison with a missing or
  // unreadable date is skipped.
  if (const std::optional<Date> maturity = date_of(out.values, "proposed_maturity")) {
    const std::optional<Date> effective = date_of(out.values, "effective_date");
    const std::optional<Date> current = forms::parse_iso_date(loan.maturity);
    if (kind == "renewal" && effective && *effective >= *maturity) {
      add_problem(out.problems, "proposed_maturity",
                  "New maturity has to be after the effective date.");
    } else if (kind == "extension" && current && *current >= *maturity) {
      add_problem(out.problems, "proposed_maturity",
                  fmt::format("New maturity has to be after the current maturity, {}.",
                              date_text(loan.maturity)));
    }
  }
  if (const std::optional<Date> valued = date_of(out.values, "valuation_date");
      valued && *valued > today) {
    add_problem(out.problems, "valuation_date", "Valuation date can't be in the future.");
  }

  // Applies to revolving loans alone. Both sides are compared in cents, and an amount equal to the
  // balance passes.
  if (kind == "renewal" && loan.revolving) {
    const std::string* amount = value_of(out.values, "proposed_amount");
    const std::optional<Cents> cents = amount ? parse_money_amount(*amount) : std::nullopt;
    if (cents && *cents < dollars(loan.balance)) {
      add_problem(out.problems, "proposed_amount",
                  fmt::format("Line amount is below the {} outstanding on the line.",
                              money_text(dollars(loan.balance))));
    }
  }
  // Catches a rate request that changes nothing. The rate type must match first; a fixed rate then
  // needs the same rate, and any other type the same index text and an equal margin. A missing
  // part counts as a difference.
  if (kind == "rate") {
    const std::string* type = value_of(out.values, "rate_type");
    if (type != nullptr && *type == loan.rate_kind) {
      bool same = false;
      if (*type == "fixed") {
        const std::string* rate = value_of(out.values, "proposed_rate");
        same = rate != nullptr && same_number(*rate, loan.rate_percent);
      } else {
        const std::string* index = value_of(out.values, "index");
        const std::string* margin = value_of(out.values, "margin");
        same = index != nullptr && *index == loan.index && margin != nullptr &&
               same_number(*margin, loan.margin);
      }
      if (same) {
        add_problem(out.problems, "rate_type",
                    fmt::format("That is the rate the loan already has, {}.", loan.rate));
      }
    }
  }

  // Worked out again because "change" may have been erased above, and fields that depended on it
  // must not be demanded.
  const std::vector<bool> applies_now = forms::applicable_fields(form, &out.values);
  for (size_t i = 0; i < form.fields.size(); ++i) {
    const forms::FormField& field = form.fields[i];
    if (applies_now[i] && field.required.kind == forms::FormRequirement::Kind::Always &&
        !out.values.contains(field.key)) {
      out.missing.emplace_back(field.key, fmt::format("{} is still needed.", field.label));
    }
  }
  return out;
}

bool is_form_token(const json::Value* form) {
  const json::String* text = form ? form->as_string() : nullptr;
  if (text == nullptr) return false;
  const std::string_view trimmed = json::trim_unicode(*text);
  // The size counts bytes, which here equals characters because any byte outside a-z and 0-9 fails
  // the test.
  return !trimmed.empty() && trimmed.size() <= 40 &&
         std::all_of(trimmed.begin(), trimmed.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

chat::ToolOutput check_modification_ready(const chat::ChatContext& context,
                                          const json::Value& arguments, const Loan& loan,
                                          std::string_view kind, const MergedRequest& merged,
                                          const FieldValues& given,
                                          const std::vector<std::string>& notes) {
  // The text is built first because each fallback below returns it unchanged when no form can be
  // drawn.
  std::vector<std::string> lines;
  for (const auto& [key, message] : merged.problems) lines.push_back(message);
  for (const auto& [key, message] : merged.missing) lines.push_back(message);
  for (const std::string& note : notes) lines.push_back(note);
  std::string text = "Not ready to preview — fix these first (nothing was filed):";
  for (const std::string& line : lines) text += "\n- " + line;
  if (!is_form_token(arguments.find("form")) || context.spoken)
    return chat::ToolOutput::plain(text);

  std::variant<std::string_view, std::string> resolved =
      check_kind_and_step(kind, string_member(arguments, "step"));
  // A step that is refused falls back to the kind's own step, or to "terms" if the kind has none.
  const std::string step = std::holds_alternative<std::string_view>(resolved)
                               ? std::string(std::get<std::string_view>(resolved))
                               : std::string(kind_step(kind).value_or("terms"));
  std::variant<FieldList, std::string> fields = modification_fields(loan, kind, step);
  const FieldList* list = std::get_if<FieldList>(&fields);
  if (list == nullptr) return chat::ToolOutput::plain(text);
  const auto on_step = [&](std::string_view key) {
    return std::any_of(list->begin(), list->end(),
                       [&](const LoanModField& f) { return f.key == key; });
  };

  // The review refuses values that are not fields of its step, so those belonging to other steps
  // are filtered out here.
  FieldValues values;
  for (const auto& [key, value] : merged.values) {
    if (on_step(key)) values.insert_or_assign(key, value);
  }
  FieldProblems problems;
  for (const auto& [key, message] : merged.problems) {
    if (!on_step(key)) continue;
    problems.emplace(key, message);
    // Puts back what was sent in this call, so the form shows the text to be corrected rather than
    // an older carried value or a blank.
    if (const auto it = given.find(key); it != given.end()) {
      values.insert_or_assign(key, collapse_whitespace(it->second));
    }
  }
  LoanModReview review =
      render_modification_review(context.host->host_env(), loan, kind, step, values, problems);
  DrawnReview* drawn = std::get_if<DrawnReview>(&review);
  // The review's own refusal text is dropped here, since the list of problems is the more useful
  // reply.
  if (drawn == nullptr) return chat::ToolOutput::plain(text);
  return chat::ToolOutput::rich(
      fmt::format("The {} form needs a fix before it can be previewed. Nothing was filed.",
                  modification_kind_label(kind, step)),
      {inference::TextBlock{text}}, std::move(drawn->widget));
}

}  // namespace norva::banking_tools
