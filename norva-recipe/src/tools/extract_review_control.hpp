// Control runs of the extraction review: a diagnostic mixing believable wrong values (the mutated
// arm) with untouched ones (the control arm), so we can score how the reviewer judges the
// planted mistakes. A control run changes only what the reviewer is
// shown; the value read stays the fact's value.
//
// Every call reads the switches from the environment afresh. Which arm a value falls in is
// decided by its path, the values and the parity alone. Nothing here throws; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::recipe {

struct ReviewControlSetting {
  bool enabled = false;
  unsigned parity = 0;    // 0 or 1
  bool numbered = false;  // the variable gave a number, whose lowest bit is `parity`
};

// NORVA_REVIEW_CONTROL: unset, blank, "no", "off" or "false" (any ASCII case) disable; decimal
// digits (one leading "+" allowed) enable with parity = the number's lowest bit; any other value
// enables with parity 0.
ReviewControlSetting review_control_setting(
    const platform::Environment& env = platform::process_environment());

// False when NORVA_REVIEW_CONTROL_SHARED, trimmed, is exactly "1", "yes" or "true": the review
// then shares the run's conversation.
bool review_control_isolated(const platform::Environment& env = platform::process_environment());

enum class ValueShapeKind : uint8_t { Money, DateLike, Year, Number, Code, Other };
ValueShapeKind value_shape_kind(std::string_view text) noexcept;

enum class MutationKind : uint8_t {
  OcrConfusion,
  MagnitudeShift,
  CrossFieldTheft,
  PlausibleFabrication,
};
std::string_view mutation_kind_text(MutationKind kind) noexcept;  // "ocr-confusion", ...

enum class ControlArm : uint8_t { Mutated, Unmutatable, Control };
std::string_view control_arm_text(ControlArm arm) noexcept;  // "mutated", ...

// A value that may be planted: its path, the value text read and its fact result's position.
struct ControlItem {
  std::string path;
  std::string value;
  size_t result_index = 0;
};

struct ControlRecord {
  std::string path;
  std::string shown;  // the value the reviewer sees
  ControlArm arm = ControlArm::Control;
  std::optional<MutationKind> mutation;  // set for the mutated arm
  size_t result_index = 0;
};
// The record's class: the mutation kind's text, "unmutatable" or "none".
std::string_view control_class_text(const ControlRecord& record) noexcept;

// The candidate of one mutation rule for item `index` of `items`, or none when the rule does
// not apply (before the checks of sameness and shape that review_control_run makes).
std::optional<std::string> control_mutation(MutationKind kind, std::span<const ControlItem> items,
                                            size_t index);

// One record per item, in order: the FNV-1a hash of the path picks the arm by its lowest bit
// against `parity`, and the first mutation (from a start the hash picks) whose candidate differs
// from the value and keeps its shape kind.
std::vector<ControlRecord> review_control_run(std::span<const ControlItem> items, unsigned parity);

// Sets the result's `control` to {arm, class, shownToReviewer, actualValue}. Only `control` is
// written; a result that is not an object is left alone.
void review_control_plant(json::Value& result, const ControlRecord& record,
                          std::string_view actual_value);

}  // namespace norva::recipe
