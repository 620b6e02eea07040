// The read-back of a product form's keys and the pieces of the image defaults summary.
#include <gtest/gtest.h>

#include "norva-document-tools/src/form_key_read_back.hpp"
#include "norva-document-tools/src/image_defaults.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::document_tools {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A stand-in for the order form's decoder: "__" reads as ".", "_u" as "_", and any other "_"
// does not read back.
std::optional<std::string> decode(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != '_') {
      out += key[i];
      continue;
    }
    // A trailing "_", as in "worse_", has no character after it to read, so this check must
    // precede the next line.
    if (i + 1 == key.size()) return std::nullopt;
    // Steps past the escape's second character, so the loop does not copy it as well:
    // "loan_uamount" gives "loan_amount", without the "u".
    const char next = key[++i];
    if (next == '_') {
      out += '.';
    } else if (next == 'u') {
      out += '_';
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Flattens either result to one string for comparison: the refusal as it is, or "field=input;" for
// each pair in order.
std::string outcome(const std::vector<std::string>& keys) {
  const auto read = read_back_form_keys(keys, decode);
  if (const auto* refusal = std::get_if<std::string>(&read)) return *refusal;
  std::string out;
  for (const auto& [field, input] : std::get<Pairs>(read)) out += field + "=" + input + ";";
  return out;
}

TEST(FormKeyReadBack, EveryKeyMustDecode) {
  // No keys at all is a success with no pairs, and an empty key reads back as empty, which prints
  // as "=;".
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"borrower__name", "loan_uamount", ""},
       "borrower__name=borrower.name;loan_uamount=loan_amount;=;"},
      // Only the first key that does not read back is named; the form's order decides.
      {{"ok", "bad_q", "worse_"}, "bad_q: a key that does not read back"},
      {{"worse_", "bad_q"}, "worse_: a key that does not read back"},
  };
  for (const auto& [keys, want] : cases) EXPECT_EQ(outcome(keys), want) << want;
  // With an empty decoder even "a", which holds no escape, is refused.
  EXPECT_EQ(std::get<std::string>(read_back_form_keys({"a"}, {})),
            "a: a key that does not read back");
}

TEST(ImageDefaults, OnePiecePerSavedSetting) {
  // The keys are deliberately not in the order of the expected pieces: "resolution" comes after
  // "count" here, yet its piece is second, because the settings table sets the order. "style" has
  // no setting and yields nothing.
  const json::Value saved =
      json::parse(R"({"aspect_ratio":"16:9","quality":{"level":"high","steps":[1, 2]},"count":2,)"
                  R"("resolution":null,"style":"noir"})");
  std::vector<std::string> pieces;
  for (const ImageDefaultSetting& setting : kImageDefaultSettings) {
    if (auto piece = image_default_part(saved, setting)) pieces.push_back(*piece);
  }
  // A saved null still gives a piece, "detail null", and a nested object is printed as compact
  // JSON, losing the space in "[1, 2]".
  EXPECT_EQ(pieces, (std::vector<std::string>{"shape 16:9", "detail null",
                                              R"(quality {"level":"high","steps":[1,2]})",
                                              "variations 2"}));
  // Picked by position, so reordering the settings table breaks the checks below. They show that
  // the text "4" and the number 4 read alike, that keys are case-sensitive, and that a missing key
  // gives no piece.
  const ImageDefaultSetting count = kImageDefaultSettings[3];
  EXPECT_EQ(image_default_part(json::parse(R"({"count":"4"})"), count), "variations 4");
  EXPECT_EQ(image_default_part(json::parse(R"({"count":4})"), count), "variations 4");
  EXPECT_EQ(image_default_part(json::parse(R"({"Count":4})"), count), std::nullopt);
  EXPECT_EQ(image_default_part(json::parse("{}"), count), std::nullopt);
}

}  // namespace
}  // namespace norva::document_tools
