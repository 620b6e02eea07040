/*
 * Describes PinnedApp and PinSnapshot to the JSON record engine and answers whether an application
 * is among the pins. Each record_desc overload builds its table once, on first use, and the engine
 * reads and writes the records by it. The look-ups are plain scans over the list they are given.
 */
#include "norva-los-tools/src/pins.hpp"

#include <algorithm>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::los_tools {

namespace {

using json::RecordDesc;

// Optional; an array form can stop short of it, and output skips it when unset.
constexpr json::FieldOptions kOmitted{.presence = json::Presence::DefaultNone, .omit_empty = true};

// Text that may be null or left off: empty then, and left out when empty.
const json::Kind* text_or_null_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        auto& text = *static_cast<std::string*>(out);
        // Null has to be caught before the string reader gets the value. Clearing the text makes
        // null and "" the same, so a null name is left out when the record is written again.
        if (r.read_null_if_present()) {
          text.clear();
          return;
        }
        json::kind_string().read(r, out);
      },
      json::kind_string().write,
      json::kind_string().debug,
      json::kind_string().is_empty,
  };
  return &k;
}
// Covers the key being absent, while text_or_null_kind covers a null value; name and state need
// both.
constexpr json::FieldOptions kTextOmitted{.presence = json::Presence::Defaulted,
                                          .omit_empty = true};

}  // namespace

// The pointer only selects the overload by its type and is never read.
const RecordDesc& record_desc(const PinnedApp*) {
  using T = PinnedApp;
  // The order of the fields is part of the format: it sets the order of the output and of the
  // array form.
  static const NoDestructor<RecordDesc> d(json::record<T>(
      "PinnedApp", {
                       json::field<&T::provider>("provider"),
                       json::field<&T::id>("id"),
                       json::field<&T::guid>("guid", kOmitted),
                       json::field<&T::name>("name", kTextOmitted, text_or_null_kind()),
                       json::field<&T::state>("state", kTextOmitted, text_or_null_kind()),
                   }));
  return *d;
}

const RecordDesc& record_desc(const PinSnapshot*) {
  using T = PinSnapshot;
  static const NoDestructor<RecordDesc> d(
      json::record<T>("PinSnapshot", {
                                         json::field<&T::version>("version"),
                                         json::field<&T::pinned_at>("pinnedAt"),
                                         json::field<&T::label>("label"),
                                         json::field<&T::source>("source"),
                                         json::field<&T::applications>("applications"),
                                     }));
  return *d;
}

// The json::Error thrown for bad text becomes the cause of PinSetUnreadable in parse_pin_snapshot.
PinSnapshot read_pin_snapshot(std::string_view text) { return json::parse_text<PinSnapshot>(text); }

bool pin_set_contains(const std::vector<PinnedApp>& pins, std::string_view provider,
                      std::string_view id, std::optional<std::string_view> guid) {
  return std::any_of(pins.begin(), pins.end(), [&](const PinnedApp& pin) {
    // The provider must match first, as two systems may use the same number. With a pin of
    // meridianlink, id "77" and guid "g1", asking for "77", for "g1", or for "99" with guid "g1"
    // finds it; asking sync1 for "77" doesn't.
    if (pin.provider != provider) return false;
    if (pin.id == id) return true;
    return pin.guid && (*pin.guid == id || (guid && *pin.guid == *guid));
  });
}

bool is_pinned_loan(const std::vector<PinnedApp>& pins, std::string_view application_id,
                    std::optional<std::string_view> guid) {
  return pin_set_contains(pins, "meridianlink", application_id, guid);
}

}  // namespace norva::los_tools
