// libcsv, bound on the first call of any of its functions: only the delimited-text reader
// needs it. The definitions below take the library's own names (as openssl_library.cpp does);
// when the library cannot be loaded, csv_init fails and the parser reads nothing.
#include <csv.h>

#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

struct Csv {
  decltype(&::csv_fini) csv_fini = nullptr;
  decltype(&::csv_free) csv_free = nullptr;
  decltype(&::csv_init) csv_init = nullptr;
  decltype(&::csv_parse) csv_parse = nullptr;
  decltype(&::csv_set_blk_size) csv_set_blk_size = nullptr;
  decltype(&::csv_set_delim) csv_set_delim = nullptr;
  decltype(&::csv_set_space_func) csv_set_space_func = nullptr;
};

void bind_csv(const DynamicLibrary& l, Csv& t, std::string& f) {
  l.bind("csv_fini", t.csv_fini, f);
  l.bind("csv_free", t.csv_free, f);
  l.bind("csv_init", t.csv_init, f);
  l.bind("csv_parse", t.csv_parse, f);
  l.bind("csv_set_blk_size", t.csv_set_blk_size, f);
  l.bind("csv_set_delim", t.csv_set_delim, f);
  l.bind("csv_set_space_func", t.csv_set_space_func, f);
}

const LazyLibrary<Csv>& csv() {
  static const NoDestructor<LazyLibrary<Csv>> lib("libcsv.so.3", bind_csv);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Csv;
using norva::platform::csv;

extern "C" {

int csv_fini(struct csv_parser* p, void (*cb1)(void*, size_t, void*), void (*cb2)(int, void*),
             void* data) {
  return csv().call(&Csv::csv_fini, -1, p, cb1, cb2, data);
}
void csv_free(struct csv_parser* p) { csv().call(&Csv::csv_free, p); }
int csv_init(struct csv_parser* p, unsigned char options) {
  return csv().call(&Csv::csv_init, -1, p, options);
}
size_t csv_parse(struct csv_parser* p, const void* s, size_t len, void (*cb1)(void*, size_t, void*),
                 void (*cb2)(int, void*), void* data) {
  return csv().call(&Csv::csv_parse, size_t{0}, p, s, len, cb1, cb2, data);
}
void csv_set_blk_size(struct csv_parser* p, size_t size) {
  csv().call(&Csv::csv_set_blk_size, p, size);
}
void csv_set_delim(struct csv_parser* p, unsigned char c) { csv().call(&Csv::csv_set_delim, p, c); }
void csv_set_space_func(struct csv_parser* p, int (*f)(unsigned char)) {
  csv().call(&Csv::csv_set_space_func, p, f);
}

}  // extern "C"
