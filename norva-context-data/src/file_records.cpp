/*
 * Ties the records of the file operations to their JSON form, one key table per record, and adds
 * reading rules for the fields that the plain types would read too strictly. The JSON layer picks
 * a table by the type of the pointer passed to record_desc; the pointer itself is unused, and the
 * table is built on the first call and shared afterwards. A configuration comes in through its
 * table and the special kinds defined first, while an import or refresh outcome goes out through
 * file_outcome_json, which names the variant's alternative.
 */
#include "norva-context-data/src/file_records.hpp"

#include <cmath>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::context_data {

namespace {

using json::default_none;
using json::defaulted;
using json::field;
using json::record;

// The kind of T that reads null as an empty T.
template <class T>
const json::Kind* null_as_empty() {
  // Each T gets its own static kind, so the pointer stays valid for the static tables that hold
  // it. Only reading differs from T's own kind: an empty value is still written as T writes it,
  // not as null.
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        if (r.read_null_if_present()) {
          *static_cast<T*>(out) = T{};
          return;
        }
        json::kind_of<T>().read(r, out);
      },
      [](json::Writer& w, const void* in) { json::kind_of<T>().write(w, in); },
      [](std::string& out, const void* in) { json::kind_of<T>().debug(out, in); },
      [](const void* in) { return json::kind_of<T>().is_empty(in); },
  };
  return &kind;
}

using OptionalRow = std::optional<uint64_t>;

// `headerRow` of a configuration: any value, judged by the lenient row rule.
const json::Kind* lenient_row_kind() {
  // The value is read whole before it is judged, so a rejected one such as [1, 2] is already
  // consumed and reading goes on with the next key.
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        *static_cast<OptionalRow*>(out) = lenient_row(r.read_value());
      },
      [](json::Writer& w, const void* in) { json::kind_of<OptionalRow>().write(w, in); },
      [](std::string& out, const void* in) { json::kind_of<OptionalRow>().debug(out, in); },
      [](const void* in) { return !static_cast<const OptionalRow*>(in)->has_value(); },
  };
  return &kind;
}

using OptionalNumber = std::optional<json::Value>;

// `headerRow` of a preview: a JSON number or null, kept as given.
const json::Kind* number_or_null_kind() {
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        auto& o = *static_cast<OptionalNumber*>(out);
        if (r.read_null_if_present()) {
          o.reset();
          return;
        }
        // A JSON number can start only with a minus sign or a digit, so one peeked character
        // settles the type and read_value still sees the whole number. 0 and 2.5 pass here and are
        // kept; "3" in quotes fails.
        const int c = r.peek_ws();
        if (c != '-' && (c < '0' || c > '9')) r.fail_invalid_type("a JSON number");
        o = r.read_value();
      },
      [](json::Writer& w, const void* in) { json::kind_of<OptionalNumber>().write(w, in); },
      [](std::string& out, const void* in) { json::kind_of<OptionalNumber>().debug(out, in); },
      [](const void* in) { return !static_cast<const OptionalNumber*>(in)->has_value(); },
  };
  return &kind;
}

}  // namespace

std::optional<uint64_t> lenient_row(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  // Whole numbers are taken as integers first, because a double would round large ones:
  // 9007199254740993 would become 9007199254740992.
  if (const std::optional<uint64_t> whole = value.as_u64()) {
    if (*whole >= 1) return whole;
    return std::nullopt;
  }
  const std::optional<double> number = value.as_f64();
  // 2^64, which no uint64_t reaches.
  constexpr double kLimit = 18446744073709551616.0;
  // Gets what as_u64 did not take: -4 fails the lower bound, 2.5 fails the trunc test, and 3.0
  // gives row 3. The upper bound has to be checked before the cast below, since converting a
  // double outside the range of uint64_t is undefined behaviour.
  if (!number || !std::isfinite(*number) || *number < 1 || *number >= kLimit ||
      std::trunc(*number) != *number) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(*number);
}

// A missing or null name reads as empty text instead of failing, which lets the importer answer
// with its own refusal. The `defaulted` presence covers the missing key and null_as_empty covers
// the null; dropping either one makes that case a reader error.
const json::RecordDesc& record_desc(const ContextFileImportConfig*) {
  using T = ContextFileImportConfig;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ContextFileImportConfig",
      {field<&T::name>("name", defaulted, null_as_empty<std::string>()),
       field<&T::description>("description", default_none),
       field<&T::sheet_name>("sheetName", default_none),
       field<&T::header_row>("headerRow", default_none, lenient_row_kind()),
       field<&T::key_columns>("keyColumns", defaulted, null_as_empty<std::vector<std::string>>()),
       field<&T::column_map>("columnMap", defaulted, null_as_empty<StringMap>()),
       field<&T::role>("role", default_none),
       field<&T::steps>("steps", defaulted, null_as_empty<std::vector<ImportStep>>())}));
  return *d;
}

ContextFileImportConfig import_config_from_value(const json::Value& value) {
  return json::read_from_value<ContextFileImportConfig>(value);
}

// Only the JSON reader's errors are reworded; other exceptions pass through unchanged.
std::vector<ImportStep> step_list_from_value(const json::Value& value) {
  if (value.is_null()) return {};
  try {
    return processing::import_steps_from_value(value);
  } catch (const json::Error& e) {
    throw processing::steps_invalid_error(e);
  }
}

std::optional<std::string> written_steps(std::span<const ImportStep> steps) {
  if (steps.empty()) return std::nullopt;
  return processing::import_steps_json(steps);
}

const json::RecordDesc& record_desc(const ImportFileParams*) {
  using T = ImportFileParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ImportFileParams", {field<&T::file_name>("fileName"), field<&T::config>("config")}));
  return *d;
}

const json::RecordDesc& record_desc(const FileParams*) {
  using T = FileParams;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "FileParams",
      {field<&T::file_name>("fileName"), field<&T::sheet_name>("sheetName", json::optional),
       field<&T::header_row>("headerRow", json::optional, number_or_null_kind())}));
  return *d;
}

const json::RecordDesc& record_desc(const RefreshFileParams*) {
  using T = RefreshFileParams;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RefreshFileParams", {field<&T::id>("id"), field<&T::file_name>("fileName")}));
  return *d;
}

const json::RecordDesc& record_desc(const ImportedFile*) {
  using T = ImportedFile;
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "ImportedFile", {field<&T::source>("source"), field<&T::rows_imported>("rowsImported"),
                       field<&T::step_report>(
                           "stepReport", json::FieldOptions{.presence = json::Presence::Defaulted,
                                                            .omit_empty = true})}));
  return *d;
}

// A refusal made by bad_request_refusal is written with just two keys, as in
// {"status":400,"error":"Source name is required"}, until the optional members are set.
const json::RecordDesc& record_desc(const ContextFileRefusal*) {
  using T = ContextFileRefusal;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ContextFileRefusal",
                {field<&T::status>("status"), field<&T::error>("error"),
                 field<&T::sheet_names>("sheetNames", json::optional_omitted),
                 field<&T::suggested_header_row>("suggestedHeaderRow", json::optional_omitted)}));
  return *d;
}

ContextFileRefusal bad_request_refusal(std::string message) {
  return ContextFileRefusal{400, std::move(message), std::nullopt, std::nullopt};
}

ContextFileRefusal conflict_refusal(std::string message) {
  return ContextFileRefusal{409, std::move(message), std::nullopt, std::nullopt};
}

// Gives {"imported":{...}} or {"refused":{...}}. A third alternative in the variant would need its
// own branch, because the else takes whatever is not an ImportedFile for a refusal and std::get
// would throw.
std::string file_outcome_json(const ContextFileOutcome& outcome) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  if (const auto* imported = std::get_if<ImportedFile>(&outcome)) {
    w.key("imported");
    json::write(w, *imported);
  } else {
    w.key("refused");
    json::write(w, std::get<ContextFileRefusal>(outcome));
  }
  w.end_object();
  return out;
}

const json::RecordDesc& record_desc(const SheetList*) {
  using T = SheetList;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("SheetList", {field<&T::sheet_names>("sheetNames"), field<&T::sheets>("sheets")}));
  return *d;
}

}  // namespace norva::context_data
