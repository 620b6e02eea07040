// Test support: small order records and activity rows for the order record and card tests.
#pragma once

#include <string>

#include "norva-closing-tools/src/order_record.hpp"

namespace norva::closing_tools::testing {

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

}  // namespace norva::closing_tools::testing
