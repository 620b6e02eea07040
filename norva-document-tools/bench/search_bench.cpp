// search_documents over 2,000 page texts held in memory (the host's reads left out): ranking
// every page, placing the passages and writing the result, beside its peer in the same run:
// filling a SQLite FTS5 table (in memory) with the same pages and running one bm25 query for the
// best eight. Both start from nothing each time: the search keeps no index between calls, so the
// peer builds its index too.
//
//   taskset -c 2 ./build/norva-document-tools/norva_document_tools_bench
//       --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "norva-document-tools/src/search_documents.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace {

using norva::document_tools::SearchPage;

constexpr size_t kPages = 2000;
constexpr size_t kWordsPerPage = 420;  // about 2,800 characters, a dense policy page
constexpr const char* kQuery = "skip payment policies for members with delinquent loans";

// Pages of policy-manual prose from a fixed vocabulary, the same every run.
std::vector<SearchPage> make_pages() {
  static constexpr std::array<const char*, 48> kWords = {
      "the",      "member",    "loan",      "payment",  "policy",     "credit",     "union",
      "shall",    "may",       "account",   "balance",  "interest",   "rate",       "skip",
      "deferral", "approved",  "officer",   "days",     "delinquent", "collateral", "vehicle",
      "mortgage", "members",   "loans",     "payments", "policies",   "schedule",   "review",
      "board",    "annual",    "fees",      "charged",  "within",     "thirty",     "notice",
      "written",  "request",   "eligible",  "standing", "good",       "history",    "twelve",
      "months",   "extension", "principal", "maturity", "date",       "of"};
  std::mt19937 random(2026);
  std::uniform_int_distribution<size_t> pick(0, kWords.size() - 1);
  std::vector<SearchPage> pages;
  pages.reserve(kPages);
  for (size_t p = 0; p < kPages; ++p) {
    std::string text;
    for (size_t w = 0; w < kWordsPerPage; ++w) {
      if (w > 0) text += (w % 17 == 0) ? ".\n" : " ";
      text += kWords[pick(random)];
    }
    pages.push_back(SearchPage{"doc-" + std::to_string(p / 10), "Policy manual.pdf",
                               std::move(text), static_cast<uint32_t>(p % 10 + 1),
                               static_cast<uint32_t>(p % 10 + 1)});
  }
  return pages;
}

const std::vector<SearchPage>& pages() {
  static const norva::NoDestructor<std::vector<SearchPage>> built(make_pages());
  return *built;
}

void BM_SearchDocuments(benchmark::State& state) {
  const std::vector<SearchPage>& all = pages();
  const norva::document_tools::SearchCounts counts{kPages / 10, 0};
  for (auto _ : state) {
    std::string result = norva::document_tools::search_result_json(kQuery, all, counts, 8);
    if (result.find("\"passage\"") == std::string::npos) throw std::logic_error("no hits");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SearchDocuments)->Unit(benchmark::kMillisecond);

void check(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// A new FTS5 table filled with the pages in one transaction, then the query's best eight by
// bm25 (its words joined with OR, as the search takes any of them).
void BM_Fts5FillAndQuery(benchmark::State& state) {
  const std::vector<SearchPage>& all = pages();
  const std::string match = "skip OR payment OR policies OR members OR delinquent OR loans";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    check(sqlite3_open(":memory:", &db), db);
    check(sqlite3_exec(db, "CREATE VIRTUAL TABLE pages USING fts5(text); BEGIN", nullptr, nullptr,
                       nullptr),
          db);
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO pages (text) VALUES (?1)", -1, &insert, nullptr), db);
    for (const SearchPage& page : all) {
      sqlite3_bind_text(insert, 1, page.text.data(), static_cast<int>(page.text.size()),
                        SQLITE_STATIC);
      check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* query = nullptr;
    check(sqlite3_prepare_v2(db,
                             "SELECT rowid, bm25(pages) FROM pages WHERE pages MATCH ?1 "
                             "ORDER BY bm25(pages) LIMIT 8",
                             -1, &query, nullptr),
          db);
    sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_STATIC);
    int rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++rows;
    sqlite3_finalize(query);
    sqlite3_close(db);
    if (rows != 8) throw std::logic_error("no hits");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Fts5FillAndQuery)->Unit(benchmark::kMillisecond);

}  // namespace
