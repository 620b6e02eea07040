// File URIs for SQLite's URI open mode (sqlite::OpenMode::ReadOnlyUri).
#pragma once

#include <string>
#include <string_view>

namespace norva::sqlite {

// The URI that opens the database file at `path` read-only in SQLite's immutable mode: no lock
// is taken and no side file (-journal, -wal, -shm) is read or made, so it suits only a file that
// no one changes while it is open. Every byte a URI would read otherwise ("%", "#", "?", and
// anything outside printable ASCII) is percent-escaped, so the URI names exactly `path`.
std::string immutable_file_uri(std::string_view path);

}  // namespace norva::sqlite
