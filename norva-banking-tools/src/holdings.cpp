/*
 * Words a member's accounts and loans as one line of text, and hands out sample document
 * transaction numbers. The text half is pure: one function words a loan, another joins those texts
 * after the account descriptions. The numbering half keeps a map from request id to number behind
 * a mutex, and callers of the accessor at the end share that one map.
 */
#include "norva-banking-tools/src/holdings.hpp"

#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "norva-chat/src/tools/common.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::banking_tools {

namespace {

// A JSON number written as a whole number (digits, an optional minus sign) within 64 bits.
std::optional<int64_t> whole_number(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::optional<std::string> text = value.number_text();
  if (!text) return std::nullopt;
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // `from_chars` stops at the first character it can't use, so "12.5" would yield 12; requiring
  // the end of the text refuses it, and `ec` catches overflow.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> loan_holding_text(const json::Value& loan) {
  std::optional<std::string> description = chat::arg_text(loan, "Description");
  if (!description) return std::nullopt;
  const json::Value* late = loan.find("DaysDelinquent");
  if (const std::optional<int64_t> days = late != nullptr ? whole_number(*late) : std::nullopt;
      days && *days >= 1) {
    return fmt::format("{} ({} days late)", *description, *days);
  }
  return description;
}

std::string member_holdings_summary(const json::Value& member) {
  std::vector<std::string> entries;
  // A member that is not an object, or whose list is missing or not an array, adds no entries and
  // raises no error.
  if (const json::Value* accounts = member.is_object() ? member.find("Accounts") : nullptr;
      accounts != nullptr && accounts->is_array()) {
    for (const json::Value& account : *accounts->as_array()) {
      if (std::optional<std::string> text = chat::arg_text(account, "Description")) {
        entries.push_back(std::move(*text));
      }
    }
  }
  if (const json::Value* loans = member.is_object() ? member.find("Loans") : nullptr;
      loans != nullptr && loans->is_array()) {
    for (const json::Value& loan : *loans->as_array()) {
      if (std::optional<std::string> text = loan_holding_text(loan)) {
        entries.push_back(std::move(*text));
      }
    }
  }
  std::string out;
  for (const std::string& entry : entries) {
    if (!out.empty()) out += ", ";
    out += entry;
  }
  return out;
}

std::string SampleGoDocs::create_transaction(const RequestRecord& request) {
  const MutexLock lock(mutex_);
  // Entries are never removed, so size plus one is always unused: the first request, on loan 1042,
  // gets "GD-1042-001". A repeated id returns below without using up a number.
  const size_t sequence = transactions_.size() + 1;
  if (const auto it = transactions_.find(request.id); it != transactions_.end()) {
    return it->second;
  }
  std::string number = fmt::format("GD-{}-{:03}", request.loan.number, sequence);
  transactions_.emplace(request.id, number);
  return number;
}

SampleGoDocs& sample_godocs() {
  static NoDestructor<SampleGoDocs> sample;
  return *sample;
}

}  // namespace norva::banking_tools
