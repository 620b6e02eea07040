// The parser against the URL Standard's public test suite: the tables of tests/data/ were taken
// from it (each names its file and commit in its first line). urltestdata.json holds whole URLs
// as [input, href]; toascii.json and idnatestv2.json hold hosts as [input, host], read as the host
// of "https://{input}/x" with the code points that would end the host (":", "/", "?", "#", "\\")
// percent-encoded, as the suite reads them. A null href or host is an input that must not parse.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-url/src/url.hpp"
#include "norva-url/src/url_internal.hpp"

namespace norva::url {
namespace {

struct TableRow {
  std::string input;
  std::optional<std::string> expected;
};

std::vector<TableRow> read_table(const std::string& name) {
  std::ifstream file(std::string(NORVA_URL_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  const json::Value table = json::parse(text.str());
  std::vector<TableRow> rows;
  const json::Array* items = table.as_array();
  if (items == nullptr) return rows;
  for (const json::Value& item : *items) {
    const json::Array* row = item.as_array();
    if (row == nullptr) continue;  // the source line
    TableRow parsed{(*row)[0].as_string()->str(), std::nullopt};
    if (const json::String* expected = (*row)[1].as_string()) parsed.expected = expected->str();
    rows.push_back(std::move(parsed));
  }
  return rows;
}

// The input with its control and non-ASCII bytes percent-encoded, so a failure names it legibly.
std::string shown(std::string_view text) { return percent_encode(text, EncodeSet::C0Control); }

// Every row of a table; the failures are listed together with their count.
template <class Check>
void expect_table(const std::string& name, size_t least_rows, Check check) {
  const std::vector<TableRow> rows = read_table(name);
  ASSERT_GE(rows.size(), least_rows) << name << " was not read whole";
  std::vector<std::string> failures;
  for (const TableRow& row : rows) {
    if (std::optional<std::string> failure = check(row)) failures.push_back(*failure);
  }
  std::string listed;
  for (const std::string& failure : failures) listed += "  " + failure + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows.size() << " rows of " << name
                                << " fail:\n"
                                << listed;
}

std::optional<std::string> check_href(const TableRow& row) {
  std::string why;
  const std::optional<Url> url = parse(row.input, &why);
  if (!row.expected) {
    if (url) return shown(row.input) + " parsed as " + shown(url->href());
    if (why.empty()) return shown(row.input) + " refused without a reason";
    return std::nullopt;
  }
  if (!url) return shown(row.input) + " refused: " + why;
  if (url->href() != *row.expected) {
    return shown(row.input) + " gave " + shown(url->href()) + ", not " + shown(*row.expected);
  }
  return std::nullopt;
}

// The host as the suite writes it into a URL: the code points that would end it percent-encoded.
std::string host_in_url(std::string_view host) {
  std::string out;
  for (char c : host) {
    if (std::string_view(":/?#\\").find(c) == std::string_view::npos) {
      out += c;
    } else {
      out += percent_encode(std::string_view(&c, 1), EncodeSet::Userinfo);
    }
  }
  return out;
}

std::optional<std::string> check_host(const TableRow& row) {
  const std::string input = "https://" + host_in_url(row.input) + "/x";
  std::string why;
  const std::optional<Url> url = parse(input, &why);
  if (!row.expected) {
    if (url) return shown(row.input) + " parsed as " + shown(url->href());
    return std::nullopt;
  }
  if (!url) return shown(row.input) + " refused: " + why;
  const std::string host = url->host ? url->host->text : std::string();
  if (host != *row.expected || url->href() != "https://" + *row.expected + "/x") {
    return shown(row.input) + " gave " + shown(url->href()) + ", not host " + shown(*row.expected);
  }
  return std::nullopt;
}

TEST(UrlTable, ParsesTheSuitesWholeUrls) { expect_table("urltestdata.json", 600, check_href); }

TEST(UrlTable, ReadsTheSuitesHosts) {
  expect_table("toascii.json", 40, check_host);
  expect_table("idnatestv2.json", 300, check_host);
}

}  // namespace
}  // namespace norva::url
