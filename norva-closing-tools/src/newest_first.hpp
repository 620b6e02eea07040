// The newest-first order of memberclose_common.hpp's sort_newest_first.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/context/tool_helpers.hpp"

namespace norva::closing_tools {

namespace detail {

// 0: an instant; 1: a text that is no RFC 3339 time; 2: none.
struct TimeKey {
  // Ranks sort in ascending order, so a key left at this default falls behind those that have a
  // time or a text.
  int rank = 2;
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};
  std::string text;
};

inline TimeKey time_key(const std::optional<std::string>& time) {
  TimeKey key;
  if (!time) return key;
  if (auto instant = chat::parse_rfc3339(*time)) {
    key.rank = 0;
    key.instant = *instant;
  } else {
    key.rank = 1;
    key.text = *time;
  }
  return key;
}

// Rank decides first; instants and texts then compare in descending order. Two keys of rank 2 both
// hold an empty text, so neither is newer and they tie, as a strict ordering needs.
inline bool newer(const TimeKey& a, const TimeKey& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank == 0) return a.instant > b.instant;
  return a.text > b.text;
}

}  // namespace detail

template <class T, class TimeOf>
void sort_newest_first(std::vector<T>& items, TimeOf time_of) {
  std::vector<std::pair<detail::TimeKey, T>> keyed;
  keyed.reserve(items.size());
  for (T& item : items) {
    // The key is taken before the next line moves the item away; afterwards `time_of` would read a
    // moved-from value.
    detail::TimeKey key = detail::time_key(time_of(item));
    keyed.emplace_back(std::move(key), std::move(item));
  }
  // Stability keeps ties, such as items without a time, in their incoming order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return detail::newer(a.first, b.first); });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

}  // namespace norva::closing_tools
