// Lexer and recursive-descent parser of Starlark files.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "norva-starlark/src/syntax.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::starlark::syntax {
namespace {

// A keyword becomes a token in three places that must agree: an enumerator here, its spelling in
// kKeywords, and its name in tok_name. Operator and bracket tokens are produced by the switch in
// Lexer::scan_token instead.
enum class Tok : uint8_t {
  Eof,
  Newline,
  Indent,
  Outdent,
  Ident,
  Int,
  Float,
  String,
  // punctuation
  Plus,
  Minus,
  Star,
  Slash,
  SlashSlash,
  Percent,
  Amp,
  Pipe,
  Caret,
  Tilde,
  LtLt,
  GtGt,
  Lt,
  Gt,
  Le,
  Ge,
  EqEq,
  Ne,
  Eq,
  PlusEq,
  MinusEq,
  StarEq,
  SlashEq,
  SlashSlashEq,
  PercentEq,
  AmpEq,
  PipeEq,
  CaretEq,
  LtLtEq,
  GtGtEq,
  StarStar,
  Dot,
  Comma,
  Colon,
  Semi,
  LParen,
  RParen,
  LBrack,
  RBrack,
  LBrace,
  RBrace,
  // keywords
  And,
  Break,
  Continue,
  Def,
  Elif,
  Else,
  For,
  If,
  In,
  Lambda,
  Load,
  Not,
  Or,
  Pass,
  Return,
};

// One lexed unit, passed by value from Lexer::next to the parser's single-token lookahead.
// Punctuation, Newline, Indent, Outdent and Eof tokens leave `text` empty; names, keywords and
// literals fill it. Which of the value fields means something depends on `kind`.
struct Token {
  Tok kind = Tok::Eof;
  // Where the token starts. For Indent and Outdent this is the first character after the line's
  // leading blanks, and for Newline it is the line break itself.
  Position pos;
  std::string text;   // identifier name, literal source text
  std::string value;  // decoded string literal
  // Holds the value when `big` is false; for a larger literal it stays 0, so `big` has to be
  // checked first.
  int64_t int_value = 0;
  bool big = false;  // int literal beyond 64 bits: `value` holds its decimal digits
  double float_value = 0;
};

// Pairs a spelling with its token. The lexer compares a whole scanned word against `word`, so
// `format` is not taken for `for`.
struct KeywordEntry {
  std::string_view word;
  Tok tok;
};
constexpr KeywordEntry kKeywords[] = {
    {"and", Tok::And},   {"break", Tok::Break},   {"continue", Tok::Continue}, {"def", Tok::Def},
    {"elif", Tok::Elif}, {"else", Tok::Else},     {"for", Tok::For},           {"if", Tok::If},
    {"in", Tok::In},     {"lambda", Tok::Lambda}, {"load", Tok::Load},         {"not", Tok::Not},
    {"or", Tok::Or},     {"pass", Tok::Pass},     {"return", Tok::Return},
};
// Words that are refused wherever they appear as a bare word. The lexer throws on them before the
// parser sees a token, so they can't be variable, parameter or attribute names.
constexpr std::string_view kReserved[] = {
    "as", "class",    "del",   "except", "finally", "from", "global", "import",
    "is", "nonlocal", "raise", "try",    "while",   "with", "yield",
};

// Gives the wording for "got X, want Y" messages: the source spelling for punctuation and
// keywords, a description for the rest. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a token kind is added.
std::string_view tok_name(Tok t) {
  switch (t) {
    case Tok::Eof: return "end of file";
    case Tok::Newline: return "newline";
    case Tok::Indent: return "indent";
    case Tok::Outdent: return "outdent";
    case Tok::Ident: return "identifier";
    case Tok::Int: return "int literal";
    case Tok::Float: return "float literal";
    case Tok::String: return "string literal";
    case Tok::Plus: return "+";
    case Tok::Minus: return "-";
    case Tok::Star: return "*";
    case Tok::Slash: return "/";
    case Tok::SlashSlash: return "//";
    case Tok::Percent: return "%";
    case Tok::Amp: return "&";
    case Tok::Pipe: return "|";
    case Tok::Caret: return "^";
    case Tok::Tilde: return "~";
    case Tok::LtLt: return "<<";
    case Tok::GtGt: return ">>";
    case Tok::Lt: return "<";
    case Tok::Gt: return ">";
    case Tok::Le: return "<=";
    case Tok::Ge: return ">=";
    case Tok::EqEq: return "==";
    case Tok::Ne: return "!=";
    case Tok::Eq: return "=";
    case Tok::PlusEq: return "+=";
    case Tok::MinusEq: return "-=";
    case Tok::StarEq: return "*=";
    case Tok::SlashEq: return "/=";
    case Tok::SlashSlashEq: return "//=";
    case Tok::PercentEq: return "%=";
    case Tok::AmpEq: return "&=";
    case Tok::PipeEq: return "|=";
    case Tok::CaretEq: return "^=";
    case Tok::LtLtEq: return "<<=";
    case Tok::GtGtEq: return ">>=";
    case Tok::StarStar: return "**";
    case Tok::Dot: return ".";
    case Tok::Comma: return ",";
    case Tok::Colon: return ":";
    case Tok::Semi: return ";";
    case Tok::LParen: return "(";
    case Tok::RParen: return ")";
    case Tok::LBrack: return "[";
    case Tok::RBrack: return "]";
    case Tok::LBrace: return "{";
    case Tok::RBrace: return "}";
    case Tok::And: return "and";
    case Tok::Break: return "break";
    case Tok::Continue: return "continue";
    case Tok::Def: return "def";
    case Tok::Elif: return "elif";
    case Tok::Else: return "else";
    case Tok::For: return "for";
    case Tok::If: return "if";
    case Tok::In: return "in";
    case Tok::Lambda: return "lambda";
    case Tok::Load: return "load";
    case Tok::Not: return "not";
    case Tok::Or: return "or";
    case Tok::Pass: return "pass";
    case Tok::Return: return "return";
  }
  return "?";
}

// The exit for syntax errors raised by both the lexer and the parser. It throws, so a parse stops
// at its first error and yields no partial tree. Being noreturn, it lets callers end a non-void
// function with this call.
[[noreturn]] void syntax_error(std::string_view module, Position pos, std::string msg) {
  throw Error(ErrorKind::Syntax, std::string(module), pos, std::move(msg));
}

// Turns source text into tokens on demand, one per call to next(). Indentation becomes Indent and
// Outdent tokens, and line breaks become Newline tokens only where a statement can end. Progress
// lives in the fields, so the text is read once, front to back.
class Lexer {
 public:
  Lexer(std::string_view module, std::string_view src) : module_(module), src_(src) {
    // The bottom entry 0 stands for column zero. No column is below 0, so the unindent loop stops
    // here at the latest and the stack is never empty when back() is read.
    indents_.push_back(0);
  }

  // Queued Outdent and Indent tokens go out first, since they belong before the first token of the
  // line just measured. Otherwise it loops over blanks, comments, continuations and ignorable line
  // breaks until something yields a token. Once the end is reached, further calls keep returning
  // Eof.
  Token next() {
    // One line can close several blocks, but a call returns one token, so the count is drained
    // over successive calls. With indents 0, 4, 8, a line at column 0 queues two Outdents.
    if (pending_outdents_ > 0) {
      --pending_outdents_;
      Token t;
      t.kind = Tok::Outdent;
      t.pos = here();
      return t;
    }
    if (pending_indent_) {
      pending_indent_ = false;
      Token t;
      t.kind = Tok::Indent;
      t.pos = here();
      return t;
    }
    for (;;) {
      // Indentation counts only outside brackets. Inside them a line may start at any column
      // without opening or closing a block.
      if (at_line_start_ && depth_ == 0) {
        if (handle_indentation()) {
          // handle_indentation has just filled a pending field, so this nested call returns from
          // one of the two branches at the top and goes no deeper.
          return next();
        }
      }
      skip_blanks();
      if (pos_ >= src_.size()) {
        // Text that ends without a line break still gets a closing Newline, so `x = 1` at the very
        // end lexes as Ident, Eq, Int, Newline, Eof. Inside an open bracket none is made up, and
        // the parser then reports the end of file.
        if (!at_line_start_ && depth_ == 0 && last_ != Tok::Newline && last_ != Tok::Eof) {
          return make_simple(Tok::Newline, here(), 0);
        }
        // Blocks still open at the end are closed one per call, popping down to the base entry, so
        // an Indent has its matching Outdent even when the file ends inside a nested body.
        if (indents_.size() > 1) {
          indents_.pop_back();
          Token t;
          t.kind = Tok::Outdent;
          t.pos = here();
          return t;
        }
        Token t;
        t.kind = Tok::Eof;
        t.pos = here();
        last_ = Tok::Eof;
        return t;
      }
      const char c = src_[pos_];
      // The line break is left unread, so a comment after code still lets the Newline token for
      // that statement come out.
      if (c == '#') {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
        continue;
      }
      // A backslash joins two lines only when the line break follows at once. The break is then
      // swallowed without setting at_line_start_, so the leading blanks of the continued line are
      // not measured as indentation.
      if (c == '\\') {
        if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') {
          advance(2);
          continue;
        }
        if (pos_ + 2 < src_.size() && src_[pos_ + 1] == '\r' && src_[pos_ + 2] == '\n') {
          advance(3);
          continue;
        }
        syntax_error(module_, here(), "stray backslash in program");
      }
      if (c == '\n' || c == '\r') {
        // Taken before the break is consumed, so the Newline token points to the end of its own
        // line and not to the start of the next.
        Position p = here();
        // A carriage return followed by a line feed counts as one line. pos_ has to be past the
        // whole break before newline() runs, because that call records pos_ as the start of the
        // new line.
        if (c == '\r' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        newline();
        if (depth_ > 0) continue;
        // No Newline token follows another one, opens the file, or comes from a blank or
        // comment-only line. The parser therefore meets one Newline per logical line however many
        // empty lines lie between. `last_` starts as Eof, which covers empty lines at the top.
        if (last_ == Tok::Newline || last_ == Tok::Eof || blank_line_) {
          continue;
        }
        Token t;
        t.kind = Tok::Newline;
        t.pos = p;
        last_ = Tok::Newline;
        return t;
      }
      return scan_token();
    }
  }

  // The byte offset just past what has been read.
  uint32_t offset() const noexcept { return uint32_t(pos_); }

 private:
  // Builds the position from the current state: byte offset from 0, line from 1, and a column from
  // 1 that counts bytes. A two-byte UTF-8 character thus moves the column by two.
  Position here() const {
    return Position{uint32_t(pos_), line_, uint32_t(pos_ - line_start_ + 1)};
  }
  // Call this after pos_ has moved past the break. Inside brackets at_line_start_ stays false,
  // which is what turns off indentation handling there.
  void newline() {
    ++line_;
    line_start_ = pos_;
    at_line_start_ = depth_ == 0;
  }
  // Moves over a backslash and its line break while keeping line and column right. Unlike
  // newline() it leaves at_line_start_ alone, which is what makes the next line a continuation.
  // The caller has checked that n bytes remain.
  void advance(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (src_[pos_] == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else {
        ++pos_;
      }
    }
  }
  void skip_blanks() {
    while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t' || src_[pos_] == '\f'))
      ++pos_;
  }

  // At the start of a logical line: measure its indentation. Returns true when it queued
  // Indent/Outdent tokens.
  bool handle_indentation() {
    at_line_start_ = false;
    blank_line_ = false;
    size_t col = 0;
    size_t p = pos_;
    while (p < src_.size()) {
      if (src_[p] == ' ') {
        ++col;
      } else if (src_[p] == '\t') {
        // A tab moves to the next multiple of 8. Two spaces and a tab give (2 / 8 + 1) * 8 = 8,
        // and a tab at column 8 gives 16.
        col = (col / 8 + 1) * 8;
      } else {
        break;
      }
      ++p;
    }
    // Such lines leave indents_ untouched, so a comment at column 0 in the middle of a function
    // body does not close the body.
    if (p >= src_.size() || src_[p] == '\n' || src_[p] == '\r' || src_[p] == '#') {
      blank_line_ = true;  // blank or comment-only lines do not count
      pos_ = p;
      return false;
    }
    // A line that begins with a backslash is left to next(), which either joins it to the
    // following line or reports it. Its column is not compared with the open blocks.
    if (p < src_.size() && src_[p] == '\\') {
      pos_ = p;
      return false;
    }
    pos_ = p;
    if (col > indents_.back()) {
      indents_.push_back(col);
      pending_indent_ = true;
      return true;
    }
    if (col < indents_.back()) {
      // Pops each level deeper than the new column. With indents 0, 4, 8, column 4 pops one level
      // and matches; column 2 pops both and stops at 0, which differs from 2, so the line is an
      // error.
      while (col < indents_.back()) {
        indents_.pop_back();
        ++pending_outdents_;
      }
      if (col != indents_.back())
        syntax_error(module_, here(), "unindent does not match any outer indentation level");
      return true;
    }
    return false;
  }

  // Emits a token with no text of its own and consumes `len` bytes, which is 0 for the Newline
  // made up at the end. The bracket depth changes here and nowhere else, so brackets have to pass
  // through this method for line breaks inside them to be ignored.
  Token make_simple(Tok k, Position p, size_t len) {
    pos_ += len;
    Token t;
    t.kind = k;
    t.pos = p;
    last_ = k;
    if (k == Tok::LParen || k == Tok::LBrack || k == Tok::LBrace) ++depth_;
    // The count stops at zero, so a stray closing bracket does not make it negative; the token
    // still reaches the parser, which rejects it. Bracket kinds are not matched here: `(]` brings
    // the depth back to 0 and is left to the parser.
    if ((k == Tok::RParen || k == Tok::RBrack || k == Tok::RBrace) && depth_ > 0) --depth_;
    return t;
  }

  // Called with pos_ on a character that is no blank, comment, backslash or line break. Words come
  // first, then numbers, strings and punctuation. Operators are matched longest first, so `//=` is
  // one token and not `//` and `=`.
  Token scan_token() {
    // A real token on this line means that the line is not blank, so its line break has to produce
    // a Newline.
    blank_line_ = false;
    at_line_start_ = false;
    const Position p = here();
    const char c = src_[pos_];
    // Reading past the end gives a NUL byte, which matches no operator character, so lookahead
    // needs no separate length checks.
    auto peek = [&](size_t i) -> char { return pos_ + i < src_.size() ? src_[pos_ + i] : '\0'; };
    if (is_ident_start(c)) {
      size_t e = pos_;
      while (e < src_.size() && is_ident_char(src_[e])) ++e;
      std::string word(src_.substr(pos_, e - pos_));
      // A word directly followed by a quote may be a string prefix. With a blank between, as in `r
      // "x"`, `r` is an ordinary name. Other words, such as `x` in `x"a"`, also fall through to be
      // lexed as names.
      if (e < src_.size() && (src_[e] == '"' || src_[e] == '\'')) {
        if (word == "r" || word == "R") {
          // scan_string expects pos_ on the opening quote and steps back one byte to include the
          // prefix in the literal's source text. The position passed on still points to the
          // prefix.
          pos_ = e;
          return scan_string(p, true);
        }
        std::string lower = word;
        for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == "f" || lower == "rf" || lower == "fr") {
          syntax_error(module_, p,
                       "f-strings are not supported; build the text with % or format()");
        }
        if (lower == "b" || lower == "rb" || lower == "br") {
          syntax_error(module_, p, "byte strings are not supported");
        }
      }
      pos_ = e;
      for (const auto& kw : kKeywords) {
        if (kw.word == word) {
          Token t;
          t.kind = kw.tok;
          t.pos = p;
          t.text = word;
          last_ = kw.tok;
          return t;
        }
      }
      for (auto r : kReserved) {
        if (r == word) syntax_error(module_, p, "keyword " + word + " is reserved");
      }
      Token t;
      t.kind = Tok::Ident;
      t.pos = p;
      t.text = std::move(word);
      last_ = Tok::Ident;
      return t;
    }
    // A dot starts a number only when a digit follows, so `.5` is a float while the dot in `a.b`
    // is a Dot token.
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return scan_number(p);
    if (c == '"' || c == '\'') return scan_string(p, false);
    switch (c) {
      case '(': return make_simple(Tok::LParen, p, 1);
      case ')': return make_simple(Tok::RParen, p, 1);
      case '[': return make_simple(Tok::LBrack, p, 1);
      case ']': return make_simple(Tok::RBrack, p, 1);
      case '{': return make_simple(Tok::LBrace, p, 1);
      case '}': return make_simple(Tok::RBrace, p, 1);
      case ',': return make_simple(Tok::Comma, p, 1);
      case ';': return make_simple(Tok::Semi, p, 1);
      case ':': return make_simple(Tok::Colon, p, 1);
      case '.': return make_simple(Tok::Dot, p, 1);
      case '~': return make_simple(Tok::Tilde, p, 1);
      case '+':
        return peek(1) == '=' ? make_simple(Tok::PlusEq, p, 2) : make_simple(Tok::Plus, p, 1);
      case '-':
        return peek(1) == '=' ? make_simple(Tok::MinusEq, p, 2) : make_simple(Tok::Minus, p, 1);
      case '%':
        return peek(1) == '=' ? make_simple(Tok::PercentEq, p, 2) : make_simple(Tok::Percent, p, 1);
      case '&': return peek(1) == '=' ? make_simple(Tok::AmpEq, p, 2) : make_simple(Tok::Amp, p, 1);
      case '|':
        return peek(1) == '=' ? make_simple(Tok::PipeEq, p, 2) : make_simple(Tok::Pipe, p, 1);
      case '^':
        return peek(1) == '=' ? make_simple(Tok::CaretEq, p, 2) : make_simple(Tok::Caret, p, 1);
      case '=': return peek(1) == '=' ? make_simple(Tok::EqEq, p, 2) : make_simple(Tok::Eq, p, 1);
      case '!':
        if (peek(1) == '=') return make_simple(Tok::Ne, p, 2);
        // A lone `!` is no operator, so it leaves the switch and ends in the invalid character
        // error below.
        break;
      case '*':
        if (peek(1) == '*') return make_simple(Tok::StarStar, p, 2);
        return peek(1) == '=' ? make_simple(Tok::StarEq, p, 2) : make_simple(Tok::Star, p, 1);
      case '/':
        if (peek(1) == '/')
          return peek(2) == '=' ? make_simple(Tok::SlashSlashEq, p, 3)
                                : make_simple(Tok::SlashSlash, p, 2);
        return peek(1) == '=' ? make_simple(Tok::SlashEq, p, 2) : make_simple(Tok::Slash, p, 1);
      case '<':
        if (peek(1) == '<')
          return peek(2) == '=' ? make_simple(Tok::LtLtEq, p, 3) : make_simple(Tok::LtLt, p, 2);
        return peek(1) == '=' ? make_simple(Tok::Le, p, 2) : make_simple(Tok::Lt, p, 1);
      case '>':
        if (peek(1) == '>')
          return peek(2) == '=' ? make_simple(Tok::GtGtEq, p, 3) : make_simple(Tok::GtGt, p, 2);
        return peek(1) == '=' ? make_simple(Tok::Ge, p, 2) : make_simple(Tok::Gt, p, 1);
      default: break;
    }
    syntax_error(module_, p, std::string("invalid character ") + quote_char(c) + " in program");
  }

  // Shows a printable ASCII byte in quotes and another byte by its hex code, so byte 0x01 reads as
  // U+0001 and control characters stay out of the message. Bytes from 0x80 up are taken as name
  // characters and do not get here.
  static std::string quote_char(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
    char buf[24];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(u));
    return buf;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  // Bytes from 0x80 up count as letters, so UTF-8 names pass through whole without being decoded.
  // There is no check of which characters they encode.
  static bool is_ident_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  static bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

  // Handles prefixed integers first, then decimal integers and floats together, since which of the
  // two it is becomes known only after a dot or an exponent. A sign is not part of the literal:
  // `-1` is a Minus token and then an Int.
  Token scan_number(Position p) {
    const size_t start = pos_;
    auto peek = [&](size_t i) -> char { return i < src_.size() ? src_[i] : '\0'; };
    size_t e = pos_;
    Token t;
    t.pos = p;
    if (src_[e] == '0' && (peek(e + 1) == 'x' || peek(e + 1) == 'X' || peek(e + 1) == 'o' ||
                           peek(e + 1) == 'O' || peek(e + 1) == 'b' || peek(e + 1) == 'B')) {
      const char b = char(std::tolower(static_cast<unsigned char>(src_[e + 1])));
      const int base = b == 'x' ? 16 : b == 'o' ? 8 : 2;
      e += 2;
      const size_t digits = e;
      while (e < src_.size() && std::isalnum(static_cast<unsigned char>(src_[e]))) ++e;
      std::string_view d = src_.substr(digits, e - digits);
      if (d.empty()) syntax_error(module_, p, "invalid int literal");
      for (char ch : d) {
        int v = digit_value(ch);
        if (v < 0 || v >= base) syntax_error(module_, p, "invalid int literal");
      }
      t.kind = Tok::Int;
      t.text = std::string(src_.substr(start, e - start));
      set_int(t, d, base);
      pos_ = e;
      last_ = Tok::Int;
      return t;
    }
    bool is_float = false;
    while (e < src_.size() && is_digit(src_[e])) ++e;
    // Digits are optional on both sides of the dot: `1.` and `.5` are floats. The bare dot was
    // ruled out by scan_token before the call.
    if (e < src_.size() && src_[e] == '.') {
      is_float = true;
      ++e;
      while (e < src_.size() && is_digit(src_[e])) ++e;
    }
    if (e < src_.size() && (src_[e] == 'e' || src_[e] == 'E')) {
      size_t q = e + 1;
      if (q < src_.size() && (src_[q] == '+' || src_[q] == '-')) ++q;
      // The exponent needs a digit after its optional sign, so `1e5` and `1e-5` pass while `1e`
      // and `1e+` are errors. An exponent makes the literal a float even without a dot.
      if (q < src_.size() && is_digit(src_[q])) {
        is_float = true;
        e = q;
        while (e < src_.size() && is_digit(src_[e])) ++e;
      } else {
        syntax_error(module_, p, "invalid float literal");
      }
    }
    // A number may not run straight into a name. `12ab` is refused here instead of being read as
    // 12 followed by `ab`.
    if (e < src_.size() && is_ident_char(src_[e])) {
      syntax_error(module_, p, is_float ? "invalid float literal" : "invalid int literal");
    }
    std::string_view text = src_.substr(start, e - start);
    t.text = std::string(text);
    pos_ = e;
    if (is_float) {
      t.kind = Tok::Float;
      std::string s(text);
      errno = 0;
      t.float_value = std::strtod(s.c_str(), nullptr);
      // strtod returns infinity when the value is too large for a double, so `1e999` becomes a
      // syntax error and not an infinite constant.
      if (std::isinf(t.float_value)) syntax_error(module_, p, "floating-point literal too large");
      last_ = Tok::Float;
      return t;
    }
    // A leading zero is allowed only if the digits are all zeros: `00` is 0, but `010` is refused
    // with the hint `0o10`. Floats have returned already, so `01.5` is not affected.
    if (text.size() > 1 && text[0] == '0') {
      bool all_zero = text.find_first_not_of('0') == std::string_view::npos;
      if (!all_zero)
        syntax_error(module_, p,
                     "obsolete form of octal literal; use 0o" + std::string(text.substr(1)));
    }
    t.kind = Tok::Int;
    set_int(t, text, 10);
    last_ = Tok::Int;
    return t;
  }

  // Maps a digit or a letter of either case to 0..35, and other characters to -1. Callers compare
  // the result with their base: `g` gives 16, which is too large for hexadecimal.
  static int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return -1;
  }

  // Stores the value in int_value if it fits a signed 64-bit integer, otherwise as decimal digits
  // in `value` with `big` set. The digits must have been checked against the base, because a -1
  // from digit_value would turn into a huge unsigned number here.
  static void set_int(Token& t, std::string_view digits, int base) {
    uint64_t v = 0;
    bool overflow = false;
    for (char ch : digits) {
      const uint64_t d = uint64_t(digit_value(ch));
      // Tests before multiplying whether v * base + d would pass the unsigned 64-bit limit, since
      // unsigned arithmetic would wrap silently afterwards.
      if (v > (UINT64_MAX - d) / uint64_t(base)) {
        overflow = true;
        break;
      }
      v = v * uint64_t(base) + d;
    }
    // A value can fit 64 unsigned bits and still be too large for int64_t. 9223372036854775807 is
    // stored directly, while 9223372036854775808 takes the digit form.
    if (!overflow && v <= uint64_t(INT64_MAX)) {
      t.int_value = int64_t(v);
      return;
    }
    t.big = true;
    t.value = digits_to_decimal(digits, base);
  }

  // Expects pos_ on the opening quote. It works with a local index `i` and moves pos_ only once
  // the closing quote is found, so errors use the start of the literal as their position. The
  // decoded text collects in `out`.
  Token scan_string(Position p, bool raw) {
    const char q = src_[pos_];
    // Three equal quotes open a triple-quoted string. Two quotes followed by something else are an
    // empty string, since the second one closes at once.
    const bool triple = pos_ + 2 < src_.size() && src_[pos_ + 1] == q && src_[pos_ + 2] == q;
    const size_t start = raw ? pos_ - 1 : pos_;
    size_t i = pos_ + (triple ? 3 : 1);
    std::string out;
    for (;;) {
      if (i >= src_.size()) syntax_error(module_, p, "unexpected EOF in string");
      char c = src_[i];
      if (c == q) {
        if (!triple) {
          ++i;
          break;
        }
        // In a triple-quoted string, one or two quotes in a row are content. For `"""a""b"""` both
        // inner quotes are added one at a time, and the last three close the literal.
        if (i + 2 < src_.size() && src_[i + 1] == q && src_[i + 2] == q) {
          i += 3;
          break;
        }
        out += c;
        ++i;
        continue;
      }
      if ((c == '\n' || c == '\r') && !triple)
        syntax_error(module_, p, "unexpected newline in string");
      if (c == '\r') {
        // \r\n inside a triple-quoted string reads as \n
        ++i;
        if (i < src_.size() && src_[i] == '\n') ++i;
        out += '\n';
        continue;
      }
      if (c != '\\') {
        out += c;
        ++i;
        continue;
      }
      // escape
      if (i + 1 >= src_.size()) syntax_error(module_, p, "unexpected EOF in string");
      const char e = src_[i + 1];
      // A raw string keeps the backslash and the character after it. Both are consumed together,
      // so an escaped quote does not end the string: r"\"" holds a backslash and a quote.
      if (raw) {
        if (e == '\n') {
          out += "\\\n";
          i += 2;
          continue;
        }
        out += '\\';
        out += e;
        i += 2;
        continue;
      }
      const Position ep{uint32_t(i), line_ + count_newlines(pos_, i), 0};
      switch (e) {
        // A backslash before a line break adds nothing to the value, so the string continues on
        // the next line. This works in single-quoted strings too, as the break is consumed here
        // before the newline check can see it.
        case '\n': i += 2; break;
        case '\r':
          i += 2;
          if (i < src_.size() && src_[i] == '\n') ++i;
          break;
        case 'a':
          out += '\a';
          i += 2;
          break;
        case 'b':
          out += '\b';
          i += 2;
          break;
        case 'f':
          out += '\f';
          i += 2;
          break;
        case 'n':
          out += '\n';
          i += 2;
          break;
        case 'r':
          out += '\r';
          i += 2;
          break;
        case 't':
          out += '\t';
          i += 2;
          break;
        case 'v':
          out += '\v';
          i += 2;
          break;
        case '\\':
          out += '\\';
          i += 2;
          break;
        case '\'':
          out += '\'';
          i += 2;
          break;
        case '"':
          out += '"';
          i += 2;
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        // Reads at most three octal digits and stops early at another character. `\101` gives 1 *
        // 64 + 0 * 8 + 1 = 65, the letter A, while `\18` is the byte 1 followed by `8`. `\400` is
        // 256, which does not fit a byte and is an error.
        case '7': {
          size_t j = i + 1;
          int v = 0;
          int n = 0;
          while (j < src_.size() && n < 3 && src_[j] >= '0' && src_[j] <= '7') {
            v = v * 8 + (src_[j] - '0');
            ++j;
            ++n;
          }
          if (v > 255)
            syntax_error(
                module_, p,
                "octal escape value > 255: \\" + std::string(src_.substr(i + 1, j - i - 1)));
          out += char(v);
          i = j;
          break;
        }
        case 'x': {
          if (i + 3 >= src_.size() + 0 || digit_value(at(i + 2)) < 0 ||
              digit_value(at(i + 2)) > 15 || digit_value(at(i + 3)) < 0 ||
              digit_value(at(i + 3)) > 15) {
            syntax_error(module_, p, "truncated escape sequence \\x");
          }
          int v = digit_value(at(i + 2)) * 16 + digit_value(at(i + 3));
          out += char(v);
          i += 4;
          break;
        }
        case 'u':
        case 'U': {
          const size_t n = e == 'u' ? 4 : 8;
          uint32_t v = 0;
          for (size_t k = 0; k < n; ++k) {
            int d = digit_value(at(i + 2 + k));
            if (d < 0 || d > 15)
              syntax_error(module_, p, std::string("truncated escape sequence \\") + e);
            v = v * 16 + uint32_t(d);
          }
          if (v > 0x10FFFF)
            syntax_error(module_, p,
                         "code point out of range: \\" + std::string(src_.substr(i + 1, n + 1)) +
                             " (max \\U0010ffff)");
          // 0xD800 to 0xDFFF are surrogates, which are not characters and have no valid UTF-8
          // form, so they are refused before encoding.
          if (v >= 0xD800 && v < 0xE000)
            syntax_error(module_, p,
                         "invalid Unicode code point \\" + std::string(src_.substr(i + 1, n + 1)));
          append_utf8(out, v);
          i += 2 + n;
          break;
        }
        default: (void)ep; syntax_error(module_, p, std::string("invalid escape sequence \\") + e);
      }
    }
    Token t;
    t.kind = Tok::String;
    t.pos = p;
    t.text = std::string(src_.substr(start, i - start));
    t.value = std::move(out);
    // keep line accounting right for triple-quoted strings
    for (size_t k = pos_; k < i; ++k) {
      if (src_[k] == '\n') {
        ++line_;
        line_start_ = k + 1;
      }
    }
    pos_ = i;
    last_ = Tok::String;
    return t;
  }

  char at(size_t i) const { return i < src_.size() ? src_[i] : '\0'; }
  uint32_t count_newlines(size_t a, size_t b) const {
    uint32_t n = 0;
    for (size_t k = a; k < b && k < src_.size(); ++k) n += src_[k] == '\n';
    return n;
  }
  static std::string hex4(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", v);
    return buf;
  }

  // This and src_ are views, not copies. The caller's buffers have to stay alive as long as the
  // lexer is used.
  std::string_view module_;
  std::string_view src_;
  size_t pos_ = 0;
  uint32_t line_ = 1;
  // Byte offset where the current line begins; subtracting it from pos_ gives the column.
  size_t line_start_ = 0;
  // True when the next logical line has still to be measured. It starts true so that the first
  // line is measured like the others.
  bool at_line_start_ = true;
  bool blank_line_ = false;
  // Number of open brackets. Above zero, line breaks act as blanks and indentation is ignored.
  int depth_ = 0;
  // Columns of the open blocks, strictly increasing from the base 0.
  std::vector<size_t> indents_;
  int pending_outdents_ = 0;
  bool pending_indent_ = false;
  // Kind of the last token made from source text. Indent, Outdent and the words at the keyword
  // branch aside, it exists to suppress repeated Newline tokens; queued Indent and Outdent tokens
  // do not change it.
  Tok last_ = Tok::Eof;
};

// How deep one path of the syntax tree may go: parser frames (about four per level of brackets)
// plus the links of operator and suffix chains, which the parser builds in a loop but which the
// resolver, the compiler and the tree's destructor each walk recursively.
constexpr int kMaxNesting = 1000;

// Recursive-descent parser with one token of lookahead in tok_. A parse method starts with tok_ on
// the first token of its construct and leaves it on the first token after it. Nodes are owned by
// unique_ptr, so an error thrown midway frees what was built.
class Parser {
 public:
  Parser(std::string_view module, std::string_view src, const Dialect& d)
      : module_(module), lex_(module, src), dialect_(d) {
    // Fills the lookahead before parsing starts, so construction itself can throw a syntax error
    // when the first token is bad.
    tok_ = lex_.next();
  }

  // Collects statements until Eof. One line can add several statements, which is why
  // parse_statement appends to the list instead of returning a node. An indented first line fails
  // as "got indent, want primary expression".
  std::unique_ptr<File> parse_file() {
    auto file = std::make_unique<File>();
    file->module = std::string(module_);
    file->dialect = dialect_;
    while (tok_.kind != Tok::Eof) {
      if (tok_.kind == Tok::Newline) {
        next();
        continue;
      }
      parse_statement(file->stmts);
    }
    return file;
  }

  // Parses text that holds one expression and wraps it in a file with a single expression
  // statement. Line breaks may follow the expression, but another token is an error, so `1 2` is
  // refused.
  std::unique_ptr<File> parse_expr_file() {
    auto file = std::make_unique<File>();
    file->module = std::string(module_);
    file->dialect = dialect_;
    Position p = tok_.pos;
    auto x = parse_expression();
    while (tok_.kind == Tok::Newline) next();
    if (tok_.kind != Tok::Eof) error_got("end of expression");
    file->stmts.push_back(std::make_unique<ExprStmt>(p, std::move(x)));
    return file;
  }

 private:
  // Counts one recursive parser frame for as long as it lives, so deeply nested input ends in a
  // syntax error and not in a stack overflow. `(` passes through parse_test, parse_binary,
  // parse_unary and parse_operand, four guards, so about 250 nested brackets reach the limit.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& pp) : p(pp) {
      if (++p.depth_ > kMaxNesting)
        syntax_error(p.module_, p.tok_.pos, "expression or block nested too deeply");
    }
    ~DepthGuard() { --p.depth_; }
  };

  // The links of one operator or suffix chain, counted into the depth while the chain is open.
  struct ChainDepth {
    Parser& p;
    int links = 0;
    explicit ChainDepth(Parser& pp) : p(pp) {}
    // Called once per operator or suffix, before the new node is built. In `a+b+c` each `+` puts
    // the earlier result one level deeper, so a long flat sum yields a tall tree although the
    // parser loops. The destructor takes the links back in one step.
    void add_link() {
      ++links;
      if (++p.depth_ > kMaxNesting)
        syntax_error(p.module_, p.tok_.pos, "expression or block nested too deeply");
    }
    ~ChainDepth() { p.depth_ -= links; }
  };

  void next() {
    // The offset has to be read before the next token, while the lexer still stands right behind
    // tok_. Newline, Indent and Outdent are left out so that a statement's end does not include
    // the line break or blanks after it.
    if (tok_.kind != Tok::Newline && tok_.kind != Tok::Indent && tok_.kind != Tok::Outdent &&
        tok_.kind != Tok::Eof)
      last_end_ = lex_.offset();
    tok_ = lex_.next();
  }
  // The statement just parsed ends where its last token ended.
  StmtPtr ended(StmtPtr s) {
    s->end = last_end_;
    return s;
  }
  [[noreturn]] void error(Position p, std::string msg) { syntax_error(module_, p, std::move(msg)); }
  [[noreturn]] void error_got(std::string_view want) {
    std::string got(tok_name(tok_.kind));
    // A name is shown by its text, the other tokens by tok_name: `f(a b)` reports "got b, want )".
    if (tok_.kind == Tok::Ident) got = tok_.text;
    error(tok_.pos, "got " + got + ", want " + std::string(want));
  }
  // Consumes the token if it is of kind `k` and returns where it stood; otherwise it throws.
  Position expect(Tok k) {
    if (tok_.kind != k) error_got(tok_name(k));
    Position p = tok_.pos;
    next();
    return p;
  }

  // Dispatches on the first token. The guard counts nested blocks. At the top level `if` and `for`
  // need the dialect's permission; inside a function, where fn_depth_ is above 0, they are
  // accepted.
  void parse_statement(Body& out) {
    DepthGuard guard(*this);
    switch (tok_.kind) {
      case Tok::Def: out.push_back(ended(parse_def())); return;
      case Tok::If:
        if (fn_depth_ == 0 && !dialect_.allow_toplevel_control)
          error(tok_.pos, "if statement not within a function");
        out.push_back(ended(parse_if()));
        return;
      case Tok::For:
        if (fn_depth_ == 0 && !dialect_.allow_toplevel_control)
          error(tok_.pos, "for loop not within a function");
        out.push_back(ended(parse_for()));
        return;
      default: parse_simple_statements(out); return;
    }
  }

  // Handles one line of statements separated by semicolons, including its Newline. A semicolon may
  // also end the line, as in `a = 1; b = 2;`.
  void parse_simple_statements(Body& out) {
    for (;;) {
      out.push_back(ended(parse_small()));
      if (tok_.kind != Tok::Semi) break;
      next();
      if (tok_.kind == Tok::Newline || tok_.kind == Tok::Eof) break;
    }
    if (tok_.kind == Tok::Eof) return;
    if (tok_.kind != Tok::Newline) error_got("newline");
    next();
  }

  // Parses one statement that has no block. Without a leading keyword it first reads an
  // expression, and the token after that decides between annotated assignment, assignment,
  // augmented assignment and a plain expression statement.
  StmtPtr parse_small() {
    const Position p = tok_.pos;
    switch (tok_.kind) {
      case Tok::Return: {
        // fn_depth_ is above 0 only while a function or lambda body is being parsed.
        if (fn_depth_ == 0) error(p, "return statement not within a function");
        next();
        auto r = std::make_unique<ReturnStmt>(p);
        // A bare `return` leaves `result` null, which readers of the tree have to allow for.
        if (tok_.kind != Tok::Newline && tok_.kind != Tok::Semi && tok_.kind != Tok::Eof)
          r->result = parse_expression();
        return r;
      }
      case Tok::Break:
      case Tok::Continue: {
        const Kind k = tok_.kind == Tok::Break ? Kind::Break : Kind::Continue;
        if (loop_depth_ == 0) error(p, std::string(tok_name(tok_.kind)) + " not in a loop");
        next();
        return std::make_unique<BranchStmt>(k, p);
      }
      case Tok::Pass: next(); return std::make_unique<BranchStmt>(Kind::Pass, p);
      case Tok::Load: return parse_load();
      default: break;
    }
    auto lhs = parse_expression();
    Tok k = tok_.kind;
    // Only a plain name can be annotated, so `x: int = 3` passes while `a.b: int = 3` ends in "got
    // :, want newline". As the left side is known to be a name, check_target is not needed.
    if (k == Tok::Colon && dialect_.allow_annotations && lhs->kind == Kind::Ident) {
      // NAME: annotation = value; the annotation is kept but never evaluated
      next();
      auto annotation = parse_expression();
      if (tok_.kind != Tok::Eq)
        error(tok_.pos, "an annotated name needs a value: NAME: type = value");
      next();
      auto a = std::make_unique<AssignStmt>(p);
      a->lhs = std::move(lhs);
      a->annotation = std::move(annotation);
      a->rhs = parse_expression();
      return a;
    }
    // The right side is one expression, so in `a = b = 1` the second `=` is left over and reported
    // as "got =, want newline".
    if (k == Tok::Eq) {
      next();
      check_target(*lhs);
      auto a = std::make_unique<AssignStmt>(p);
      a->pos = p;
      a->lhs = std::move(lhs);
      a->rhs = parse_expression();
      return a;
    }
    BinOp op;
    if (augmented_op(k, op)) {
      const Position opp = tok_.pos;
      next();
      while (lhs->kind == Kind::Paren) lhs = std::move(static_cast<ParenExpr&>(*lhs).x);
      // Tuples and lists are valid targets for `=` but not here: `a, b += 1` fails with "cannot
      // apply augmented assignment to tuple expression".
      if (lhs->kind != Kind::Ident && lhs->kind != Kind::Index && lhs->kind != Kind::Dot) {
        error(lhs->pos, "cannot apply augmented assignment to " + describe(*lhs));
      }
      // The node is placed at the operator, unlike a plain assignment, which is placed at the
      // start of the statement.
      auto a = std::make_unique<AssignStmt>(opp);
      a->lhs = std::move(lhs);
      a->rhs = parse_expression();
      a->augmented = true;
      a->op = op;
      return a;
    }
    return std::make_unique<ExprStmt>(p, std::move(lhs));
  }

  // Sets `op` only when it returns true; on false the caller's variable stays uninitialised and
  // must not be read.
  static bool augmented_op(Tok k, BinOp& op) {
    switch (k) {
      case Tok::PlusEq: op = BinOp::Add; return true;
      case Tok::MinusEq: op = BinOp::Sub; return true;
      case Tok::StarEq: op = BinOp::Mul; return true;
      case Tok::SlashEq: op = BinOp::Div; return true;
      case Tok::SlashSlashEq: op = BinOp::FloorDiv; return true;
      case Tok::PercentEq: op = BinOp::Mod; return true;
      case Tok::AmpEq: op = BinOp::BitAnd; return true;
      case Tok::PipeEq: op = BinOp::BitOr; return true;
      case Tok::CaretEq: op = BinOp::BitXor; return true;
      case Tok::LtLtEq: op = BinOp::Shl; return true;
      case Tok::GtGtEq: op = BinOp::Shr; return true;
      default: return false;
    }
  }

  static std::string describe(const Expr& e) {
    switch (e.kind) {
      case Kind::Call: return "function call";
      case Kind::IntLit:
      case Kind::FloatLit:
      case Kind::StringLit: return "literal";
      case Kind::Binary: return "binary expression";
      case Kind::Unary: return "unary expression";
      case Kind::Comprehension: return "comprehension";
      case Kind::Dict: return "dict expression";
      case Kind::Lambda: return "lambda";
      case Kind::Cond: return "conditional expression";
      case Kind::Slice: return "slice";
      case Kind::List: return "list expression";
      case Kind::Tuple: return "tuple expression";
      default: return "expression";
    }
  }

  // The left side of `=` or a loop variable: a name, an element, an attribute, or a list or
  // tuple of those.
  void check_target(const Expr& e) {
    switch (e.kind) {
      case Kind::Ident:
      case Kind::Index:
      case Kind::Dot: return;
      case Kind::Paren: check_target(*static_cast<const ParenExpr&>(e).x); return;
      case Kind::List:
        for (auto& x : static_cast<const ListExpr&>(e).elems) check_target(*x);
        return;
      case Kind::Tuple:
        for (auto& x : static_cast<const TupleExpr&>(e).elems) check_target(*x);
        return;
      default: error(e.pos, "cannot assign to " + describe(e));
    }
  }

  // `load("m", "a", b="c")` makes two bindings: local `a` for remote `a`, and local `b` for remote
  // `c`. A comma may precede the closing parenthesis, but the module name alone is an error.
  StmtPtr parse_load() {
    const Position p = tok_.pos;
    if (!dialect_.allow_load) error(p, "load statement not allowed in this dialect");
    if (fn_depth_ > 0) error(p, "load statement within a function");
    next();
    expect(Tok::LParen);
    if (tok_.kind != Tok::String) error_got("string literal (module name)");
    auto l = std::make_unique<LoadStmt>(p);
    l->module = tok_.value;
    l->module_pos = tok_.pos;
    next();
    while (tok_.kind == Tok::Comma) {
      next();
      if (tok_.kind == Tok::RParen) break;
      LoadBinding b;
      b.pos = tok_.pos;
      if (tok_.kind == Tok::Ident) {
        b.local = tok_.text;
        next();
        expect(Tok::Eq);
        if (tok_.kind != Tok::String) error_got("string literal");
        b.remote = tok_.value;
        next();
      } else if (tok_.kind == Tok::String) {
        b.remote = tok_.value;
        b.local = tok_.value;
        // A plain string serves as the local name too, so it has to be usable as one. In the
        // `name="remote"` form the lexer has already ensured that.
        if (b.local.empty() || !is_identifier(b.local))
          error(b.pos, "load: invalid identifier \"" + b.local + "\"");
        next();
      } else {
        error_got("string literal or identifier");
      }
      if (!b.remote.empty() && b.remote[0] == '_')
        error(b.pos, "load: names with leading underscores are not exported: " + b.remote);
      l->names.push_back(std::move(b));
    }
    if (l->names.empty()) error(tok_.pos, "load statement must import at least 1 symbol");
    expect(Tok::RParen);
    return l;
  }

  // Applies the lexer's idea of a name to text from a string: no leading digit, then letters,
  // digits, underscores or bytes from 0x80 up. Empty text is no name.
  static bool is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
            static_cast<unsigned char>(c) >= 0x80))
        return false;
    }
    return true;
  }

  StmtPtr parse_def() {
    const Position p = tok_.pos;
    if (!dialect_.allow_def) error(p, "def statement not allowed in this dialect");
    next();
    if (tok_.kind != Tok::Ident) error_got("identifier");
    auto d = std::make_unique<DefStmt>(p);
    d->name = tok_.text;
    d->name_pos = tok_.pos;
    next();
    expect(Tok::LParen);
    d->params = parse_params(Tok::RParen);
    expect(Tok::RParen);
    expect(Tok::Colon);
    ++fn_depth_;
    const int saved_loops = loop_depth_;
    // A loop around the `def` does not reach into its body, so `break` there is an error unless
    // the function has its own loop. The saved count is restored once the body is done.
    loop_depth_ = 0;
    d->body = parse_suite();
    loop_depth_ = saved_loops;
    --fn_depth_;
    return d;
  }

  // Reads parameters up to `close` without consuming it: `)` for a def, `:` for a lambda. If no
  // comma follows a parameter it stops, and the caller's expect() reports what is wrong. Defaults
  // use parse_test, so a comma ends them.
  std::vector<Param> parse_params(Tok close) {
    std::vector<Param> params;
    bool seen_star = false, seen_starstar = false, seen_optional = false;
    while (tok_.kind != close) {
      Param prm;
      prm.pos = tok_.pos;
      // Checked at the start of a further parameter, so a comma after `**kwargs` is accepted if
      // the list ends there.
      if (seen_starstar) error(prm.pos, "parameter may not follow **kwargs");
      if (tok_.kind == Tok::Slash) {
        error(prm.pos, "positional-only parameters are not supported");
      } else if (tok_.kind == Tok::Star) {
        if (seen_star) error(prm.pos, "multiple * parameters not allowed");
        seen_star = true;
        next();
        prm.kind = ParamKind::Star;
        // Without a name this is the bare `*`, kept as a Star parameter with an empty name. It
        // takes no values and only marks that the parameters after it are keyword-only.
        if (tok_.kind == Tok::Ident) {
          prm.name = tok_.text;
          next();
        }
      } else if (tok_.kind == Tok::StarStar) {
        next();
        if (tok_.kind != Tok::Ident) error_got("identifier");
        prm.kind = ParamKind::StarStar;
        prm.name = tok_.text;
        seen_starstar = true;
        next();
      } else {
        if (tok_.kind != Tok::Ident) error_got("identifier");
        prm.name = tok_.text;
        next();
        // Keyword-only parameters have no kind of their own; they are the Required and Optional
        // ones placed after a Star parameter.
        if (seen_star && !dialect_.allow_keyword_only) {
          error(prm.pos, "keyword-only parameters are not allowed in this dialect");
        }
        if (tok_.kind == Tok::Eq) {
          next();
          prm.kind = ParamKind::Optional;
          prm.default_value = parse_test();
          seen_optional = true;
        } else {
          prm.kind = ParamKind::Required;
          // `a=1, b` is an error, because positional arguments could not skip `a`. After a star
          // the order is free, so `*, a=1, b` passes.
          if (seen_optional && !seen_star)
            error(prm.pos, "required parameter may not follow optional");
        }
      }
      params.push_back(std::move(prm));
      if (tok_.kind != Tok::Comma) break;
      next();
    }
    // a bare * must be followed by at least one named parameter
    for (size_t i = 0; i < params.size(); ++i) {
      if (params[i].kind == ParamKind::Star && params[i].name.empty()) {
        bool named_after = false;
        for (size_t j = i + 1; j < params.size(); ++j) {
          if (params[j].kind == ParamKind::Required || params[j].kind == ParamKind::Optional)
            named_after = true;
        }
        if (!named_after)
          error(params[i].pos, "bare * must be followed by keyword-only parameters");
      }
    }
    return params;
  }

  // A body is either a Newline and an indented block or simple statements on the same line. In the
  // second form `if x: for y in z: pass` is refused, because a `for` is no simple statement.
  Body parse_suite() {
    Body body;
    if (tok_.kind == Tok::Newline) {
      next();
      if (tok_.kind != Tok::Indent) error_got("indent");
      next();
      while (tok_.kind != Tok::Outdent && tok_.kind != Tok::Eof) {
        if (tok_.kind == Tok::Newline) {
          next();
          continue;
        }
        parse_statement(body);
      }
      // Takes exactly the one Outdent that belongs to this block. When a line closes several
      // blocks, the remaining ones are left for the enclosing suites.
      if (tok_.kind == Tok::Outdent) next();
    } else {
      parse_simple_statements(body);
    }
    return body;
  }

  // Called with tok_ on `if` or `elif`; either is skipped in the same way. The condition is parsed
  // by parse_test, so an unparenthesised tuple is not accepted.
  StmtPtr parse_if() {
    DepthGuard guard(*this);  // an elif chain nests one if per branch
    const Position p = tok_.pos;
    next();
    auto s = std::make_unique<IfStmt>(p);
    s->cond = parse_test();
    expect(Tok::Colon);
    s->then = parse_suite();
    if (tok_.kind == Tok::Elif) {
      // elif reads as an else holding one if
      s->otherwise.push_back(parse_if());
    } else if (tok_.kind == Tok::Else) {
      next();
      expect(Tok::Colon);
      s->otherwise = parse_suite();
    }
    return s;
  }

  StmtPtr parse_for() {
    const Position p = tok_.pos;
    next();
    auto s = std::make_unique<ForStmt>(p);
    s->vars = parse_loop_variables();
    expect(Tok::In);
    s->x = parse_expression();
    expect(Tok::Colon);
    // Raised only around the body, which is where `break` and `continue` are checked against it.
    ++loop_depth_;
    s->body = parse_suite();
    --loop_depth_;
    return s;
  }

  // a, b, c in a for loop or comprehension: primary expressions, tuple when several
  ExprPtr parse_loop_variables() {
    const Position p = tok_.pos;
    auto first = parse_primary_with_suffix();
    if (tok_.kind != Tok::Comma) {
      check_target(*first);
      return first;
    }
    auto t = std::make_unique<TupleExpr>(p);
    t->elems.push_back(std::move(first));
    while (tok_.kind == Tok::Comma) {
      next();
      // Permits a comma right before `in`: `for x, in y` has a tuple of one variable, which
      // differs from `for x in y`.
      if (tok_.kind == Tok::In) break;
      t->elems.push_back(parse_primary_with_suffix());
    }
    check_target(*t);
    return t;
  }

  // Expression = Test {',' Test} [','], a tuple when there is a comma.
  ExprPtr parse_expression(bool in_parens = false) {
    const Position p = tok_.pos;
    auto x = parse_test();
    if (tok_.kind != Tok::Comma) return x;
    auto t = std::make_unique<TupleExpr>(p);
    t->elems.push_back(std::move(x));
    while (tok_.kind == Tok::Comma) {
      next();
      if (terminates_expression(in_parens)) break;
      t->elems.push_back(parse_test());
    }
    return t;
  }

  // Tells whether a comma just consumed was a trailing one, by listing tokens that can follow an
  // expression. In `(1,)` the `)` ends the tuple, and in `a, = v` the `=` does.
  bool terminates_expression(bool) const {
    switch (tok_.kind) {
      case Tok::Newline:
      case Tok::Eof:
      case Tok::RParen:
      case Tok::RBrack:
      case Tok::RBrace:
      case Tok::Eq:
      case Tok::Semi:
      case Tok::Colon:
      case Tok::In:
      case Tok::PlusEq:
      case Tok::MinusEq:
      case Tok::StarEq:
      case Tok::SlashEq:
      case Tok::SlashSlashEq:
      case Tok::PercentEq:
      case Tok::AmpEq:
      case Tok::PipeEq:
      case Tok::CaretEq:
      case Tok::LtLtEq:
      case Tok::GtGtEq: return true;
      default: return false;
    }
  }

  // Parses one expression without a top-level comma, including lambdas and conditionals. Callers
  // that use commas as separators, such as arguments and list elements, rely on that.
  ExprPtr parse_test() {
    DepthGuard guard(*this);
    if (tok_.kind == Tok::Lambda) return parse_lambda();
    auto x = parse_binary(0);
    if (tok_.kind == Tok::If) {
      const Position p = tok_.pos;
      next();
      auto c = std::make_unique<CondExpr>(p);
      c->then = std::move(x);
      // The condition is parsed below the conditional level, but the else part is a full test, so
      // chains group to the right: `a if p else b if q else c` is `a if p else (b if q else c)`.
      c->cond = parse_binary(0);
      if (tok_.kind != Tok::Else) error(tok_.pos, "conditional expression without else clause");
      next();
      c->otherwise = parse_test();
      return c;
    }
    return x;
  }

  // test without conditional: used in comprehension `if` clauses
  ExprPtr parse_test_no_cond() {
    DepthGuard guard(*this);
    if (tok_.kind == Tok::Lambda) return parse_lambda();
    return parse_binary(0);
  }

  ExprPtr parse_lambda() {
    const Position p = tok_.pos;
    if (!dialect_.allow_lambda) error(p, "lambda expression not allowed in this dialect");
    next();
    auto l = std::make_unique<LambdaExpr>(p);
    // The parameter list ends at the colon, so it needs no parentheses. The body is a full test
    // and takes in a conditional: `lambda: a if c else b` returns a or b.
    l->params = parse_params(Tok::Colon);
    expect(Tok::Colon);
    ++fn_depth_;
    l->body = parse_test();
    --fn_depth_;
    return l;
  }

  // precedence levels: 0 or, 1 and, 2 not, 3 comparisons, 4 |, 5 ^, 6 &, 7 shifts, 8 + -,
  // 9 * / // %
  static int precedence(Tok t) {
    switch (t) {
      case Tok::Or: return 0;
      case Tok::And: return 1;
      case Tok::EqEq:
      case Tok::Ne:
      case Tok::Lt:
      case Tok::Gt:
      case Tok::Le:
      case Tok::Ge:
      case Tok::In:
      case Tok::Not: return 3;
      case Tok::Pipe: return 4;
      case Tok::Caret: return 5;
      case Tok::Amp: return 6;
      case Tok::LtLt:
      case Tok::GtGt: return 7;
      case Tok::Plus:
      case Tok::Minus: return 8;
      case Tok::Star:
      case Tok::Slash:
      case Tok::SlashSlash:
      case Tok::Percent: return 9;
      default: return -1;
    }
  }
  // The tokens with a precedence are covered here except Not, which parse_binary handles itself,
  // so the default is not reached from there.
  static BinOp binop(Tok t) {
    switch (t) {
      case Tok::Or: return BinOp::Or;
      case Tok::And: return BinOp::And;
      case Tok::EqEq: return BinOp::Eq;
      case Tok::Ne: return BinOp::Ne;
      case Tok::Lt: return BinOp::Lt;
      case Tok::Gt: return BinOp::Gt;
      case Tok::Le: return BinOp::Le;
      case Tok::Ge: return BinOp::Ge;
      case Tok::In: return BinOp::In;
      case Tok::Pipe: return BinOp::BitOr;
      case Tok::Caret: return BinOp::BitXor;
      case Tok::Amp: return BinOp::BitAnd;
      case Tok::LtLt: return BinOp::Shl;
      case Tok::GtGt: return BinOp::Shr;
      case Tok::Plus: return BinOp::Add;
      case Tok::Minus: return BinOp::Sub;
      case Tok::Star: return BinOp::Mul;
      case Tok::Slash: return BinOp::Div;
      case Tok::SlashSlash: return BinOp::FloorDiv;
      case Tok::Percent: return BinOp::Mod;
      default: return BinOp::Add;
    }
  }

  // Precedence climbing: takes operators of level `prec` or higher and parses each right side one
  // level up. In `1 + 2 * 3` the right side of `+` is read at level 9 and takes `2 * 3`. In `1 - 2
  // - 3` it stops at the second `-`, level 8, giving `(1 - 2) - 3`.
  ExprPtr parse_binary(int prec) {
    DepthGuard guard(*this);
    ExprPtr x;
    // The operand is read at level 2, above `and` and below comparisons: `not a == b` is `not (a
    // == b)`, while `not a and b` is `(not a) and b`. At higher levels `not` is no operand start,
    // so `a == not b` is an error.
    if (prec <= 2 && tok_.kind == Tok::Not) {
      const Position p = tok_.pos;
      next();
      x = std::make_unique<UnaryExpr>(p, UnOp::Not, parse_binary(2));
    } else {
      x = parse_unary();
    }
    bool compared = false;
    ChainDepth chain(*this);
    for (;;) {
      const int p = precedence(tok_.kind);
      if (p < 0 || p < prec) return x;
      const Tok t = tok_.kind;
      const Position opp = tok_.pos;
      BinOp op;
      if (t == Tok::Not) {
        next();
        if (tok_.kind != Tok::In) error_got("in");
        op = BinOp::NotIn;
      } else {
        op = binop(t);
      }
      next();
      if (p == 3) {
        // Right sides of comparisons are read at level 4, so the second operator of `a < b < c`
        // comes back to this loop and is caught. In `a < b and c < d` the second one is read by a
        // nested call with its own flag.
        if (compared)
          error(opp, std::string(op_text(op)) +
                         " does not associate with other comparison operators; use parentheses");
        compared = true;
      }
      chain.add_link();
      auto y = parse_binary(p + 1);
      x = std::make_unique<BinaryExpr>(opp, op, std::move(x), std::move(y));
    }
  }

  // Signs stack by recursion, so `--x` is two nodes. They bind tighter than binary operators and
  // looser than suffixes: `-a.b * c` is `(-(a.b)) * c`.
  ExprPtr parse_unary() {
    DepthGuard guard(*this);
    const Position p = tok_.pos;
    if (tok_.kind == Tok::Minus || tok_.kind == Tok::Plus || tok_.kind == Tok::Tilde) {
      const UnOp op = tok_.kind == Tok::Minus  ? UnOp::Neg
                      : tok_.kind == Tok::Plus ? UnOp::Pos
                                               : UnOp::Invert;
      next();
      return std::make_unique<UnaryExpr>(p, op, parse_unary());
    }
    return parse_primary_with_suffix();
  }

  // Each suffix wraps what came before, so `a.b(c)[d]` becomes an index of a call of an attribute.
  // The new node is placed at its dot or bracket, not at the start of the operand.
  ExprPtr parse_primary_with_suffix() {
    auto x = parse_operand();
    ChainDepth chain(*this);
    for (;;) {
      const Position p = tok_.pos;
      if (tok_.kind == Tok::Dot || tok_.kind == Tok::LParen || tok_.kind == Tok::LBrack)
        chain.add_link();
      if (tok_.kind == Tok::Dot) {
        next();
        if (tok_.kind != Tok::Ident) error_got("identifier");
        auto d = std::make_unique<DotExpr>(p);
        d->x = std::move(x);
        d->name = tok_.text;
        d->name_pos = tok_.pos;
        next();
        x = std::move(d);
      } else if (tok_.kind == Tok::LParen) {
        next();
        auto c = std::make_unique<CallExpr>(p);
        c->fn = std::move(x);
        parse_args(c->args);
        expect(Tok::RParen);
        x = std::move(c);
      } else if (tok_.kind == Tok::LBrack) {
        next();
        x = parse_index_or_slice(p, std::move(x));
      } else {
        return x;
      }
    }
  }

  // The opening bracket is already consumed. Whether this is an index or a slice shows only after
  // the first expression: `]` makes it an index, otherwise a colon is required. An index may be a
  // tuple, as in `a[1, 2]`.
  ExprPtr parse_index_or_slice(Position p, ExprPtr x) {
    ExprPtr lo, hi, step;
    if (tok_.kind != Tok::Colon) {
      lo = parse_expression();
      if (tok_.kind == Tok::RBrack) {
        next();
        auto ix = std::make_unique<IndexExpr>(p);
        ix->x = std::move(x);
        ix->index = std::move(lo);
        return ix;
      }
    }
    auto s = std::make_unique<SliceExpr>(p);
    s->x = std::move(x);
    s->lo = std::move(lo);
    expect(Tok::Colon);
    // Omitted parts stay null. In `a[::2]` there is no lower bound, the second colon right here
    // means no upper bound, and the step is 2. `a[:]` leaves the three of them null.
    if (tok_.kind != Tok::Colon && tok_.kind != Tok::RBrack) s->hi = parse_test();
    if (tok_.kind == Tok::Colon) {
      next();
      if (tok_.kind != Tok::RBrack) s->step = parse_test();
    }
    expect(Tok::RBrack);
    return s;
  }

  // Accepts positional arguments first, then named ones and `*args` in either order, and
  // `**kwargs` last: `f(a, *b, c=1, **d)` passes. A comma may end the list. The closing
  // parenthesis is left to the caller.
  void parse_args(std::vector<Argument>& args) {
    bool seen_named = false, seen_kwargs = false, seen_varargs = false;
    while (tok_.kind != Tok::RParen) {
      Argument a;
      a.pos = tok_.pos;
      if (tok_.kind == Tok::Star) {
        next();
        a.kind = ArgKind::Star;
        a.value = parse_test();
        if (seen_varargs || seen_kwargs) error(a.pos, "multiple *args not allowed");
        seen_varargs = true;
      } else if (tok_.kind == Tok::StarStar) {
        next();
        a.kind = ArgKind::StarStar;
        a.value = parse_test();
        if (seen_kwargs) error(a.pos, "multiple **kwargs not allowed");
        seen_kwargs = true;
      } else {
        // With one token of lookahead, a keyword argument looks like an expression until `=` shows
        // up. The name is parsed as a test and its text is taken from the node, so `f(a.b=1)` is
        // recognised and refused.
        auto v = parse_test();
        if (tok_.kind == Tok::Eq) {
          if (v->kind != Kind::Ident) error(v->pos, "keyword argument must have form name=expr");
          next();
          a.kind = ArgKind::Named;
          a.name = static_cast<Ident&>(*v).name;
          a.value = parse_test();
          if (seen_kwargs) error(a.pos, "keyword argument may not follow **kwargs");
          seen_named = true;
        } else {
          a.kind = ArgKind::Positional;
          a.value = std::move(v);
          if (seen_kwargs) error(a.pos, "positional argument may not follow **kwargs");
          if (seen_varargs) error(a.pos, "positional argument may not follow *args");
          if (seen_named) error(a.pos, "positional argument may not follow named");
        }
      }
      args.push_back(std::move(a));
      if (tok_.kind != Tok::Comma) break;
      next();
    }
  }

  // Parses the innermost unit: a name, a literal or a bracketed form. Anything that can't start an
  // expression ends here, which is why many errors read "want primary expression".
  ExprPtr parse_operand() {
    DepthGuard guard(*this);
    const Position p = tok_.pos;
    switch (tok_.kind) {
      case Tok::Ident: {
        auto id = std::make_unique<Ident>(p, tok_.text);
        next();
        return id;
      }
      case Tok::Int: {
        auto lit = std::make_unique<IntLit>(p);
        lit->raw = tok_.text;
        lit->small = tok_.int_value;
        // `small` is 0 for a literal beyond 64 bits, so readers of the node have to look at `big`
        // first.
        if (tok_.big) lit->big = tok_.value;
        next();
        return lit;
      }
      case Tok::Float: {
        auto lit = std::make_unique<FloatLit>(p);
        lit->raw = tok_.text;
        lit->value = tok_.float_value;
        next();
        return lit;
      }
      case Tok::String: {
        auto lit = std::make_unique<StringLit>(p);
        lit->raw = tok_.text;
        lit->value = tok_.value;
        next();
        // adjacent string literals are not concatenated in Starlark
        if (tok_.kind == Tok::String)
          error(tok_.pos, "adjacent string literals are not concatenated; use +");
        return lit;
      }
      case Tok::LParen: {
        next();
        // `()` is the empty tuple and gets no paren node. Other parentheses stay in the tree as a
        // ParenExpr, so `(1,)` is a paren around a tuple and code that inspects the kind has to
        // look through it.
        if (tok_.kind == Tok::RParen) {
          next();
          return std::make_unique<TupleExpr>(p);
        }
        auto x = parse_expression(true);
        expect(Tok::RParen);
        return std::make_unique<ParenExpr>(p, std::move(x));
      }
      case Tok::LBrack: return parse_list(p);
      case Tok::LBrace: return parse_dict(p);
      // parse_unary takes signs before it descends to this point, so they arrive here only through
      // loop variables. `for -x in y` is thus parsed and then refused by check_target as a unary
      // expression.
      case Tok::Minus:
      case Tok::Plus:
      case Tok::Tilde: return parse_unary();
      default: error_got("primary expression");
    }
  }

  // The first element is needed before a list and a comprehension can be told apart by the token
  // after it. A comprehension has exactly one body: in `[a, b for b in c]` the `for` is met where
  // `]` is required.
  ExprPtr parse_list(Position p) {
    next();
    if (tok_.kind == Tok::RBrack) {
      next();
      return std::make_unique<ListExpr>(p);
    }
    auto first = parse_test();
    if (tok_.kind == Tok::For) {
      auto c = std::make_unique<Comprehension>(p);
      c->body = std::move(first);
      parse_clauses(c->clauses);
      expect(Tok::RBrack);
      return c;
    }
    auto l = std::make_unique<ListExpr>(p);
    l->elems.push_back(std::move(first));
    while (tok_.kind == Tok::Comma) {
      next();
      if (tok_.kind == Tok::RBrack) break;
      l->elems.push_back(parse_test());
    }
    expect(Tok::RBrack);
    return l;
  }

  // Works like parse_list, with the choice made after the first key and value. The colon is
  // mandatory, so `{1}` is an error and not a set. Repeated keys are kept as separate entries.
  ExprPtr parse_dict(Position p) {
    next();
    if (tok_.kind == Tok::RBrace) {
      next();
      return std::make_unique<DictExpr>(p);
    }
    DictEntry first;
    first.pos = tok_.pos;
    first.key = parse_test();
    expect(Tok::Colon);
    first.value = parse_test();
    if (tok_.kind == Tok::For) {
      auto c = std::make_unique<Comprehension>(p);
      c->dict = true;
      c->key = std::move(first.key);
      c->value = std::move(first.value);
      parse_clauses(c->clauses);
      expect(Tok::RBrace);
      return c;
    }
    auto d = std::make_unique<DictExpr>(p);
    d->entries.push_back(std::move(first));
    while (tok_.kind == Tok::Comma) {
      next();
      if (tok_.kind == Tok::RBrace) break;
      DictEntry e;
      e.pos = tok_.pos;
      e.key = parse_test();
      expect(Tok::Colon);
      e.value = parse_test();
      d->entries.push_back(std::move(e));
    }
    expect(Tok::RBrace);
    return d;
  }

  // Called when a `for` follows the element, so the first clause is a loop. Later `for` and `if`
  // clauses are kept in source order, and for an `if` clause `vars` stays null.
  void parse_clauses(std::vector<Clause>& clauses) {
    while (tok_.kind == Tok::For || tok_.kind == Tok::If) {
      Clause c;
      c.pos = tok_.pos;
      if (tok_.kind == Tok::For) {
        next();
        c.is_for = true;
        c.vars = parse_loop_variables();
        expect(Tok::In);
        c.x = parse_test_no_cond();
      } else {
        next();
        c.is_for = false;
        c.x = parse_test_no_cond();
      }
      clauses.push_back(std::move(c));
    }
  }

  std::string_view module_;
  Lexer lex_;
  Dialect dialect_;
  // The lookahead: already read from the lexer but not yet consumed. Errors are reported at its
  // position unless another one is given.
  Token tok_;
  uint32_t last_end_ = 0;  // byte offset just past the last token consumed
  // Number of function and lambda bodies around the current token. Parameter lists are parsed
  // before it is raised.
  int fn_depth_ = 0;
  // Number of `for` statements around the current token within the innermost `def`. Comprehensions
  // do not count.
  int loop_depth_ = 0;
  // Shared by DepthGuard and ChainDepth, so recursion and chain links together are held below
  // kMaxNesting.
  int depth_ = 0;
};

}  // namespace

// Gives the source spelling of an operator; parse_binary uses it for the message about chained
// comparisons.
std::string_view op_text(BinOp op) {
  switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Sub: return "-";
    case BinOp::Mul: return "*";
    case BinOp::Div: return "/";
    case BinOp::FloorDiv: return "//";
    case BinOp::Mod: return "%";
    case BinOp::BitOr: return "|";
    case BinOp::BitAnd: return "&";
    case BinOp::BitXor: return "^";
    case BinOp::Shl: return "<<";
    case BinOp::Shr: return ">>";
    case BinOp::Eq: return "==";
    case BinOp::Ne: return "!=";
    case BinOp::Lt: return "<";
    case BinOp::Le: return "<=";
    case BinOp::Gt: return ">";
    case BinOp::Ge: return ">=";
    case BinOp::In: return "in";
    case BinOp::NotIn: return "not in";
    case BinOp::And: return "and";
    case BinOp::Or: return "or";
  }
  return "?";
}

std::string_view op_text(UnOp op) {
  switch (op) {
    case UnOp::Neg: return "-";
    case UnOp::Pos: return "+";
    case UnOp::Invert: return "~";
    case UnOp::Not: return "not";
  }
  return "?";
}

// Returns the tree of a whole file or throws a syntax error. The parser keeps views of `module`
// and `text`, which have to stay valid for the length of this call.
std::unique_ptr<File> parse(std::string_view module, std::string_view text,
                            const Dialect& dialect) {
  Parser p(module, text, dialect);
  return p.parse_file();
}

std::unique_ptr<File> parse_expression(std::string_view module, std::string_view text,
                                       const Dialect& dialect) {
  Parser p(module, text, dialect);
  return p.parse_expr_file();
}

namespace {

// Declared ahead because visit_params calls it before its definition; the helpers and walk() call
// each other.
bool visit_expr(const Expr* e, const std::function<bool(const Node&)>& visit);
void visit_body(const Body& b, const std::function<bool(const Node&)>& visit);

// Defaults are the only child nodes of a parameter. Names are plain strings, so a visitor has to
// read them from the function or lambda node itself.
void visit_params(const std::vector<Param>& params, const std::function<bool(const Node&)>& visit) {
  for (auto& p : params) {
    if (p.default_value) visit_expr(p.default_value.get(), visit);
  }
}

// Accepts null, so that walk() can pass optional children such as slice bounds or a missing return
// value without checking. The result is true in both cases and does not carry the visitor's
// answer.
bool visit_expr(const Expr* e, const std::function<bool(const Node&)>& visit) {
  if (e == nullptr) return true;
  walk(*e, visit);
  return true;
}

void visit_body(const Body& b, const std::function<bool(const Node&)>& visit) {
  for (auto& s : b) walk(*s, visit);
}

}  // namespace

// Visits a node before its children, recursively. If `visit` returns false the children are
// skipped, but siblings and the rest of the tree still follow, so it prunes a branch and does not
// stop the walk.
void walk(const Node& node, const std::function<bool(const Node&)>& visit) {
  if (!visit(node)) return;
  switch (node.kind) {
    case Kind::Ident:
    case Kind::IntLit:
    case Kind::FloatLit:
    case Kind::StringLit:
    case Kind::Break:
    case Kind::Continue:
    case Kind::Pass:
    // A load has bindings but no child nodes, as its names are strings, so it is a leaf like the
    // literals.
    case Kind::Load: return;
    case Kind::List:
      for (auto& x : static_cast<const ListExpr&>(node).elems) visit_expr(x.get(), visit);
      return;
    case Kind::Tuple:
      for (auto& x : static_cast<const TupleExpr&>(node).elems) visit_expr(x.get(), visit);
      return;
    case Kind::Dict:
      for (auto& en : static_cast<const DictExpr&>(node).entries) {
        visit_expr(en.key.get(), visit);
        visit_expr(en.value.get(), visit);
      }
      return;
    case Kind::Unary: visit_expr(static_cast<const UnaryExpr&>(node).x.get(), visit); return;
    case Kind::Binary: {
      auto& b = static_cast<const BinaryExpr&>(node);
      visit_expr(b.x.get(), visit);
      visit_expr(b.y.get(), visit);
      return;
    }
    case Kind::Call: {
      auto& c = static_cast<const CallExpr&>(node);
      visit_expr(c.fn.get(), visit);
      for (auto& a : c.args) visit_expr(a.value.get(), visit);
      return;
    }
    case Kind::Dot: visit_expr(static_cast<const DotExpr&>(node).x.get(), visit); return;
    case Kind::Index: {
      auto& i = static_cast<const IndexExpr&>(node);
      visit_expr(i.x.get(), visit);
      visit_expr(i.index.get(), visit);
      return;
    }
    case Kind::Slice: {
      auto& s = static_cast<const SliceExpr&>(node);
      visit_expr(s.x.get(), visit);
      visit_expr(s.lo.get(), visit);
      visit_expr(s.hi.get(), visit);
      visit_expr(s.step.get(), visit);
      return;
    }
    case Kind::Comprehension: {
      auto& c = static_cast<const Comprehension&>(node);
      // Clauses come before the body, the reverse of the source order, so in `[x for x in xs]` the
      // visitor meets the loop variable before its use.
      for (auto& cl : c.clauses) {
        if (cl.is_for) visit_expr(cl.vars.get(), visit);
        visit_expr(cl.x.get(), visit);
      }
      if (c.dict) {
        visit_expr(c.key.get(), visit);
        visit_expr(c.value.get(), visit);
      } else {
        visit_expr(c.body.get(), visit);
      }
      return;
    }
    case Kind::Cond: {
      auto& c = static_cast<const CondExpr&>(node);
      visit_expr(c.then.get(), visit);
      visit_expr(c.cond.get(), visit);
      visit_expr(c.otherwise.get(), visit);
      return;
    }
    case Kind::Lambda: {
      auto& l = static_cast<const LambdaExpr&>(node);
      visit_params(l.params, visit);
      visit_expr(l.body.get(), visit);
      return;
    }
    case Kind::Paren: visit_expr(static_cast<const ParenExpr&>(node).x.get(), visit); return;
    case Kind::ExprStmt: visit_expr(static_cast<const ExprStmt&>(node).x.get(), visit); return;
    // The annotation is not walked, so names used only in a type, such as `int` in `x: int = 3`,
    // do not reach the visitor.
    case Kind::Assign: {
      auto& a = static_cast<const AssignStmt&>(node);
      visit_expr(a.lhs.get(), visit);
      visit_expr(a.rhs.get(), visit);
      return;
    }
    case Kind::Def: {
      auto& d = static_cast<const DefStmt&>(node);
      visit_params(d.params, visit);
      visit_body(d.body, visit);
      return;
    }
    case Kind::If: {
      auto& s = static_cast<const IfStmt&>(node);
      visit_expr(s.cond.get(), visit);
      visit_body(s.then, visit);
      visit_body(s.otherwise, visit);
      return;
    }
    case Kind::For: {
      auto& s = static_cast<const ForStmt&>(node);
      visit_expr(s.vars.get(), visit);
      visit_expr(s.x.get(), visit);
      visit_body(s.body, visit);
      return;
    }
    case Kind::Return: visit_expr(static_cast<const ReturnStmt&>(node).result.get(), visit); return;
  }
}

// Starts one walk per top-level statement. The file itself is not passed to `visit`, and a false
// result for one statement does not keep the next from being visited.
void walk(const File& file, const std::function<bool(const Node&)>& visit) {
  visit_body(file.stmts, visit);
}

}  // namespace norva::starlark::syntax
