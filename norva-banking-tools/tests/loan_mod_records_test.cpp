// Loan-modification records: the loan, its collateral and guarantors, a book, a request and its
// stored form read back by parse_request_record (the size limit, "v", repeated keys from text
// against from a value, the older `laserpro` key).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {
namespace {

using chat::testing::expect_refused;

// Checks how loan-modification records are read from JSON and written back. The helpers at the top
// build valid JSON text for a loan and a request, and each test bends that text in one place, so a
// refusal can be traced to the part that was changed. Wrong text is matched against the reader's
// error message. parse_request_record is checked through an empty or filled optional, because it
// gives no reason. The expected strings repeat the helpers' values, so a change to a helper's text
// has to be carried into them too.
constexpr std::string_view kCollateral =
    R"({"kind":"Real estate","description":"First mortgage","value":"$1.2M","asOf":"2024-03-01",)"
    R"("lien":"1st"})";

// Leaves out index, margin, note, search and the collateral's valueAmount, so those have to come
// from defaults. The extra text lands just before the loan's closing brace and has to start with a
// comma.
std::string loan_text(std::string_view extra = "") {
  return fmt::format(
      R"({{"number":1001,"borrower":"Acme","product":"Term","purpose":"Plant","officer":"Kim",)"
      R"("balance":500000,"commitment":750000,"revolving":false,"rate":"6.25% fixed",)"
      R"("ratePercent":"6.25","rateKind":"fixed","payment":"Monthly","amortMonths":120,)"
      R"("originated":"2020-01-15","maturity":"2030-01-15","collateral":[{}],)"
      R"("guarantors":[{{"name":"Lee","capacity":"unlimited"}}]{}}})",
      kCollateral, extra);
}

// The tail follows "sample" and replaces the default version member, so a caller that passes its
// own tail must include "v" unless its absence is the case under test. The closing brace is added
// after the tail.
std::string request_text(std::string_view loan, std::string_view tail = R"(,"v":1)") {
  return fmt::format(
      R"({{"bank":"First","fields":{{"newRate":"5.9"}},"id":"r1","kind":"rate","loan":{},)"
      R"("sample":true{}}})",
      loan, tail);
}

// A member whose value nests `depth` arrays, after "v": 1.
std::string nested(size_t depth) {
  return R"(,"v":1,"x":)" + std::string(depth, '[') + std::string(depth, ']');
}

// Text that reads without an error gives "read", which contains none of the expected messages, so
// a wrong acceptance fails the caller's search. Exceptions other than json::Error pass through to
// the test framework.
template <class Read>
std::string error_of(Read read) {
  try {
    read();
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

TEST(LoanModRecords, LoanReadsDefaultsAndWritesWithoutSearch) {
  // The search text is read when it is present but never written: the loan takes 21 elements in
  // and gives 20 members out.
  const Loan loan = json::parse_text<Loan>(loan_text(R"(,"search":"acme plant")"));
  EXPECT_EQ(loan.index, "");
  EXPECT_EQ(loan.margin, "");
  EXPECT_EQ(loan.search, "acme plant");
  ASSERT_EQ(loan.collateral.size(), 1u);
  EXPECT_EQ(loan.collateral[0].value_amount, std::nullopt);
  const std::string written = json::to_string(loan_json(loan));
  EXPECT_EQ(written.find("search"), std::string::npos);
  EXPECT_NE(written.find(R"("index":"")"), std::string::npos);
  EXPECT_NE(written.find(R"("margin":"")"), std::string::npos);
  EXPECT_NE(written.find(R"("valueAmount":null)"), std::string::npos);
  EXPECT_EQ(loan_json(loan).as_object()->size(), 20u);
  // An explicit null for valueAmount reads the same as leaving the key out, as kCollateral does.
  EXPECT_EQ(
      json::parse_text<Collateral>(
          R"({"kind":"k","description":"d","value":"v","valueAmount":null,"asOf":"a","lien":"l"})")
          .value_amount,
      std::nullopt);
  // Records can also be read from an array, with the elements in field order; 900 is the fourth,
  // valueAmount.
  EXPECT_EQ(json::parse_text<Collateral>(R"(["k","d","v",900,"a","l"])").value_amount, 900u);

  // The first case holds a number too large for 32 bits, yet the repeated key is what gets
  // reported, so the key is checked before its value is read. In array form the same number, one
  // past the u32 maximum of 4294967295, reaches the range check.
  expect_refused<Loan>({
      {loan_text(R"(,"amortMonths":4294967296)"), "duplicate field `amortMonths`"},
      {R"([1,"b","p","u","o",1,1,false,"r","1","fixed","","","m",4294967296])", "expected u32"},
      {R"([1,"b","p","u","o",-1])", "expected u64"},
      {R"([1,"b","p","u","o",1.5])", "expected u64"},
      {R"([1,"b","p","u","o",1])", "invalid length 6, expected struct Loan with 21 elements"},
  });
  // The null in the first case counts as an element, so the length reported is 5: an optional
  // value may be null in an array, but its place can't be dropped.
  expect_refused<Collateral>({
      {R"(["k","d","v",null,"a"])", "invalid length 5, expected struct Collateral with 6 elements"},
      {R"(["k","d","v",-5,"a","l"])", "expected u64"},
  });
  expect_refused<Guarantor>({
      {R"(["Lee"])", "invalid length 1, expected struct Guarantor with 2 elements"},
      {R"("Lee")", "expected struct Guarantor"},
  });
  expect_refused<Transaction>({
      {R"(["t1"])", "invalid length 1, expected struct Transaction with 2 elements"},
  });
  // The array order is id, bank, sample, kind, loan, fields, godocs. Values under fields must be
  // strings, so 5.9 is refused where "5.9" would read.
  expect_refused<RequestRecord>({
      {R"(["r1","First",true,"rate",)" + loan_text() + R"(,{"a":"x","b":5.9}])",
       "invalid type: floating point `5.9`, expected a string"},
      {R"(["r1","First",true,"rate",)" + loan_text() + R"(,["x"]])", "expected a map"},
      {R"(["r1","First",true,"rate"])",
       "invalid length 4, expected struct RequestRecord with 7 elements"},
  });
}

TEST(LoanModRecords, SampleBookChecksDatesAndRepeatedKeys) {
  const SampleBook book = read_sample_book(
      fmt::format(R"({{"bank":"First","asOf":"2024-02-29","loans":[{}]}})", loan_text()));
  // 2024 is a leap year, so February 29 is accepted here, while the same day in 2023 is refused
  // below.
  EXPECT_EQ(book.as_of, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::February,
                                                    std::chrono::day(29)));
  ASSERT_EQ(book.loans.size(), 1u);
  // A date needs two-digit months and days, and has to be a string even when its digits would make
  // a valid day. The repeated loan number shows that duplicates are refused inside a nested loan
  // too.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"bank":"First","asOf":"2023-02-29","loans":[]})", "invalid date `2023-02-29`"},
      {R"({"bank":"First","asOf":"2024-2-9","loans":[]})", "invalid date"},
      {R"({"bank":"First","asOf":20240229,"loans":[]})", "expected a string"},
      {fmt::format(R"({{"bank":"First","asOf":"2024-02-29","loans":[{}]}})",
                   loan_text(R"(,"number":1002)")),
       "duplicate field `number`"},
      {R"(["First","2024-02-29"])", "invalid length 2, expected struct SampleBook with 3 elements"},
  };
  for (const auto& [text, error] : refused) {
    // The init-capture gives the lambda an ordinary reference to the structured binding, which
    // also works on compilers that can't capture a binding directly.
    const std::string got = error_of([&, &text = text] { read_sample_book(text); });
    EXPECT_NE(got.find(error), std::string::npos) << text << "\n" << got;
  }
}

TEST(LoanModRecords, StoredRequestRoundTripsWithItsKeysInByteOrder) {
  // A fresh request has no documents, so the transaction is set by hand to bring the optional
  // godocs member into the stored text.
  RequestRecord request = *parse_request_record(request_text(loan_text()));
  EXPECT_EQ(request.godocs, std::nullopt);
  request.godocs = Transaction{"t1", {"Amendment.pdf"}};
  const std::string stored = stored_request_text(request);
  // Every object's keys in byte order, the loan's and the collateral's too; "v" last.
  EXPECT_EQ(stored,
            R"({"bank":"First","fields":{"newRate":"5.9"},"godocs":{"documents":["Amendment.pdf"],)"
            R"("id":"t1"},"id":"r1","kind":"rate","loan":{"amortMonths":120,"balance":500000,)"
            R"("borrower":"Acme","collateral":[{"asOf":"2024-03-01","description":"First )"
            R"(mortgage","kind":"Real estate","lien":"1st","value":"$1.2M","valueAmount":null}],)"
            R"("commitment":750000,"guarantors":[{"capacity":"unlimited","name":"Lee"}],)"
            R"("index":"","margin":"","maturity":"2030-01-15","note":"","number":1001,)"
            R"("officer":"Kim","originated":"2020-01-15","payment":"Monthly","product":"Term",)"
            R"("purpose":"Plant","rate":"6.25% fixed","rateKind":"fixed","ratePercent":"6.25",)"
            R"("revolving":false},"sample":true,"v":1})");
  EXPECT_EQ(stored.find("search"), std::string::npos);
  EXPECT_EQ(stored.find("laserpro"), std::string::npos);
  EXPECT_EQ(parse_request_record(stored), request);

  // The older key fills the same godocs field, and storing the record again writes the current
  // key, so old text changes over once it is rewritten.
  const std::string older =
      request_text(loan_text(), R"(,"laserpro":{"id":"t1","documents":["Amendment.pdf"]},"v":1)");
  const std::optional<RequestRecord> from_older = parse_request_record(older);
  ASSERT_TRUE(from_older);
  EXPECT_EQ(from_older->godocs, request.godocs);
  EXPECT_EQ(stored_request_text(*from_older), stored);
}

TEST(LoanModRecords, ParseRequestRecordCases) {
  const std::string loan = loan_text();
  const std::pair<std::string, bool> cases[] = {
      {request_text(loan), true},
      {request_text(loan, R"(,"v":2)"), false},
      {request_text(loan, R"(,"v":"1")"), false},
      {request_text(loan, R"(,"v":1.0)"), false},
      {request_text(loan, ""), false},
      {request_text(loan, R"(,"v":2,"v":1)"), true},
      {request_text(loan, R"(,"v":1,"v":2)"), false},
      {request_text(loan, R"(,"kind":"term","v":1)"), true},
      {request_text(loan, R"(,"godocs":{"id":"a","documents":[]},)"
                          R"("laserpro":{"id":"b","documents":[]},"v":1)"),
       false},
      {request_text(loan, R"(,"v":1} )"), false},
      {request_text(loan, R"(,"note":"[{","v":1)"), true},
      {request_text(loan, R"(, "v" : 1 )"), true},
      {request_text(loan, R"(,"\u0076":1)"), true},
      {request_text(loan, R"(,"v":1,"\u0076":2)"), false},
      {request_text(loan, R"(,"v":1,"extra":{"v":2})"), true},
      // A record without "fields" has no values; one without "bank" is no record.
      {R"({"id":"r1","bank":"First","sample":true,"kind":"rate","loan":)" + loan + R"(,"v":1})",
       true},
      {R"({"id":"r1","sample":true,"kind":"rate","fields":{},"loan":)" + loan + R"(,"v":1})",
       false},
      {request_text(loan, nested(126)), true},
      {request_text(loan, nested(127)), false},
      {request_text(loan, R"(,"v":1,"x":"\"[\\)" + std::string(200, '[') + "\""), true},
      {R"({"bank":"First","fields":{"newRate":5.9},"id":"r1","kind":"rate","loan":)" + loan +
           R"(,"sample":true,"v":1})",
       false},
      {R"(["r1","First",true,"rate",)" + loan + R"(,{}])", false},
      {"not json", false},
  };
  for (const auto& [text, readable] : cases) {
    EXPECT_EQ(parse_request_record(text).has_value(), readable) << text.substr(text.size() - 60);
  }
  // A repeated key in the stored text reads with its later value.
  EXPECT_EQ(parse_request_record(request_text(loan, R"(,"kind":"term","v":1)"))->kind, "term");
}

TEST(LoanModRecords, StoredRequestOfTheLimitIsParsedAndOneByteMoreIsNot) {
  const std::string base = request_text(loan_text(), R"(,"v":1,"pad":")");
  // The brace that request_text adds falls inside the open pad string, so the text needs its own
  // closing quote and brace; these are the 2 bytes taken off the padding.
  std::string text = base + std::string(2621440 - base.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), 2621440u);
  EXPECT_TRUE(parse_request_record(text));
  // The extra byte goes inside the pad string, before the closing quote and brace, so the text
  // stays valid JSON and its size is the one thing that changed.
  text.insert(text.size() - 2, "x");
  EXPECT_FALSE(parse_request_record(text));
}

}  // namespace
}  // namespace norva::banking_tools
