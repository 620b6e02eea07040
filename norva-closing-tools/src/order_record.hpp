// The record the closing-service tools keep of a closing order in a notebook artifact
// ("memberclose-order"): the order with its activity rows.
//
// Reading follows the record engine's rules: exact keys, unknown keys skipped, the array form in
// declared order, a known key given twice refused when read from text; read from an already
// parsed value, the parse has kept the last of repeated keys. Errors name the record as "struct
// OrderRecord" and so on. The record is built as a JSON value by its tools, so its stored text
// lists keys in byte order.
//
// Plain values; any thread may read or write them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::closing_tools {

// One line of an order's activity.
struct ActivityRow {
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> at;
  bool operator==(const ActivityRow&) const = default;
};

// One closing order as the closing-service tools last read it. Every field is written; absent
// optional ones as null.
struct OrderRecord {
  std::string id;
  std::optional<std::string> reference;
  std::optional<std::string> product;
  std::string status;
  std::optional<std::string> address;
  std::optional<std::string> loan;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> delivered_at;
  bool sandbox = false;  // placed in the service's sandbox: never fulfilled
  std::optional<uint64_t> messages;
  std::optional<uint64_t> documents;
  std::vector<std::string> unavailable;  // parts the connection could not read
  std::vector<ActivityRow> activity;
  bool operator==(const OrderRecord&) const = default;
};

const json::RecordDesc& record_desc(const ActivityRow*);
const json::RecordDesc& record_desc(const OrderRecord*);

// One activity row as a JSON object: "at" and "detail" (null when absent) and "title".
json::Value activity_row_json(const ActivityRow& row);

// The record built as a JSON value with its format version "v": 1, as its tools store it (keys
// in byte order once written).
json::Value order_record_json(const OrderRecord& order);

}  // namespace norva::closing_tools
