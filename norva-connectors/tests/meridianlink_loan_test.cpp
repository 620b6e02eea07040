// The LoansPQ loan record: a hand-written GetLoans answer read whole, and the value kinds.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "norva-connectors/src/loan_system/meridianlink/loan.hpp"
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

// Reads a fixture byte for byte; binary mode keeps its line endings as stored. The directory comes
// from a macro that the build must define. A file that cannot be opened gives an empty string, so
// a wrong name shows up as a failure in the caller.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(NORVA_CONNECTORS_FIXTURES) + "/meridianlink/" + std::string(name),
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An answer without a loan becomes the text `null`, which lets one string comparison cover both
// outcomes.
std::string loan_json(std::string_view answer) {
  const std::optional<MeridianLoan> loan = meridianlink_get_loan(answer);
  return loan ? json::to_string(meridianlink_loan_json(*loan)) : "null";
}

TEST(MeridianLoan, AWholeAnswerReadsAsTheRecord) {
  // The expected file is parsed and written again, so its indentation does not matter and both
  // sides get their number format from the same writer.
  const std::string expected = json::to_string(json::parse(fixture("get_loans.json")));
  EXPECT_EQ(loan_json(fixture("get_loans.xml")), expected);
}

TEST(MeridianLoan, AnswersWithoutALoan) {
  // A self-closing LOAN_DATA still gives a record from its attributes. `tasks` is written even
  // when empty, while other members without a value are left out.
  EXPECT_EQ(loan_json(R"(<OUTPUT><LOAN_DATA loan_number="7" loan_id="x"/></OUTPUT>)"),
            R"({"loanId":"x","loanNumber":"7","tasks":[]})");
  EXPECT_EQ(loan_json(R"(<OUTPUT><LOAN_DATA status_code="ERROR">x</LOAN_DATA></OUTPUT>)"), "null");
  // Lower-case `error` on an element without text is not taken as a failed read: the result is an
  // empty record, not null.
  EXPECT_EQ(loan_json(R"(<OUTPUT><LOAN_DATA status_code="error"></LOAN_DATA></OUTPUT>)"),
            R"({"tasks":[]})");
  // LOAN_DATAS only starts like LOAN_DATA, so it is not a loan.
  EXPECT_EQ(loan_json("<OUTPUT><LOAN_DATAS/></OUTPUT>"), "null");
}

// One LOAN_INFO attribute, read under its kind: the loan-level member it gives, or none.
TEST(MeridianLoan, ValueKinds) {
  // An empty `json` means the member must be missing from the record. The text `null` means it is
  // present with a JSON null, a different outcome.
  struct Case {
    std::string_view attribute;
    std::string_view value;
    std::string_view member;
    std::optional<std::string> json;
  };
  // The kinds treat zero and bad input differently. A requested amount of 0 is dropped, but a down
  // payment of 0 stays as 0.0 and a term of 0 as 0. Terms must be plain integers, so `60.0` gives
  // nothing. For the flag `y` is true, while `Yes` and `true` give false and not a missing member.
  // `nan` passes as a number but is written as null.
  const Case cases[] = {
      {"amount_requested", "0", "amountRequested", std::nullopt},
      {"amount_requested", "0.00", "amountRequested", std::nullopt},
      {"amount_requested", "1,250.00", "amountRequested", std::nullopt},
      {"amount_requested", "1250.5", "amountRequested", "1250.5"},
      {"amount_requested", "nan", "amountRequested", "null"},
      {"down_payment", "0", "downPayment", "0.0"},
      {"loan_term", "60", "loanTermMonths", "60"},
      {"loan_term", "60.0", "loanTermMonths", std::nullopt},
      {"loan_term", "60 months", "loanTermMonths", std::nullopt},
      {"loan_term", "0", "loanTermMonths", "0"},
      {"is_indirect_loan", "y", "isIndirect", "true"},
      {"is_indirect_loan", "Yes", "isIndirect", "false"},
      {"is_indirect_loan", "true", "isIndirect", "false"},
      {"contract_rate", "-999999", "contractRate", "-999999.0"},
  };
  for (const Case& c : cases) {
    const std::string tag =
        "<LOAN_INFO " + std::string(c.attribute) + "=\"" + std::string(c.value) + "\"/>";
    // The loan's start tag and its content are passed separately, so the snippet needs no closing
    // LOAN_DATA.
    const json::Value record = meridianlink_loan_json(meridianlink_parse_loan("<LOAN_DATA>", tag));
    const json::Value* member = record.find(c.member);
    // Turning the pointer into an optional keeps a missing member apart from one that holds null.
    EXPECT_EQ(member ? std::optional<std::string>(json::to_string(*member)) : std::nullopt, c.json)
        << c.attribute << "=" << c.value;
  }
}

}  // namespace
}  // namespace norva::connectors
