#include "norva-banking-tools/src/loan_mod.hpp"

#include <bit>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "norva-chat/src/tools/stored_record.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::banking_tools {

namespace {

using json::RecordDesc;

// A calendar date written "YYYY-MM-DD".
std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(parts[0]),
                                         std::chrono::month(static_cast<unsigned>(parts[1])),
                                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string iso_date_text(const std::chrono::year_month_day& d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

const json::Kind* date_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        std::string scratch;
        const std::string_view text = r.read_string(scratch);
        const std::optional<std::chrono::year_month_day> date = parse_date(text);
        if (!date) r.fail_here(fmt::format("invalid date `{}`, expected YYYY-MM-DD", text));
        *static_cast<std::chrono::year_month_day*>(out) = *date;
      },
      [](json::Writer& w, const void* in) {
        w.string_value(iso_date_text(*static_cast<const std::chrono::year_month_day*>(in)));
      },
      [](std::string& out, const void* in) {
        out += iso_date_text(*static_cast<const std::chrono::year_month_day*>(in));
      },
      [](const void*) { return false; },
  };
  return &k;
}

// A text map held as the JSON object it was read from: an object whose values are all strings.
// Read in one pass into the document's arena; an object that is not all strings is read again
// by the map reader from where it started, for that reader's error and position.
const json::Kind* text_map_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        using Map = std::map<std::string, std::string>;
        Map refused;
        if (r.peek_ws() != '{') {
          json::kind_of<Map>().read(r, &refused);
          return;
        }
        json::Reader again = r;
        json::Value object = r.read_value();
        for (const json::Member& m : *object.as_object()) {
          if (!m.second.is_string()) {
            json::kind_of<Map>().read(again, &refused);
            break;
          }
        }
        *static_cast<json::Value*>(out) = std::move(object);
      },
      [](json::Writer& w, const void* in) { w.value(*static_cast<const json::Value*>(in)); },
      json::kind_value().debug,
      [](const void* in) {
        const json::Value::Object* o = static_cast<const json::Value*>(in)->as_object();
        return !o || o->empty();
      },
  };
  return &k;
}

// The first quote or backslash at or after `p`, or `end`; eight bytes at a time (the lowest
// flagged byte of a word is always a true match).
const char* next_quote_or_escape(const char* p, const char* end) noexcept {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const auto has = [](uint64_t w, uint64_t byte) {
    const uint64_t v = w ^ (byte * kOnes);
    return (v - kOnes) & ~v & kHigh;
  };
  for (; end - p >= 8; p += 8) {
    uint64_t w = 0;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
      if (const uint64_t m = has(w, '"') | has(w, '\\')) return p + std::countr_zero(m) / 8;
    } else {
      if (has(w, '"') | has(w, '\\')) break;
    }
  }
  while (p < end && *p != '"' && *p != '\\') ++p;
  return p;
}

// What a stored request's text holds beside its record, from one scan of text already known to
// be well-formed JSON: true when it nests no deeper than a parse allows and its last top-level
// "v" is the integer 1, false otherwise; none when a top-level key is written with escapes,
// which only the value rules decide.
std::optional<bool> stored_layout_ok(std::string_view text) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  int depth = 0;
  bool top_object = false;
  bool key_next = false;  // the next string is a key of the top-level object
  bool version_one = false;
  for (const char* p = begin; p < end; ++p) {
    switch (*p) {
      case '"': {
        const char* const start = p + 1;
        bool escaped = false;
        const char* q = start;
        for (;;) {
          q = next_quote_or_escape(q, end);
          if (q >= end) return std::nullopt;
          if (*q == '"') break;
          escaped = true;
          q += 2;
        }
        if (key_next) {
          if (escaped) return std::nullopt;
          if (q - start == 1 && *start == 'v') {
            const std::string_view rest(q + 1, static_cast<size_t>(end - q - 1));
            constexpr std::string_view kSpace = " \t\n\r";
            const size_t colon = rest.find_first_not_of(kSpace);
            const size_t value = rest.find_first_not_of(kSpace, colon + 1);
            const size_t after = rest.find_first_of(",} \t\n\r", value);
            version_one = rest.substr(value, after - value) == "1";
          }
          key_next = false;
        }
        p = q;
        break;
      }
      case '{':
      case '[':
        if (++depth >= json::Reader::kDepthBudget) return false;
        if (depth == 1) top_object = *p == '{';
        key_next = depth == 1 && top_object;
        break;
      case '}':
      case ']': --depth; break;
      case ',': key_next = depth == 1 && top_object; break;
      default: break;
    }
  }
  return version_one;
}

// How often `c` occurs in a text; brackets are sparse, so memchr's long strides carry it.
size_t occurrences(std::string_view text, char c) noexcept {
  size_t n = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (const void* hit = std::memchr(p, c, static_cast<size_t>(end - p))) {
    ++n;
    p = static_cast<const char*>(hit) + 1;
  }
  return n;
}

// The opening brackets in a text, inside strings or not.
size_t opening_brackets(std::string_view text) noexcept {
  return occurrences(text, '[') + occurrences(text, '{');
}

// The arrays and objects of a request as its object form writes them.
size_t request_containers(const RequestRecord& request) noexcept {
  // The request, its loan, the collateral and guarantor lists, the fields, and a transaction
  // with its document list.
  return 5 + request.loan.collateral.size() + request.loan.guarantors.size() +
         (request.godocs ? 2 : 0);
}

// True when the text, as its writer leaves it, ends with the top-level member "v": 1: the last
// member of the outermost object, so the last "v" there is.
bool ends_with_version_one(std::string_view text) noexcept {
  const size_t last = text.find_last_not_of(" \t\n\r");
  if (last == std::string_view::npos) return false;
  return text.substr(0, last + 1).ends_with(",\"v\":1}");
}

// The request read with the value rules: parse once (the last of repeated keys kept), check the
// version, read the record from the value.
std::optional<RequestRecord> parse_request_value(std::string_view text) {
  std::optional<json::Value> object = chat::read_stored_record_object(text, json::Input::Text);
  if (!object) return std::nullopt;
  try {
    return json::read_from_value<RequestRecord>(*object);
  } catch (const json::Error&) {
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
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "Loan", {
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
                  json::field<&T::search>(
                      "search", {.presence = json::Presence::Defaulted, .omit_empty = true}),
              }));
  return *d;
}

const RecordDesc& record_desc(const SampleBook*) {
  using T = SampleBook;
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
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "RequestRecord",
      {
          json::field<&T::id>("id"),
          json::field<&T::bank>("bank"),
          json::field<&T::sample>("sample"),
          json::field<&T::kind>("kind"),
          json::field<&T::loan>("loan"),
          json::field<&T::fields>("fields", json::defaulted, text_map_kind()),
          json::field<&T::godocs>(
              "godocs",
              {.presence = json::Presence::DefaultNone, .omit_empty = true, .alias = "laserpro"}),
      }));
  return *d;
}

SampleBook read_sample_book(std::string_view text) { return json::parse_text<SampleBook>(text); }

json::Value loan_json(const Loan& loan) {
  json::Value out = json::parse(json::to_json(loan), json::Input::Text);
  out.as_object()->erase("search");
  return out;
}

json::Value request_record_json(const RequestRecord& request) {
  json::Value out = json::parse(json::to_json(request), json::Input::Text);
  (*out.as_object())["loan"].as_object()->erase("search");
  return out;
}

std::string stored_request_text(const RequestRecord& request) {
  // The record as a value (the loan without its search words, no absent transaction) with its
  // version; written, every object's keys stand in byte order, so "v" comes last.
  json::Value out = request_record_json(request);
  out.as_object()->insert_or_assign("v", json::Value(1));
  return json::to_string(out);
}

std::optional<RequestRecord> parse_request_record(std::string_view text) {
  if (text.size() > chat::kStoredRecordMaxBytes) return std::nullopt;
  // Most stored requests name every key once: read the record straight from the text, then
  // check the version and the nesting that a parse of the whole text would check. As its writer
  // leaves it, the text ends with "v": 1 and holds no bracket but those of the record's own
  // arrays and objects (so it nests no deeper than they do); other texts are scanned. Anything
  // that does not read straight (a repeated key among them) is decided by the value rules.
  try {
    RequestRecord request = json::parse_text<RequestRecord>(text);
    if (ends_with_version_one(text) && opening_brackets(text) == request_containers(request)) {
      return request;
    }
    const std::optional<bool> layout = stored_layout_ok(text);
    if (layout) {
      if (!*layout) return std::nullopt;
      return request;
    }
  } catch (const json::Error&) {
  }
  return parse_request_value(text);
}

}  // namespace norva::banking_tools
