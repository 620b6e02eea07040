/*
 * Turns the JSON entries of a carry note into candidates for the memory capture. A line is cut
 * down to its JSON text and handed to the text reader, while an entry that is already parsed goes
 * in through its own reader. Both decode by the one record description and then pass the same
 * length check on `turns`. Input that does not read comes back as none instead of an exception,
 * and capture_candidate relies on that length check having been made.
 */
#include "norva-memory/src/entries.hpp"

#include <exception>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"

namespace norva::memory {

// The pointer is unnamed and so never read; its type alone selects this overload.
const json::RecordDesc& record_desc(const RawObservation*) {
  using T = RawObservation;
  using json::field;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("RawObservation", {
                                            field<&T::type>("type"),
                                            field<&T::key>("key", json::default_none),
                                            field<&T::value>("value", json::default_none),
                                            field<&T::statement>("statement", json::default_none),
                                            field<&T::keywords>("keywords", json::defaulted),
                                            field<&T::topic_hint>("topic_hint", json::default_none),
                                            field<&T::turns>("turns", json::default_none),
                                        }));
  return *d;
}

namespace {

std::optional<RawObservation> checked(RawObservation entry) {
  // The field's type admits a list of any length, so [3] or [3, 4, 5] decodes without error and is
  // refused here. An absent list passes.
  if (entry.turns && entry.turns->size() != 2) return std::nullopt;
  return entry;
}

}  // namespace

std::optional<RawObservation> read_observation_line(std::string_view line) {
  // Only the first "- " counts: in `note - see - {...}` the rest begins with "see", so the line
  // gives none even though an object follows.
  const size_t marker = line.find("- ");
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view text = json::trim_unicode(line.substr(marker + 2));
  if (!text.starts_with('{')) return std::nullopt;
  return read_observation_text(text);
}

std::optional<RawObservation> read_observation_text(std::string_view text) {
  try {
    return checked(json::parse_params<RawObservation>(text));
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

std::optional<RawObservation> read_observation_entry(const json::Value& entry) {
  try {
    return checked(json::read_from_value<RawObservation>(entry));
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

CaptureCandidate capture_candidate(const RawObservation& entry) {
  CaptureCandidate c;
  // Indexing needs the two elements that checked() ensures; an entry filled in by other code must
  // keep to the same rule.
  if (entry.turns) c.cited_turns = std::pair((*entry.turns)[0], (*entry.turns)[1]);
  c.type = entry.type;
  c.keywords = entry.keywords;
  c.pref_key = entry.key;
  c.pref_value = entry.value;
  c.statement = entry.statement;
  c.topic_hint = entry.topic_hint;
  return c;
}

}  // namespace norva::memory
