// The tool ledger of a turn: one entry per tool call, capped for storage at twelve entries (the
// last eleven calls in full behind one summary entry that counts the calls left out).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/records.hpp"

namespace norva::chat {

inline constexpr size_t kLedgerCap = 12;

// A copy of all entries when there are at most 12; otherwise the summary entry
// {"(earlier calls)", "", "{n} earlier calls this turn are not recorded"} followed by the last 11.
std::vector<ToolLedgerEntry> cap_tool_ledger(const std::vector<ToolLedgerEntry>& entries);

// One stored ledger text read back, or nothing when it does not decode.
std::optional<ToolLedgerEntry> read_ledger_entry_text(std::string_view text);

}  // namespace norva::chat
