// Test support: small order records and activity rows for the lending record tests.
#pragma once

#include <string>

#include "norva-chat/src/records/lending.hpp"

namespace norva::chat::testing {

inline OrderRecord order_of(std::string id, std::string status) {
  OrderRecord order;
  order.id = std::move(id);
  order.status = std::move(status);
  return order;
}

inline ActivityRow row_titled(std::string title) {
  ActivityRow row;
  row.title = std::move(title);
  return row;
}

}  // namespace norva::chat::testing
