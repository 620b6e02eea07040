// libFuzzer target for the plain-text XML reader of LoansPQ answers. The input's first line is
// an element or attribute name (at most 32 bytes), the rest the answer, read as UTF-8 with
// ill-formed bytes replaced (as the connector reads every answer). Every reader runs on the
// answer, and again on the answer repeated to 32 KiB (1 MiB for an answer of at most 16 bytes,
// the size of an answer that real services send), so that a pattern whose repetition costs more
// than a walk over the text shows as a time-out; the readers' answers are checked
// against what each promises (spans inside the text, elements in order and apart, the first-tag
// walk agreeing with the one-name search, escaping undone by unescaping).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "norva-connectors/src/loan_system/meridianlink/xml_text.hpp"
#include "norva-json/src/text.hpp"

using namespace norva;
using namespace norva::connectors;

namespace {

constexpr size_t kRepeatedBytes = 32 * 1024;
constexpr size_t kRepeatedPatternBytes = 1024 * 1024;

void require(bool ok) {
  if (!ok) std::abort();
}

bool inside(std::string_view outer, std::string_view part) {
  return part.data() >= outer.data() && part.data() + part.size() <= outer.data() + outer.size();
}

void read_all(std::string_view text, std::string_view name) {
  // Spans of the first start tag, and the walk that finds it for several names at once.
  const std::string_view names[] = {name, "ERROR", "LOAN"};
  const std::vector<std::optional<size_t>> firsts = first_start_tags(text, names);
  require(firsts.size() == std::size(names));
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::optional<StartTagSpan> tag = find_start_tag(text, names[i], 0);
    require(firsts[i] == (tag ? std::optional<size_t>(tag->begin) : std::nullopt));
    if (tag) {
      require(tag->begin < tag->end && tag->end <= text.size());
      require(text[tag->begin] == '<' && text[tag->end - 1] == '>');
      const std::optional<std::string_view> start = xml_start_tag(text, names[i]);
      require(start && start->data() == text.data() + tag->begin);
    }
  }
  if (const std::optional<std::string_view> element = xml_element(text, name)) {
    require(inside(text, *element) && element->starts_with("<" + std::string(name)));
  }
  const char* after = text.data();
  for (std::string_view element : xml_elements(text, name)) {
    require(inside(text, element) && element.data() >= after);
    after = element.data() + element.size();
  }
  (void)xml_element_text(text, name);
  (void)xml_number_element(text, name);
  (void)xml_attribute(text, name);
  (void)xml_integer_attribute(text, name);
  (void)read_xml_error(text);
  (void)xml_plain_text(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t line = input.find('\n');
  if (line == std::string_view::npos || line == 0 || line > 32) return 0;
  const std::string_view name = input.substr(0, line);
  const std::string answer = json::utf8_lossy(input.substr(line + 1));
  const std::string_view text = answer;

  read_all(text, name);
  require(xml_unescape(xml_escape(text)) == text);
  (void)read_xml_number(text);
  if (const std::optional<int64_t> whole = read_xml_whole_number(text)) {
    require(read_xml_whole_number(std::to_string(*whole)) == whole);
  }

  if (!text.empty() && text.size() < kRepeatedBytes / 4) {
    const size_t target = text.size() <= 16 ? kRepeatedPatternBytes : kRepeatedBytes;
    std::string repeated;
    repeated.reserve(target + text.size());
    while (repeated.size() < target) repeated += text;
    read_all(repeated, name);
  }
  return 0;
}
