// The manifest of an uploaded workbook (artifact type "xlsx-manifest"): its sheets in workbook
// order. Read by the record engine's rules; every sheet key is required, other keys (the
// writer's `header` and `skipped` among them) are ignored. Errors name "struct Manifest" and
// "struct SheetMeta"; one bad sheet refuses the whole manifest.
//
// Plain values and pure functions; any thread may use them. The reader throws json::Error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::processing {

struct SheetMeta {
  uint64_t index = 0;  // the sheet's position, by which the tools address it
  std::string name;
  uint64_t rows = 0;
  uint64_t cols = 0;
  bool operator==(const SheetMeta&) const = default;
};

struct Manifest {
  std::vector<SheetMeta> sheets;
  bool operator==(const Manifest&) const = default;
};

const json::RecordDesc& record_desc(const SheetMeta*);
const json::RecordDesc& record_desc(const Manifest*);

// Reads the whole manifest text.
Manifest read_sheet_manifest(std::string_view text);

}  // namespace norva::processing
