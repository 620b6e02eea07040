// The LoansPQ request texts and answer readers: search, loans, comments and documents. The
// loans chat tools and the LoansPQ intake build their requests and read their answers with these
// same functions and post the texts themselves, so each is exact: a request text is built
// character for character from its template (no XML declaration, single spaces only), every
// value escaped with xml_escape unless said otherwise.
//
// Argument readings (`args` is the call's arguments; anything but an object leaves every
// argument absent):
//   loan number  a JSON integer within 64 bits, or a string that, trimmed, is an optional sign
//                and digits within 64 bits; written in plain decimal ("00123" -> 123).
//   text         a JSON string, trimmed; blank counts as absent; other types are absent.
//
// Answer readers that fail throw MessageError with the answer's ERROR message (read_xml_error).
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-connectors/src/loan_system/meridianlink/loan.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

std::optional<int64_t> meridianlink_loan_number_arg(const json::Value& args, std::string_view key);
std::optional<std::string> meridianlink_text_arg(const json::Value& args, std::string_view key);

// "vl", "auto", "vehicle" -> "VL"; "ml", "mortgage" -> "ML"; "he", "heloc", "home equity" ->
// "HE"; "pl", "personal" -> "PL"; "cc", "credit card" -> "CC"; "bl", "business" -> "BL"
// (compared lower-cased); anything else upper-cased.
std::string normalize_loan_type(std::string_view text);

// Search: the SearchLoans request, or none when no criterion is accepted.
std::optional<std::string> meridianlink_search_criteria(const json::Value& args,
                                                        std::string_view user,
                                                        std::string_view password);

struct LoanSearchRow {
  OptText loan_num, loan_id, loan_type, loan_status, loan_source, borrower_name, borrower_dob,
      borrower_ssn4, borrower_cell_phone, joint_name, create_date, last_modified_date,
      approval_date;
};
// One row from its LOAN start tag.
LoanSearchRow meridianlink_search_row(std::string_view start_tag);
// Every LOAN start tag of the answer, in answer order (a LOANS wrapper or a LOAN_INFO is no row).
std::vector<LoanSearchRow> meridianlink_search_rows(std::string_view answer);
json::Value loan_search_row_json(const LoanSearchRow& row);

// GetLoans by `loan_id` (text) when given, else by `loan_number`; underwriting always asked for.
// None when neither is accepted.
std::optional<std::string> meridianlink_loan_request(const json::Value& args, std::string_view user,
                                                     std::string_view password);
// The loan of a GetLoans answer; none when it holds no LOAN_DATA or its status_code is exactly
// "ERROR".
std::optional<MeridianLoan> meridianlink_get_loan(std::string_view answer);

// UploadLoanFragment: `loan_number` and a non-blank `comment`, INTERNAL_COMMENT unless
// `visibility` is "external" (trimmed, any ASCII case). None when either is missing.
std::optional<std::string> meridianlink_add_comment(const json::Value& args, std::string_view user,
                                                    std::string_view password);
// {"loanNumber": text or null, "message": text or null, "ok": true}.
json::Value meridianlink_update_result(std::string_view answer);

// Documents.
inline constexpr std::string_view kMeridianAppTypes[] = {"BL", "CC", "HE", "ML", "PL", "VL", "XA"};
inline constexpr std::string_view kMeridianDocumentGroups[] = {"ARCHIVED", "INCOMPLETE",
                                                               "UPLOADED"};

// What the host's artifact lookup gives: the bytes, their media type, a file name if any.
struct MeridianArtifact {
  std::vector<uint8_t> bytes;
  std::string media_type;
  std::optional<std::string> file_name;
};
// SubmitDoc; none when no loan target can be built (`loan_id`, else `loan_number` with
// `app_type`).
std::optional<std::string> meridianlink_attach_document(const json::Value& args,
                                                        std::string_view user,
                                                        std::string_view password,
                                                        const MeridianArtifact& artifact);

// The checks of fetch_documents, in the order they run; each gives the refusal's text or none.
std::optional<std::string> parse_app_type(const json::Value& args);
std::vector<std::string> parse_document_types(const json::Value& args);  // never empty
std::optional<std::string> parse_doc_statuses(const json::Value& args);
std::optional<std::string> check_doc_verification_status(const json::Value& args);
// "Unverified", "Verified" or "Manually Verified" for the text trimmed, in any ASCII case.
std::optional<std::string_view> canonical_verification_status(std::string_view text);
// GetAppDocs; none when `app_num` or `app_type` is missing.
std::optional<std::string> build_get_app_docs_request(const json::Value& args,
                                                      std::string_view user,
                                                      std::string_view password);

struct LoanDocument {
  std::string group;
  OptText title, doc_code, doc_group, pdf_id;
  std::optional<uint32_t> page_count;
  OptText create_date, applicant_id;
  OptFlag is_joint_applicant;
  OptText approved_account_id, merge_set_id;
  OptFlag is_visible_to_consumer;
  OptText doc_verification_status, doc_verification_date;
  std::string mime_type;  // empty when there is no content
  OptText decode_error;
  std::vector<uint8_t> content;
};
// The documents of a GetAppDocs answer, group by group in the order ARCHIVED, INCOMPLETE,
// UPLOADED, each group's in document order; a missing or broken FILE_CONTENT is the document's
// decode error, not a failure.
std::vector<LoanDocument> meridianlink_fetch_documents(std::string_view answer);
// The document without its content ("byteLen" its length).
json::Value loan_document_json(const LoanDocument& document);

}  // namespace norva::connectors
