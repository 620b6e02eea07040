// The names of the record-table types, for the records headers: a header that declares a
// record's table, `const json::RecordDesc& record_desc(const T*)`, or an enumeration's,
// `const json::EnumDesc& enum_desc(const E*)`, includes this instead of the engine (record.hpp),
// which only the code that reads and writes records compiles.
#pragma once

namespace norva::json {

struct Kind;
struct RecordDesc;
struct EnumDesc;
struct TaggedDesc;

}  // namespace norva::json
