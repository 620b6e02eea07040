// The records of the commercial loan-modification tools: a loan on the book with its collateral
// and guarantors, a whole book, a filed modification request and its document transaction; and
// the stored form of a request (artifact kind "loan-mod-request"), read back by
// `parse_request_record`.
//
// Reading follows the record engine's rules (exact keys, unknown keys skipped, the array form in
// declared order, a known key given twice refused when read from text); whole numbers are
// non-negative integers within their width, a text map an object of strings, a date a real
// calendar date "YYYY-MM-DD". Errors name "struct Loan" and so on.
//
// Writers make JSON values: `Loan` never writes `search`, `Collateral` writes a missing
// `valueAmount` as null, `RequestRecord` writes `godocs` only when there is one (the older key
// `laserpro` is read into it and never written). Printed as values, every object's keys stand
// in byte order, the stored text of a request's too.
//
// Plain values and pure functions; any thread may use them. Readers throw json::Error;
// `parse_request_record` never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::banking_tools {

struct Collateral {
  std::string kind;
  std::string description;
  std::string value;                     // as shown to a person
  std::optional<uint64_t> value_amount;  // none where there is no single amount
  std::string as_of;                     // "YYYY-MM-DD"
  std::string lien;
  bool operator==(const Collateral&) const = default;
};

struct Guarantor {
  std::string name;
  std::string capacity;  // the extent of the guaranty in words
  bool operator==(const Guarantor&) const = default;
};

struct Loan {
  uint64_t number = 0;  // the book's key for the loan
  std::string borrower;
  std::string product;
  std::string purpose;
  std::string officer;
  uint64_t balance = 0;     // whole currency units
  uint64_t commitment = 0;  // the line amount of a revolving loan
  bool revolving = false;
  std::string rate;          // as shown to a person
  std::string rate_percent;  // today's rate as decimal text, without "%"
  std::string rate_kind;     // "fixed" or "variable"
  std::string index;         // empty for a fixed rate
  std::string margin;        // decimal text: the points added to the index; empty for a fixed rate
  std::string payment;
  uint32_t amort_months = 0;  // 0 for interest-only lines
  std::string originated;     // "YYYY-MM-DD"
  std::string maturity;       // "YYYY-MM-DD"
  std::vector<Collateral> collateral;
  std::vector<Guarantor> guarantors;
  std::string note;
  std::string search;  // further words a text query finds the loan by; read, never written
  bool operator==(const Loan&) const = default;
};

// A whole loan book; only ever read.
struct SampleBook {
  std::string bank;
  std::chrono::year_month_day as_of{std::chrono::year(1970), std::chrono::January,
                                    std::chrono::day(1)};
  std::vector<Loan> loans;
};

// The document transaction created for a filed request.
struct Transaction {
  std::string id;
  std::vector<std::string> documents;
  bool operator==(const Transaction&) const = default;
};

// One filed modification request.
struct RequestRecord {
  std::string id;
  std::string bank;
  bool sample = false;  // filed against the sample book: nothing was sent anywhere
  std::string kind;
  Loan loan;  // as it stood when the request was filed
  // The answers keyed by field key: a JSON object whose values are all strings, ordered by key.
  json::Value fields = json::Value::object();
  std::optional<Transaction> godocs;
  bool operator==(const RequestRecord&) const = default;
};

const json::RecordDesc& record_desc(const Collateral*);
const json::RecordDesc& record_desc(const Guarantor*);
const json::RecordDesc& record_desc(const Loan*);
const json::RecordDesc& record_desc(const SampleBook*);
const json::RecordDesc& record_desc(const Transaction*);
const json::RecordDesc& record_desc(const RequestRecord*);

// A book from its JSON text (all of it).
SampleBook read_sample_book(std::string_view text);

json::Value loan_json(const Loan& loan);
json::Value request_record_json(const RequestRecord& request);
// The stored text of a request: `request_record_json` with "v": 1 added, compact, every
// object's keys in ascending byte order ("v" last among the request's).
std::string stored_request_text(const RequestRecord& request);

// Reads back the request kept in a "loan-mod-request" artifact's text. None for a text over
// 2,621,440 bytes, one that is not JSON, is not an object whose "v" is the integer 1, or does not
// read as a request (of keys repeated in the text, the last counts).
std::optional<RequestRecord> parse_request_record(std::string_view text);

}  // namespace norva::banking_tools
