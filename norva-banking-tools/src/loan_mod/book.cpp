/*
 * Answers loan queries from an in-memory book and keeps the modification requests filed against
 * it. A query is cut into lowercase words, tried as loan numbers first and then matched against
 * each loan's joined text. Filing is keyed by the caller's key, from whose tail a readable request
 * id is built. `SampleLoanBook` passes loan lookups to the free functions and filings to
 * `FiledRequests`, whose map is guarded by a mutex.
 */
#include "norva-banking-tools/src/loan_mod/book.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::banking_tools {

namespace {

// Compared with words already lowercased, so entries must be lowercase and purely alphanumeric to
// match.
constexpr std::array<std::string_view, 18> kStopWords = {
    "a",   "an",  "of",  "on",  "to",   "or",    "no",     "me",     "my",
    "the", "for", "and", "our", "loan", "loans", "number", "please", "account"};

bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void append_lower(std::string& out, std::string_view text) {
  if (!out.empty()) out += ' ';
  for (const char c : text) out += lower(c);
}

// The space between parts keeps a query word from matching across two fields, since query words
// hold only letters and digits.
std::string search_text(const Loan& loan) {
  std::string out = std::to_string(loan.number);
  for (const std::string* part :
       {&loan.borrower, &loan.product, &loan.purpose, &loan.officer, &loan.search}) {
    append_lower(out, *part);
  }
  for (const Collateral& item : loan.collateral) append_lower(out, item.description);
  for (const Guarantor& guarantor : loan.guarantors) append_lower(out, guarantor.name);
  return out;
}

const Loan* loan_numbered(const std::vector<Loan>& loans, uint64_t number) {
  for (const Loan& loan : loans) {
    if (loan.number == number) return &loan;
  }
  return nullptr;
}

}  // namespace

// Every byte other than an ASCII letter or digit ends a word: "Loan #1042, Smith" gives "1042" and
// "smith", with "loan" dropped as a stop word.
std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  std::string piece;
  const auto flush = [&] {
    if (!piece.empty() &&
        std::find(kStopWords.begin(), kStopWords.end(), piece) == kStopWords.end()) {
      words.push_back(piece);
    }
    piece.clear();
  };
  for (const char c : query) {
    if (is_ascii_alnum(c)) {
      piece += lower(c);
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// The whole piece must be digits that fit 64 bits; "12b" and an overflowing number give none,
// while "0042" gives 42.
std::optional<uint64_t> number_piece(std::string_view piece) noexcept {
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::vector<Loan> find_book_loans(const std::vector<Loan>& loans, std::string_view query) {
  const std::vector<std::string> words = query_words(query);
  // An empty query, or one of stop words alone, lists the whole book.
  if (words.empty()) return loans;
  std::vector<uint64_t> numbers;
  for (const std::string& word : words) {
    if (const std::optional<uint64_t> n = number_piece(word)) numbers.push_back(*n);
  }
  std::vector<Loan> found;
  // With numbers only, loans come back in query order, each once, and unknown numbers are skipped.
  // If none is a loan number, the text search below still gets its turn.
  if (numbers.size() == words.size()) {
    for (const uint64_t n : numbers) {
      const Loan* loan = loan_numbered(loans, n);
      const bool repeated =
          std::any_of(found.begin(), found.end(), [&](const Loan& l) { return l.number == n; });
      if (loan != nullptr && !repeated) found.push_back(*loan);
    }
    if (!found.empty()) return found;
  } else {
    // In a mixed query the first number that names a loan decides alone: "smith 1042" returns loan
    // 1042 whoever the borrower is.
    for (const uint64_t n : numbers) {
      if (const Loan* loan = loan_numbered(loans, n)) return {*loan};
    }
  }
  for (const Loan& loan : loans) {
    const std::string text = search_text(loan);
    // Every word must occur, but as a substring in any field, so "mit" finds "smith".
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return text.find(w) != std::string::npos; })) {
      found.push_back(loan);
    }
  }
  return found;
}

std::string FiledRequests::file(const RequestFiling& filing) {
  const MutexLock lock(mutex_);
  // Filing again under a known key returns the first id and leaves the stored request unchanged,
  // so a retry creates no second one.
  if (const auto it = by_key_.find(filing.key); it != by_key_.end()) return it->second.id;
  std::string key = filing.key;
  for (char& c : key) c = upper(c);
  std::string id;
  // Starts with the key's last six characters and takes one more while the id is taken: for loan
  // 1042, key "ab12cd34ef" tries "MOD-1042-CD34EF", then "MOD-1042-2CD34EF". The `max` gives
  // shorter keys one pass, using the whole key.
  for (size_t length = 6; length <= std::max<size_t>(key.size(), 6); ++length) {
    const std::string_view tail = length >= key.size()
                                      ? std::string_view(key)
                                      : std::string_view(key).substr(key.size() - length);
    std::string candidate = fmt::format("MOD-{}-{}", filing.loan.number, tail);
    if (!id_taken(candidate)) {
      id = std::move(candidate);
      break;
    }
  }
  // Reached when even the whole key is taken: after "1abcdef" on loan 1042, key "abcdef" gets
  // "MOD-1042-ABCDEF-1", the suffix being the count of requests held.
  if (id.empty()) id = fmt::format("MOD-{}-{}-{}", filing.loan.number, key, by_key_.size());
  by_key_.emplace(filing.key, FiledRequest{id, filing.loan, filing.kind, filing.values});
  return id;
}

// Takes no lock itself; `file` calls it with `mutex_` held, which also keeps the check and the
// insert one step.
bool FiledRequests::id_taken(std::string_view id) const {
  for (const auto& [key, request] : by_key_) {
    if (request.id == id) return true;
  }
  return false;
}

// Ignores ASCII case, so an id typed in lowercase is found. Returns a copy, which stays valid
// after the lock is released or the requests are cleared.
std::optional<FiledRequest> FiledRequests::find(std::string_view id) const {
  const MutexLock lock(mutex_);
  for (const auto& [key, request] : by_key_) {
    if (platform::ascii_iequal(request.id, id)) return request;
  }
  return std::nullopt;
}

void FiledRequests::clear() {
  const MutexLock lock(mutex_);
  by_key_.clear();
}

BookAnswer<std::optional<Loan>> SampleLoanBook::loan_by_number(uint64_t number,
                                                               std::stop_token) const {
  const Loan* loan = loan_numbered(book_.loans, number);
  if (loan == nullptr) return std::optional<Loan>();
  return std::optional<Loan>(*loan);
}

BookAnswer<std::vector<Loan>> SampleLoanBook::find_loans(std::string_view query,
                                                         std::stop_token) const {
  return find_book_loans(book_.loans, query);
}

BookAnswer<std::string> SampleLoanBook::file_request(const RequestFiling& filing, std::stop_token) {
  return filed_.file(filing);
}

BookAnswer<std::optional<FiledRequest>> SampleLoanBook::filed_request(std::string_view id,
                                                                      std::stop_token) const {
  return filed_.find(id);
}

void SampleLoanBook::forget_filed_requests() { filed_.clear(); }

// Parsed once, on first use; if reading the text throws, the static stays uninitialized and the
// next call tries again.
SampleLoanBook& sample_book() {
  static NoDestructor<SampleLoanBook> book(read_sample_book(sample_book_text()));
  return *book;
}

}  // namespace norva::banking_tools
