// The spreadsheets uploaded to the chat, as the model reads them: `list_sheets` (the readable
// workbooks and their sheets) and `read_sheet` (one sheet's CSV rows, the first 500 data rows).
// Both read only the artifacts that the upload's explosion wrote beside the staged file, its
// "{fileId}:xlsx-manifest" and "{fileId}:xlsx-sheet:{index}"; a file without a manifest is not
// a readable workbook.
//
// Failures of the context pass through; every other outcome is an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"

namespace norva::notebook_tools {

inline constexpr size_t kSheetRowCap = 500;

struct SheetMeta {
  uint64_t index = 0;
  std::string name;
  uint64_t rows = 0;
  uint64_t cols = 0;
};

// The manifest of a staged file: none when it has none or it does not read as one (all four
// members of every sheet required); the context's failure passes through.
std::optional<std::vector<SheetMeta>> read_xlsx_manifest(const chat::ChatContext& context,
                                                         std::string_view file_id,
                                                         std::stop_token stop = {});

chat::ToolHandle make_list_sheets(chat::ToolVariant variant);
chat::ToolHandle make_read_sheet(chat::ToolVariant variant);

}  // namespace norva::notebook_tools
