// What delimited text costs in memory, counted rather than timed: this program replaces the
// global operator new and delete with versions that keep the bytes held and their peak, so a
// test can bound what one call holds at its highest. It is a program of its own so that no
// other test runs under the counting allocator.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-processing/src/tabular.hpp"

namespace {

std::atomic<size_t> held{0};
std::atomic<size_t> peak{0};

}  // namespace

void* operator new(size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  size_t now = held.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (!p) return;
  held.fetch_sub(malloc_usable_size(p));
  std::free(p);
}

void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace norva::processing {
namespace {

// The most bytes held at once while `f` runs, beyond what was held before it.
template <class F>
size_t peak_of(F&& f) {
  size_t before = held.load();
  peak.store(before);
  f();
  return peak.load() - before;
}

TEST(DelimitedTextAllocations, HoldTheTableTextAndLittleElse) {
  // Eight megabytes of records with quoting and line breaks inside fields, as UTF-8 and as
  // UTF-16 (which is decoded chunk by chunk).
  std::string csv = "id,name,note,amount\n";
  for (int i = 0; csv.size() < 8'000'000; ++i)
    csv += fmt::format("{},\"Smith, J\",\"two\nlines\",{}.50\n", i, i % 1000);
  std::vector<uint8_t> utf8(csv.begin(), csv.end());
  std::vector<uint8_t> utf16 = {0xFF, 0xFE};
  for (char c : csv) {
    utf16.push_back(static_cast<uint8_t>(c));
    utf16.push_back(0);
  }
  for (const std::vector<uint8_t>* bytes : {&utf8, &utf16}) {
    std::vector<SheetTable> tables;
    size_t most = peak_of([&] { tables = tabulate_delimited_text(*bytes); });
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].header, (std::vector<std::string>{"id", "name", "note", "amount"}));
    // The text (its capacity is its size: it is measured before it is written), the header,
    // one decoded chunk and small change.
    EXPECT_EQ(tables[0].text.capacity(), tables[0].text.size());
    EXPECT_LE(most, tables[0].text.size() + 512 * 1024) << bytes->size();
  }
}

}  // namespace
}  // namespace norva::processing
