// The LoansPQ request texts, byte for byte, and the argument checks of the documents service.
#include <gtest/gtest.h>

#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

// The login as it must appear after escaping `api&user` and `p<w'd`, the raw values the tests pass
// in. The apostrophe stays as it is because the attribute is in double quotes.
constexpr std::string_view kLogin = R"(api_user_id="api&amp;user" api_password="p&lt;w'd")";

// The builder returns no text when the arguments hold no usable criterion; `(none)` stands for
// that in the tables.
std::string search(std::string_view args) {
  return meridianlink_search_criteria(json::parse(args), "api&user", "p<w'd").value_or("(none)");
}

TEST(MeridianRequests, SearchLoans) {
  const std::string head = "<REQUEST><LOGIN " + std::string(kLogin) + "/><SEARCH_QUERY ";
  // Values of the wrong type are ignored, not refused: `12a` and a numeric SSN leave no criterion,
  // so no request is built. Loan types go by name or code, so `Auto` gives VL and both `home
  // equity` and `heloc` give HE. In the long case the attributes follow the builder's order, not
  // the order of the arguments, and a status brings `is_loan_status_pass_through` with it.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"loan_number": "  00123 "})", head + R"(loan_number="123"/></REQUEST>)"},
      {R"({"loan_number": "12a", "borrower_ssn": 123})", "(none)"},
      {R"({"member_number": 555})", "(none)"},
      {R"({"loan_type": "Auto"})", head + R"(loan_type="VL"/></REQUEST>)"},
      {R"({"loan_type": " home equity "})", head + R"(loan_type="HE"/></REQUEST>)"},
      {R"({"loan_type": "rv"})", head + R"(loan_type="RV"/></REQUEST>)"},
      {R"({"loan_status": "APPROVED", "loan_type": "heloc", "loan_number": 7,
          "borrower_last_name": "O'Neil & \"Sons\"", "created_after": "2024-01-01"})",
       head + R"(borrower_lname="O'Neil &amp; &quot;Sons&quot;" loan_status="APPROVED" )"
              R"(date_start="2024-01-01" loan_number="7" loan_type="HE" )"
              R"(is_loan_status_pass_through="true"/></REQUEST>)"},
      {R"([1])", "(none)"},
  };
  for (const auto& [args, expected] : cases) EXPECT_EQ(search(args), expected) << args;
}

TEST(MeridianRequests, GetLoansAndComments) {
  const auto loan = [](std::string_view args) {
    return meridianlink_loan_request(json::parse(args), "api&user", "p<w'd").value_or("(none)");
  };
  const std::string head =
      "<INPUT version=\"2.1\"><LOGIN " + std::string(kLogin) + "/><REQUEST><LOAN ";
  // A loan_id wins over a loan_number given beside it, and is trimmed and escaped: ` a&b ` becomes
  // `a&amp;b`.
  EXPECT_EQ(loan(R"({"loan_id": " a&b ", "loan_number": 5})"),
            head + R"(loan_id="a&amp;b" include_underwriting_info="Y"/></REQUEST></INPUT>)");
  // The number is read as an integer and written again, so the leading zeros go and the sign
  // stays.
  EXPECT_EQ(loan(R"({"loan_number": "-0042"})"),
            head + R"(loan_number="-42" include_underwriting_info="Y"/></REQUEST></INPUT>)");
  EXPECT_EQ(loan(R"({"loan_id": 12})"), "(none)");
  EXPECT_EQ(loan(R"({"loan_number": 1.5})"), "(none)");
  // This is one more than the largest signed 64-bit integer. It counts as no number at all, so it
  // is neither wrapped nor rounded.
  EXPECT_EQ(loan(R"({"loan_number": 9223372036854775808})"), "(none)");

  const auto comment = [](std::string_view args) {
    return meridianlink_add_comment(json::parse(args), "api&user", "p<w'd").value_or("(none)");
  };
  // The prefix stops inside the quotes of loan_number, so each expected text below goes on with
  // the digits.
  const std::string prefix =
      "<INPUT xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><LOGIN " +
      std::string(kLogin) + "/><REQUEST><SEARCH_CRITERIA loan_number=\"";
  // CR LF, a lone CR and a lone LF each become `&#13;&#10;`, and a tab becomes `&#9;`. They must
  // be character references, because an XML parser turns literal line breaks and tabs in an
  // attribute value into spaces. The outer blanks of the comment are trimmed first.
  EXPECT_EQ(comment(R"({"loan_number": "00812", "comment": " one\r\ntwo\rthree\nfour\t<x> ",
                        "visibility": " External "})"),
            prefix +
                "812\"/><COMMANDS><BASE_COMMAND xsi:type=\"COMMENTS\"><EXTERNAL_COMMENT "
                "value=\"one&#13;&#10;two&#13;&#10;three&#13;&#10;four&#9;&lt;x&gt;\"/>"
                "</BASE_COMMAND></COMMANDS></REQUEST></INPUT>");
  // An unknown visibility falls back to an internal comment, so a mistyped word does not make the
  // comment external.
  EXPECT_EQ(comment(R"({"loan_number": 1, "comment": "a", "visibility": "public"})"),
            prefix +
                "1\"/><COMMANDS><BASE_COMMAND xsi:type=\"COMMENTS\"><INTERNAL_COMMENT "
                "value=\"a\"/></BASE_COMMAND></COMMANDS></REQUEST></INPUT>");
  EXPECT_EQ(comment(R"({"loan_number": 1, "comment": "  "})"), "(none)");
  EXPECT_EQ(comment(R"({"comment": "a"})"), "(none)");
}

TEST(MeridianRequests, SubmitDoc) {
  const MeridianArtifact pdf{{'%', 'P', 'D', 'F'}, "application/pdf", std::nullopt};
  // Three bytes with a type that has no extension of its own here, which is why the default name
  // below ends in `.bin`.
  const MeridianArtifact other{{1, 2, 3}, "image/webp", std::nullopt};
  const auto submit = [](std::string_view args, const MeridianArtifact& artifact) {
    return meridianlink_attach_document(json::parse(args), "api&user", "p<w'd", artifact)
        .value_or("(none)");
  };
  const std::string head =
      "<INPUT><LOGIN><API_CREDENTIALS " + std::string(kLogin) + "/></LOGIN><REQUEST>";
  // With a loan_id the loan is named by APP_ID, and loan_number and app_type are left unused. A
  // title of only blanks counts as absent and gives the default.
  EXPECT_EQ(submit(R"({"loan_id": "L1", "loan_number": 5, "app_type": "vl", "title": "  ",
                       "template_code": "T&1", "doccode": "DC"})",
                   pdf),
            head + R"(<APP_ID>L1</APP_ID></REQUEST><DOCUMENT filename="norva-report.pdf" )"
                   R"(title="Norva" doccode="DC" template_code="T&amp;1"><CONTENT>JVBERg==)"
                   R"(</CONTENT><METADATA/></DOCUMENT></INPUT>)");
  // Without a loan_id the target is APP_NUMBER. The number loses its leading zeros, but app_type
  // goes out as typed, `vl`, unlike in the GetAppDocs request, where it is upper-cased.
  EXPECT_EQ(submit(R"({"loan_number": "0042", "app_type": "vl", "filename": "a\"b.pdf",
                       "title": "Report", "docgroup": "G"})",
                   other),
            head + R"(<APP_NUMBER app_type="vl">42</APP_NUMBER></REQUEST><DOCUMENT )"
                   R"(filename="a&quot;b.pdf" title="Report" docgroup="G"><CONTENT>AQID</CONTENT>)"
                   R"(<METADATA/></DOCUMENT></INPUT>)");
  EXPECT_NE(submit(R"({"loan_id": "L1"})", other).find(R"(filename="norva-report.bin")"),
            std::string::npos);
  // A loan number without app_type cannot name the application, so no request is built.
  EXPECT_EQ(submit(R"({"loan_number": 42})", pdf), "(none)");
}

TEST(MeridianRequests, GetAppDocs) {
  const auto docs = [](std::string_view args) {
    return build_get_app_docs_request(json::parse(args), "api&user", "p<w'd").value_or("(none)");
  };
  const std::string head =
      "<INPUT><LOGIN><API_CREDENTIALS " + std::string(kLogin) + "/></LOGIN><REQUEST ";
  EXPECT_EQ(docs(R"({"app_num": 12345, "app_type": "vl"})"),
            head + R"(app_type="VL" app_num="12345" document_types="UPLOADED"/></INPUT>)");
  // A textual app_num is trimmed but keeps its leading zeros, unlike a loan_number. The document
  // types are split at blanks and upper-cased, and the verification status is rewritten in its
  // fixed spelling.
  EXPECT_EQ(
      docs(R"({"app_num": " 0012345 ", "app_type": "HE", "document_types": "archived  Uploaded",
                     "doc_verification_status": " manually verified "})"),
      head + R"(app_type="HE" app_num="0012345" document_types="ARCHIVED UPLOADED" )"
             R"(doc_verification_status="Manually Verified"/></INPUT>)");
  EXPECT_EQ(docs(R"({"app_num": 1, "app_type": "VL", "document_types": []})"),
            head + R"(app_type="VL" app_num="1" document_types="UPLOADED"/></INPUT>)");
  // A value of the wrong type is treated like an empty list or a missing one: the request asks for
  // UPLOADED.
  EXPECT_EQ(docs(R"({"app_num": 1, "app_type": "VL", "document_types": 3})"),
            head + R"(app_type="VL" app_num="1" document_types="UPLOADED"/></INPUT>)");
  EXPECT_EQ(docs(R"({"app_num": 1.5, "app_type": "VL"})"), "(none)");

  // The checks, in the order fetch_documents runs them: the first refusal is the one reported.
  const auto first_refusal = [](std::string_view args) -> std::string {
    const json::Value value = json::parse(args);
    // Each check returns its refusal or nothing, and the loop stops at the first refusal. The
    // three share one signature, which is what lets them stand in one list.
    for (const auto check : {parse_app_type, parse_doc_statuses, check_doc_verification_status}) {
      if (std::optional<std::string> refusal = check(value)) return *refusal;
    }
    return "(passes)";
  };
  // The first case has two faults and reports only app_type. A comma does not separate types, so
  // `ARCHIVED,UPLOADED` is refused as one word. In the third case the missing app_type, the number
  // 4 and the blank entry all pass, so the status is reported. `manually  verified` fails because
  // inner blanks are not collapsed.
  const std::pair<std::string_view, std::string_view> checks[] = {
      {R"({"app_type": "xx", "document_types": "NOPE"})",
       "connect(fetch_documents): `app_type` must be one of BL, CC, HE, ML, PL, VL, XA (got "
       "`xx`)."},
      {R"({"app_type": "vl", "document_types": "ARCHIVED,UPLOADED", "doc_verification_status": "unv"})",
       "connect(fetch_documents): `document_types` must be drawn from ARCHIVED, INCOMPLETE, "
       "UPLOADED (got `ARCHIVED,UPLOADED`)."},
      {R"({"document_types": ["incomplete", 4, " "], "doc_verification_status": "unv"})",
       "connect(fetch_documents): `doc_verification_status` must be one of Unverified, Verified, "
       "Manually Verified (got `unv`); abbreviations are rejected."},
      {R"({"doc_verification_status": "manually  verified"})",
       "connect(fetch_documents): `doc_verification_status` must be one of Unverified, Verified, "
       "Manually Verified (got `manually  verified`); abbreviations are rejected."},
      {R"({"doc_verification_status": "VERIFIED"})", "(passes)"},
  };
  for (const auto& [args, expected] : checks) EXPECT_EQ(first_refusal(args), expected) << args;
}

TEST(MeridianRequests, AnswerReaders) {
  // The LOANS wrapper is not taken for a row, and the nested LOAN_INFO adds nothing to one. Names
  // are joined from the parts present: a last name alone gives `SMITH`, three parts give `A B C`.
  // `loan_id` and `loan_num` stay separate members.
  const std::vector<LoanSearchRow> rows = meridianlink_search_rows(
      R"(<OUTPUT><LOANS count="2"><LOAN loan_id="1" borrower_lname="SMITH"><LOAN_INFO x="1"/></LOAN>)"
      R"(<LOAN loan_num="2" borrower_fname="A" borrower_mname="B" borrower_lname="C" joint_fname="D"/>)"
      R"(</LOANS></OUTPUT>)");
  std::string written;
  // Joining the rows checks their number, order and content in one comparison.
  for (const LoanSearchRow& row : rows) written += json::to_string(loan_search_row_json(row));
  EXPECT_EQ(written, R"({"borrowerName":"SMITH","loanId":"1"})"
                     R"({"borrowerName":"A B C","jointName":"D","loanNum":"2"})");

  // An update answer without a RESPONSE still counts as success. Its two members are written as
  // null here, not left out.
  EXPECT_EQ(json::to_string(meridianlink_update_result("<OUTPUT/>")),
            R"({"loanNumber":null,"message":null,"ok":true})");
  EXPECT_EQ(json::to_string(meridianlink_update_result(
                R"(<OUTPUT><RESPONSE loan_number="812">Comment <b>added</b></RESPONSE></OUTPUT>)")),
            R"({"loanNumber":"812","message":"Comment added","ok":true})");
  // An ERROR element becomes an exception, so a returned update result means the answer held no
  // such error.
  EXPECT_THROW(meridianlink_update_result(R"(<ERROR type="AUTH">Invalid login</ERROR>)"),
               MessageError);
}

}  // namespace
}  // namespace norva::connectors
