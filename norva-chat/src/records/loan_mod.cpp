/*
 * Reads and writes the records of loan modification requests and the sample book of loans they can
 * draw on. Descriptors define the JSON form, with a checked kind for the book's calendar date. A
 * request is stored as its record plus a "v" of 1, with the loan's search text removed. Reading it
 * back first tries a direct read from text followed by separate checks of nesting and version;
 * whatever fails there goes to a slower path that parses the whole text into a value, and that
 * path has the final word.
 */
#include "norva-chat/src/records/loan_mod.hpp"

#include <cstring>

#include <fmt/format.h>

#include "norva-chat/src/records/cards.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {

namespace {

using json::RecordDesc;

// A calendar date written "YYYY-MM-DD".
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
  // The length test comes first, so the indexes 4 and 7 and the digit loops below stay within the
  // text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      // Testing each character refuses signs and spaces that a general number parser might accept,
      // such as "2024-+1-05".
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(parts[0]),
                                         std::chrono::month(static_cast<unsigned>(parts[1])),
                                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  // Digits in the right places are not yet a date: "2024-02-30" gives the parts 2024, 2 and 30 and
  // is refused here, as is a month of 00.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Zero padding makes the result readable by parse_date again for years 0 to 9999; 5 March 2024
// gives "2024-03-05".
std::string date_text(const std::chrono::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

const json::Kind* date_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        // Declared before the view and kept until the end, because the view may refer to
        // characters held in it.
        std::string scratch;
        const std::string_view text = r.read_string(scratch);
        const std::optional<std::chrono::year_month_day> date = parse_date(text);
        // The dereference that follows relies on fail_here leaving by exception when there is no
        // date.
        if (!date) r.fail_here(fmt::format("invalid date `{}`, expected YYYY-MM-DD", text));
        *static_cast<std::chrono::year_month_day*>(out) = *date;
      },
      [](json::Writer& w, const void* in) {
        w.string_value(date_text(*static_cast<const std::chrono::year_month_day*>(in)));
      },
      [](std::string& out, const void* in) {
        out += date_text(*static_cast<const std::chrono::year_month_day*>(in));
      },
      [](const void*) { return false; },
  };
  return &k;
}

// The deepest nesting of arrays and objects in well-formed JSON text.
int nesting_depth(std::string_view text) noexcept {
  // Brackets inside strings must not count, so strings are skipped whole. For {"a":[1,{"b":"]"}]}
  // the depth rises to 3 and the quoted bracket changes nothing; a bare number gives 0. Mismatched
  // brackets are not noticed, hence the need for text that has already been parsed.
  int depth = 0;
  int deepest = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      // Past the closing quote: a quote preceded by an odd run of backslashes is escaped.
      for (;;) {
        const void* q = std::memchr(p, '"', static_cast<size_t>(end - p));
        if (!q) return deepest;
        const char* quote = static_cast<const char*>(q);
        const char* b = quote;
        while (b > p && b[-1] == '\\') --b;
        // Moves past this quote whether or not it closes the string, so an escaped quote is not
        // found again and the backslash count of the next search stops after it.
        p = quote + 1;
        if ((quote - b) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The members of an object whose "v" must be 1: true when the object's last "v" is the integer 1.
bool stored_version_is_one(std::string_view text) {
  json::Reader r(text, json::Input::Text);
  // The array form of a record has no keys and so no version; it gives false here instead of an
  // error from begin_object.
  if (r.peek_ws() != '{') return false;
  r.begin_object("an object");
  bool first = true;
  std::string scratch;
  std::string_view key;
  bool one = false;
  while (r.next_key(first, scratch, key)) {
    const bool version = key == "v";
    r.read_colon();
    if (!version) {
      // Each value has to be consumed, wanted or not, before next_key can find the following key.
      r.skip_value();
      continue;
    }
    const json::Value v = r.read_value();
    // Assigned on every "v", not only on a match, so the last one decides: {"v":1,"v":2} gives
    // false and {"v":2,"v":1} gives true. A value that is not an unsigned integer gives an empty
    // optional, which does not equal 1.
    one = v.as_u64() == std::optional<uint64_t>(1);
  }
  r.end_object();
  return one;
}

// The request read with the value rules: parse once (the last of repeated keys kept), check the
// version, read the record from the value.
std::optional<RequestRecord> parse_request_value(std::string_view text) {
  std::optional<json::Value> object = read_stored_record_object(text, json::Input::Text);
  if (!object) return std::nullopt;
  try {
    return json::read_from_value<RequestRecord>(*object);
  } catch (const json::Error&) {
    // A record that does not fit becomes the same empty result as an unusable text, so callers of
    // parse_request_record need no handler for json::Error.
    return std::nullopt;
  }
}

}  // namespace

const RecordDesc& record_desc(const Collateral*) {
  using T = Collateral;
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Collateral", {
                        json::field<&T::kind>("kind"),
                        json::field<&T::description>("description"),
                        json::field<&T::value>("value"),
                        json::field<&T::value_amount>("valueAmount", json::default_none),
                        json::field<&T::as_of>("asOf"),
                        json::field<&T::lien>("lien"),
                    }));
  return *d;
}

const RecordDesc& record_desc(const Guarantor*) {
  using T = Guarantor;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Guarantor", {
                                       json::field<&T::name>("name"),
                                       json::field<&T::capacity>("capacity"),
                                   }));
  return *d;
}

const RecordDesc& record_desc(const Loan*) {
  using T = Loan;
  // The search member must stay defaulted: request_record_json removes its key from the loan, and
  // a stored request could not be read back if the key were required.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Loan", {
                                  json::field<&T::number>("number"),
                                  json::field<&T::borrower>("borrower"),
                                  json::field<&T::product>("product"),
                                  json::field<&T::purpose>("purpose"),
                                  json::field<&T::officer>("officer"),
                                  json::field<&T::balance>("balance"),
                                  json::field<&T::commitment>("commitment"),
                                  json::field<&T::revolving>("revolving"),
                                  json::field<&T::rate>("rate"),
                                  json::field<&T::rate_percent>("ratePercent"),
                                  json::field<&T::rate_kind>("rateKind"),
                                  json::field<&T::index>("index", json::defaulted),
                                  json::field<&T::margin>("margin", json::defaulted),
                                  json::field<&T::payment>("payment"),
                                  json::field<&T::amort_months>("amortMonths"),
                                  json::field<&T::originated>("originated"),
                                  json::field<&T::maturity>("maturity"),
                                  json::field<&T::collateral>("collateral"),
                                  json::field<&T::guarantors>("guarantors"),
                                  json::field<&T::note>("note", json::defaulted),
                                  json::field<&T::search>("search", json::defaulted),
                              }));
  return *d;
}

const RecordDesc& record_desc(const SampleBook*) {
  using T = SampleBook;
  // The date kind is named explicitly for asOf, so a malformed date makes the whole book fail to
  // read.
  static const NoDestructor<RecordDesc> d(
      json::record<T>("SampleBook", {
                                        json::field<&T::bank>("bank"),
                                        json::field<&T::as_of>("asOf", json::required, date_kind()),
                                        json::field<&T::loans>("loans"),
                                    }));
  return *d;
}

const RecordDesc& record_desc(const Transaction*) {
  using T = Transaction;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("Transaction", {
                                         json::field<&T::id>("id"),
                                         json::field<&T::documents>("documents"),
                                     }));
  return *d;
}

const RecordDesc& record_desc(const RequestRecord*) {
  using T = RequestRecord;
  // There is no entry for "v", so the record reader passes over it as an unknown key.
  // stored_request_text adds it and the reading side checks it separately. The alias gives godocs
  // a second key name.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "RequestRecord",
      {
          json::field<&T::id>("id"),
          json::field<&T::bank>("bank"),
          json::field<&T::sample>("sample"),
          json::field<&T::kind>("kind"),
          json::field<&T::loan>("loan"),
          json::field<&T::fields>("fields"),
          json::field<&T::godocs>(
              "godocs",
              {.presence = json::Presence::DefaultNone, .omit_empty = true, .alias = "laserpro"}),
      }));
  return *d;
}

SampleBook read_sample_book(std::string_view text) { return json::parse_text<SampleBook>(text); }

json::Value loan_json(const Loan& loan) {
  json::Value out = json::parse(json::to_json(loan), json::Input::Text);
  // Removes the key from the JSON copy only; the loan passed in keeps its search text. The pointer
  // can be used directly because a record is written as an object.
  out.as_object()->erase("search");
  return out;
}

json::Value request_record_json(const RequestRecord& request) {
  json::Value out = json::parse(json::to_json(request), json::Input::Text);
  (*out.as_object())["loan"].as_object()->erase("search");
  return out;
}

std::string stored_request_text(const RequestRecord& request) {
  json::Value out = request_record_json(request);
  // Added after the record has been converted, since "v" belongs to the stored form and is absent
  // from what request_record_json returns.
  out.as_object()->insert_or_assign("v", json::Value(1));
  return json::to_string(out);
}

std::optional<RequestRecord> parse_request_record(std::string_view text) {
  // Checked before any parsing, so an oversized text costs nothing; a text of exactly the limit is
  // still read.
  if (text.size() > kStoredRecordMaxBytes) return std::nullopt;
  // Most stored requests name every key once: read the record straight from the text, then
  // check the version and the nesting that a parse of the whole text would check. Anything that
  // does not pass (a repeated key among them) is decided by the value rules.
  try {
    RequestRecord request = json::parse_text<RequestRecord>(text);
    // This must follow the successful parse_text, because nesting_depth expects well-formed JSON.
    // A repeated "v" is not caught by that parse, being unknown to the record, and is settled by
    // stored_version_is_one.
    if (nesting_depth(text) < json::Reader::kDepthBudget && stored_version_is_one(text)) {
      return request;
    }
  } catch (const json::Error&) {
  }
  // Reached both by an exception and by a failed check. With "id" given as "a" and then "b", the
  // direct read throws, and the value path keeps "b".
  return parse_request_value(text);
}

}  // namespace norva::chat
