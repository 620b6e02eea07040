/*
 * Converts the archive job's settings and its two per-notebook maps between JSON text and plain
 * structs. Each struct has a table that ties its members to JSON keys, and the generic JSON reader
 * and writer work from those tables. The maps go through them in both directions, while the
 * settings are read by hand so that the minutes get their own number check. Reading throws on bad
 * input and never returns a half-filled value.
 */
#include "norva-notebook-archive/src/records.hpp"

#include <fmt/format.h>

#include <optional>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/value.hpp"

namespace norva::notebook_archive {

using json::defaulted;
using json::field;
using json::record;

const json::RecordDesc& record_desc(const ArchiveConfig*) {
  using T = ArchiveConfig;
  // Built on the first call and never destroyed, so the returned reference stays valid even during
  // shutdown. The pointer parameter only selects the overload and is not read.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ArchiveConfig", {field<&T::account_url>("accountUrl", defaulted),
                                  field<&T::container>("container", defaulted),
                                  field<&T::quiet_minutes>("quietMinutes", defaulted)}));
  return *d;
}

const json::RecordDesc& record_desc(const ArchiveRecord*) {
  using T = ArchiveRecord;
  // No field is marked defaulted, so a stored record lacking one is refused. Renaming a key here
  // would make maps already stored unreadable.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("ArchiveRecord", {field<&T::modified>("modified"), field<&T::sha256>("sha256"),
                                  field<&T::blob>("blob"), field<&T::archived_at>("archivedAt")}));
  return *d;
}

const json::RecordDesc& record_desc(const HeldBack*) {
  using T = HeldBack;
  // Only `heldAtMs` may be absent, and it then reads as 0.
  static const NoDestructor<json::RecordDesc> d(
      record<T>("HeldBack", {field<&T::modified>("modified"), field<&T::reason>("reason"),
                             field<&T::held_at_ms>("heldAtMs", defaulted)}));
  return *d;
}

std::string archived_key(std::string_view job_id) { return fmt::format("job:{}:archived", job_id); }
std::string held_key(std::string_view job_id) { return fmt::format("job:{}:archive-held", job_id); }

namespace {

// `quietMinutes`: a whole number in the signed 64-bit range; any other number is "invalid
// number", any other kind the engine's invalid-type message for i64.
int64_t read_quiet_minutes(const json::Value& value) {
  if (value.is_number()) {
    const std::string text = value.number_text().value_or("");
    // Only digits and minus signs get through, so 2.5 and 1e3 are both refused. A whole number too
    // large for 64 bits passes here but yields nothing from as_i64, ending in the same error.
    // Negative values are accepted.
    const bool whole = !text.empty() && text.find_first_not_of("-0123456789") == std::string::npos;
    const std::optional<int64_t> minutes = whole ? value.as_i64() : std::nullopt;
    if (!minutes) throw json::Error(json::ErrorKind::Read, "invalid number", std::nullopt);
    return *minutes;
  }
  // Reached only for values that are not numbers, to get the generic reader's type error.
  return json::read_from_value<int64_t>(value);
}

}  // namespace

ArchiveConfig read_archive_config(std::string_view config_json) {
  const json::Value value = json::parse(config_json);
  ArchiveConfig config;
  // Missing trailing elements keep their defaults: an array of two strings sets the URL and
  // container and leaves the minutes at 10.
  if (const json::Value::Array* elements = value.as_array()) {
    if (elements->size() > 3) {
      throw json::Error(
          json::ErrorKind::Read,
          fmt::format("invalid length {}, expected fewer elements in array", elements->size()),
          std::nullopt);
    }
    if (elements->size() > 0)
      config.account_url = json::read_from_value<std::string>((*elements)[0]);
    if (elements->size() > 1) config.container = json::read_from_value<std::string>((*elements)[1]);
    if (elements->size() > 2) config.quiet_minutes = read_quiet_minutes((*elements)[2]);
    return config;
  }
  // Neither array nor object, so the generic reader is left to report the type error.
  if (!value.is_object()) return json::read_from_value<ArchiveConfig>(value);
  if (const json::Value* url = value.find("accountUrl")) {
    config.account_url = json::read_from_value<std::string>(*url);
  }
  if (const json::Value* container = value.find("container")) {
    config.container = json::read_from_value<std::string>(*container);
  }
  if (const json::Value* minutes = value.find("quietMinutes")) {
    config.quiet_minutes = read_quiet_minutes(*minutes);
  }
  return config;
}

ArchivedMap read_archived_map(std::string_view text) {
  // One bad record fails the whole map, so a caller gets every entry or an exception.
  return json::read_from_value<ArchivedMap>(json::parse(text));
}

HeldMap read_held_map(std::string_view text) {
  return json::read_from_value<HeldMap>(json::parse(text));
}

std::string write_archived_map(const ArchivedMap& map) { return json::value_to_json(map); }
std::string write_held_map(const HeldMap& map) { return json::value_to_json(map); }

}  // namespace norva::notebook_archive
