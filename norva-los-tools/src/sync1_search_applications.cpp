/*
 * Turns the model's search arguments into a connector request and the rows that come back into
 * hits, which feed the card, its refs and the JSON answer. Criteria are checked first, then the
 * chat's pinned set is read, because it can narrow the request or end the call before Sync1 is
 * asked. The reply is masked before application_search_row reads its rows. A lone match in a chat
 * without a pinned set is then pinned. Failure to store the card does not change the answer.
 */
#include "norva-los-tools/src/sync1_search_applications.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

// kShowing takes the total first and the number shown second. kLimited takes the finished answer
// as its first value, so it wraps whichever sentence was chosen.
struct Texts {
  static constexpr std::string_view kDescription =
      "Search loan applications in Sync1 by the applicant's last or first name, member number, "
      "Social Security number, application status or free text. Answers the matching "
      "applications (newest first) with their ids, which the other Sync1 tools take, and shows "
      "the user a search card. Give at least one criterion.";
  // The schema marks no property as required, since one criterion of six is enough; the call
  // checks that itself. The limit's range and default are repeated in Criteria and read_criteria
  // and must change together with this text.
  static constexpr std::string_view kSchema =
      R"({"type":"object","properties":{)"
      R"("last_name":{"type":"string","description":"The applicant's last name (a prefix matches)."},)"
      R"("first_name":{"type":"string","description":"The applicant's first name (a prefix matches)."},)"
      R"("member_number":{"type":"string","description":"The applicant's credit-union member number."},)"
      R"("ssn":{"type":"string","description":"The applicant's Social Security number; only its digits are used."},)"
      R"("state":{"type":"string","description":"Only applications in this status, for example Approved."},)"
      R"("quick_search":{"type":"string","description":"Free text for Sync1's quick search."},)"
      R"("limit":{"type":"integer","description":"The most applications to return, 1 to 50 (default 50)."}}})";
  static constexpr std::string_view kShowcaseDescription =
      "Look up an applicant's loan applications in Sync1 by name, member number or status.";
  static constexpr std::string_view kNoCriteria =
      "Error: give at least one search criterion (last_name, first_name, member_number, ssn, "
      "state or quick_search).";
  static constexpr std::string_view kNoSync1Pins =
      "No Sync1 applications are in this chat's pinned set ({}), so there is nothing here to "
      "search. To work outside the pinned set, ask the user to clear the pin with the \u00d7 on "
      "the pin chip.";
  static constexpr std::string_view kNone = "No matching applications found in Sync1.";
  static constexpr std::string_view kOne = "Found 1 application. See the application search card.";
  static constexpr std::string_view kShowing =
      "Found {} applications (showing {}). See the application search card.";
  static constexpr std::string_view kMany =
      "Found {} applications. See the application search card.";
  static constexpr std::string_view kLimited =
      "{} Search was limited to the pinned set ({}); anything outside it requires the user to "
      "clear the pin with the \u00d7 on the pin chip.";
};

// The columns asked of the connector. application_search_row looks values up by these same names,
// so a new field in a hit needs its column here too. The Social Security number is left out and is
// added by connector_arguments when the search uses one.
constexpr std::string_view kColumns[] = {
    "applicationId",     "applicantId",     "applicantName",         "applicantFirstName",
    "applicantLastName", "applicantRole",   "applicantMemberNumber", "applicantDob",
    "applicantEmails",   "status",          "loanProduct",           "submitted",
    "lastUpdatedTime",   "amountRequested", "totalEstimate",         "vin",
    "applicantZip",      "source",
};

// Groups statuses by colour: amber for those in progress, green for a good outcome, red for a
// refused or cancelled application. Both spellings of "cancelled" are listed.
const ChipTone kSearchTones[] = {
    {"#fffbeb", "#b45309", {"new", "held", "review", "reviewed", "pending"}},
    {"#f0fdf4", "#15803d", {"funded", "approved", "accepted"}},
    {"#fef2f2", "#b91c1c", {"declined", "rejected", "canceled", "cancelled"}},
};

// The member `key` of `row` as a trimmed text; none when it is no text or blank.
std::optional<std::string> text_member(const json::Value& row, std::string_view key) {
  const json::Value* value = row.find(key);
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  std::string_view trimmed = json::trim_unicode(std::string_view(*text));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Returns the JSON number itself rather than a double, so the answer can write it out without a
// conversion; money_of converts it for the card.
std::optional<json::Value> number_member(const json::Value& row, std::string_view key) {
  const json::Value* value = row.find(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return *value;
}

// Accepts a list or a single text. In a list, entries that are no text or are blank are skipped,
// so [null, "  ", "x"] gives "x"; a list without a usable entry gives none.
std::optional<std::string> first_email(const json::Value& row) {
  const json::Value* emails = row.find("applicantEmails");
  if (emails == nullptr) return std::nullopt;
  if (const json::Value::Array* list = emails->as_array()) {
    for (const json::Value& item : *list) {
      const json::String* text = item.as_string();
      if (text == nullptr) continue;
      std::string_view trimmed = json::trim_unicode(std::string_view(*text));
      if (!trimmed.empty()) return std::string(trimmed);
    }
    return std::nullopt;
  }
  return text_member(row, "applicantEmails");
}

// The present criterion texts, in the order of the connector's arguments.
struct Criteria {
  std::optional<std::string> last_name;
  std::optional<std::string> first_name;
  std::optional<std::string> member_number;
  // Holds digits alone, and is set only when the argument contained at least one.
  std::optional<std::string> ssn;
  std::optional<std::string> state;
  std::optional<std::string> quick_search;
  int64_t limit = 50;

  // The limit does not count: it narrows no search by itself.
  bool any() const {
    return last_name || first_name || member_number || ssn || state || quick_search;
  }
  // Joins the criteria with spaces as the card's search label, first name before last name. Member
  // number "1234" with state "Approved" gives "1234 Approved". The Social Security number is left
  // out on purpose of this text, because it goes into the card's refs; a search by that number
  // alone has an empty label.
  std::string label() const {
    std::string out;
    for (const auto* part : {&first_name, &last_name, &member_number, &state, &quick_search}) {
      if (!*part) continue;
      if (!out.empty()) out += ' ';
      out += **part;
    }
    return out;
  }
};

// Blank texts and arguments that are no object leave their fields unset, so such input ends in the
// call's "no criteria" answer instead of an unfiltered search.
Criteria read_criteria(const json::Value& arguments) {
  Criteria c;
  if (!arguments.is_object()) return c;
  c.last_name = text_member(arguments, "last_name");
  c.first_name = text_member(arguments, "first_name");
  c.member_number = text_member(arguments, "member_number");
  c.state = text_member(arguments, "state");
  c.quick_search = text_member(arguments, "quick_search");
  if (std::optional<std::string> ssn = text_member(arguments, "ssn")) {
    std::string digits = chat::digits_only(*ssn);
    // An input such as "unknown" has no digits and must not count as a criterion.
    if (!digits.empty()) c.ssn = std::move(digits);
  }
  if (const json::Value* limit = arguments.find("limit")) {
    // Out-of-range limits are pulled in rather than refused: 0 becomes 1 and 200 becomes 50. A
    // value that is no integer keeps the default.
    if (std::optional<int64_t> n = limit->as_i64()) c.limit = std::clamp<int64_t>(*n, 1, 50);
  }
  return c;
}

// Builds the connector's request. A null `pinned_ids` means the chat has no pinned set and leaves
// "application_ids" out; the call passes a list only when it has at least one id.
json::Value connector_arguments(const Criteria& c, const std::vector<std::string>* pinned_ids) {
  json::Value::Object args;
  args.insert_or_assign("take", json::Value(static_cast<long long>(c.limit)));
  json::Value::Array columns;
  for (std::string_view column : kColumns) columns.emplace_back(column);
  // The number is requested only when it was searched for, so hits of other searches have no last
  // four digits to show.
  if (c.ssn) columns.emplace_back("applicantSocialSecurityNumber");
  args.insert_or_assign("columns", json::Value(std::move(columns)));
  if (pinned_ids != nullptr) {
    json::Value::Array ids;
    for (const std::string& id : *pinned_ids) ids.emplace_back(id);
    args.insert_or_assign("application_ids", json::Value(std::move(ids)));
  }
  // Maps the tool's names to the connector's, two of which differ: `state` is sent as "status" and
  // `quick_search` as "text". The table holds pointers into `c`, so no text is copied until it is
  // sent.
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"last_name", &c.last_name},
      {"first_name", &c.first_name},
      {"member_number", &c.member_number},
      {"ssn", &c.ssn},
      {"status", &c.state},
      {"text", &c.quick_search},
  };
  for (const auto& [key, value] : texts) {
    if (*value) args.insert_or_assign(key, json::Value(**value));
  }
  return json::Value(std::move(args));
}

std::string money_of(const json::Value& number) {
  return chat::format_money(number.as_f64().value_or(0));
}

// Builds one card row: name and status chip, then the application with product and amounts, then
// the applicant's identifying details. The last line is left out when it would be empty. The email
// and the last update are not shown here, though the JSON answer carries them.
std::string hit_row(const ApplicationSearchHit& hit) {
  std::vector<std::string> first = {fmt::format("App #{}", hit.application_id)};
  if (hit.loan_product) first.push_back(*hit.loan_product);
  if (hit.amount_requested) first.push_back("req " + money_of(*hit.amount_requested));
  if (hit.total_estimate) first.push_back("est " + money_of(*hit.total_estimate));
  std::vector<std::string> second;
  if (hit.member_number) second.push_back("Member " + *hit.member_number);
  if (hit.date_of_birth) second.push_back("DOB " + *hit.date_of_birth);
  if (hit.ssn_last4) second.push_back("SSN ***-**-" + *hit.ssn_last4);
  if (hit.vin) second.push_back("VIN " + *hit.vin);
  if (hit.zip) second.push_back("ZIP " + *hit.zip);
  if (hit.submitted)
    second.push_back(fmt::format("Submitted {}", json::first_chars(*hit.submitted, 10)));
  std::string second_line;
  if (!second.empty()) {
    second_line =
        fmt::format(R"(<div style="font-size:12px;color:#8e8e93;margin-top:2px;">{}</div>)",
                    chat::escape_html(join_texts(second, "   \u00b7   ")));
  }
  // Texts are joined first and escaped afterwards as a whole, so a new part added to either list
  // is covered as well.
  return fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}</div><div style="font-size:12px;color:#52525b;)"
      R"(margin-top:2px;">{}</div>{}</div>)",
      chat::escape_html(hit.name), hit.status ? status_chip_of(*hit.status, kSearchTones) : "",
      chat::escape_html(join_texts(first, "  \u00b7  ")), second_line);
}

// Joins the written hits into one JSON array by hand. A length above 1 means something follows the
// opening bracket and a comma is due; no hits give "[]".
chat::ToolOutput answer_with_hits(std::string text, const std::vector<ApplicationSearchHit>& hits) {
  std::string result = "[";
  for (const ApplicationSearchHit& hit : hits) {
    if (result.size() > 1) result += ',';
    result += write_sync1_search_hit(hit);
  }
  result += ']';
  return chat::ToolOutput::with_blocks(std::move(text), {inference::TextBlock{std::move(result)}});
}

class Sync1SearchApplications final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }
  // Must match the property name in kSchema, or the wrong argument would be declared sensitive.
  std::vector<std::string> sensitive_inputs() const override { return {"ssn"}; }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_search_applications", std::string(Texts::kDescription),
                                json::parse(Texts::kSchema)};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"folders", "indigo", "Find a loan application",
                              std::string(Texts::kShowcaseDescription), "Find a loan application"};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const Criteria criteria = read_criteria(arguments);
    // Checked before the pinned set is read, so a call without criteria costs no lookup.
    if (!criteria.any()) return chat::ToolOutput::plain(std::string(Texts::kNoCriteria));

    std::optional<PinSnapshot> pinned;
    try {
      // When the pinned set cannot be read the call stops here. Going on would treat the chat as
      // unpinned and search beyond what the user may have limited it to.
      pinned = parse_pin_snapshot(context, stop);
    } catch (const LosToolsError& e) {
      return chat::ToolOutput::plain(unreadable_pin_set_text(e));
    }
    std::vector<std::string> pinned_ids;
    if (pinned) {
      for (const PinnedApp& app : pinned->applications) {
        // A pinned set can hold applications of other providers, whose ids mean nothing to Sync1.
        if (app.provider == "sync1") pinned_ids.push_back(app.id);
      }
      // Pins that include none from Sync1 still limit the chat, so the answer is a refusal and not
      // a search without a filter.
      if (pinned_ids.empty()) {
        return chat::ToolOutput::plain(
            fmt::format(fmt::runtime(Texts::kNoSync1Pins), pinned->label));
      }
    }

    Sync1Outcome outcome = call_sync1(context, "search_applications",
                                      connector_arguments(criteria, pinned ? &pinned_ids : nullptr),
                                      "application search", stop);
    if (std::string* text = std::get_if<std::string>(&outcome)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    // `reply` refers into `outcome`, and the masks change it before the rows are read. A Social
    // Security number therefore reaches application_search_row as the masks leave it.
    json::Value& reply = std::get<json::Value>(outcome);
    mask_tax_id(reply);
    mask_account_number(reply);

    std::vector<ApplicationSearchHit> hits;
    // A reply without a "results" array counts as no hits, not as a failure.
    if (const json::Value* results = reply.find("results"); results != nullptr) {
      if (const json::Value::Array* list = results->as_array()) {
        for (const json::Value& row : *list) hits.push_back(application_search_row(row));
      }
    }
    // The total is never below the hits shown, so the answer, the card and its data agree.
    uint64_t total = hits.size();
    if (const json::Value* reported = reply.find("totalResults"); reported != nullptr) {
      // With 50 rows and a reported total of 120 the total is 120. If the report is missing or
      // unreadable, the number of rows stands.
      total = std::max<uint64_t>(total, reported->as_u64().value_or(0));
    }

    // Pins the application when the match is unambiguous and the user has set no pins. The total
    // is tested, not the number of rows, so one row shown out of 30 is not pinned. The check for
    // an empty list guards hits[0], since a reported total of 1 may come without rows.
    if (total == 1 && !pinned && !hits.empty()) {
      PinnedApp app;
      app.provider = "sync1";
      app.id = std::to_string(hits[0].application_id);
      app.name = hits[0].name;
      app.state = hits[0].status.value_or("");
      auto_pin_application(context, std::move(app), "search", stop);
    }

    const std::optional<std::string> pinned_label =
        pinned ? std::optional<std::string>(pinned->label) : std::nullopt;
    const std::string card = render_search_card(hits, total, pinned_label);
    chat::ArtifactRefs refs = {{"count", std::to_string(hits.size())},
                               {"total", std::to_string(total)},
                               {"pinProvider", "sync1"},
                               {"pinSearchLabel", criteria.label()}};
    // The same two keys are repeated for each hit, id first and its label right after, so the two
    // can be matched by position. The label joins name and status when there is one.
    for (const ApplicationSearchHit& hit : hits) {
      refs.emplace_back("pinAppId", std::to_string(hit.application_id));
      refs.emplace_back("pinAppLabel", hit.status ? hit.name + " \u00b7 " + *hit.status : hit.name);
    }
    try {
      context.upsert_artifact(
          {"loan-search", "text/html", chat::Bytes(card.begin(), card.end()), std::move(refs)}, {},
          stop);
    } catch (const std::exception&) {
      // The card is the user's view of the same hits: the answer stands without it.
    }

    std::string text;
    // The first matching case wins: 120 found with 50 rows reads "Found 120 applications (showing
    // 50)", while 12 found with 12 rows uses the shorter sentence.
    if (total == 0) {
      text = Texts::kNone;
    } else if (total == 1) {
      text = Texts::kOne;
    } else if (hits.size() < total) {
      text = fmt::format(fmt::runtime(Texts::kShowing), total, hits.size());
    } else {
      text = fmt::format(fmt::runtime(Texts::kMany), total);
    }
    // Added to whichever sentence was chosen, so that an empty or short result is not taken for
    // the whole of Sync1.
    if (pinned) text = fmt::format(fmt::runtime(Texts::kLimited), text, pinned->label);
    return answer_with_hits(std::move(text), hits);
  }
};

}  // namespace

// Turns one reply row into a hit, leaving a field unset when its value is missing, blank or of the
// wrong type. A row that is no object still yields a hit with a placeholder name, so the number of
// hits equals the number of rows.
ApplicationSearchHit application_search_row(const json::Value& row) {
  ApplicationSearchHit hit;
  if (!row.is_object()) {
    hit.name = "(no applicant)";
    return hit;
  }
  std::string name = text_member(row, "applicantFirstName").value_or("");
  if (std::optional<std::string> last = text_member(row, "applicantLastName")) {
    if (!name.empty()) name += ' ';
    name += *last;
  }
  // The joined first and last name are preferred, and one of them is enough. "applicantName" is
  // used when both are missing, then the placeholder.
  if (name.empty()) name = text_member(row, "applicantName").value_or("(no applicant)");
  hit.name = std::move(name);
  if (const json::Value* id = row.find("applicationId"))
    hit.application_id = id->as_i64().value_or(0);
  hit.member_number = text_member(row, "applicantMemberNumber");
  if (std::optional<std::string> ssn = text_member(row, "applicantSocialSecurityNumber")) {
    const std::string digits = chat::digits_only(*ssn);
    // Keeps the last four digits and drops the rest: "***-**-1234" gives "1234". Fewer than four
    // digits give nothing, which also keeps substr's start from wrapping below zero.
    if (digits.size() >= 4) hit.ssn_last4 = digits.substr(digits.size() - 4);
  }
  hit.date_of_birth = text_member(row, "applicantDob");
  hit.email = first_email(row);
  hit.status = text_member(row, "status");
  hit.loan_product = text_member(row, "loanProduct");
  hit.vin = text_member(row, "vin");
  hit.zip = text_member(row, "applicantZip");
  hit.amount_requested = number_member(row, "amountRequested");
  hit.total_estimate = number_member(row, "totalEstimate");
  hit.submitted = text_member(row, "submitted");
  hit.last_updated = text_member(row, "lastUpdatedTime");
  return hit;
}

// Writes one hit as a compact object in a fixed key order. Unset fields are left out instead of
// written as null, while the id and the name are present in each object. Two keys differ from the
// field names: `status` is written as "state", like the search argument, and `last_updated` as
// "lastModified".
std::string write_sync1_search_hit(const ApplicationSearchHit& hit) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("applicationId");
  w.i64_value(hit.application_id);
  w.key("applicantName");
  w.string_value(hit.name);
  const std::pair<std::string_view, const std::optional<std::string>*> first[] = {
      {"memberNumber", &hit.member_number},
      {"ssnLast4", &hit.ssn_last4},
      {"dateOfBirth", &hit.date_of_birth},
      {"email", &hit.email},
      {"state", &hit.status},
      {"loanProduct", &hit.loan_product},
      {"vin", &hit.vin},
      {"zip", &hit.zip},
  };
  for (const auto& [key, value] : first) {
    if (!*value) continue;
    w.key(key);
    w.string_value(**value);
  }
  // The amounts need their own loop because they are JSON values, not texts; they are written as
  // the numbers they came as.
  for (const auto& [key, value] : {std::pair{"amountRequested", &hit.amount_requested},
                                   std::pair{"totalEstimate", &hit.total_estimate}}) {
    if (!*value) continue;
    w.key(key);
    w.value(**value);
  }
  for (const auto& [key, value] :
       {std::pair{"submitted", &hit.submitted}, std::pair{"lastModified", &hit.last_updated}}) {
    if (!*value) continue;
    w.key(key);
    w.string_value(**value);
  }
  w.end_object();
  return out;
}

// Renders the hits under an optional pinned-set banner. `total` may exceed the number of hits and
// must not be below it, which the call ensures.
std::string render_search_card(const std::vector<ApplicationSearchHit>& hits, uint64_t total,
                               const std::optional<std::string>& pinned_label) {
  std::string body;
  if (pinned_label) {
    body += fmt::format(
        R"(<div style="padding:10px 16px 0;font-size:11px;color:#b45309;">📌 Limited to the )"
        R"(pinned set: {}</div>)",
        chat::escape_html(*pinned_label));
  }
  body += R"(<div style="padding:6px 16px 14px;">)";
  if (hits.empty()) {
    body += R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No matching )"
            R"(applications.</div>)";
  }
  for (const ApplicationSearchHit& hit : hits) body += hit_row(hit);
  body += "</div>";
  // When rows are missing from the card the subtitle says so, as in "120 applications · showing
  // 50"; otherwise it gives the total alone, with the singular for 1.
  const std::string subtitle =
      hits.size() < total ? fmt::format("{} applications \u00b7 showing {}", total, hits.size())
                          : fmt::format("{} application{}", total, total == 1 ? "" : "s");
  return chat::card_page("Sync1 application search", "Sync1 applications", subtitle, body, 760);
}

// The variant is ignored: each one gets the same tool, which holds no state of its own.
chat::ToolHandle make_sync1_search_applications(chat::ToolVariant) {
  return std::make_shared<Sync1SearchApplications>();
}

}  // namespace norva::los_tools
