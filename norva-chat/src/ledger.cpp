/*
 * Limits the ledger entries kept for a turn and reads stored ones back, turning decoding errors
 * into an empty result.
 */
#include "norva-chat/src/ledger.hpp"

#include "norva-json/src/error.hpp"

namespace norva::chat {

std::vector<ToolLedgerEntry> cap_tool_ledger(const std::vector<ToolLedgerEntry>& entries) {
  if (entries.size() <= kLedgerCap) return entries;
  // One place goes to the summary entry: 15 calls give 11 kept, 4 counted as left out, and 12
  // entries.
  const size_t kept = kLedgerCap - 1;
  const size_t left_out = entries.size() - kept;
  std::vector<ToolLedgerEntry> out;
  out.reserve(kLedgerCap);
  out.push_back({"(earlier calls)", "",
                 std::to_string(left_out) + " earlier calls this turn are not recorded"});
  out.insert(out.end(), entries.end() - static_cast<std::ptrdiff_t>(kept), entries.end());
  return out;
}

std::optional<ToolLedgerEntry> read_ledger_entry_text(std::string_view text) {
  try {
    return read_tool_ledger_entry(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

}  // namespace norva::chat
