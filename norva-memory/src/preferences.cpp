/*
 * Checks a preference given as key and value and returns either the normalised pair or a refusal
 * text; it stores nothing. The key decides the rule: a fixed word list, the name of a registered
 * tool, or an alias of the form term=expansion whose two halves are screened separately. Keys are
 * trimmed but must match in letter case.
 */
#include "norva-memory/src/preferences.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "norva-json/src/text.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-memory/src/words.hpp"

namespace norva::memory {

namespace {

struct Vocabulary {
  std::string_view key;
  std::array<std::string_view, 3> words;
};

constexpr std::array<Vocabulary, 4> kVocabularies = {{
    {"verbosity", {"terse", "normal", "full"}},
    {"format", {"prose", "bullets", "table"}},
    {"terminology", {"member", "customer", ""}},
    {"units", {"percent", "bps", ""}},
}};

using Result = std::variant<CheckedPreference, std::string>;

Result refused(std::string_view text) { return std::string(text); }

Result alias_preference(std::string key, std::string_view value,
                        const std::vector<std::string>& tool_names) {
  // Splits at the first equals sign, so "a=b=c" gives the term "a" and the expansion "b=c" before
  // screening.
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos) return refused(kAliasForm);
  ScreenResult term = screen_memory_text(value.substr(0, equals), ScreenKind::AliasText);
  if (!std::holds_alternative<std::string>(term)) return refused(kAliasTermRefused);
  ScreenResult expansion = screen_memory_text(value.substr(equals + 1), ScreenKind::AliasText);
  if (!std::holds_alternative<std::string>(expansion)) return refused(kAliasExpansionRefused);
  const std::string& t = std::get<std::string>(term);
  // Compares the screened term without regard to ASCII case, so an alias cannot take a tool's name
  // by changing its capitals.
  if (std::any_of(tool_names.begin(), tool_names.end(),
                  [&](const std::string& tool) { return ascii_iequal(tool, t); })) {
    return refused(kAliasNamesATool);
  }
  return CheckedPreference{std::move(key), t + "=" + std::get<std::string>(expansion)};
}

}  // namespace

Result set_preference(std::string_view key, std::string_view value,
                      const std::vector<std::string>& tool_names) {
  std::string k(json::trim_unicode(key));
  for (const Vocabulary& vocabulary : kVocabularies) {
    if (k != vocabulary.key) continue;
    // Trimmed and lowered before the lookup, so " Terse " is accepted and returned as "terse".
    std::string word = ascii_lowered(json::trim_unicode(value));
    const bool known = !word.empty() && std::find(vocabulary.words.begin(), vocabulary.words.end(),
                                                  word) != vocabulary.words.end();
    if (!known) return refused(kOutsideVocabulary);
    return CheckedPreference{std::move(k), std::move(word)};
  }
  if (k == "confirm_before") {
    std::string tool(json::trim_unicode(value));
    // Unlike the alias check, this match is exact, including letter case.
    if (std::find(tool_names.begin(), tool_names.end(), tool) == tool_names.end()) {
      return refused(kNotARegisteredTool);
    }
    return CheckedPreference{std::move(k), std::move(tool)};
  }
  if (k == "alias") return alias_preference(std::move(k), value, tool_names);
  return refused(kUnknownPreferenceKey);
}

}  // namespace norva::memory
