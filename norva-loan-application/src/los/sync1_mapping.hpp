// The older stored form of a Sync1 setup, the Sync1 mapping kept under the configuration key
// `sync1Submission`, with its product and purpose entries: read strictly (unknown, duplicate and
// missing members refused; the array form in declared order, trailing optional members left
// off; null reads as absent for an optional number or text) and written in declared order,
// absent optional members and empty maps left out.
//
// Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::loan_application {

// A loan product for one kind of loan.
struct Sync1Product {
  uint32_t product_id = 0;
  std::optional<std::string> collateral_type;  // written as null when absent
};
const json::RecordDesc& record_desc(const Sync1Product*);

struct Sync1Purposes {
  uint32_t purchase = 0;
  std::optional<uint32_t> refinance;  // without it, no refinance can be filed
};
const json::RecordDesc& record_desc(const Sync1Purposes*);

struct Sync1Mapping {
  uint32_t version = 1;  // 1 or 2
  std::map<std::string, Sync1Product, std::less<>> products;
  uint32_t branch_id = 0;
  std::optional<uint32_t> marital_status_id;
  Sync1Purposes purposes;
  uint32_t payment_method_id = 0;
  uint32_t payment_frequency_id = 0;
  std::optional<uint32_t> employment_status_id;
  std::optional<uint32_t> source_id;
  std::map<std::string, uint32_t, std::less<>> marital_statuses;
  std::map<std::string, uint32_t, std::less<>> employment_statuses;
};
const json::RecordDesc& record_desc(const Sync1Mapping*);

// The mapping read from a JSON value; throws json::Error with the reader's text.
Sync1Mapping deserialize_sync1_mapping(const json::Value& value);
// The place of member `name` among the mapping's 11 members in declared order; json::Error
// (Read) "unknown field `{}`, expected {}" naming the 11 for any other name.
size_t sync1_mapping_field_index(std::string_view name);
// The mapping as the JSON object it is written as.
json::Value sync1_mapping_to_value(const Sync1Mapping& mapping);

}  // namespace norva::loan_application
