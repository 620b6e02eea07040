// The inputs that the account-opening tools, the lending methods and the loan-origination setup
// checks read, as record-engine tables: `PickInput` (select_products), `ConsentInput`
// (set_consent), `UpdateInput` (update_opening), `LosSetup` (an institution's choice of
// loan-origination system, read after its "version" is taken out), and the enumerations
// `ConsentDecision` and `MembershipKind`. (The loan application's `Update` is in records.hpp.)
//
// One strict rule for all: an unknown key, a key given twice or a missing required key refuses
// the whole input; the array form holds the values in key order; unsigned numbers are plain
// digits; null only where a member says so. An enumeration is its name, or an object of one
// member named by it whose value is null. Text and an already parsed value read alike
// (`read_input`, `read_input_value`).
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::loan_application {

// A member's decision on a consent.
enum class ConsentDecision : uint8_t { Accepted, Declined };
const json::EnumDesc& enum_desc(const ConsentDecision*);

// The member's relation to the credit union.
enum class MembershipKind : uint8_t { Unknown, Existing, Joining };
const json::EnumDesc& enum_desc(const MembershipKind*);

// Field key to text, or none (null) to remove the field.
using FieldTexts = std::map<std::string, std::optional<std::string>, std::less<>>;

struct PickInput {
  uint64_t expected_revision = 0;
  std::vector<std::string> add;     // product keys; absent: none
  std::vector<std::string> remove;  // product keys; absent: none
  std::optional<MembershipKind> membership;
  bool operator==(const PickInput&) const = default;
};
const json::RecordDesc& record_desc(const PickInput*);

struct ConsentInput {
  uint64_t expected_revision = 0;
  std::string consent;
  ConsentDecision decision = ConsentDecision::Accepted;
  bool operator==(const ConsentInput&) const = default;
};
const json::RecordDesc& record_desc(const ConsentInput*);

struct UpdateInput {
  uint64_t expected_revision = 0;
  FieldTexts fields;
  bool operator==(const UpdateInput&) const = default;
};
const json::RecordDesc& record_desc(const UpdateInput*);

struct LosSetup {
  std::string provider;
  json::Value values = json::Value::object();  // a JSON object; absent: empty
  bool operator==(const LosSetup&) const = default;
};
const json::RecordDesc& record_desc(const LosSetup*);

// Reads one input (or an `Update`) from JSON text, or from a value already parsed; throws
// json::Error.
template <class T>
T read_input(std::string_view text);
template <class T>
T read_input_value(const json::Value& value);

}  // namespace norva::loan_application
