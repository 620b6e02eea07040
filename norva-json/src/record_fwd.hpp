// The names of the record-table types, for the records headers: a header that declares a
// record's table, `const json::RecordDesc& record_desc(const T*)`, or an enumeration's,
// `const json::EnumDesc& enum_desc(const E*)`, includes this instead of the engine (record.hpp),
// which only the code that reads and writes records compiles. It also names the reader and the
// writer that a records header's own readers and writers take, and detail::KindOf, which a
// records header specialises (declaring `static Kind make();`) to give a type of its own a kind.
#pragma once

namespace norva::json {

struct Kind;
struct RecordDesc;
struct EnumDesc;
struct TaggedDesc;

class Reader;
class Writer;

namespace detail {
template <class T>
struct KindOf;  // the Kind of C++ type T
}  // namespace detail

}  // namespace norva::json
