/*
 * Reads a column of account numbers from a spreadsheet staged in a chat and compares such numbers
 * by a normalized key. read_account_list_file finds the file, parses its sheet text as CSV, lets
 * pick_account_column choose a column from the header row and gathers that column's values. Both
 * return either their result or a message that says what to do next, so callers must check which
 * one they hold. match_listed_accounts sorts two sets of numbers into matched and unmatched,
 * relying on account_key so that "0012" and "12.0" count as the same account.
 */
#include "norva-document-tools/src/account_list.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <map>
#include <set>
#include <span>

#include "norva-chat/src/tools/common.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-platform/src/unicode_text.hpp"
#include "norva-processing/src/csv_reader.hpp"

namespace norva::document_tools {

namespace {

constexpr size_t kQuotedNameChars = 240;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes of multi-byte UTF-8 characters lie outside A to Z and pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// True only if the whole text parses: trailing characters or a value out of double's range give
// false.
bool reads_as_float(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The words of a header: maximal runs of "#", ASCII letters and digits, and characters beyond
// ASCII that are alphabetic or numeric; everything else separates them.
std::vector<std::string> header_words(std::string_view header) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  while (pos < header.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(header, pos);
    if (cp == '#' || platform::is_alphanumeric(cp)) {
      word.append(header.substr(start, pos - start));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

using Group = std::span<const std::string_view>;
constexpr std::array<std::string_view, 2> kAccountWords = {"account", "acct"};
constexpr std::array<std::string_view, 1> kLoanWords = {"loan"};
constexpr std::array<std::string_view, 1> kMemberWords = {"member"};
// The order is the priority in which pick_account_column tries the groups. The spans only view the
// arrays above, which have static storage.
constexpr std::array<Group, 3> kColumnGroups = {Group(kAccountWords), Group(kLoanWords),
                                                Group(kMemberWords)};

// Unquoted names are given in full, so a header from the message can be passed back as listColumn.
std::string joined(const std::vector<std::string>& names, bool quoted) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += quoted ? fmt::format("\"{}\"", chat::clip_label(name)) : name;
  }
  return out;
}

}  // namespace

// Expects a lowercased header, since words are compared by case. "loan no." passes through its
// word "no", while "account name" fails.
bool is_identifier_header(std::string_view header, std::span<const std::string_view> fragments) {
  const std::vector<std::string> words = header_words(header);
  // A header of one word needs no number word: "accounts" or "accountnumber" passes for the
  // fragment "account".
  if (words.size() == 1) {
    for (const std::string_view start : fragments) {
      if (words[0].starts_with(start)) return true;
    }
  }
  for (const std::string& word : words) {
    if (word == "#" || word == "no" || word == "id" || word == "num" || word == "nbr" ||
        word == "number" || word.ends_with('#')) {
      return true;
    }
  }
  return false;
}

// A missing key, a value that isn't a string and blank text all give nullopt, so callers handle
// one case.
std::optional<std::string> string_arg(const json::Value& input, std::string_view key) {
  const json::Value* value = input.find(key);
  const json::String* string = value ? value->as_string() : nullptr;
  if (!string) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(string->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Invisible characters go first so that they don't use up the length limit. A cut name is 240
// characters plus the ellipsis, and the JSON writer adds the quotes and escapes.
std::string quote_name(std::string_view text) {
  std::string name = chat::strip_invisible_chars(text);
  if (json::char_count(name) > kQuotedNameChars) {
    name = std::string(json::first_chars(name, kQuotedNameChars)) + "\u2026";
  }
  return json::to_string(json::Value(std::move(name)));
}

// Gives the digits that identify an account, without leading zeros, or nullopt if there are none
// to compare by.
std::optional<std::string> account_key(std::string_view value) {
  std::string_view text = json::trim_unicode(value);
  // Drops a decimal part made only of zeros, so "12345.00" becomes "12345" and the zeros don't
  // join the key.
  if (const size_t dot = text.rfind('.');
      dot != std::string_view::npos && dot + 1 < text.size() &&
      text.find_first_not_of('0', dot + 1) == std::string_view::npos) {
    text = text.substr(0, dot);
  }
  // Scientific notation such as "1.23E+15" may have lost digits of the number, so it gets no key
  // rather than a wrong one.
  if (text.find_first_of("eE") != std::string_view::npos && reads_as_float(text)) {
    return std::nullopt;
  }
  std::string digits;
  if (platform::has_unicode_letter(text)) {
    for (size_t at = 0; at < text.size();) {
      if (!is_digit(text[at])) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < text.size() && is_digit(text[end])) ++end;
      // With letters present, only the longest run of digits counts: "Loan 0012345 of 2" gives
      // "0012345". Because of >=, the later of two equally long runs wins.
      if (end - at >= digits.size()) digits = std::string(text.substr(at, end - at));
      at = end;
    }
  } else {
    digits = chat::digits_only(text);
  }
  // Text with no digits or only zeros ends here, so a key is never empty.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return std::nullopt;
  return digits.substr(first);
}

// Blank values are skipped, and those without a key are only counted. Results keep the callers'
// spelling and order, not the key.
ListedAccountMatch match_listed_accounts(const std::vector<std::string>& accounts,
                                         const std::vector<std::string>& values) {
  ListedAccountMatch out;
  std::map<std::string, std::string> listed;  // key → first value of it
  std::vector<std::string> order;
  std::set<std::string> repeated;
  for (const std::string& value : values) {
    if (json::trim_unicode(value).empty()) continue;
    const std::optional<std::string> key = account_key(value);
    if (!key) {
      ++out.without_key;
    } else if (!listed.try_emplace(*key, value).second) {
      // Reported once per key, with the second spelling: "0012", "12", "12.0" adds just "12".
      if (repeated.insert(*key).second) out.listed_twice.push_back(value);
    } else {
      order.push_back(*key);
    }
  }
  std::set<std::string> found;
  for (const std::string& account : accounts) {
    const std::optional<std::string> key = account_key(account);
    // An account without a key can't be compared, so it counts as not listed.
    if (key && listed.contains(*key)) {
      out.matched.push_back(account);
      found.insert(*key);
    } else {
      out.not_listed.push_back(account);
    }
  }
  // Walks the keys in list order, which the sorted map doesn't keep, and reports each one's first
  // spelling.
  for (const std::string& key : order) {
    if (!found.contains(key)) out.listed_only.push_back(listed.at(key));
  }
  return out;
}

// A column named by the caller is matched without regard to ASCII case, and the first match wins;
// there is no fallback to guessing if it isn't found.
std::variant<size_t, std::string> pick_account_column(const std::vector<std::string>& headers,
                                                      const std::optional<std::string>& column) {
  if (column) {
    const std::string wanted = ascii_lower(*column);
    for (size_t i = 0; i < headers.size(); ++i) {
      if (ascii_lower(headers[i]) == wanted) return i;
    }
    return fmt::format(
        "The list has no column \"{}\". Its columns are: {}. Call again with listColumn set to "
        "one of them.",
        chat::clip_label(*column), joined(headers, false));
  }
  // The strict pass covers all groups before the loose one starts. With "Account Name" and "Member
  // #", the strict pass picks "Member #", though the account group comes first.
  for (const bool strict : {true, false}) {
    for (const Group& group : kColumnGroups) {
      std::vector<size_t> found;
      for (size_t i = 0; i < headers.size(); ++i) {
        const std::string header = platform::unicode_lower(headers[i]);
        const bool in_group = std::any_of(group.begin(), group.end(), [&](std::string_view w) {
          return header.find(w) != std::string::npos;
        });
        if (in_group && (!strict || is_identifier_header(header, group))) found.push_back(i);
      }
      if (found.size() == 1) return found.front();
      // Several candidates in one group end the search with a question; later groups aren't tried.
      if (found.size() > 1) {
        std::vector<std::string> names;
        for (const size_t i : found) names.push_back(headers[i]);
        return fmt::format(
            "More than one column of the list could hold the account numbers: {}. Ask which one "
            "and call again with listColumn set to it.",
            joined(names, true));
      }
    }
  }
  return fmt::format(
      "No column of the list looks like it holds account numbers. Its columns are: {}. Ask "
      "which one does and call again with listColumn set to it.",
      joined(headers, false));
}

std::variant<AccountList, std::string> read_account_list_file(
    const chat::ChatContext& context, std::string_view file_id,
    const std::optional<std::string>& column, std::stop_token stop) {
  std::optional<notebooks::StagedFileEntry> file;
  for (notebooks::StagedFileEntry& entry :
       context.service<notebooks::DocumentHost>().host_list_staged_files(context.notebook_id,
                                                                         stop)) {
    if (entry.id == file_id) {
      file = std::move(entry);
      break;
    }
  }
  if (!file) return fmt::format("No file {} is attached to this chat.", file_id);
  const std::optional<std::string> text =
      context.read_artifact_text(fmt::format("{}:xlsx-sheet:0", file_id), stop);
  if (!text) {
    return fmt::format("\"{}\" isn't a readable spreadsheet. Attach the list as a .csv or .xlsx.",
                       chat::clip_label(file->file_name));
  }

  processing::CsvReader reader(*text, ',');
  processing::CsvReader::Record record;
  std::vector<std::string> headers;
  // With no header record, headers stays empty and pick_account_column returns a message, so
  // headers[index] below is reached only with a valid index.
  reader.next_record(record, [&](std::string_view field) { headers.emplace_back(field); });
  const auto picked = pick_account_column(headers, column);
  if (const auto* message = std::get_if<std::string>(&picked)) return *message;
  const size_t index = std::get<size_t>(picked);

  AccountList list{{}, file->file_name, headers[index]};
  std::vector<std::string> fields;
  while (true) {
    // The callback appends, so fields left from the previous row would shift the columns.
    fields.clear();
    if (!reader.next_record(record, [&](std::string_view field) { fields.emplace_back(field); }))
      break;
    const bool blank = std::all_of(fields.begin(), fields.end(), [](const std::string& f) {
      return json::trim_unicode(f).empty();
    });
    if (blank) continue;
    // A row too short to reach the column still adds an empty value, which match_listed_accounts
    // skips.
    list.values.push_back(index < fields.size() ? fields[index] : std::string());
  }
  return list;
}

}  // namespace norva::document_tools
