// libpng, bound on the first call of any of its functions: only page images are written with
// it. The definitions below take the library's own names (as openssl_library.cpp does); when
// the library cannot be loaded, png_create_write_struct answers null and nothing is written.
//
// libpng ends its failures with longjmp out of png_error and png_longjmp: nothing here keeps a
// value with a destructor across those calls.
#include <png.h>

#include <cstdlib>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

// One pointer for each libpng function forwarded below. Each type is taken from the declaration in
// png.h, so a signature can't drift from the header; the leading :: picks the global function, not
// the member of the same name.
struct Png {
  decltype(&::png_create_info_struct) png_create_info_struct = nullptr;
  decltype(&::png_create_write_struct) png_create_write_struct = nullptr;
  decltype(&::png_destroy_write_struct) png_destroy_write_struct = nullptr;
  decltype(&::png_error) png_error = nullptr;
  decltype(&::png_get_error_ptr) png_get_error_ptr = nullptr;
  decltype(&::png_get_io_ptr) png_get_io_ptr = nullptr;
  decltype(&::png_longjmp) png_longjmp = nullptr;
  // NOLINTNEXTLINE(readability-identifier-naming): libpng's name
  decltype(&::png_set_IHDR) png_set_IHDR = nullptr;
  decltype(&::png_set_compression_level) png_set_compression_level = nullptr;
  decltype(&::png_set_filter) png_set_filter = nullptr;
  decltype(&::png_set_longjmp_fn) png_set_longjmp_fn = nullptr;
  decltype(&::png_set_write_fn) png_set_write_fn = nullptr;
  decltype(&::png_write_end) png_write_end = nullptr;
  decltype(&::png_write_info) png_write_info = nullptr;
  decltype(&::png_write_row) png_write_row = nullptr;
};

// Ties each symbol name to its field. The name is a plain string that the compiler can't check
// against the field, so a further function needs a matching field, a line here and a definition
// below.
void bind_png(const DynamicLibrary& l, Png& t, std::string& f) {
  l.bind("png_create_info_struct", t.png_create_info_struct, f);
  l.bind("png_create_write_struct", t.png_create_write_struct, f);
  l.bind("png_destroy_write_struct", t.png_destroy_write_struct, f);
  l.bind("png_error", t.png_error, f);
  l.bind("png_get_error_ptr", t.png_get_error_ptr, f);
  l.bind("png_get_io_ptr", t.png_get_io_ptr, f);
  l.bind("png_longjmp", t.png_longjmp, f);
  l.bind("png_set_IHDR", t.png_set_IHDR, f);
  l.bind("png_set_compression_level", t.png_set_compression_level, f);
  l.bind("png_set_filter", t.png_set_filter, f);
  l.bind("png_set_longjmp_fn", t.png_set_longjmp_fn, f);
  l.bind("png_set_write_fn", t.png_set_write_fn, f);
  l.bind("png_write_end", t.png_write_end, f);
  l.bind("png_write_info", t.png_write_info, f);
  l.bind("png_write_row", t.png_write_row, f);
}

// The local static is built on the first call, once even if several threads arrive together, and
// NoDestructor keeps it usable while other statics are destroyed at exit.
const LazyLibrary<Png>& png() {
  static const NoDestructor<LazyLibrary<Png>> lib("libpng16.so.16", bind_png);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Png;
using norva::platform::png;

extern "C" {

// The nullptr after the member pointer is the answer when there is no library to call; the other
// forwarders that return a pointer pass one too.
png_infop png_create_info_struct(png_const_structrp png_ptr) {
  return png().call(&Png::png_create_info_struct, nullptr, png_ptr);
}
// libpng also answers null itself when user_png_ver, the version of the header the caller was
// compiled with, doesn't fit the loaded library. Callers must therefore test the result before
// using any other function here.
png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr,
                                    png_error_ptr error_fn, png_error_ptr warn_fn) {
  return png().call(&Png::png_create_write_struct, nullptr, user_png_ver, error_ptr, error_fn,
                    warn_fn);
}
// Takes the addresses of the caller's pointers because libpng sets them to null after freeing.
void png_destroy_write_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {
  png().call(&Png::png_destroy_write_struct, png_ptr_ptr, info_ptr_ptr);
}
// Only reached with a png_struct, hence with the library bound: neither returns.
void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
  // png.h declares this function as one that doesn't return, but call() is an ordinary function to
  // the compiler; the abort keeps that promise if control ever came back.
  png().call(&Png::png_error, png_ptr, error_message);
  std::abort();
}
void png_longjmp(png_const_structrp png_ptr, int val) {
  png().call(&Png::png_longjmp, png_ptr, val);
  std::abort();
}
// Gives back the error_ptr handed to png_create_write_struct, which is how an error callback finds
// its own state.
png_voidp png_get_error_ptr(png_const_structrp png_ptr) {
  return png().call(&Png::png_get_error_ptr, nullptr, png_ptr);
}
// Gives back the io_ptr set by png_set_write_fn, for use inside the write callback.
png_voidp png_get_io_ptr(png_const_structrp png_ptr) {
  return png().call(&Png::png_get_io_ptr, nullptr, png_ptr);
}
// Has to come before png_write_info, which writes the header from the values stored in info_ptr.
void png_set_IHDR(png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width,
                  png_uint_32 height, int bit_depth, int color_type, int interlace_method,
                  int compression_method, int filter_method) {
  png().call(&Png::png_set_IHDR, png_ptr, info_ptr, width, height, bit_depth, color_type,
             interlace_method, compression_method, filter_method);
}
void png_set_compression_level(png_structrp png_ptr, int level) {
  png().call(&Png::png_set_compression_level, png_ptr, level);
}
void png_set_filter(png_structrp png_ptr, int method, int filters) {
  png().call(&Png::png_set_filter, png_ptr, method, filters);
}
// The png_jmpbuf macro expands to a call of this function and dereferences the result, so setjmp
// code needs a non-null png_struct first.
jmp_buf* png_set_longjmp_fn(png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
  return png().call(&Png::png_set_longjmp_fn, nullptr, png_ptr, longjmp_fn, jmp_buf_size);
}
// With a null output_flush_fn libpng installs its stdio default, which treats io_ptr as a FILE*; a
// caller with another kind of io_ptr should pass its own function.
void png_set_write_fn(png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn,
                      png_flush_ptr output_flush_fn) {
  png().call(&Png::png_set_write_fn, png_ptr, io_ptr, write_data_fn, output_flush_fn);
}
// Comes after the last row: libpng raises an error if no image data has been written.
void png_write_end(png_structrp png_ptr, png_inforp info_ptr) {
  png().call(&Png::png_write_end, png_ptr, info_ptr);
}
void png_write_info(png_structrp png_ptr, png_const_inforp info_ptr) {
  png().call(&Png::png_write_info, png_ptr, info_ptr);
}
// Writes a single row, so an image without interlacing takes one call per row, top to bottom: 600
// calls for a height of 600.
void png_write_row(png_structrp png_ptr, png_const_bytep row) {
  png().call(&Png::png_write_row, png_ptr, row);
}

}  // extern "C"
