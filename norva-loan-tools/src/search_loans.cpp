/*
 * Runs a loan search against LoansPQ and turns the matches into an answer text, a JSON block for
 * the model and an HTML card in the notebook. A call reads the login, builds the request body,
 * reads the pinned set, posts, and then filters, counts and cuts the rows, in that order. The
 * card, the references and the JSON are all made from the same cut list, while the total keeps the
 * count from before the cut. Nothing is kept between calls, so the shared state is the chat
 * context alone.
 */
#include "norva-loan-tools/src/search_loans.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/loan_system/meridianlink/client.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-loan-tools/src/loan_common.hpp"

namespace norva::loan_tools {

namespace {

// The texts with {} are formatted through fmt::runtime, so the compiler does not check them: a
// changed placeholder must be matched by hand at the place of use. kSome takes the total and then
// the shown count; kPinned takes the finished answer and then the set's label.
struct Texts {
  static constexpr std::string_view kDescription =
      "Search loan applications in MeridianLink LoansPQ by borrower name, SSN or e-mail, member "
      "number, loan number, loan type, status, dealer, source, or creation and change dates. "
      "Answers with the matching loans (loan number, loan id, type, status, borrower) and shows "
      "a loan search card. Use get_loan with a hit's loanId for the whole loan.";
  // Adjacent raw literals join with nothing between them, so a description split over two pieces
  // must keep its space at the end of the first. The limit range named here has to agree with
  // limit_arg.
  static constexpr std::string_view kSchema =
      R"({"type":"object","properties":{)"
      R"("borrower_last_name":{"type":"string","description":"The borrower's last name."},)"
      R"("borrower_first_name":{"type":"string","description":"The borrower's first name."},)"
      R"("borrower_ssn":{"type":"string","description":"The borrower's Social Security number."},)"
      R"("borrower_email":{"type":"string","description":"The borrower's e-mail address."},)"
      R"("member_number":{"type":"string","description":"The borrower's member number."},)"
      R"("loan_number":{"type":"integer","description":"The LoansPQ loan number."},)"
      R"("loan_type":{"type":"string","description":"The kind of loan, as a word (vehicle, )"
      R"(mortgage, heloc, personal, credit card, business) or a LoansPQ type code (VL, ML, HE, )"
      R"(PL, CC, BL)."},)"
      R"("loan_status":{"type":"string","description":"A LoansPQ status code to filter by, )"
      R"(such as APP, PEN, DEC or FUN."},)"
      R"("dealership_number":{"type":"string","description":"The dealer's number."},)"
      R"("loan_source":{"type":"string","description":"Where the application came from, for )"
      R"(example LENDER or GATEWAY."},)"
      R"("created_after":{"type":"string","description":"Created at or after this date and )"
      R"(time."},)"
      R"("created_before":{"type":"string","description":"Created at or before this date and )"
      R"(time."},)"
      R"("last_modified_after":{"type":"string","description":"Last changed at or after this )"
      R"(date and time."},)"
      R"("last_modified_before":{"type":"string","description":"Last changed at or before this )"
      R"(date and time."},)"
      R"("limit":{"type":"integer","description":"Most loans to show, 1 to 50 (default 50)."}}})";
  // The form offers six of the tool's arguments, and its keys must match the schema's property
  // names because its values reach the same tool.
  static constexpr std::string_view kForm =
      R"({"$schema":"../../norva-forms/form-schema.schema.json","format":1,"key":"search-loans",)"
      R"("version":1,"label":"Search loans","icon":"search","placements":["quick-tool"],)"
      R"("binding":{"tool":"search_loans"},"fields":[)"
      R"({"key":"borrower_last_name","label":"Last name","type":"text","hint":"e.g. Consumer"},)"
      R"({"key":"borrower_first_name","label":"First name","type":"text","hint":"optional"},)"
      R"({"key":"loan_type","label":"Type","type":"text","hint":"e.g. vehicle"},)"
      R"({"key":"loan_source","label":"Source","type":"text","hint":"e.g. LENDER, GATEWAY"},)"
      R"({"key":"last_modified_after","label":"Modified after","type":"text",)"
      R"("hint":"M/D/YYYY h:mm AM"},)"
      R"({"key":"last_modified_before","label":"Modified before","type":"text",)"
      R"("hint":"M/D/YYYY h:mm AM"}]})";
  static constexpr std::string_view kNoCredentials =
      "MeridianLink LoansPQ is not set up: the API user id and password (loanspq_api_user_id / "
      "loanspq_api_password) are not configured in Connected systems.";
  static constexpr std::string_view kNoCriterion =
      "Error: provide at least one search criterion \u2014 borrower_last_name, "
      "borrower_first_name, borrower_ssn, borrower_email, member_number, loan_number, loan_type, "
      "or loan_status.";
  static constexpr std::string_view kFailed = "Loan search failed: {}";
  static constexpr std::string_view kNone = "No matching loan applications found in MeridianLink.";
  static constexpr std::string_view kOne = "Found 1 loan application. See the loan search card.";
  static constexpr std::string_view kSome =
      "Found {} loan applications (showing {}). See the loan search card.";
  static constexpr std::string_view kAll = "Found {} loan applications. See the loan search card.";
  static constexpr std::string_view kPinned =
      "{} Search was limited to the pinned set ({}); anything outside it requires the user to "
      "clear the pin with the \u00d7 on the pin chip.";
};

constexpr std::string_view kSearchPath = "/Services/SearchLoans/SearchLoans.aspx";
// This one name is used to test rows against the pinned set, to pin a single match and to label
// the card's references. The three must agree, or a loan pinned here would not be found in the set
// later.
constexpr std::string_view kProvider = "meridianlink";

// A missing limit, or one that does not read as an integer, gives 50. The clamp runs before the
// cast to size_t, so -5 becomes 1 and not a huge number; 200 becomes 50. The result is at least 1,
// which call relies on when it looks at the first row.
size_t limit_arg(const json::Value& args) {
  const json::Value* v = args.find("limit");
  const std::optional<int64_t> n = v != nullptr ? v->as_i64() : std::nullopt;
  if (!n) return 50;
  return static_cast<size_t>(std::clamp<int64_t>(*n, 1, 50));
}

// Joins the parts that were given with single spaces: first name "Ana" and member number "1001"
// give "Ana 1001". The SSN and e-mail arguments are left out on purpose of content, as this label
// is stored with the artifact. It is empty when none of the three is given.
std::string search_label(const json::Value& args) {
  std::string label;
  for (const std::string_view key :
       {"borrower_first_name", "borrower_last_name", "member_number"}) {
    if (std::optional<std::string> part = string_arg(args, key)) {
      if (!label.empty()) label += ' ';
      label += *part;
    }
  }
  return label;
}

// Builds the markup of one row from optional fields, leaving out what is absent. Values from
// LoansPQ pass through escape_html before they enter the markup; the chip and the second line are
// already markup by then and go in as they are, since escaping them again would show their tags as
// text.
std::string row_html(const LoanSearchRow& r) {
  std::string chip;
  if (r.loan_status) {
    const ChipTone tone = loan_status_tone(*r.loan_status);
    chip = fmt::format(
        R"(<span style="display:inline-block;font-size:10px;font-weight:600;padding:2px 7px;)"
        R"(border-radius:999px;background:{};color:{};margin-left:6px;">{}</span>)",
        tone.background, tone.text, chat::escape_html(loan_status_label(*r.loan_status)));
  }
  // Parts are gathered first and joined afterwards, so an absent field leaves no stray separator.
  // The joined line is escaped once as a whole.
  std::vector<std::string> first;
  if (r.loan_type) first.push_back(loan_type_name(*r.loan_type, true));
  if (r.loan_num) first.push_back("Loan #" + *r.loan_num);
  if (r.loan_source) first.push_back(*r.loan_source);
  std::vector<std::string> second;
  if (r.borrower_dob) second.push_back("DOB " + *r.borrower_dob);
  // Only the last four digits are on the row; "1234" is shown as "SSN ***-**-1234".
  if (r.borrower_ssn4) second.push_back("SSN ***-**-" + *r.borrower_ssn4);
  if (r.borrower_cell_phone) second.push_back(*r.borrower_cell_phone);
  if (r.create_date)
    second.push_back(fmt::format("Created {}", json::first_chars(*r.create_date, 10)));
  std::string second_line;
  if (!second.empty()) {
    second_line =
        fmt::format(R"(<div style="font-size:12px;color:#8e8e93;margin-top:2px;">{}</div>)",
                    chat::escape_html(fmt::format("{}", fmt::join(second, "   \u00b7   "))));
  }
  return fmt::format(
      R"(<div style="border-top:1px solid #eee;padding:10px 4px;"><div style="font-size:14px;)"
      R"(font-weight:600;color:#1a1c1f;">{}{}</div><div style="font-size:12px;color:#52525b;)"
      R"(margin-top:2px;">{}</div>{}</div>)",
      chat::escape_html(r.borrower_name.value_or("(no borrower)")), chip,
      chat::escape_html(fmt::format("{}", fmt::join(first, "  \u00b7  "))), second_line);
}

// Both counts are taken after the pinned set has filtered the rows. With 80 matches and a limit of
// 50 the text says 80 found, showing 50. A total of 1 needs no shown count, because the limit is
// never below 1.
std::string answer_text(size_t total, size_t shown) {
  if (total == 0) return std::string(Texts::kNone);
  if (total == 1) return std::string(Texts::kOne);
  if (shown < total) return fmt::format(fmt::runtime(Texts::kSome), total, shown);
  return fmt::format(fmt::runtime(Texts::kAll), total);
}

class SearchLoans final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return loanspq_credential_sets(); }
  std::vector<std::string> forms() const override { return {std::string(Texts::kForm)}; }
  // The SSN is masked in transcripts, the ledger and logs, though no form field carries it.
  std::vector<std::string> sensitive_inputs() const override { return {"borrower_ssn"}; }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"search_loans", std::string(Texts::kDescription),
                                json::parse(Texts::kSchema)};
  }

  // Checks that need no search come first: without a login or a usable criterion the call answers
  // and nothing is posted. Most failures become answer texts, so the model can tell the user what
  // happened; a cancelled call is the exception and is thrown onwards.
  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<LoansPqLogin> login = read_loanspq_login(context, stop);
    if (!login) return chat::ToolOutput::plain(std::string(Texts::kNoCredentials));
    // The body carries the LoansPQ user and password beside the criteria, so it must stay out of
    // logs and answers.
    const std::optional<std::string> body =
        connectors::meridianlink_search_criteria(arguments, login->user, login->password);
    if (!body) return chat::ToolOutput::plain(std::string(Texts::kNoCriterion));

    // The set is read before anything is sent: a set that does not read stops the search.
    std::optional<los_tools::PinSnapshot> pinned;
    try {
      pinned = los_tools::parse_pin_snapshot(context, stop);
    } catch (const los_tools::LosToolsError& e) {
      // Only an unreadable set is explained to the user here; other kinds of error go on to the
      // caller. Searching as if there were no set would show loans outside the pin.
      if (e.kind() != los_tools::LosToolsErrorKind::PinSetUnreadable) throw;
      return chat::ToolOutput::plain(los_tools::unreadable_pin_set_text(e));
    }

    std::vector<LoanSearchRow> rows;
    try {
      const std::string answer = connectors::meridianlink_post(
          context.service<connectors::ConnectorHost>(), kSearchPath, *body, stop);
      rows = connectors::meridianlink_search_rows(answer);
    } catch (const std::exception& e) {
      // A stop can surface as an exception from the request. Rethrowing keeps a cancelled call
      // from being reported as a failed search.
      if (stop.stop_requested()) throw;
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), chain_text(e)));
    }

    if (pinned) {
      // Rows outside the set are removed before anything is counted or shown, so the total does
      // not reveal them. A row without a loan number is tested with an empty number and its loan
      // id, if it has one. The view in guid points into the row and is used only within this call.
      std::erase_if(rows, [&](const LoanSearchRow& r) {
        std::optional<std::string_view> guid;
        if (r.loan_id) guid = *r.loan_id;
        return !los_tools::pin_set_contains(pinned->applications, kProvider,
                                            r.loan_num.value_or(""), guid);
      });
    }
    // The total must be taken before the resize, or the answer could not say how many matches were
    // cut. With 80 rows and limit 50, total stays 80 and rows shrinks to 50.
    const size_t total = rows.size();
    rows.resize(std::min(rows.size(), limit_arg(arguments)));

    // One match in a chat without a set becomes its pin. A chat that has a set keeps it unchanged,
    // and a match without a loan number is not pinned, as the number is part of what identifies
    // the pin. rows[0] exists because total is 1 and the limit is at least 1.
    if (total == 1 && !pinned && rows[0].loan_num) {
      const LoanSearchRow& r = rows[0];
      los_tools::auto_pin_application(
          context,
          los_tools::PinnedApp{std::string(kProvider), *r.loan_num, r.loan_id,
                               r.borrower_name.value_or(""),
                               r.loan_status ? loan_status_label(*r.loan_status) : ""},
          "search", stop);
    }

    chat::ArtifactRefs refs{{"count", std::to_string(rows.size())},
                            {"total", std::to_string(total)},
                            {"pinProvider", std::string(kProvider)},
                            {"pinSearchLabel", search_label(arguments)}};
    // Each shown row adds its number, id and label in this order, with an empty string for an
    // absent number or id. Leaving one out would shift the repeated keys against each other, and a
    // reader pairing them by position would mix up loans.
    for (const LoanSearchRow& r : rows) {
      std::string label = r.borrower_name.value_or("");
      if (r.loan_status) label += " \u00b7 " + loan_status_label(*r.loan_status);
      refs.emplace_back("pinAppId", r.loan_num.value_or(""));
      refs.emplace_back("pinAppGuid", r.loan_id.value_or(""));
      refs.emplace_back("pinAppLabel", std::move(label));
    }
    const std::string card = render_loan_search_card(rows, total, pinned);
    try {
      context.upsert_artifact(
          {"loan-search", "text/html", chat::Bytes(card.begin(), card.end()), std::move(refs)}, {},
          stop);
    } catch (const std::exception&) {
      // The card is an extra: if it cannot be saved, the search still answers with its text and
      // rows. Only a requested stop ends the call here.
      if (stop.stop_requested()) throw;
    }

    std::string text = answer_text(total, rows.size());
    // The pinned note wraps the finished answer, so a search that finds nothing also says that it
    // looked only inside the set.
    if (pinned) text = fmt::format(fmt::runtime(Texts::kPinned), text, pinned->label);
    std::string data;
    json::Writer out(data);
    out.begin_array();
    // The model gets the shown rows only, not those cut by the limit; no rows give an empty array.
    for (const LoanSearchRow& r : rows) write_loan_search_row(out, r);
    out.end_array();
    return chat::ToolOutput::with_blocks(std::move(text), {inference::TextBlock{std::move(data)}});
  }
};

// An absent value writes neither key nor null, while a present but empty string is still written
// as "".
void put(json::Writer& out, std::string_view key, const std::optional<std::string>& value) {
  if (!value) return;
  out.key(key);
  out.string_value(*value);
}

}  // namespace

void write_loan_search_row(json::Writer& out, const LoanSearchRow& r) {
  out.begin_object();
  put(out, "loanNum", r.loan_num);
  put(out, "loanId", r.loan_id);
  put(out, "loanType", r.loan_type);
  put(out, "loanStatus", r.loan_status);
  put(out, "loanSource", r.loan_source);
  put(out, "borrowerName", r.borrower_name);
  put(out, "borrowerDob", r.borrower_dob);
  put(out, "borrowerSsn4", r.borrower_ssn4);
  put(out, "borrowerCellPhone", r.borrower_cell_phone);
  put(out, "jointName", r.joint_name);
  put(out, "createDate", r.create_date);
  put(out, "lastModifiedDate", r.last_modified_date);
  put(out, "approvalDate", r.approval_date);
  out.end_object();
}

std::string render_loan_search_card(const std::vector<LoanSearchRow>& rows, size_t total,
                                    const std::optional<los_tools::PinSnapshot>& pinned) {
  // Gives "80 applications · showing 50" when rows were cut, "1 application" for one match and "0
  // applications" for none.
  const std::string subtitle =
      rows.size() < total ? fmt::format("{} applications \u00b7 showing {}", total, rows.size())
                          : fmt::format("{} application{}", total, total == 1 ? "" : "s");
  std::string banner;
  if (pinned) {
    // This is an ordinary literal with escaped quotes because \U0001F4CC would not be turned into
    // its character inside a raw string. The label is escaped here, as the banner goes into the
    // frame as markup.
    banner = fmt::format(
        "<div style=\"padding:10px 16px 0;font-size:11px;color:#b45309;\">\U0001F4CC Limited to "
        "the pinned set: {}</div>",
        chat::escape_html(pinned->label));
  }
  std::string body;
  if (rows.empty()) {
    body = R"(<div style="padding:16px 4px;color:#8e8e93;font-size:13px;">No matching loan )"
           R"(applications.</div>)";
  }
  for (const LoanSearchRow& r : rows) body += row_html(r);
  return card_frame({"Loan search", "Loan applications", subtitle, "#134e4a,#0f766e", ".75"},
                    fmt::format(R"({}<div style="padding:6px 16px 14px;">{}</div>)", banner, body));
}

// The variant is ignored: every chat gets the same tool.
chat::ToolHandle make_search_loans(chat::ToolVariant) { return std::make_shared<SearchLoans>(); }

}  // namespace norva::loan_tools
