// The loan book that the loan-modification tools work against: the bank's commercial loans and
// the table of modification requests filed against them. The one book carried is the sample
// book, six loans of a fictional bank read once from the text of `sample_book_text()`; every
// answer built on it says that it is a sample.
//
// Threads: any. The loans never change and are read without a lock; the filed-request table is
// behind one mutex, held only to look up or insert. Results are copies. The data calls block and
// take the turn's stop token; the sample book never fails, a live book answers a `BookError`.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-banking-tools/src/loan_mod.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::banking_tools {

// Submitted field values: field key to normalized text, ordered by key.
using FieldValues = std::map<std::string, std::string, std::less<>>;

// A failure of a book that is not the sample.
struct BookError {
  std::string message;
};

template <class T>
using BookAnswer = std::variant<T, BookError>;

// What a caller files: the filing key (ASCII), the loan as it stood, the kind and the values.
struct RequestFiling {
  std::string key;
  Loan loan;
  std::string kind;
  FieldValues values;
};

// What the table keeps, handed out as a copy.
struct FiledRequest {
  std::string id;
  Loan loan;
  std::string kind;
  FieldValues values;
};

class LoanBook {
 public:
  virtual ~LoanBook() = default;
  virtual std::string bank_name() const = 0;
  virtual std::chrono::year_month_day as_of() const = 0;
  // True for sample data, false when this is a real core system.
  virtual bool is_sample() const = 0;
  virtual BookAnswer<std::optional<Loan>> loan_by_number(uint64_t number,
                                                         std::stop_token stop) const = 0;
  // The loans the query finds, in the order `find_book_loans` gives.
  virtual BookAnswer<std::vector<Loan>> find_loans(std::string_view query,
                                                   std::stop_token stop) const = 0;
  // The request id; filing again under the same key gives the first id and changes nothing.
  virtual BookAnswer<std::string> file_request(const RequestFiling& filing,
                                               std::stop_token stop) = 0;
  // The filed request whose id equals `id`, ASCII letters compared without case.
  virtual BookAnswer<std::optional<FiledRequest>> filed_request(std::string_view id,
                                                                std::stop_token stop) const = 0;
};

// The words of a query: ASCII letters lowered, split at every character that is neither an ASCII
// letter nor a digit, empty pieces and the stop words ("a", "the", "loan", "number", ...) left
// out.
std::vector<std::string> query_words(std::string_view query);

// The value of a piece of decimal digits only that fits 64 bits (leading zeros allowed).
std::optional<uint64_t> number_piece(std::string_view piece) noexcept;

// The loans of `loans` that a query finds: every loan without query words; when every word is a
// number, the loans of those numbers in query order, once each (when there are any); when some
// word is not a number, the loan of the first number word that is a loan number, alone;
// otherwise, in book order, every loan whose search text (number, names, product, purpose,
// officer, search words, collateral descriptions and guarantor names, lowered) holds every word.
std::vector<Loan> find_book_loans(const std::vector<Loan>& loans, std::string_view query);

// The filed-request table: idempotent per filing key; ids "MOD-{loan}-{tail}" from the six-byte
// tail of the upper-cased key upwards, else "MOD-{loan}-{KEY}-{entries so far}".
class FiledRequests {
 public:
  std::string file(const RequestFiling& filing);
  std::optional<FiledRequest> find(std::string_view id) const;
  void clear();

 private:
  bool id_taken(std::string_view id) const REQUIRES(mutex_);

  mutable Mutex mutex_;
  std::map<std::string, FiledRequest, std::less<>> by_key_ GUARDED_BY(mutex_);
};

// The book carried with the program: never fails, files into memory only.
class SampleLoanBook final : public LoanBook {
 public:
  explicit SampleLoanBook(SampleBook book) : book_(std::move(book)) {}
  std::string bank_name() const override { return book_.bank; }
  std::chrono::year_month_day as_of() const override { return book_.as_of; }
  bool is_sample() const override { return true; }
  BookAnswer<std::optional<Loan>> loan_by_number(uint64_t number,
                                                 std::stop_token stop) const override;
  BookAnswer<std::vector<Loan>> find_loans(std::string_view query,
                                           std::stop_token stop) const override;
  BookAnswer<std::string> file_request(const RequestFiling& filing, std::stop_token stop) override;
  BookAnswer<std::optional<FiledRequest>> filed_request(std::string_view id,
                                                        std::stop_token stop) const override;
  const SampleBook& data() const noexcept { return book_; }
  // Forgets every filed request, as a restart of the program does.
  void forget_filed_requests();

 private:
  const SampleBook book_;
  FiledRequests filed_;
};

// The JSON text of the sample book.
std::string_view sample_book_text() noexcept;

// The one process-wide sample book, read from `sample_book_text()` on first use.
SampleLoanBook& sample_book();

}  // namespace norva::banking_tools
