// What the model reads about a loan (its tasks and its JSON form) and the loan detail
// card, from records built here.
#include <gtest/gtest.h>

#include "norva-connectors/src/loan_system/meridianlink/loan.hpp"
#include "norva-loan-tools/src/get_loan.hpp"
#include "norva-loan-tools/src/loan_card.hpp"
#include "norva-loan-tools/src/loan_detail.hpp"
#include "norva-loan-tools/src/tools.hpp"

namespace norva::loan_tools {
namespace {

// Checks how loan records are turned into text: the JSON of one task and of a whole loan, the HTML
// detail card, the summary line, and the chips and sensitive inputs of the registered tools. Task
// cases begin as XML attributes and go through the loan parser, so reading and writing are checked
// together, while the other records are filled in field by field. Outputs are mostly compared
// whole, so field order, escaping and spacing all count. The card tests cut the body out of the
// page and rebuild it from helpers that repeat the card's inline styles, so a style change in the
// card has to be made there too.
std::string task_json(const LoanTask& task) {
  std::string text;
  json::Writer out(text);
  write_loan_task(out, task);
  return text;
}

// The task that the reader makes of one TASK element.
LoanTask read_task(std::string_view attributes) {
  // The attributes go in as raw XML, so each case brings its own quotes and entities, such as
  // &quot; for a quote inside a value.
  const std::string data = "<TASKS><TASK " + std::string(attributes) + "/></TASKS>";
  connectors::MeridianLoan loan = connectors::meridianlink_parse_loan("<LOAN_DATA>", data);
  // With no task read, a default LoanTask is returned, which is written as {}, so the index never
  // runs past an empty list.
  return loan.tasks.empty() ? LoanTask{} : loan.tasks[0];
}

TEST(LoanTask, WrittenInItsFixedOrder) {
  // A filled is_required wins over required ("no" beats "true"), while a blank one falls back to
  // it. Flags ignore case, and "x" reads as false. Numbers must be whole and in range: "007" gives
  // 7 and "+3" gives 3, but "1.5", "+" and a twenty-digit value leave the field out. Leading
  // dashes are dropped, so "- - Provide proof" becomes "Provide proof".
  const std::pair<const char*, const char*> cases[] = {
      {"", "{}"},
      {R"(completed="false")", R"({"completed":false})"},
      {R"(is_required="no" required="true")", R"({"required":false})"},
      {R"(is_required=" " required="TRUE" completed="True")",
       R"({"completed":true,"required":true})"},
      {R"(priority="007" position="+3")", R"({"priority":7,"position":3})"},
      {R"(priority="-2" position="1.5")", R"({"priority":-2})"},
      {R"(priority="+" position="99999999999999999999")", "{}"},
      {R"(description="Say &quot;hi&quot; \ now&#39;" category="STIP")",
       R"({"category":"STIP","description":"Say \"hi\" \\ now'"})"},
      {"description=\"one two\" date_created=\"3/1/2024\" complete_officer=\"Zo\u00eb\"",
       R"({"description":"one two","dateCreated":"3/1/2024","completeOfficer":"Zo)"
       "\u00eb\"}"},
      {R"(description="- - Provide proof" create_officer="A" date_completed="B" is_applied="x")",
       R"({"description":"Provide proof","isApplied":false,"createOfficer":"A",)"
       R"("dateCompleted":"B"})"},
  };
  for (const auto& [attributes, want] : cases) {
    EXPECT_EQ(task_json(read_task(attributes)), want) << attributes;
  }
  // A line break and the other control characters, and U+007F written as it is.
  LoanTask task;
  task.description = std::string("a\n\x01\x1f\x7f\b\f\r\tz");
  EXPECT_EQ(task_json(task), "{\"description\":\"a\\n\\u0001\\u001f\x7f\\b\\f\\r\\tz\"}");
}

TEST(LoanDetailJson, DeclaredOrderAndMaskedSsn) {
  LoanDetail loan;
  loan.loan_number = "8008";
  // Unset fields and an empty applicant list are left out, but tasks is written even when empty.
  EXPECT_EQ(loan_detail_json(loan), R"({"loanNumber":"8008","tasks":[]})");

  loan.status = "APP";
  loan.loan_type = "VL";
  // The amount is held as a double, so the whole number comes out as 25000.0.
  loan.amount_requested = 25000;
  loan.contract_rate = 6.49;
  // JSON has no infinity, so a set but infinite rate is written as null, unlike an unset one,
  // which is left out.
  loan.apr = std::numeric_limits<double>::infinity();
  connectors::MeridianApplicant a;
  a.name = "JANE DOE";
  a.ssn = "123-45-6789";
  // An income that is present but has no figures is written as {}, not dropped.
  a.income = connectors::MeridianIncome{};
  connectors::MeridianApplicant b;
  // Two digits are too few to show a last four, so the whole number is masked as ***.
  b.ssn = "12";
  loan.applicants = {a, b};
  loan.decision_reasons = {"Debt"};
  loan.tasks.push_back(LoanTask{});
  // Status was set before loan type above, yet loanType comes first: the writer fixes the order,
  // not the caller.
  EXPECT_EQ(loan_detail_json(loan),
            R"({"loanNumber":"8008","loanType":"VL","status":"APP","amountRequested":25000.0,)"
            R"("contractRate":6.49,"apr":null,"applicants":[{"name":"JANE DOE",)"
            R"("ssn":"***-**-6789","income":{}},{"ssn":"***"}],"decisionReasons":["Debt"],)"
            R"("tasks":[{}]})");

  LoanTask stip;
  stip.category = "STIPULATION";
  // A task whose completed flag was never set counts as open; only an explicit true closes it.
  EXPECT_TRUE(is_open_stipulation(stip));
  stip.completed = false;
  EXPECT_TRUE(is_open_stipulation(stip));
  stip.completed = true;
  EXPECT_FALSE(is_open_stipulation(stip));
  stip.category = "STIP";
  // Clearing the flag leaves the category as the only reason for the false below: STIP is not
  // taken as STIPULATION.
  stip.completed.reset();
  EXPECT_FALSE(is_open_stipulation(stip));
}

// Returns what lies between the opening tag of the card's body and the end of the page. The 26
// characters cut from the end are two closing divs (12), the body tag (7) and the html tag (7), so
// any change to the page's closing tags must change this number.
std::string card_body(const LoanDetail& loan) {
  const std::string card = render_loan_detail_card(loan);
  const std::string open = R"(<div style="padding:12px 16px 16px;">)";
  const size_t at = card.find(open);
  if (at == std::string::npos) return "(no body)";
  return card.substr(at + open.size(), card.size() - at - open.size() - 26);
}

// Label and value go in unescaped, so a caller expecting escaped text must pass it already
// escaped.
std::string row(std::string_view label, std::string_view value) {
  return std::string(R"(<div style="display:flex;gap:8px;font-size:12px;margin-top:3px;">)") +
         R"(<span style="color:#8e8e93;min-width:96px;">)" + std::string(label) +
         R"(</span><span style="color:#1a1c1f;">)" + std::string(value) + "</span></div>";
}

std::string tile(std::string_view label, std::string_view value) {
  return std::string(R"(<div style="flex:1;text-align:center;background:#fafafa;)") +
         R"(border:1px solid #f0f0f0;border-radius:10px;padding:8px;"><div style="font-size:10px;)" +
         R"(color:#8e8e93;">)" + std::string(label) +
         R"(</div><div style="font-size:16px;font-weight:700;color:#134e4a;margin-top:2px;">)" +
         std::string(value) + "</div></div>";
}

// The capitals come from the CSS, so the text is given in its normal case.
std::string heading(std::string_view text) {
  return std::string(R"(<div style="font-size:11px;font-weight:600;color:#8e8e93;)") +
         R"(text-transform:uppercase;letter-spacing:.05em;margin:14px 0 6px;">)" +
         std::string(text) + "</div>";
}

TEST(LoanCard, TitleSubtitleAndKeyFigures) {
  LoanDetail loan;
  loan.loan_number = "8008";
  const std::string bare = render_loan_detail_card(loan);
  // The whole page is pinned once here, because the other tests look only at the body or at
  // fragments. With no type or status the subtitle div is still there, but empty.
  EXPECT_EQ(bare,
            "<!doctype html><html><head><meta charset=\"utf-8\"><title>Loan #8008</title></head>"
            "<body style=\"margin:0;font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',"
            "sans-serif;background:#f5f5f5;padding:16px;color:#1a1c1f;\"><div style=\""
            "max-width:760px;margin:0 auto;border:1px solid #e5e5e5;border-radius:14px;"
            "overflow:hidden;background:#fff;\"><div style=\"background:linear-gradient(135deg,"
            "#134e4a,#0f766e);color:#fff;padding:16px 18px;\"><div style=\"font-size:18px;"
            "font-weight:700;\">Loan #8008</div><div style=\"font-size:12px;opacity:.75;"
            "margin-top:2px;\"></div></div><div style=\"padding:12px 16px 16px;\"></div></div>"
            "</body></html>");
  loan.loan_number.reset();
  loan.loan_type = "VL";
  loan.status = "APPROVED";
  loan.is_indirect = true;
  loan.loan_term_months = 72;
  const std::string card = render_loan_detail_card(loan);
  EXPECT_NE(card.find("<title>Loan application</title>"), std::string::npos);
  EXPECT_NE(card.find(">Vehicle \u00b7 APPROVED \u00b7 Indirect</div>"), std::string::npos);
  // One known figure is enough to bring up all three tiles, and the missing ones show a dash. The
  // bare card above had none of the three, so it had no tiles.
  EXPECT_EQ(card_body(loan), R"(<div style="display:flex;gap:8px;margin-bottom:4px;">)" +
                                 tile("Amount", "\u2014") + tile("Rate", "\u2014") +
                                 tile("Term", "72 mo") + "</div>");
  // VL has a readable name, but SL does not and is shown as the code itself. A false indirect flag
  // adds nothing to the subtitle.
  loan.loan_type = "SL";
  loan.is_indirect = false;
  EXPECT_NE(render_loan_detail_card(loan).find(">SL \u00b7 APPROVED</div>"), std::string::npos);
}

TEST(LoanCard, UnderwritingAndApplicants) {
  struct Ltv {
    std::optional<double> front, back;
    std::string tile, row;
  };
  // The front/back row appears only when the two values differ, and a missing back value counts as
  // different and leaves its side blank. The tile rounds to whole percent here, while the row
  // keeps one decimal.
  const Ltv ltvs[] = {
      {85, 85, "85%", ""},
      {85, 90, "90%", row("LTV front/back", "85.0% / 90.0%")},
      {85, std::nullopt, "85%", row("LTV front/back", "85.0% / ")},
  };
  for (const Ltv& c : ltvs) {
    LoanDetail loan;
    loan.underwriting = connectors::MeridianUnderwriting{};
    loan.underwriting->front_end_ltv = c.front;
    loan.underwriting->back_end_ltv = c.back;
    loan.underwriting->dti = 42.36;
    // Only the second applicant has a score, so the tile must look past the first one to show 712.
    loan.applicants.resize(2);
    loan.applicants[1].credit_score = 712;
    const std::string body = card_body(loan);
    // The comparison stops at the Applicants heading, since the two applicants add rows that this
    // loop is not about.
    EXPECT_EQ(body.substr(0, body.find(heading("Applicants"))),
              heading("Underwriting") + R"(<div style="display:flex;gap:8px;margin-bottom:2px;">)" +
                  tile("Credit score", "712") + tile("DTI", "42.4%") + tile("LTV", c.tile) +
                  "</div>" + c.row)
        << c.tile;
  }

  LoanDetail loan;
  connectors::MeridianApplicant a;
  a.name = "A<B & C";
  a.role = "PRIMARY";
  a.ssn = "123-45-6789";
  a.current_address = connectors::MeridianAddress{};
  a.current_address->line1 = "100 Main St";
  a.current_address->unit = "4B";
  a.current_address->city = "Springfield";
  a.current_address->state = "IL";
  a.current_address->zip = "62701";
  // This address has neither unit nor state, so the line has no "#" part and the zip follows the
  // city after a comma.
  a.previous_address = connectors::MeridianAddress{};
  a.previous_address->line1 = "100 Main St";
  a.previous_address->city = "Springfield";
  a.previous_address->zip = "62701";
  a.employment = connectors::MeridianEmployment{};
  a.employment->employer = "ACME Freight";
  a.employment->occupation = "Driver";
  a.employment->months = 36;
  a.income = connectors::MeridianIncome{};
  a.income->total = 4166.5;
  connectors::MeridianApplicant b;
  b.ssn = "123";
  b.employment = connectors::MeridianEmployment{};
  b.employment->occupation = "Driver";
  // An address that is present but empty still gives an Address row with no value; the third
  // applicant has no address and gets no row.
  b.current_address = connectors::MeridianAddress{};
  connectors::MeridianApplicant c;
  c.employment = connectors::MeridianEmployment{};
  // With only months known, the row starts at the dot, with no employer and no leading space.
  c.employment->months = 36;
  // A monthly debt without figures adds no row to the third applicant.
  c.monthly_debt = connectors::MeridianMonthlyDebt{};
  loan.applicants = {a, b, c};
  const std::string line = R"(<div style="font-size:13px;font-weight:600;color:#1a1c1f;)"
                           R"(margin-top:6px;">)";
  EXPECT_EQ(card_body(loan), heading("Applicants") + line + "A&lt;B &amp; C \u00b7 PRIMARY</div>" +
                                 row("SSN", "***-**-6789") +
                                 row("Address", "100 Main St #4B, Springfield, IL 62701") +
                                 row("Previous", "100 Main St, Springfield, 62701") +
                                 row("Employer", "ACME Freight (Driver) \u00b7 36 mo") +
                                 row("Income (stated)", "$4,166.50/mo") + line + "(no name)</div>" +
                                 row("SSN", "***") + row("Address", "") +
                                 row("Employer", "Driver") + line + "(no name)</div>" +
                                 row("Employer", "\u00b7 36 mo"));
}

TEST(LoanCard, VehicleStipulationsAndPayment) {
  LoanDetail loan;
  loan.vehicle = connectors::MeridianVehicle{};
  loan.vehicle->vin = "1HG";
  loan.vehicle->mileage = 12;
  // VIN and mileage alone do not open the Vehicle section; once a value is set below, both are
  // shown in it.
  EXPECT_EQ(card_body(loan), "");
  loan.vehicle->value = 20000;
  EXPECT_EQ(card_body(loan), heading("Vehicle") + row("Mileage", "12 mi") +
                                 row("Value", "$20,000.00") + row("VIN", "1HG"));
  loan.vehicle = connectors::MeridianVehicle{};
  // The make is missing, and year and model are joined by a single space.
  loan.vehicle->year = "2021";
  loan.vehicle->model = "Civic";
  loan.vehicle->is_new = false;
  EXPECT_EQ(card_body(loan), heading("Vehicle") + row("Vehicle", "2021 Civic (used)"));

  // Starts from an empty record so that the vehicle does not carry over into the next card.
  loan = LoanDetail{};
  LoanTask other;
  other.category = "DOC";
  loan.tasks = {other, other};
  // Tasks that are not stipulations do not open a section by themselves; they are only counted
  // once a stipulation is there.
  EXPECT_EQ(card_body(loan), "");
  LoanTask done;
  done.category = "Stipulation";
  done.completed = true;
  done.description = "Pay stub";
  LoanTask open;
  open.category = "STIPULATION";
  LoanTask open2 = open;
  open2.completed = false;
  open2.description = "Insurance";
  // Rows keep the task order, finished or not. Three of the five are stipulations, the category
  // matching in either case, and two of them are open, which gives "2 open of 3" and two other
  // tasks.
  loan.tasks = {open, other, done, open2, other};
  // The APR goes to the Payment section and does not bring up the key figure tiles.
  loan.apr = 6.49;
  loan.funding = connectors::MeridianFunding{};
  loan.funding->first_payment_date = "2024-04-01";
  EXPECT_EQ(card_body(loan), heading("Stipulations") + row("Outstanding", "2 open of 3") +
                                 row("\u25cb", "(no text)") + row("\u2713", "Pay stub") +
                                 row("\u25cb", "Insurance") + row("Other tasks", "2") +
                                 heading("Payment") + row("APR", "6.49%") +
                                 row("First payment", "2024-04-01"));

  // The summary line counts the open stipulations and names the vehicle.
  loan.loan_number = "8008";
  loan.applicants.resize(1);
  loan.applicants[0].name = "JANE DOE";
  loan.vehicle = connectors::MeridianVehicle{};
  loan.vehicle->year = "2021";
  loan.vehicle->make = "Honda";
  loan.vehicle->model = "Civic";
  EXPECT_EQ(loan_summary_line(loan, true),
            "Loan #8008 \u2014 JANE DOE, 2021 Honda Civic. 2 open stipulations. See the loan "
            "detail card.");
  // Keeps only the first task, an open stipulation, which checks the singular form; passing false
  // drops the pointer to the card.
  loan.tasks.resize(1);
  EXPECT_EQ(loan_summary_line(loan, false),
            "Loan #8008 \u2014 JANE DOE, 2021 Honda Civic. 1 open stipulation.");
}

}  // namespace
}  // namespace norva::loan_tools

namespace norva::loan_tools {
namespace {

// The quick-tool forms read as chips, and the sensitive inputs come ahead of the forms'.
TEST(LoanToolForms, ChipsAndSensitiveInputs) {
  chat::ToolRegistry registry(chat::form_schema_reader());
  for (const chat::ToolEntry& entry : loan_tools()) {
    registry.insert(entry.make(chat::ToolVariant::Standard));
  }
  // An error met while reading a form into chips is collected in the registry instead of stopping
  // the insert, so it has to be checked here.
  EXPECT_TRUE(registry.chip_errors.empty());
  EXPECT_EQ(registry.chips.at("search_loans").at(0).label, "Search loans");
  EXPECT_EQ(registry.chips.at("get_loan").at(0).label, "Loan detail");
  EXPECT_EQ(registry.chips.at("lookup_customer").at(0).label, "Find customer");
  // The whole list is compared, so a second sensitive input on this tool would fail the test as
  // well.
  EXPECT_EQ(chat::tool_sensitive_inputs(*registry.tools.at("search_loans")),
            std::vector<std::string>{"borrower_ssn"});
  EXPECT_EQ(chat::tool_sensitive_inputs(*registry.tools.at("lookup_customer")),
            std::vector<std::string>{"tax_id"});
  EXPECT_TRUE(chat::tool_sensitive_inputs(*registry.tools.at("get_loan")).empty());
}

}  // namespace
}  // namespace norva::loan_tools
