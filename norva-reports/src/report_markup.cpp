/*
 * Writes the two markup helpers of the report templates: an inline SVG icon and a named asset.
 * Both append straight to the render output, so text taken from arguments is filtered or escaped
 * here before it lands in an attribute or a comment. An icon is assembled from a class list, a
 * filtered name and strokes looked up in a constant table. Wrong or missing arguments do not fail;
 * they read as empty text and lead to a fallback.
 */
#include "norva-reports/src/report_markup.hpp"

#include <algorithm>

#include "norva-json/src/text.hpp"

namespace norva::reports {

namespace {

// The glyphs: outline strokes on a 24 x 24 grid, drawn with the element's 2-unit round stroke.
constexpr std::string_view kClock = R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 3"/>)";
// The last path is only 0.1 units long; the round line caps turn it into the dot of the
// exclamation mark.
constexpr std::string_view kWarning =
    R"(<path d="M12 3.5 2.5 20h19z"/><path d="M12 10v4"/><path d="M12 17.2v.1"/>)";
constexpr std::string_view kLightbulb =
    R"(<path d="M8.5 13.9a6 6 0 1 1 7 0L14.5 17h-5z"/><path d="M10 20h4"/>)";
constexpr std::string_view kFile =
    R"(<path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z"/>)"
    R"(<path d="M14 3v5h5"/>)";
constexpr std::string_view kList =
    R"(<circle cx="4.5" cy="6" r=".6"/><circle cx="4.5" cy="12" r=".6"/><circle cx="4.5" cy="18" r=".6"/>)"
    R"(<line x1="9" y1="6" x2="20" y2="6"/><line x1="9" y1="12" x2="20" y2="12"/>)"
    R"(<line x1="9" y1="18" x2="20" y2="18"/>)";
constexpr std::string_view kFolderOpen =
    R"(<path d="M3.5 19V5.5a1 1 0 0 1 1-1h4.5l2 2.5h6.5a1 1 0 0 1 1 1V10"/>)"
    R"(<path d="M3.5 19 6.5 11H21l-3 8z"/>)";
constexpr std::string_view kChecklist =
    R"(<path d="m3 6.5 2 2 3.5-3.5"/><path d="m3 13.5 2 2 3.5-3.5"/>)"
    R"(<line x1="11.5" y1="7" x2="21" y2="7"/><line x1="11.5" y1="14" x2="21" y2="14"/>)"
    R"(<line x1="11.5" y1="19.5" x2="21" y2="19.5"/>)";
constexpr std::string_view kFileText =
    R"(<path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z"/>)"
    R"(<path d="M14 3v5h5"/><line x1="8.5" y1="9" x2="10.5" y2="9"/>)"
    R"(<line x1="8.5" y1="13" x2="15.5" y2="13"/><line x1="8.5" y1="17" x2="15.5" y2="17"/>)";
constexpr std::string_view kSpinner =
    R"(<line x1="12" y1="3" x2="12" y2="7"/><line x1="12" y1="17" x2="12" y2="21"/>)"
    R"(<line x1="3" y1="12" x2="7" y2="12"/><line x1="17" y1="12" x2="21" y2="12"/>)"
    R"(<line x1="5.6" y1="5.6" x2="8.5" y2="8.5"/><line x1="15.5" y1="15.5" x2="18.4" y2="18.4"/>)"
    R"(<line x1="18.4" y1="5.6" x2="15.5" y2="8.5"/><line x1="8.5" y1="15.5" x2="5.6" y2="18.4"/>)";
constexpr std::string_view kCircleX =
    R"(<circle cx="12" cy="12" r="9"/><path d="m9 9 6 6"/><path d="m15 9-6 6"/>)";
constexpr std::string_view kCircleAlert =
    R"(<circle cx="12" cy="12" r="9"/><path d="M12 7.5v5"/><path d="M12 16.2v.1"/>)";
constexpr std::string_view kCircleCheck =
    R"(<circle cx="12" cy="12" r="9"/><path d="m8.5 12.5 2.5 2.5 4.5-5"/>)";
constexpr std::string_view kInfo =
    R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v5.5"/><path d="M12 7.7v.1"/>)";

// One icon name and the SVG elements drawn for it. Both views point at string literals, so they
// stay valid for the whole program.
struct Glyph {
  std::string_view name;
  std::string_view elements;
};

// Several names may share one drawing, as "loader" and "spinner" do. The lookup takes the first
// match, so a repeated name further down would have no effect.
constexpr Glyph kGlyphs[] = {
    {"clock", kClock},
    {"triangle-alert", kWarning},
    {"exclamation-triangle", kWarning},
    {"lightbulb", kLightbulb},
    {"file", kFile},
    {"list", kList},
    {"stream", kList},
    {"folder-open", kFolderOpen},
    {"tasks", kChecklist},
    {"list-checks", kChecklist},
    {"file-text", kFileText},
    {"file-contract", kFileText},
    {"loader", kSpinner},
    {"spinner", kSpinner},
    {"circle-x", kCircleX},
    {"times-circle", kCircleX},
    {"circle-alert", kCircleAlert},
    {"exclamation-circle", kCircleAlert},
    {"check-circle", kCircleCheck},
    {"circle-check", kCircleCheck},
};

// Matches the whole name, case included; an unknown or empty name gets the info drawing, so an
// icon is never left blank.
std::string_view glyph(std::string_view name) {
  for (const Glyph& g : kGlyphs)
    if (g.name == name) return g.elements;
  return kInfo;
}

// Covers both a missing argument and one that is not a string by returning an empty view. The view
// points into the operand's value and must not be kept beyond the helper call.
std::string_view string_arg(std::span<const Operand> args, size_t i) {
  if (i >= args.size()) return {};
  const json::String* s = args[i].value().as_string();
  return s ? s->view() : std::string_view();
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The characters a class name may keep, including those of names like "w-1/2" or "md:p-[3px]".
// Quotes, "&", "<" and ">" are left out because the result goes unescaped into a quoted attribute.
bool class_char(char c) {
  if (is_ascii_alnum(c)) return true;
  switch (c) {
    case '!':
    case '%':
    case '-':
    case '.':
    case '/':
    case ':':
    case '[':
    case ']':
    case '_': return true;
    default: return false;
  }
}

// "rpt-icon" and the pieces of `classes` (split at white space) kept to the class characters.
void append_class(std::string& out, std::string_view classes) {
  // Comes first and without a condition, so each later piece can be written with a leading space.
  out += "rpt-icon";
  size_t pos = 0;
  while (pos < classes.size()) {
    std::string piece;
    bool in_piece = false;
    // Gathers one piece: leading white space is skipped, and white space after a piece has begun
    // ends it. The input `a  b"c` yields the class list "rpt-icon a bc".
    while (pos < classes.size()) {
      size_t next = pos;
      const uint32_t cp = json::next_code_point(classes, next);
      if (json::is_unicode_white_space(cp)) {
        pos = next;
        if (in_piece) break;
        continue;
      }
      in_piece = true;
      // Only a code point of one byte can be kept. Others are dropped without ending the piece, so
      // "aéb" becomes "ab", not two classes.
      if (next == pos + 1 && class_char(classes[pos])) piece += classes[pos];
      pos = next;
    }
    // A piece made up entirely of dropped characters adds nothing, not even its space.
    if (!piece.empty()) {
      out += ' ';
      out += piece;
    }
  }
}

}  // namespace

// Takes the icon name and, optionally, extra classes. The pieces must be appended in this order,
// since each literal closes the attribute or tag that the one before it opened.
void write_icon(std::span<const Operand> args, std::string& out) {
  const std::string_view name = string_arg(args, 0);
  out += R"(<svg class=")";
  append_class(out, string_arg(args, 1));
  out += R"(" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" )"
         R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" )"
         R"(stroke-linejoin="round" aria-hidden="true" data-icon=")";
  // Filters the name only for the data-icon attribute; the drawing is looked up with the name as
  // given. "clock!" is thus labelled "clock" but drawn with the info fallback.
  for (const char c : name)
    if (is_ascii_alnum(c) || c == '-' || c == '_') out += c;
  out += R"(">)";
  // Written without escaping, which works because the elements come from the constant table and
  // never from the argument.
  out += glyph(name);
  out += "</svg>";
}

// Appends the stylesheet text for the one known id. Any other id, including a missing one, leaves
// a visible comment in the page in place of an error.
void write_report_asset(std::span<const Operand> args, std::string& out) {
  const std::string_view id = string_arg(args, 0);
  if (id == "stipulation-review.css") {
    out += stipulation_review_css();
    return;
  }
  // The id goes into a comment: "<" and ">" are written as escapes, so "-->" cannot end it.
  out += "<!-- reportAsset: unknown asset id ";
  for (const char c : json::debug_quoted(id)) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else {
      out += c;
    }
  }
  out += " -->";
}

}  // namespace norva::reports
