/*
 * Ranks pages of text against a query by keyword and cuts a short passage around a match. Query
 * and page text pass through the same tokenizer, lower-casing and plural stripping, so their terms
 * can be compared as plain strings. rank_pages counts every page before it scores one, because the
 * weight of a term and the average length depend on the whole set. Each hit names its page by
 * index and carries an anchor, the normalised tokens that passage_around looks for in that page's
 * text.
 */
#include "norva-document-tools/src/page_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "norva-json/src/text.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::document_tools {

namespace {

constexpr std::array<std::string_view, 29> kStopWords = {
    "a",    "an",  "and",  "are", "as",   "at",   "be",    "by",  "can", "do",
    "does", "for", "from", "how", "in",   "is",   "it",    "of",  "on",  "or",
    "our",  "the", "to",   "we",  "what", "when", "which", "who", "with"};

// Limits what repeats add: the factor tf * 2.2 / (norm + tf) in rank_pages grows with tf but stays
// below 2.2.
constexpr double kK1 = 1.2;
// Sets how much page length counts: a page twice the average length gets norm (0.75 * 2 + 0.25) *
// 1.2 = 2.1, against 1.2 at the average.
constexpr double kB = 0.75;
constexpr size_t kPassageChars = 360;
constexpr size_t kPassageLead = 120;
constexpr std::string_view kEllipsis = "\u2026";

bool is_stop_word(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

bool is_ascii_alnum(unsigned char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One token of a text: where its bytes lie, where it starts in characters, whether it is ASCII.
struct TokenSpan {
  size_t begin = 0;
  size_t end = 0;
  size_t char_start = 0;
  bool ascii = true;
};

// Calls `emit(span)` for each maximal run of letters and numbers of `text`, in order.
template <class Emit>
void for_each_token(std::string_view text, Emit&& emit) {
  TokenSpan token;
  bool inside = false;
  size_t chars = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    const auto byte = static_cast<unsigned char>(text[at]);
    bool alnum = false;
    bool ascii = true;
    if (byte < 0x80) {
      alnum = is_ascii_alnum(byte);
      ++at;
    } else {
      alnum = platform::is_alphanumeric(json::next_code_point(text, at));
      ascii = false;
    }
    if (alnum) {
      if (!inside) {
        // The start is counted in code points, not bytes, as passage_around needs: in "No. 42" the
        // tokens start at characters 0 and 4.
        token = TokenSpan{start, start, chars, true};
        inside = true;
      }
      token.end = at;
      token.ascii = token.ascii && ascii;
    } else if (inside) {
      emit(token);
      inside = false;
    }
    ++chars;
  }
  if (inside) emit(token);
}

// The token lower-cased into `out`.
void lower_into(std::string_view token, bool ascii, std::string& out) {
  if (!ascii) {
    out = platform::unicode_lower(token);
    return;
  }
  out.assign(token);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// The plural rules on a lower-cased term, in place.
void strip_plural(std::string& term, bool ascii) {
  const size_t chars = ascii ? term.size() : json::char_count(term);
  const auto ends = [&](std::string_view suffix) { return term.ends_with(suffix); };
  // At most one rule applies, the first that fits. "policies" becomes "policy" and "boxes" becomes
  // "box"; "ties" is too short for the first rule and loses only its s; "gas" and "class" stay.
  // The suffixes are ASCII, so cutting bytes can't split a character.
  if (ends("ies") && chars >= 5) {
    term.resize(term.size() - 3);
    term.push_back('y');
  } else if ((ends("sses") && chars >= 6) || (ends("xes") && chars >= 5) ||
             (ends("ches") && chars >= 6) || (ends("shes") && chars >= 6) ||
             (ends("zes") && chars >= 5)) {
    term.resize(term.size() - 2);
  } else if (ends("s") && !ends("ss") && chars >= 4) {
    term.pop_back();
  }
}

void normalize_into(std::string_view token, bool ascii, std::string& out) {
  lower_into(token, ascii, out);
  strip_plural(out, ascii);
}

// The normalised tokens of a text, with where each starts in characters.
struct Tokens {
  std::vector<std::string> terms;
  std::vector<size_t> starts;
};
Tokens tokens_of(std::string_view text) {
  Tokens tokens;
  std::string term;
  for_each_token(text, [&](const TokenSpan& span) {
    normalize_into(text.substr(span.begin, span.end - span.begin), span.ascii, term);
    tokens.terms.push_back(term);
    tokens.starts.push_back(span.char_start);
  });
  return tokens;
}

// What one page holds of the query: its length in tokens, how often each term occurs, and
// whether the phrase stands on it.
struct PageCounts {
  size_t length = 0;
  std::vector<uint32_t> frequencies;
  bool phrase = false;
};

// Counts one page at a time for a fixed query. The query is held by reference and must outlive the
// counter; sequence_ and term_ are scratch buffers reused by each count, so one counter can't
// serve two threads at once.
class PageCounter {
 public:
  explicit PageCounter(const SearchQuery& query) : query_(query) {
    vocabulary_ = query.terms;
    for (const std::string& token : query.phrase) {
      auto found = std::find(vocabulary_.begin(), vocabulary_.end(), token);
      // The index is taken before the push: for a new token it equals the current size, which is
      // where push_back puts it. "terms of the lease" gives the vocabulary term, lease, of, the
      // and the phrase ids 0, 2, 3, 1.
      phrase_ids_.push_back(static_cast<int>(found - vocabulary_.begin()));
      if (found == vocabulary_.end()) vocabulary_.push_back(token);
    }
  }

  PageCounts count(std::string_view text) {
    PageCounts counts;
    counts.frequencies.assign(query_.terms.size(), 0);
    const bool track_phrase = phrase_ids_.size() >= 2;
    sequence_.clear();
    for_each_token(text, [&](const TokenSpan& span) {
      ++counts.length;
      normalize_into(text.substr(span.begin, span.end - span.begin), span.ascii, term_);
      const int id = lookup(term_);
      // Query terms come first in the vocabulary, so their ids are also indexes into frequencies;
      // higher ids belong to phrase-only tokens, and -1 is a token the query lacks.
      if (id >= 0 && static_cast<size_t>(id) < counts.frequencies.size()) {
        ++counts.frequencies[static_cast<size_t>(id)];
      }
      // Unknown tokens are recorded too, as -1, so a foreign word between two phrase words breaks
      // the phrase.
      if (track_phrase) sequence_.push_back(id);
    });
    counts.phrase = track_phrase && sequence_.size() >= phrase_ids_.size() &&
                    std::search(sequence_.begin(), sequence_.end(), phrase_ids_.begin(),
                                phrase_ids_.end()) != sequence_.end();
    return counts;
  }

 private:
  int lookup(const std::string& term) const {
    for (size_t i = 0; i < vocabulary_.size(); ++i) {
      if (vocabulary_[i] == term) return static_cast<int>(i);
    }
    return -1;
  }

  const SearchQuery& query_;
  std::vector<std::string> vocabulary_;  // the terms, then the other phrase tokens
  std::vector<int> phrase_ids_;
  std::vector<int> sequence_;
  std::string term_;
};

// The byte offset of character `chars` of `text` (its size past the end).
size_t byte_at(std::string_view text, size_t chars) {
  size_t at = 0;
  for (size_t n = 0; n < chars && at < text.size(); ++n) json::next_code_point(text, at);
  return at;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  bool pending_blank = false;
  while (at < text.size()) {
    const size_t start = at;
    if (json::is_unicode_white_space(json::next_code_point(text, at))) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out.push_back(' ');
    pending_blank = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

}  // namespace

std::string normalize_search_term(std::string_view token) {
  const bool ascii = std::all_of(token.begin(), token.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string term;
  normalize_into(token, ascii, term);
  return term;
}

SearchQuery read_search_query(std::string_view query) {
  SearchQuery read;
  std::vector<std::string> all;
  std::string lower;
  for_each_token(query, [&](const TokenSpan& span) {
    const std::string_view token = query.substr(span.begin, span.end - span.begin);
    lower_into(token, span.ascii, lower);
    std::string term = lower;
    strip_plural(term, span.ascii);
    // The stop list is checked before plural stripping, which would turn "does" into "doe" and let
    // it through.
    if (!is_stop_word(lower)) read.terms.push_back(term);
    all.push_back(term);
  });
  read.phrase = all;
  // A query of stop words alone, such as "who is it", would otherwise have no terms and find
  // nothing. The phrase keeps its own copy, with order and duplicates intact.
  if (read.terms.empty()) read.terms = std::move(all);
  std::vector<std::string> unique;
  for (std::string& term : read.terms) {
    if (std::find(unique.begin(), unique.end(), term) == unique.end()) {
      unique.push_back(std::move(term));
    }
  }
  read.terms = std::move(unique);
  return read;
}

std::vector<PageHit> rank_pages(std::span<const SearchPage> pages, const SearchQuery& query,
                                size_t limit) {
  std::vector<PageHit> hits;
  if (pages.empty() || query.terms.empty()) return hits;
  PageCounter counter(query);
  std::vector<PageCounts> counts;
  counts.reserve(pages.size());
  size_t total = 0;
  std::vector<size_t> document_frequency(query.terms.size(), 0);
  for (const SearchPage& page : pages) {
    counts.push_back(counter.count(page.text));
    total += counts.back().length;
    for (size_t t = 0; t < query.terms.size(); ++t) {
      if (counts.back().frequencies[t] > 0) ++document_frequency[t];
    }
  }
  const auto n = static_cast<double>(pages.size());
  // At least 1, so a set of pages without a single token doesn't lead to a division by zero.
  const double average = std::max(static_cast<double>(total) / n, 1.0);
  std::vector<double> idf(query.terms.size());
  for (size_t t = 0; t < query.terms.size(); ++t) {
    const auto df = static_cast<double>(document_frequency[t]);
    // Adding 1 keeps the logarithm above zero even for a term on every page: of 4 pages, a term on
    // one weighs ln(3.33) = 1.20, a term on all four ln(1.11) = 0.11.
    idf[t] = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
  }
  for (size_t p = 0; p < pages.size(); ++p) {
    const PageCounts& page = counts[p];
    if (page.length == 0) continue;
    PageHit hit;
    hit.page = p;
    std::optional<size_t> anchor_term;
    const double norm = (kB * static_cast<double>(page.length) / average + (1.0 - kB)) * kK1;
    for (size_t t = 0; t < query.terms.size(); ++t) {
      const auto tf = static_cast<double>(page.frequencies[t]);
      if (tf == 0) continue;
      hit.score += idf[t] * tf * (kK1 + 1.0) / (norm + tf);
      hit.matched.push_back(query.terms[t]);
      // The rarest matched term becomes the anchor; on equal weight the later query term wins.
      if (!anchor_term || idf[t] >= idf[*anchor_term]) anchor_term = t;
    }
    if (!anchor_term) continue;
    if (page.phrase) {
      hit.score *= 2;
      hit.anchor = query.phrase;
    } else {
      hit.anchor = {query.terms[*anchor_term]};
    }
    hits.push_back(std::move(hit));
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const PageHit& a, const PageHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::string passage_around(std::string_view text, const std::vector<std::string>& anchor) {
  const std::string collapsed = collapse_white_space(text);
  const size_t length = json::char_count(collapsed);
  size_t lead = 0;
  if (!anchor.empty()) {
    const Tokens tokens = tokens_of(collapsed);
    const auto run =
        std::search(tokens.terms.begin(), tokens.terms.end(), anchor.begin(), anchor.end());
    if (run != tokens.terms.end()) {
      const size_t start = tokens.starts[static_cast<size_t>(run - tokens.terms.begin())];
      lead = start > kPassageLead ? start - kPassageLead : 0;
    }
  }
  // The window opens up to 120 characters before the match and, near the end of the text, slides
  // back to stay full: with 1000 characters and a match at 900, lead is 780, end 1000 and begin
  // 640. An anchor that isn't found leaves lead at 0, so the passage is the start of the text.
  const size_t end = std::min(length, lead + kPassageChars);
  const size_t begin = end > kPassageChars ? end - kPassageChars : 0;
  const size_t from = byte_at(collapsed, begin);
  const size_t to = from + byte_at(std::string_view(collapsed).substr(from), end - begin);
  std::string passage;
  if (begin != 0) passage += kEllipsis;
  passage.append(collapsed, from, to - from);
  if (lead + kPassageChars < length) passage += kEllipsis;
  return passage;
}

}  // namespace norva::document_tools
