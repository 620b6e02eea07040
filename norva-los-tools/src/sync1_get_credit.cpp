/*
 * Reads the credit report of one loan application through a single GraphQL query and answers with
 * a summary line, a card and the report as JSON. The reply is masked as soon as it arrives, and
 * the screening entries, card and JSON are all taken from the masked value. Three cases follow: no
 * report anywhere gives a plain text, reports on applicants alone give a reduced document without
 * a card, and an application report gives the full answer. Card and counts use the whole list of
 * tradelines; only the JSON copy is shortened. OFAC and MLA flags are passed on as returned, with
 * a note on how to read them.
 */
#include "norva-los-tools/src/sync1_get_credit.hpp"

#include <fmt/format.h>

#include <cmath>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {

namespace {

struct Texts {
  static constexpr std::string_view kDescription =
      "Read the credit report attached to one Sync1 loan application: the average score, the "
      "bureau and pull date, score models, inquiry, public-record, bankruptcy and alert counts, "
      "the OFAC and MLA screening of the application and of each applicant, and the tradelines "
      "(creditor, type, balance, limit, payment, status). Account numbers are masked. Answers a "
      "one-line summary and the report as JSON (at most 50 tradelines), and shows the user the "
      "credit card. Take the application_id from a sync1_search_applications result. The OFAC "
      "and MLA flags come with a note on how to read those.";
  static constexpr std::string_view kNotFound = "No application {} was found in Sync1.";
  static constexpr std::string_view kNoReport =
      "Sync1 application {} has no credit report attached (activeCreditReport is null). A tier "
      "can't be inferred from the file \u2014 the lender's pricing sheet or a credit pull would "
      "be needed.";
  static constexpr std::string_view kApplicantReports =
      "Sync1 application {} has no application-level credit report, but {} applicant(s) carry "
      "their own report with OFAC/MLA screening fields.";
  static constexpr std::string_view kAnswer =
      "Sync1 application {} credit report: {}, {} tradeline{} ({} open). Account numbers are "
      "masked. See the credit card.";
  static constexpr std::string_view kActivity = "credit lookup";
};

// Goes into both JSON documents beside the flags, so the model does not see the booleans without
// the warning. The same uncertainty is why screening_flag_text prints "true" and "false" and not a
// verdict.
constexpr std::string_view kScreeningNote =
    "The ofac/mla boolean polarity is not yet verified against a live Sync1 tenant (null = not "
    "screened). Treat the OFAC/MLA entries in comments[] as the authoritative narrative; do not "
    "assert covered-borrower or OFAC-match status from the bare boolean alone.";

// The field names are also the keys that the readers below and the masks look up, so query and
// code must change together. `isDeliquent` is spelled alike here and in tradeline_row.
// accountNumber must not be given an alias, because mask_account_number finds it by that key.
constexpr std::string_view kQuery =
    "query($id: ID!) { applications { application(id: $id) { averageCreditScore applicants { "
    "firstName lastName activeCreditReport { ofac mla comments { commentType comment } } } "
    "activeCreditReport { timestamp creditReportSource inFileDate inquiriesCount "
    "publicRecordsCount bankruptciesCount alertsCount tooManyInquiries ofac mla comments { "
    "commentType comment } scoreModels { serviceName score noScoreReason } applicants { "
    "firstName lastName } tradelines { subscriberName accountNumber accountTypeName "
    "paymentStatus tradelineStatus currentBalance creditLimit highCredit pastDue monthlyPayment "
    "estimatedInterestRate isOpen isDerogatory isDeliquent dateOpened late30DaysTotal "
    "late60DaysTotal late90DaysTotal } } } } }";

// Two separate limits: a report with 60 tradelines shows 15 on the card with "+45 more", keeps 50
// in the JSON and reports 10 as truncated.
constexpr size_t kCardTradelines = 15;
constexpr size_t kDataTradelines = 50;

// Missing, null and non-boolean values all count as false; only a real true sets the flag.
bool flag(const json::Value& object, std::string_view key) {
  return bool_at(object, "/" + std::string(key)) == std::optional<bool>(true);
}

// Present and not null.
bool given(const json::Value& object, std::string_view key) {
  // A false value counts as given, which separates "screened, answer false" from "not screened". A
  // true result also means that `object` is an object.
  const json::Value* value = object.is_object() ? object.find(key) : nullptr;
  return value != nullptr && !value->is_null();
}

// Null when the list is missing or is not an array. The pointer leads into `report` and must not
// outlive it.
const json::Value::Array* tradelines_of(const json::Value& report) {
  const json::Value* list = report.is_object() ? report.find("tradelines") : nullptr;
  return list != nullptr ? list->as_array() : nullptr;
}

std::string tradeline_row(const json::Value& line) {
  const std::string name = trimmed_text_at(line, "/subscriberName").value_or("(unknown creditor)");
  // The first true flag wins, so a line that is both derogatory and open reads "Derogatory".
  // "Closed" is what remains when none of the three is true.
  const char* status = flag(line, "isDerogatory")  ? "Derogatory"
                       : flag(line, "isDeliquent") ? "Delinquent"
                       : flag(line, "isOpen")      ? "Open"
                                                   : "Closed";
  std::vector<std::string> details;
  if (std::optional<std::string> type = trimmed_text_at(line, "/accountTypeName")) {
    details.push_back(*type);
  }
  // Shown as found; the mask has already run on the whole reply in `call`.
  if (std::optional<std::string> account = trimmed_text_at(line, "/accountNumber")) {
    details.push_back(*account);
  }
  // A balance of 0 is shown, since a paid-off line is worth seeing, while a limit or payment of 0
  // is left out below.
  if (std::optional<double> balance = number_at(line, "/currentBalance")) {
    details.push_back("bal " + chat::format_money(*balance));
  }
  if (std::optional<double> limit = number_at(line, "/creditLimit"); limit && *limit > 0) {
    details.push_back("limit " + chat::format_money(*limit));
  }
  if (std::optional<double> payment = number_at(line, "/monthlyPayment"); payment && *payment > 0) {
    details.push_back(chat::format_money(*payment) + "/mo");
  }
  if (std::optional<double> rate = number_at(line, "/estimatedInterestRate")) {
    details.push_back(fmt::format("~{:.2f}%", *rate));
  }
  // The name and details are escaped here, but the badge must not be: status_chip returns finished
  // HTML and has escaped its text already.
  return fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}</div><div style="font-size:12px;color:#52525b;)"
      R"(margin-top:2px;">{}</div></div>)",
      chat::escape_html(name), status_chip(status),
      chat::escape_html(join_texts(details, "  \u00b7  ")));
}

class Sync1GetCredit final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return sync1_credential_sets(); }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"sync1_get_credit", std::string(Texts::kDescription),
                                application_id_schema()};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // The query needs the id before read_application parses it again. Both use application_id_arg
    // and so agree: when it yields nothing here, read_application returns its own error before it
    // looks at the arguments to send, so its default arguments do not reach "graphql".
    const std::optional<int64_t> wanted = application_id_arg(arguments);
    std::variant<ApplicationRead, std::string> read =
        read_application(context, arguments, "graphql", Texts::kActivity, stop,
                         wanted ? std::optional(application_query(kQuery, *wanted)) : std::nullopt);
    if (std::string* text = std::get_if<std::string>(&read)) {
      return chat::ToolOutput::plain(std::move(*text));
    }
    ApplicationRead& done = std::get<ApplicationRead>(read);
    const int64_t id = done.id;
    const std::string& id_text = done.id_text;
    json::Value& reply = done.reply;
    // Every part of the reply is masked, the applicants' reports too.
    mask_tax_id(reply);
    mask_account_number(reply);
    // From here on, pointers and references lead into `reply`. The masks overwrite values in
    // place, so they have to be finished before these are taken, and `reply` must stay unchanged
    // afterwards.
    const json::Value* found = value_at(reply, "/applications/application");
    // An unknown id can show up as a missing member or as null; both give the same answer.
    if (found == nullptr || found->is_null()) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNotFound), id));
    }
    const json::Value& application = *found;
    const json::Value* score_value = application.find("averageCreditScore");
    // Copied, with null for a missing score, so the document below has the key in either case.
    const json::Value average = score_value != nullptr ? *score_value : json::Value(nullptr);
    std::vector<json::Value> screening;
    // Gathered before the application's own report is examined, because both branches below need
    // it. Applicants without a report add no entry.
    if (const json::Value* list = application.find("applicants"); list && list->is_array()) {
      for (const json::Value& applicant : *list->as_array()) {
        if (std::optional<json::Value> entry = applicant_screening_entry(applicant)) {
          screening.push_back(std::move(*entry));
        }
      }
    }

    const json::Value* report = application.find("activeCreditReport");
    if (report == nullptr || report->is_null()) {
      // With nothing on the applicants either, there is no data to return, so the answer is a
      // plain text without a JSON block.
      if (screening.empty()) {
        return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kNoReport), id));
      }
      const size_t count = screening.size();
      // Carries the applicants' screening alone, with an explicit null for the missing report. No
      // card is drawn on this path, and no artifact is written.
      json::Value::Object reduced;
      reduced.insert_or_assign("activeCreditReport", json::Value(nullptr));
      reduced.insert_or_assign("applicantScreening",
                               json::Value(json::Value::Array(screening.begin(), screening.end())));
      reduced.insert_or_assign("applicationId", json::Value(static_cast<long long>(id)));
      reduced.insert_or_assign("screeningNote", json::Value(kScreeningNote));
      return chat::ToolOutput::with_blocks(
          fmt::format(fmt::runtime(Texts::kApplicantReports), id, count),
          {inference::TextBlock{json::to_string(json::Value(std::move(reduced)))}});
    }

    // Drawn from the full report, before the JSON copy is cut, so its totals cover all tradelines.
    const std::string card = render_credit_card(id, average, *report, screening);
    size_t lines = 0;
    size_t open = 0;
    // Counted on the uncut list as well: with 60 tradelines the summary says 60, although the JSON
    // holds 50.
    if (const json::Value::Array* list = tradelines_of(*report)) {
      lines = list->size();
      for (const json::Value& line : *list) open += flag(line, "isOpen") ? 1 : 0;
    }
    const std::optional<int64_t> score = rounded_score(average);
    const std::string phrase =
        score ? fmt::format("average score {}", *score) : std::string("no average score");
    // Id 42 with score 712 and a single open line reads "Sync1 application 42 credit report:
    // average score 712, 1 tradeline (1 open)."
    const std::string text =
        fmt::format(fmt::runtime(Texts::kAnswer), id, phrase, lines, lines == 1 ? "" : "s", open);

    // The cut is made on a copy, because `report` points into the reply and is read-only here.
    json::Value kept = *report;
    size_t cut = 0;
    if (json::Value* list = kept.find("tradelines"); list != nullptr && list->is_array()) {
      json::Value::Array& items = *list->as_array();
      if (items.size() > kDataTradelines) {
        cut = items.size() - kDataTradelines;
        // The first 50 items go into an array of their own before the list is assigned. `items`
        // refers to the array inside `*list`, so it must not be used once the list is replaced.
        json::Value::Array first(items.begin(), items.begin() + kDataTradelines);
        *list = json::Value(std::move(first));
      }
    }
    json::Value::Object document;
    document.insert_or_assign("activeCreditReport", std::move(kept));
    document.insert_or_assign("applicantScreening",
                              json::Value(json::Value::Array(screening.begin(), screening.end())));
    document.insert_or_assign("applicationId", json::Value(static_cast<long long>(id)));
    document.insert_or_assign("averageCreditScore", average);
    document.insert_or_assign("screeningNote", json::Value(kScreeningNote));
    // Written even when nothing was dropped; 0 tells the model that the list is complete.
    document.insert_or_assign("tradelinesTruncated",
                              json::Value(static_cast<unsigned long long>(cut)));

    try {
      // loanNum alone identifies the card, so reading the same application again updates it. The
      // score is an empty text when there is none.
      context.upsert_artifact(
          {"credit-summary",
           "text/html",
           chat::Bytes(card.begin(), card.end()),
           {{"loanNum", id_text}, {"score", score ? std::to_string(*score) : std::string()}}},
          {"loanNum"}, stop);
    } catch (const std::exception&) {
      // The answer carries the same report: it stands without the card.
    }
    return chat::ToolOutput::with_blocks(
        text, {inference::TextBlock{json::to_string(json::Value(std::move(document)))}});
  }
};

}  // namespace

std::optional<json::Value> applicant_screening_entry(const json::Value& applicant) {
  const json::Value* report =
      applicant.is_object() ? applicant.find("activeCreditReport") : nullptr;
  // No entry means the applicant has no report at all. A report that is there but lacks its flags
  // still gives an entry, with nulls that read as "not screened".
  if (report == nullptr || report->is_null()) return std::nullopt;
  // Turns a missing key into null, so that each entry has the same four keys.
  const auto copy = [&](std::string_view key) {
    const json::Value* value = report->is_object() ? report->find(key) : nullptr;
    return value != nullptr ? *value : json::Value(nullptr);
  };
  json::Value comments = copy("comments");
  // Replaces null or any other type with an empty array, so readers of the entry can loop over it
  // without a test.
  if (!comments.is_array()) comments = json::Value::array();
  json::Value::Object entry;
  entry.insert_or_assign("comments", std::move(comments));
  entry.insert_or_assign("mla", copy("mla"));
  entry.insert_or_assign("name", json::Value(person_name(applicant)));
  entry.insert_or_assign("ofac", copy("ofac"));
  return json::Value(std::move(entry));
}

// A null pointer, a JSON null and any non-boolean value all read as "not screened", so callers can
// pass the result of find directly.
std::string screening_flag_text(const json::Value* value) {
  if (value != nullptr && value->is_bool()) return *value->as_bool() ? "true" : "false";
  return "not screened";
}

// The tile takes an equal share of the width through flex:1, which works only inside a flex
// container such as the row opened in render_credit_card. Label and value are escaped here, so
// callers pass plain text.
std::string stat_tile(std::string_view label, std::string_view value) {
  return fmt::format(
      R"(<div style="flex:1;text-align:center;background:#fafafa;border:1px solid #f0f0f0;)"
      R"(border-radius:10px;padding:8px;"><div style="font-size:10px;color:#8e8e93;">{}</div>)"
      R"(<div style="font-size:16px;font-weight:700;color:#1a1c1f;margin-top:2px;">{}</div></div>)",
      chat::escape_html(label), chat::escape_html(value));
}

std::optional<int64_t> rounded_score(const json::Value& score) {
  // A whole score is returned as it is, without a detour through double.
  if (std::optional<int64_t> whole = score.as_i64()) return whole;
  const std::optional<double> number = number_at(score, "");
  // The bound lies just under the largest 64-bit integer, about 9.22e18, because casting a double
  // outside the range is undefined. The empty pointer reads the value itself, so null or a text
  // gives none.
  if (!number || std::fabs(*number) > 9.0e18) return std::nullopt;
  // Halves round away from zero: 712.5 gives 713 and 712.4 gives 712.
  return static_cast<int64_t>(std::round(*number));
}

// Expects a masked report, as it prints account numbers the way it finds them. The sections follow
// in page order: score and tiles, report facts, screening, tradelines. `screening` holds entries
// made by applicant_screening_entry.
std::string render_credit_card(int64_t id, const json::Value& average_score,
                               const json::Value& report,
                               const std::vector<json::Value>& screening) {
  const std::optional<int64_t> score = rounded_score(average_score);
  const json::Value::Array* lines = tradelines_of(report);
  // A named empty array for the reference below to bind to when the report has no list; it has to
  // live as long as the function uses `tradelines`.
  const json::Value::Array none;
  const json::Value::Array& tradelines = lines != nullptr ? *lines : none;

  size_t open = 0;
  size_t derogatory = 0;
  double balance = 0;
  // Adds up every tradeline, not just the ones drawn further down. A line without a numeric
  // balance adds nothing to the total but still counts as a line.
  for (const json::Value& line : tradelines) {
    open += flag(line, "isOpen") ? 1 : 0;
    derogatory += flag(line, "isDerogatory") ? 1 : 0;
    if (std::optional<double> amount = number_at(line, "/currentBalance")) balance += *amount;
  }
  if (balance == 0) balance = 0;  // never a negative zero
  std::string body = R"(<div style="padding:14px 16px;">)";
  // Without a score the headline is left out and the tiles move up.
  if (score) {
    body += fmt::format(
        R"(<div style="text-align:center;font-size:10px;color:#8e8e93;letter-spacing:.05em;">)"
        R"(AVERAGE CREDIT SCORE</div><div style="text-align:center;font-size:30px;)"
        R"(font-weight:700;color:#2563eb;margin:2px 0 12px;">{}</div>)",
        *score);
  }
  body += R"(<div style="display:flex;gap:8px;margin-bottom:14px;">)";
  body += stat_tile("Tradelines", std::to_string(tradelines.size()));
  body += stat_tile("Open", std::to_string(open));
  body += stat_tile("Derogatory", std::to_string(derogatory));
  body += stat_tile("Total balance", chat::format_money(balance));
  // Closes the row of tiles and the padded block opened at the top of `body`.
  body += "</div></div>";

  std::vector<std::string> facts;
  if (std::optional<std::string> bureau = trimmed_text_at(report, "/creditReportSource")) {
    facts.push_back(chat::card_row("Bureau", *bureau));
  }
  if (std::optional<std::string> pulled = trimmed_text_at(report, "/timestamp")) {
    // Ten characters keep just the date of a timestamp written as YYYY-MM-DDThh:mm:ss.
    facts.push_back(chat::card_row("Pulled", json::first_chars(*pulled, 10)));
  }
  if (const json::Value* models = value_at(report, "/scoreModels"); models && models->is_array()) {
    for (const json::Value& model : *models->as_array()) {
      const std::string label = trimmed_text_at(model, "/serviceName").value_or("Score");
      std::string value;
      // A model without a whole-number score shows the bureau's reason instead, or an empty value,
      // so its row does not vanish.
      if (std::optional<int64_t> points = integer_at(model, "/score")) {
        value = std::to_string(*points);
      } else {
        value = trimmed_text_at(model, "/noScoreReason").value_or("");
      }
      facts.push_back(chat::card_row(label, value));
    }
  }
  for (const auto& [label, key] :
       {std::pair{"Inquiries", "/inquiriesCount"},
        std::pair{"Public records", "/publicRecordsCount"},
        std::pair{"Bankruptcies", "/bankruptciesCount"}, std::pair{"Alerts", "/alertsCount"}}) {
    // Counts of zero are left out, so a row here always stands for at least one entry. The keys
    // already carry the slash that the reader needs.
    if (std::optional<int64_t> count = integer_at(report, key); count && *count >= 1) {
      facts.push_back(chat::card_row(label, std::to_string(*count)));
    }
  }
  body += chat::card_section("Report", facts);

  std::vector<std::string> rows;
  // Once either flag is given both rows appear, the other one as "not screened". With neither
  // given there are no rows, which avoids suggesting that a screening took place.
  if (given(report, "ofac") || given(report, "mla")) {
    rows.push_back(chat::card_row("OFAC flag", screening_flag_text(report.find("ofac"))));
    rows.push_back(chat::card_row("MLA flag", screening_flag_text(report.find("mla"))));
  }
  // Used for the application's comments with an empty prefix and for each applicant's with the
  // name in front, so the reader can tell whose comment it is. Blank comments are skipped, and one
  // without a text type is labelled "NOTE".
  const auto comment_rows = [&rows](const json::Value* comments, const std::string& prefix) {
    if (comments == nullptr || !comments->is_array()) return;
    for (const json::Value& comment : *comments->as_array()) {
      std::optional<std::string> text = trimmed_text_at(comment, "/comment");
      if (!text) continue;
      const std::string type = text_at(comment, "/commentType").value_or("NOTE");
      rows.push_back(chat::card_row(prefix.empty() ? type : prefix + " \u2014 " + type, *text));
    }
  };
  comment_rows(report.is_object() ? report.find("comments") : nullptr, "");
  // The applicants' own reports come after the application's, in one list. Each gives at most one
  // flag row, with OFAC before the slash and MLA after it, followed by its comments.
  for (const json::Value& entry : screening) {
    const std::string name = trimmed_text_at(entry, "/name").value_or("(applicant)");
    if (given(entry, "ofac") || given(entry, "mla")) {
      rows.push_back(chat::card_row(name + " \u2014 OFAC / MLA",
                                    screening_flag_text(entry.find("ofac")) + " / " +
                                        screening_flag_text(entry.find("mla"))));
    }
    comment_rows(entry.find("comments"), name);
  }
  // The explanation is added only when there is something to explain; otherwise it would be the
  // sole row of the section.
  if (!rows.empty()) {
    rows.emplace_back(
        R"(<div style="padding:6px 0 2px;font-size:10px;color:#8e8e93;">Flag values shown as )"
        "returned \u2014 see the comment text for the bureau's determination.</div>");
  }
  body += chat::card_section("Screening (OFAC / MLA)", rows);

  body += R"(<div style="padding:6px 16px 14px;">)";
  // Draws the first 15 in the order of the report; nothing is sorted by status or balance.
  for (size_t i = 0; i < tradelines.size() && i < kCardTradelines; ++i) {
    body += tradeline_row(tradelines[i]);
  }
  // With 18 tradelines this reads "+3 more"; with exactly 15 the line is left out.
  if (tradelines.size() > kCardTradelines) {
    body += fmt::format(
        R"(<div style="padding:10px 4px;color:#8e8e93;font-size:12px;border-top:1px solid )"
        R"(#eee;">+{} more tradeline(s) in the data.</div>)",
        tradelines.size() - kCardTradelines);
  }
  body += "</div>";
  return chat::card_page(fmt::format("Credit \u00b7 App #{}", id),
                         score ? fmt::format("Sync1 \u00b7 average score {}", *score) : "Sync1",
                         body);
}

// The variant has no influence; a new tool object is made on each call.
chat::ToolHandle make_sync1_get_credit(chat::ToolVariant) {
  return std::make_shared<Sync1GetCredit>();
}

}  // namespace norva::los_tools
