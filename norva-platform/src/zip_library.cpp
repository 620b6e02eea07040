// libzip, bound on the first call of any of its functions: only the workbook reader and the
// text of Word attachments open ZIP archives, and libzip brings libcrypto and libbz2 with it.
// The definitions below take the library's own names (as openssl_library.cpp does); when the
// library cannot be loaded, the openers answer null and the error texts say why.
#include <zip.h>

#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

// One slot per libzip function used here. Each type is taken from zip.h with decltype, so a slot
// cannot drift from the header's signature. To add a function, add its slot here, its line in
// bind_zip and a definition below with a fallback for its return type.
struct Zip {
  decltype(&::zip_discard) zip_discard = nullptr;
  decltype(&::zip_error_fini) zip_error_fini = nullptr;
  decltype(&::zip_error_init) zip_error_init = nullptr;
  decltype(&::zip_fclose) zip_fclose = nullptr;
  decltype(&::zip_file_strerror) zip_file_strerror = nullptr;
  decltype(&::zip_fopen_index) zip_fopen_index = nullptr;
  decltype(&::zip_fread) zip_fread = nullptr;
  decltype(&::zip_get_name) zip_get_name = nullptr;
  decltype(&::zip_get_num_entries) zip_get_num_entries = nullptr;
  decltype(&::zip_name_locate) zip_name_locate = nullptr;
  decltype(&::zip_open_from_source) zip_open_from_source = nullptr;
  decltype(&::zip_source_buffer_create) zip_source_buffer_create = nullptr;
  decltype(&::zip_source_free) zip_source_free = nullptr;
  decltype(&::zip_stat_index) zip_stat_index = nullptr;
  decltype(&::zip_stat_init) zip_stat_init = nullptr;
  decltype(&::zip_strerror) zip_strerror = nullptr;
};

// The compiler does not check a quoted name against the slot beside it, so keep the two the same:
// functions of equal signature would otherwise swap unnoticed. One name the library lacks leaves
// the whole table null, and then the functions below answer their fallbacks.
void bind_zip(const DynamicLibrary& l, Zip& t, std::string& f) {
  l.bind("zip_discard", t.zip_discard, f);
  l.bind("zip_error_fini", t.zip_error_fini, f);
  l.bind("zip_error_init", t.zip_error_init, f);
  l.bind("zip_fclose", t.zip_fclose, f);
  l.bind("zip_file_strerror", t.zip_file_strerror, f);
  l.bind("zip_fopen_index", t.zip_fopen_index, f);
  l.bind("zip_fread", t.zip_fread, f);
  l.bind("zip_get_name", t.zip_get_name, f);
  l.bind("zip_get_num_entries", t.zip_get_num_entries, f);
  l.bind("zip_name_locate", t.zip_name_locate, f);
  l.bind("zip_open_from_source", t.zip_open_from_source, f);
  l.bind("zip_source_buffer_create", t.zip_source_buffer_create, f);
  l.bind("zip_source_free", t.zip_source_free, f);
  l.bind("zip_stat_index", t.zip_stat_index, f);
  l.bind("zip_stat_init", t.zip_stat_init, f);
  l.bind("zip_strerror", t.zip_strerror, f);
}

// A function-local static is built on the first call, once even when threads race for it. The
// number in the file name is the library's ABI version and has to fit the zip.h compiled against.
const LazyLibrary<Zip>& zip() {
  static const NoDestructor<LazyLibrary<Zip>> lib("libzip.so.4", bind_zip);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Zip;
using norva::platform::zip;

extern "C" {

// The member pointer picks the slot in the table, so this definition does not call itself although
// the names are equal.
void zip_discard(zip_t* archive) { zip().call(&Zip::zip_discard, archive); }
void zip_error_fini(zip_error_t* error) { zip().call(&Zip::zip_error_fini, error); }
void zip_error_init(zip_error_t* error) { zip().call(&Zip::zip_error_init, error); }
// Success is 0 and failure an error code here, so the fallback is a code and not the -1 used
// below.
int zip_fclose(zip_file_t* file) { return zip().call(&Zip::zip_fclose, ZIP_ER_INTERNAL, file); }
// The load failure is the fallback text, so a caller that prints the error shows the reason.
const char* zip_file_strerror(zip_file_t* file) {
  return zip().call(&Zip::zip_file_strerror, zip().failure().c_str(), file);
}
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return zip().call(&Zip::zip_fopen_index, nullptr, archive, index, flags);
}
// 0 would mean the end of the entry, and a failed read would pass for an empty one.
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  return zip().call(&Zip::zip_fread, -1, file, buffer, length);
}
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return zip().call(&Zip::zip_get_name, nullptr, archive, index, flags);
}
// 0 would pass for a valid archive without entries.
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return zip().call(&Zip::zip_get_num_entries, -1, archive, flags);
}
// -1 is also libzip's answer for a name not found; 0 would be the index of the first entry.
zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  return zip().call(&Zip::zip_name_locate, -1, archive, name, flags);
}
// An archive that opens takes over the source; after a null answer the source still belongs to the
// caller. The fallback does not write to error.
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  return zip().call(&Zip::zip_open_from_source, nullptr, source, flags, error);
}
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int freep,
                                       zip_error_t* error) {
  return zip().call(&Zip::zip_source_buffer_create, nullptr, data, length, freep, error);
}
void zip_source_free(zip_source_t* source) { zip().call(&Zip::zip_source_free, source); }
// 0 means success, so a fallback of 0 would let callers read a stat that was not filled.
int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return zip().call(&Zip::zip_stat_index, -1, archive, index, flags, stat);
}
void zip_stat_init(zip_stat_t* stat) { zip().call(&Zip::zip_stat_init, stat); }
const char* zip_strerror(zip_t* archive) {
  return zip().call(&Zip::zip_strerror, zip().failure().c_str(), archive);
}

}  // extern "C"
