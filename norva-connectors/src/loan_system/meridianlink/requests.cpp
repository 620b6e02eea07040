/*
 * Builds the XML request texts for a LoansPQ loan search, loan fetch, comment, document upload and
 * document fetch, and turns the answers into rows, loans, documents and JSON. Nothing is sent from
 * here: a builder takes the caller's JSON arguments and the login and returns the text, or none
 * when a required argument is missing or blank. The checks for document fetches run apart from the
 * builder and return an error message, with none meaning no objection. Answer readers look for an
 * error element first and throw MessageError with its text, so a refusal is not mistaken for an
 * empty result. No state is kept between calls, and built requests contain the password in plain
 * text.
 */
#include "norva-connectors/src/loan_system/meridianlink/requests.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"
#include "norva-connectors/src/loan_system/sync1/content_type.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-crypto/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

// Arguments that are not a JSON object count as having no keys, so callers need no check of their
// own. The pointer leads into `args` and lasts no longer than it.
const json::Value* arg(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

// Only the 26 ASCII letters change ('A' is 65, 'a' is 97, hence 32). Bytes of multi-byte UTF-8
// characters pass through untouched, and the result does not depend on the locale.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string joined(std::span<const std::string_view> items, std::string_view separator) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// Turns an error reported inside the answer into an exception carrying its text. Readers call it
// before extracting anything, since an error answer could otherwise look like one with no loans or
// documents.
void check_answer(std::string_view answer) {
  if (std::optional<std::string> error = read_xml_error(answer)) throw MessageError(*error);
}

// The attributes alone, without an element around them, because some requests put them on LOGIN
// itself and others on an API_CREDENTIALS element inside it. Both values are escaped, so a quote
// or ampersand in a password cannot end the attribute early.
std::string login_piece(std::string_view user, std::string_view password) {
  return fmt::format("api_user_id=\"{}\" api_password=\"{}\"", xml_escape(user),
                     xml_escape(password));
}

constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";

// The comment as one attribute value: escaped, then its line breaks and tabs as references.
std::string encode_comment(std::string_view comment) {
  // Escaping has to come first: done after the loop, it would turn the ampersand of each added
  // reference into text. The references are needed because an XML parser replaces literal line
  // breaks and tabs in an attribute value with spaces.
  const std::string escaped = xml_escape(comment);
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '\r') {
      // Skips the line feed of a CR LF pair so that the pair counts as one break. "a\r\nb", "a\rb"
      // and "a\nb" all become "a&#13;&#10;b".
      if (i + 1 < escaped.size() && escaped[i + 1] == '\n') ++i;
      out += "&#13;&#10;";
    } else if (c == '\n') {
      out += "&#13;&#10;";
    } else if (c == '\t') {
      out += "&#9;";
    } else {
      out += c;
    }
  }
  return out;
}

// Used only to name an upload that has no file name. The match is exact and case-sensitive, so a
// type with parameters, such as "text/csv; charset=utf-8", falls through to "bin".
std::string_view default_extension(std::string_view media_type) {
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"text/csv", "csv"},
      {"text/html", "html"},
      {"image/svg+xml", "svg"},
      {"text/markdown", "md"},
      {"application/pdf", "pdf"},
      {"application/json", "json"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
  };
  for (const auto& [type, extension] : kExtensions) {
    if (type == media_type) return extension;
  }
  return "bin";
}

// Keeps three states apart: an absent attribute stays absent, "TRUE" gives true, and any other
// text, "Y" and "1" included, gives false.
OptFlag true_in_any_case(const OptText& value) {
  if (!value) return std::nullopt;
  return ascii_lowercase(*value) == "true";
}

// Accepts digits with an optional leading plus, so "+12" gives 12, while "+", "-1", " 12" and
// "1.5" give none. A malformed count is treated as absent and does not fail the document.
std::optional<uint32_t> read_page_count(const OptText& value) {
  if (!value || value->empty()) return std::nullopt;
  std::string_view digits = *value;
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t count = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so `count` is at most 4294967295 before the next multiplication
    // and the 64-bit arithmetic cannot wrap. "4294967295" is accepted; "4294967296" gives none.
    if (count > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(count);
}

// Reads one DOCUMENT element into a record that owns its data. Missing or undecodable content does
// not throw: the record keeps its attributes and says why in `decode_error`, so one bad document
// does not lose the rest of the answer.
LoanDocument read_document(std::string_view group, std::string_view element) {
  const size_t close = element.find('>');
  // Attributes are read from the start tag alone, so those of nested elements cannot be picked up.
  // Without a ">" the tag is empty text.
  const std::string_view tag = element.substr(0, close == std::string_view::npos ? 0 : close + 1);
  LoanDocument document;
  document.group = std::string(group);
  document.title = xml_attribute(tag, "title");
  document.doc_code = xml_attribute(tag, "doc_code");
  document.doc_group = xml_attribute(tag, "doc_group");
  document.pdf_id = xml_attribute(tag, "pdf_id");
  document.page_count = read_page_count(xml_attribute(tag, "page_count"));
  document.create_date = xml_attribute(tag, "create_date");
  document.applicant_id = xml_attribute(tag, "applicant_id");
  document.is_joint_applicant = true_in_any_case(xml_attribute(tag, "is_joint_applicant"));
  document.approved_account_id = xml_attribute(tag, "approved_account_id");
  document.merge_set_id = xml_attribute(tag, "merge_set_id");
  document.is_visible_to_consumer = true_in_any_case(xml_attribute(tag, "is_visible_to_consumer"));
  document.doc_verification_status = xml_attribute(tag, "doc_verification_status");
  document.doc_verification_date = xml_attribute(tag, "doc_verification_date");

  // The content runs from the first ">" after "<FILE_CONTENT" to the first "</FILE_CONTENT>";
  // its white space is dropped in the same pass that looks for that end.
  const size_t open = element.find("<FILE_CONTENT");
  // The search for ">" begins at the FILE_CONTENT tag, which skips any attributes that tag
  // carries. A missing tag passes on as npos and ends in the "absent" error below.
  const size_t start = open == std::string_view::npos ? open : element.find('>', open);
  const std::optional<std::string> content =
      start == std::string_view::npos
          ? std::nullopt
          : strip_whitespace_until(element.substr(start + 1), "</FILE_CONTENT>");
  if (!content) {
    document.decode_error = "FILE_CONTENT is absent";
    return document;
  }
  try {
    document.content = crypto::base64_decode(*content);
  } catch (const crypto::Base64Error& e) {
    document.decode_error = fmt::format("FILE_CONTENT is not valid base64: {}", e.what());
    return document;
  }
  // The type is worked out from the decoded bytes, not from an attribute, so this runs only after
  // decoding has succeeded; the early returns leave `mime_type` as it was constructed.
  document.mime_type = std::string(sync1_content_type(document.content));
  return document;
}

}  // namespace

// Takes a loan number given either as a JSON number or as text, so 1234 and " 1234 " both work.
// Other JSON kinds and text that does not read as a whole number give none, which callers treat
// like a missing argument.
std::optional<int64_t> meridianlink_loan_number_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = arg(args, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->as_i64();
  const json::String* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  return read_xml_whole_number(json::trim_unicode(text->view()));
}

// Blank text counts as missing, so a value returned here is never empty and has no white space at
// its ends. Values that are not strings are not converted: a JSON number under the key gives none.
std::optional<std::string> meridianlink_text_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = arg(args, key);
  const json::String* text = value != nullptr ? value->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(text->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Maps common names to two-letter codes in any ASCII letter case: "Home Equity" gives "HE". An
// unlisted text is upper-cased and passed on rather than refused, so "xx" gives "XX". The text is
// not trimmed here; the caller hands in trimmed text.
std::string normalize_loan_type(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"vl", "VL"},       {"auto", "VL"},     {"vehicle", "VL"}, {"ml", "ML"},
      {"mortgage", "ML"}, {"he", "HE"},       {"heloc", "HE"},   {"home equity", "HE"},
      {"pl", "PL"},       {"personal", "PL"}, {"cc", "CC"},      {"credit card", "CC"},
      {"bl", "BL"},       {"business", "BL"},
  };
  const std::string lower = ascii_lowercase(text);
  for (const auto& [name, code] : kTypes) {
    if (lower == name) return std::string(code);
  }
  return ascii_uppercase(text);
}

// Gathers the criteria as attribute and value pairs, then writes them in one go. With
// borrower_last_name "Smith" and loan_type "auto" the query holds borrower_lname="Smith"
// loan_type="VL". The result is none when no criterion is usable, so an unrestricted search is
// never built.
std::optional<std::string> meridianlink_search_criteria(const json::Value& args,
                                                        std::string_view user,
                                                        std::string_view password) {
  static constexpr std::pair<std::string_view, std::string_view> kTextCriteria[] = {
      {"borrower_last_name", "borrower_lname"},
      {"borrower_first_name", "borrower_fname"},
      {"borrower_ssn", "borrower_ssn"},
      {"borrower_email", "borrower_email"},
      {"member_number", "member_number"},
      {"loan_status", "loan_status"},
      {"loan_source", "loan_source"},
      {"dealership_number", "dealership_number"},
      {"created_after", "date_start"},
      {"created_before", "date_end"},
      {"last_modified_after", "last_modified_date_start"},
      {"last_modified_before", "last_modified_date_end"},
  };
  // The attribute names are views of string literals and of the static table, so they outlive this
  // list; the values are owned copies.
  std::vector<std::pair<std::string_view, std::string>> pairs;
  for (const auto& [key, attribute] : kTextCriteria) {
    if (std::optional<std::string> value = meridianlink_text_arg(args, key)) {
      pairs.emplace_back(attribute, std::move(*value));
    }
  }
  if (const std::optional<int64_t> number = meridianlink_loan_number_arg(args, "loan_number")) {
    pairs.emplace_back("loan_number", std::to_string(*number));
  }
  if (const std::optional<std::string> type = meridianlink_text_arg(args, "loan_type")) {
    pairs.emplace_back("loan_type", normalize_loan_type(*type));
  }
  // This flag accompanies a status criterion and is added only when one is present, so it can
  // never be the sole entry that makes the list non-empty.
  if (meridianlink_text_arg(args, "loan_status")) {
    pairs.emplace_back("is_loan_status_pass_through", "true");
  }
  if (pairs.empty()) return std::nullopt;
  std::string pieces;
  for (const auto& [attribute, value] : pairs) {
    if (!pieces.empty()) pieces += ' ';
    pieces += fmt::format("{}=\"{}\"", attribute, xml_escape(value));
  }
  return fmt::format("<REQUEST><LOGIN {}/><SEARCH_QUERY {}/></REQUEST>",
                     login_piece(user, password), pieces);
}

// Takes a single LOAN start tag. Absent name parts are skipped when joining, so a borrower without
// a middle name gets one space between first and last, and a row with no name parts has no name at
// all.
LoanSearchRow meridianlink_search_row(std::string_view tag) {
  LoanSearchRow row;
  row.loan_num = xml_attribute(tag, "loan_num");
  row.loan_id = xml_attribute(tag, "loan_id");
  row.loan_type = xml_attribute(tag, "loan_type");
  row.loan_status = xml_attribute(tag, "loan_status");
  row.loan_source = xml_attribute(tag, "loan_source");
  row.borrower_name =
      join_name_parts({xml_attribute(tag, "borrower_fname"), xml_attribute(tag, "borrower_mname"),
                       xml_attribute(tag, "borrower_lname")});
  row.borrower_dob = xml_attribute(tag, "borrower_dob");
  row.borrower_ssn4 = xml_attribute(tag, "borrower_ssn4");
  row.borrower_cell_phone = xml_attribute(tag, "borrower_cell_phone");
  row.joint_name =
      join_name_parts({xml_attribute(tag, "joint_fname"), xml_attribute(tag, "joint_lname")});
  row.create_date = xml_attribute(tag, "create_date");
  row.last_modified_date = xml_attribute(tag, "last_modified_date");
  row.approval_date = xml_attribute(tag, "approval_date");
  return row;
}

// Walks the LOAN start tags in answer order. An answer without any gives an empty list, which
// means no matches, as an error would already have thrown.
std::vector<LoanSearchRow> meridianlink_search_rows(std::string_view answer) {
  check_answer(answer);
  std::vector<LoanSearchRow> rows;
  size_t from = 0;
  while (const std::optional<StartTagSpan> tag = find_start_tag(answer, "LOAN", from)) {
    rows.push_back(meridianlink_search_row(answer.substr(tag->begin, tag->end - tag->begin)));
    // Resuming at the end of the tag just read moves the search forward on each turn, which is
    // what ends the loop.
    from = tag->end;
  }
  return rows;
}

json::Value loan_search_row_json(const LoanSearchRow& row) {
  json::Value::Object object;
  // Holds pointers into `row` to avoid copying the texts, so the table must not outlive this call.
  // Fields that are absent are left out of the object rather than written as null.
  const std::pair<std::string_view, const OptText*> fields[] = {
      {"loanNum", &row.loan_num},
      {"loanId", &row.loan_id},
      {"loanType", &row.loan_type},
      {"loanStatus", &row.loan_status},
      {"loanSource", &row.loan_source},
      {"borrowerName", &row.borrower_name},
      {"borrowerDob", &row.borrower_dob},
      {"borrowerSsn4", &row.borrower_ssn4},
      {"borrowerCellPhone", &row.borrower_cell_phone},
      {"jointName", &row.joint_name},
      {"createDate", &row.create_date},
      {"lastModifiedDate", &row.last_modified_date},
      {"approvalDate", &row.approval_date},
  };
  for (const auto& [key, value] : fields) {
    if (*value) object.insert_or_assign(key, json::Value(**value));
  }
  return json::Value(std::move(object));
}

// A loan_id wins over a loan_number when both are given, and the number is then ignored. The id is
// free text and needs escaping; the number has already been read as an integer.
std::optional<std::string> meridianlink_loan_request(const json::Value& args, std::string_view user,
                                                     std::string_view password) {
  std::string loan;
  if (const std::optional<std::string> id = meridianlink_text_arg(args, "loan_id")) {
    loan = fmt::format("loan_id=\"{}\" include_underwriting_info=\"Y\"", xml_escape(*id));
  } else if (const std::optional<int64_t> number =
                 meridianlink_loan_number_arg(args, "loan_number")) {
    loan = fmt::format("loan_number=\"{}\" include_underwriting_info=\"Y\"", *number);
  } else {
    return std::nullopt;
  }
  return fmt::format("<INPUT version=\"2.1\"><LOGIN {}/><REQUEST><LOAN {}/></REQUEST></INPUT>",
                     login_piece(user, password), loan);
}

// Reads the first loan of the answer. None means there is no LOAN_DATA element or its status_code
// is exactly "ERROR"; an error that read_xml_error finds throws instead.
std::optional<MeridianLoan> meridianlink_get_loan(std::string_view answer) {
  check_answer(answer);
  const std::optional<std::string_view> tag = xml_start_tag(answer, "LOAN_DATA");
  if (!tag) return std::nullopt;
  if (xml_attribute(*tag, "status_code") == "ERROR") return std::nullopt;
  std::string_view body;
  const size_t open = answer.find("<LOAN_DATA");
  const size_t after = open == std::string_view::npos ? open : answer.find('>', open);
  const size_t close = answer.find("</LOAN_DATA>");
  // `close > after` keeps the unsigned length below from wrapping. In `<LOAN_DATA
  // a="1">xy</LOAN_DATA>` the ">" is at 16 and the end tag at 19, so the body is 19 - 16 - 1 = 2
  // characters, "xy". A loan without an end tag keeps an empty body and is still parsed from its
  // attributes.
  if (after != std::string_view::npos && close != std::string_view::npos && close > after) {
    body = answer.substr(after + 1, close - after - 1);
  }
  return meridianlink_parse_loan(*tag, body);
}

std::optional<std::string> meridianlink_add_comment(const json::Value& args, std::string_view user,
                                                    std::string_view password) {
  const std::optional<int64_t> number = meridianlink_loan_number_arg(args, "loan_number");
  if (!number) return std::nullopt;
  const std::optional<std::string> comment = meridianlink_text_arg(args, "comment");
  if (!comment) return std::nullopt;
  const std::optional<std::string> visibility = meridianlink_text_arg(args, "visibility");
  // Only "external", in any letter case, selects the external element. A missing or misspelt
  // visibility falls back to internal, so a typing error does not make the comment external.
  const std::string_view element = visibility && ascii_lowercase(*visibility) == "external"
                                       ? "EXTERNAL_COMMENT"
                                       : "INTERNAL_COMMENT";
  return fmt::format(
      "<INPUT xmlns:xsi=\"{}\"><LOGIN {}/><REQUEST><SEARCH_CRITERIA loan_number=\"{}\"/>"
      "<COMMANDS><BASE_COMMAND xsi:type=\"COMMENTS\"><{} value=\"{}\"/></BASE_COMMAND>"
      "</COMMANDS></REQUEST></INPUT>",
      kXsiNamespace, login_piece(user, password), *number, element, encode_comment(*comment));
}

// `ok` can be a constant true because a reported error has thrown by the time it is set.
// `loanNumber` and `message` are written even when the answer lacks them, unlike the absent fields
// of search rows and documents, so readers can count on all three keys.
json::Value meridianlink_update_result(std::string_view answer) {
  check_answer(answer);
  json::Value::Object result;
  std::optional<std::string> loan_number;
  if (const std::optional<std::string_view> tag = xml_start_tag(answer, "RESPONSE")) {
    loan_number = xml_attribute(*tag, "loan_number");
  }
  const std::optional<std::string> message = xml_element_text(answer, "RESPONSE");
  result.insert_or_assign("ok", json::Value(true));
  result.insert_or_assign("loanNumber", loan_number ? json::Value(*loan_number) : json::Value());
  result.insert_or_assign("message", message ? json::Value(*message) : json::Value());
  return json::Value(std::move(result));
}

// Names the loan by loan_id if given; otherwise loan_number and app_type are both required, and
// the result is none if either is missing. The artifact's bytes go inside the request as base64,
// so its text is about a third longer than the file.
std::optional<std::string> meridianlink_attach_document(const json::Value& args,
                                                        std::string_view user,
                                                        std::string_view password,
                                                        const MeridianArtifact& artifact) {
  std::string target;
  if (const std::optional<std::string> id = meridianlink_text_arg(args, "loan_id")) {
    target = fmt::format("<APP_ID>{}</APP_ID>", xml_escape(*id));
  } else {
    const std::optional<int64_t> number = meridianlink_loan_number_arg(args, "loan_number");
    const std::optional<std::string> app_type = meridianlink_text_arg(args, "app_type");
    if (!number || !app_type) return std::nullopt;
    target =
        fmt::format("<APP_NUMBER app_type=\"{}\">{}</APP_NUMBER>", xml_escape(*app_type), *number);
  }
  // The caller's filename comes first, then the artifact's own, then a made-up one whose extension
  // follows the media type: "text/csv" gives "norva-report.csv".
  std::string file_name;
  if (std::optional<std::string> name = meridianlink_text_arg(args, "filename")) {
    file_name = std::move(*name);
  } else if (artifact.file_name) {
    file_name = *artifact.file_name;
  } else {
    file_name = fmt::format("norva-report.{}", default_extension(artifact.media_type));
  }
  const std::string title = meridianlink_text_arg(args, "title").value_or("Norva");
  std::string attributes =
      fmt::format("filename=\"{}\" title=\"{}\"", xml_escape(file_name), xml_escape(title));
  // The argument keys double as the XML attribute names, so renaming one here changes both. Blank
  // or missing ones are left out.
  for (std::string_view optional : {"doccode", "docgroup", "template_code"}) {
    if (const std::optional<std::string> value = meridianlink_text_arg(args, optional)) {
      attributes += fmt::format(" {}=\"{}\"", optional, xml_escape(*value));
    }
  }
  // The base64 text goes in unescaped because its alphabet has no character that is special in
  // XML.
  return fmt::format(
      "<INPUT><LOGIN><API_CREDENTIALS {}/></LOGIN><REQUEST>{}</REQUEST><DOCUMENT {}>"
      "<CONTENT>{}</CONTENT><METADATA/></DOCUMENT></INPUT>",
      login_piece(user, password), target, attributes, crypto::base64_encode(artifact.bytes));
}

// Returns an error message, not the type: none means the type is known or was not given. A missing
// type is left to build_get_app_docs_request, which then returns none. The comparison uses upper
// case, so entries of kMeridianAppTypes must be upper case to match, while the message quotes the
// text as the caller wrote it.
std::optional<std::string> parse_app_type(const json::Value& args) {
  const std::optional<std::string> type = meridianlink_text_arg(args, "app_type");
  if (!type) return std::nullopt;
  const std::string upper = ascii_uppercase(*type);
  for (std::string_view known : kMeridianAppTypes) {
    if (known == upper) return std::nullopt;
  }
  return fmt::format("connect(fetch_documents): `app_type` must be one of {} (got `{}`).",
                     joined(kMeridianAppTypes, ", "), *type);
}

// Accepts one string split at white space or an array of strings, and upper-cases the entries:
// "uploaded archived" gives UPLOADED and ARCHIVED. Commas do not split, and array entries are
// trimmed but not split. Duplicates and unknown names are kept; parse_doc_statuses reports the
// unknown ones.
std::vector<std::string> parse_document_types(const json::Value& args) {
  std::vector<std::string> types;
  const json::Value* value = arg(args, "document_types");
  if (value != nullptr && value->is_string()) {
    const std::string_view text = value->as_string()->view();
    size_t pos = 0;
    while (pos < text.size()) {
      size_t start = pos;
      // next_code_point moves `pos` past the character it reads, so a white space character is
      // already consumed when the loop continues. Otherwise `pos` is just behind the word's first
      // character, where the search for its end starts.
      if (json::is_unicode_white_space(json::next_code_point(text, pos))) continue;
      size_t end = pos;
      while (end < text.size()) {
        size_t next = end;
        if (json::is_unicode_white_space(json::next_code_point(text, next))) break;
        // `end` advances only past characters that belong to the word. For "ab cd" it stops at 2,
        // the space, giving "AB", and the outer loop then skips that space.
        end = next;
      }
      types.push_back(ascii_uppercase(text.substr(start, end - start)));
      pos = end;
    }
  } else if (value != nullptr && value->is_array()) {
    for (const json::Value& item : *value->as_array()) {
      const json::String* text = item.as_string();
      if (text == nullptr) continue;
      const std::string_view trimmed = json::trim_unicode(text->view());
      if (!trimmed.empty()) types.push_back(ascii_uppercase(trimmed));
    }
  }
  // Also reached when the argument is missing, blank, of another JSON kind, or an array without
  // usable strings, so the list returned is never empty.
  if (types.empty()) types.emplace_back("UPLOADED");
  return types;
}

// Checks the requested document groups and returns a message for the first unknown one, or none if
// all are known. It reads them through parse_document_types, as the request builder does, so what
// is checked is what gets sent.
std::optional<std::string> parse_doc_statuses(const json::Value& args) {
  for (const std::string& type : parse_document_types(args)) {
    bool known = false;
    for (std::string_view group : kMeridianDocumentGroups) known = known || group == type;
    if (!known) {
      return fmt::format(
          "connect(fetch_documents): `document_types` must be drawn from {} (got `{}`).",
          joined(kMeridianDocumentGroups, ", "), type);
    }
  }
  return std::nullopt;
}

// Gives the exact spelling to send: " manually verified " becomes "Manually Verified". Whole words
// are compared, so "verif" gives none. The view refers to a string literal and stays valid after
// `text` is gone.
std::optional<std::string_view> canonical_verification_status(std::string_view text) {
  static constexpr std::string_view kStatuses[] = {"Unverified", "Verified", "Manually Verified"};
  const std::string lower = ascii_lowercase(json::trim_unicode(text));
  for (std::string_view status : kStatuses) {
    if (ascii_lowercase(status) == lower) return status;
  }
  return std::nullopt;
}

// Returns a message for a status that is given but not recognised; a missing status is no error.
// It should run before build_get_app_docs_request, which drops an unrecognised status without a
// word and would so request documents of any status.
std::optional<std::string> check_doc_verification_status(const json::Value& args) {
  const std::optional<std::string> status = meridianlink_text_arg(args, "doc_verification_status");
  if (!status || canonical_verification_status(*status)) return std::nullopt;
  return fmt::format(
      "connect(fetch_documents): `doc_verification_status` must be one of Unverified, Verified, "
      "Manually Verified (got `{}`); abbreviations are rejected.",
      *status);
}

// Needs app_num and app_type. It does not check the type, groups or status against the known
// lists, which is the work of the separate checks, but it applies the same upper-casing and
// splitting as they do.
std::optional<std::string> build_get_app_docs_request(const json::Value& args,
                                                      std::string_view user,
                                                      std::string_view password) {
  std::optional<std::string> number;
  // Unlike a loan number elsewhere, text here is only trimmed and need not be digits, so leading
  // zeros in "00123" survive.
  if (const json::Value* value = arg(args, "app_num")) {
    if (value->is_number()) {
      if (const std::optional<int64_t> whole = value->as_i64()) number = std::to_string(*whole);
    } else if (const json::String* text = value->as_string()) {
      const std::string_view trimmed = json::trim_unicode(text->view());
      if (!trimmed.empty()) number = std::string(trimmed);
    }
  }
  const std::optional<std::string> type = meridianlink_text_arg(args, "app_type");
  if (!number || !type) return std::nullopt;
  std::string groups;
  for (const std::string& group : parse_document_types(args)) {
    if (!groups.empty()) groups += ' ';
    groups += group;
  }
  std::string attributes =
      fmt::format("app_type=\"{}\" app_num=\"{}\" document_types=\"{}\"",
                  xml_escape(ascii_uppercase(*type)), xml_escape(*number), xml_escape(groups));
  if (const std::optional<std::string> status =
          meridianlink_text_arg(args, "doc_verification_status")) {
    if (const std::optional<std::string_view> canonical = canonical_verification_status(*status)) {
      attributes += fmt::format(" doc_verification_status=\"{}\"", *canonical);
    }
  }
  return fmt::format("<INPUT><LOGIN><API_CREDENTIALS {}/></LOGIN><REQUEST {}/></INPUT>",
                     login_piece(user, password), attributes);
}

std::vector<LoanDocument> meridianlink_fetch_documents(std::string_view answer) {
  // The answer holds every document's content, so it is walked once for the error element and
  // the three groups' first start tags; each search then begins there.
  static constexpr std::string_view kNames[] = {
      "ERROR", "ARCHIVED_DOCUMENT_GROUP", "INCOMPLETE_DOCUMENT_GROUP", "UPLOADED_DOCUMENT_GROUP"};
  const std::vector<std::optional<size_t>> first = first_start_tags(answer, kNames);
  // Slot 0 belongs to ERROR. Starting at its tag spares check_answer the walk over the document
  // contents ahead of it, and an answer without that tag skips the check.
  if (first[0]) check_answer(answer.substr(*first[0]));
  std::vector<LoanDocument> documents;
  // Group g sits at g + 1 in kNames because ERROR takes the first slot, so the rest of kNames must
  // stay in the order of kMeridianDocumentGroups or documents get the wrong group label. The
  // result follows that group order, not the order of groups in the answer.
  for (size_t g = 0; g < std::size(kMeridianDocumentGroups); ++g) {
    if (!first[g + 1]) continue;
    for (std::string_view group_element :
         xml_elements(answer.substr(*first[g + 1]), kNames[g + 1])) {
      // Each DOCUMENT element of the group, whole, in document order.
      for (std::string_view document : xml_elements(group_element, "DOCUMENT")) {
        documents.push_back(read_document(kMeridianDocumentGroups[g], document));
      }
    }
  }
  return documents;
}

// Describes a document without its bytes: the content appears only as its length. `group`,
// `mimeType` and `byteLen` are written in every case and the rest only when present, so
// `decodeError` is what tells a failed decode from an empty file.
json::Value loan_document_json(const LoanDocument& d) {
  json::Value::Object object;
  const auto put = [&](std::string_view key, const OptText& value) {
    if (value) object.insert_or_assign(key, json::Value(*value));
  };
  const auto put_flag = [&](std::string_view key, const OptFlag& value) {
    if (value) object.insert_or_assign(key, json::Value(*value));
  };
  object.insert_or_assign("group", json::Value(d.group));
  put("title", d.title);
  put("docCode", d.doc_code);
  put("docGroup", d.doc_group);
  put("pdfId", d.pdf_id);
  if (d.page_count) object.insert_or_assign("pageCount", json::Value(*d.page_count));
  put("createDate", d.create_date);
  put("applicantId", d.applicant_id);
  put_flag("isJointApplicant", d.is_joint_applicant);
  put("approvedAccountId", d.approved_account_id);
  put("mergeSetId", d.merge_set_id);
  put_flag("isVisibleToConsumer", d.is_visible_to_consumer);
  put("docVerificationStatus", d.doc_verification_status);
  put("docVerificationDate", d.doc_verification_date);
  object.insert_or_assign("mimeType", json::Value(d.mime_type));
  object.insert_or_assign("byteLen",
                          json::Value(static_cast<unsigned long long>(d.content.size())));
  put("decodeError", d.decode_error);
  return json::Value(std::move(object));
}

}  // namespace norva::connectors
