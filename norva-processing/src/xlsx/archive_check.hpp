// The inspection that every workbook passes before the XLSX reader is given it.
//
// check_workbook_archive turns away old compound-file workbooks, password-protected ones and
// OpenDocument files, limits the sizes the archive declares for its entries, reads whole only a
// chosen set of small parts (relationships, the root relationships' targets, workbook, styles,
// themes, content types) within caps for each part and for all of them, works out roughly how much
// a reader would copy for styles, sheets and defined names, and streams through the shared strings
// while holding them to their count and size limits. Worksheet parts are never read here; the cell
// scan bounds them afterwards.
//
// A file that is not a readable ZIP archive is let through here, so that the caller reports the
// XLSX reader's own error for it.
//
// Pure: each call owns its counters and keeps nothing; any thread. Throws nothing for what the
// file holds (refusals are answered); only std::bad_alloc can escape.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-processing/src/xlsx/limits.hpp"

namespace norva::processing::xlsx {

std::optional<Refusal> check_workbook_archive(std::span<const uint8_t> bytes);

// The pieces below are the inspection's own steps, open for tests.

// Every byte 0x20 or above, or TAB, LF, CR; examined only when `force` is set or a spelling
// ends with ".xml" or ".rels", and never when both spellings end with ".bin".
std::optional<Refusal> xml_chars_check(std::string_view first, std::string_view second, bool force,
                                       std::string_view bytes);

struct RelationshipTarget {
  std::string target;  // normalised like an entry name, leading slashes removed
  bool office_document = false;
};
// The targets of a relationships part, or Refusal::Relationships.
std::optional<Refusal> read_workbook_rels(std::string_view bytes,
                                          std::vector<RelationshipTarget>& targets);

// Raises `maximum` to the byte length of the part's longest start tag ("<" to ">").
void longest_start_tag(std::string_view bytes, uint64_t& maximum);

}  // namespace norva::processing::xlsx
