// The plain-text XML reader of LoansPQ answers, and the error element every answer may carry.
//
// No XML parser is used: every reader is a plain text search, first occurrence first, with no
// special treatment of comments, CDATA sections or namespaces (a prefix is part of a name). The
// loans chat tools and the LoansPQ intake read answers through these same functions.
// White space below is every character with the Unicode White_Space property (9-13 and 32
// among them). Texts are well-formed UTF-8 (answers are read with ill-formed bytes replaced).
// Every function is pure; any thread.
//
//   xml_escape         "&", "<", ">" and the double quote as entities, each once; apostrophes
//                      stay.
//   xml_unescape       "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&#39;" decoded once each
//                      (an escaped entity text stays an entity text); other references, such as
//                      "&#13;", stay as they are.
//   xml_plain_text     every "<...>" run and every other ">" dropped, the rest split at white
//                      space and joined with single spaces.
//   xml_attribute      name="value" where the name starts the text or follows white space
//                      (glued occurrences are skipped), double-quoted only; the value trimmed,
//                      then unescaped; none when blank or unterminated.
//   find_start_tag     from `from`, "<name" followed by white space, "/" or ">", and the first
//                      ">" after it: the position of "<" and the one just after ">".
//   xml_start_tag      the text of that first start tag.
//   xml_element        the first element of the name, nested ones of the same name counted;
//                      a tag ending in "/>" is an element alone.
//   xml_elements       every such element in document order, never overlapping.
//   xml_element_text   the inner text of the first "<name" (plain match) up to "</name>",
//                      through xml_plain_text, trimmed and unescaped; none when blank.
//   xml_number_element the text of the first "<name>" (no attributes) up to the next "</",
//                      trimmed, commas removed, read as a number.
//
// read_xml_error: the message of the answer's ERROR element ("{type}: {text}", or the text
// alone), found as a start tag, so an ERRORS wrapper is not taken for it; none when there is no
// such element or it has no "</ERROR>" (a self-closing ERROR is no error).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace norva::connectors {

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);
std::string xml_plain_text(std::string_view text);
std::optional<std::string> xml_attribute(std::string_view text, std::string_view name);
std::optional<int64_t> xml_integer_attribute(std::string_view text, std::string_view name);

struct StartTagSpan {
  size_t begin = 0;  // the "<"
  size_t end = 0;    // just after the ">"
};
std::optional<StartTagSpan> find_start_tag(std::string_view text, std::string_view name,
                                           size_t from);
std::optional<std::string_view> xml_start_tag(std::string_view text, std::string_view name);
// Where the first start tag of each of `names` begins (as find_start_tag from 0 finds it), in
// one walk over the text's "<": for answers too big to search once per name.
std::vector<std::optional<size_t>> first_start_tags(std::string_view text,
                                                    std::span<const std::string_view> names);
std::optional<std::string_view> xml_element(std::string_view text, std::string_view name);
std::vector<std::string_view> xml_elements(std::string_view text, std::string_view name);
std::optional<std::string> xml_element_text(std::string_view text, std::string_view name);
std::optional<double> xml_number_element(std::string_view text, std::string_view name);

std::optional<std::string> read_xml_error(std::string_view answer);

// The number grammar of LoansPQ values: the whole text, an optional sign, then digits with at
// most one decimal point (digits on at least one side of it) and an optional exponent, or one of
// inf, infinity and nan in any letter case. No separators, currency, spaces or hexadecimal.
std::optional<double> read_xml_number(std::string_view text);
// An optional sign and decimal digits within 64 bits.
std::optional<int64_t> read_xml_whole_number(std::string_view text);

}  // namespace norva::connectors
