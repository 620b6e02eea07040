// The loan applications pinned to a chat: the records of its "los-pin" artifact, and the pinned
// set's look-ups.
//
// Reading follows the record engine's rules: exact keys, unknown keys skipped, the array form in
// declared order, a known key given twice refused when read from text; read from an already
// parsed value, the parse has kept the last of repeated keys. Errors name the record as "struct
// PinSnapshot" and so on. In a `PinnedApp`, `provider` and `id` are required; `guid` is left out
// when absent, `name` and `state` when empty (null reads as empty).
//
// Plain values and pure functions; any thread may use them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::los_tools {

// One pinned loan application.
struct PinnedApp {
  std::string provider;
  std::string id;
  std::optional<std::string> guid;
  std::string name;
  std::string state;
};

// Whether a pin of `provider` names `id`: by its id, or by its guid matching `id` or the
// caller's `guid`.
bool pin_set_contains(const std::vector<PinnedApp>& pins, std::string_view provider,
                      std::string_view id, std::optional<std::string_view> guid);

// The applications pinned to one chat: the whole content of its "los-pin" artifact, written
// straight to text in declared order. `source` is kept as the pinning tool gave it (null too),
// but its key must be there.
struct PinSnapshot {
  uint32_t version = 0;
  std::string pinned_at;
  std::string label;
  json::Value source;
  std::vector<PinnedApp> applications;
};

const json::RecordDesc& record_desc(const PinnedApp*);
const json::RecordDesc& record_desc(const PinSnapshot*);

// The pin snapshot of a "los-pin" artifact's text (all of it: white space only after it).
PinSnapshot read_pin_snapshot(std::string_view text);

// Whether a loan (its application id, empty when it has none, and its GUID when known) is in
// the pinned set: some "meridianlink" pin has that id, or a `guid` equal to the loan's GUID or
// to its application id.
bool is_pinned_loan(const std::vector<PinnedApp>& pins, std::string_view application_id,
                    std::optional<std::string_view> guid);

// The loans of a search that are in the pinned set; `keys(loan)` gives the loan's application
// id and GUID. An empty set keeps nothing.
template <class Loan, class Keys>
std::vector<Loan> pinned_loans(std::vector<Loan> loans, const std::vector<PinnedApp>& pins,
                               Keys keys) {
  std::erase_if(loans, [&](const Loan& loan) {
    const auto [application_id, guid] = keys(loan);
    return !is_pinned_loan(pins, application_id, guid);
  });
  return loans;
}

}  // namespace norva::los_tools
