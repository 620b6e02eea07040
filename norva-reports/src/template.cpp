#include "norva-reports/src/template.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <boost/container/small_vector.hpp>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::reports {

namespace {

using json::Value;
using Args = boost::container::small_vector<Operand, 4>;

std::span<const Operand> span_of(const Args& args) noexcept {
  return std::span<const Operand>(args.data(), args.size());
}

// ---- the parsed template -----------------------------------------------------------------------

struct HashArg;

struct Expr {
  enum class Kind : uint8_t { Path, Data, BlockParam, Literal, Call };
  Kind kind = Kind::Path;
  bool scoped = false;             // Path: written with this, ./ or ../ (never a helper)
  uint32_t up = 0;                 // Path: how many ../; BlockParam: how many parameter frames out
  uint32_t index = 0;              // BlockParam: which parameter of the frame
  std::vector<std::string> parts;  // the names after the start (Data: after the @ name)
  Value literal;
  const Helper* helper = nullptr;  // Call: none when no helper has that name
  std::string name;                // Call: the name as written; Data: the @ name
  std::vector<Expr> params;
  std::vector<HashArg> hash;
  size_t at = 0;  // offset in the source, for messages
};

struct HashArg {
  std::string key;
  Expr value;
};

struct Node {
  enum class Kind : uint8_t { Text, Value, Block, Raw };
  Kind kind = Kind::Text;
  bool escape = true;
  uint32_t block_params = 0;
  std::string_view text;  // Text; Raw: the content
  Expr expr;              // Value and Block: what is written or the block's head
  std::vector<Node> body;
  std::vector<Node> inverse;
};

std::pair<size_t, size_t> line_column(std::string_view src, size_t at) {
  at = std::min(at, src.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at; ++i) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

[[noreturn]] void fail(TemplateErrorKind kind, std::string_view src, size_t at,
                       std::string_view what) {
  const auto [line, column] = line_column(src, at);
  throw TemplateError(
      kind, fmt::format("{} error at line {}, column {}: {}",
                        kind == TemplateErrorKind::Parse ? "parse" : "render", line, column, what));
}

bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Characters that end a name: white space and Handlebars' punctuation.
bool is_name_char(char c) noexcept {
  if (is_space(c)) return false;
  switch (c) {
    case '!':
    case '"':
    case '#':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '.':
    case '/':
    case ';':
    case '<':
    case '=':
    case '>':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~': return false;
    default: return true;
  }
}

// ---- tokens --------------------------------------------------------------------------------

struct Token {
  enum class Type : uint8_t { Text, Value, Open, OpenInverse, Else, Close, Comment, Raw };
  Type type = Type::Text;
  bool escape = true;
  bool strip_left = false;              // {{~
  bool strip_right = false;             // ~}}
  size_t begin = 0, end = 0;            // Text: the text kept; tags: the whole tag
  size_t orig_begin = 0, orig_end = 0;  // Text: as written
  size_t cbegin = 0, cend = 0;          // tags: the expression; Raw: the head
  size_t raw_begin = 0, raw_end = 0;    // Raw: the content
};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  std::vector<Token> run() {
    size_t pos = 0;
    while (pos < src_.size()) {
      const size_t open = src_.find("{{", pos);
      if (open == std::string_view::npos) {
        text(pos, src_.size());
        break;
      }
      if (open > pos && src_[open - 1] == '\\') {
        if (open - 1 > pos && src_[open - 2] == '\\') {
          // \\{{ is a backslash followed by a real tag.
          text(pos, open - 1);
          pos = tag(open);
        } else {
          // \{{ is the two braces as text.
          text(pos, open - 1);
          text(open, open + 2);
          pos = open + 2;
        }
        continue;
      }
      text(pos, open);
      pos = tag(open);
    }
    return std::move(tokens_);
  }

 private:
  void text(size_t b, size_t e) {
    if (b >= e) return;
    Token t;
    t.begin = t.orig_begin = b;
    t.end = t.orig_end = e;
    tokens_.push_back(t);
  }

  // The end of the expression that starts at `pos`: the first `closer` outside a quoted string.
  size_t find_closer(size_t pos, std::string_view closer, size_t tag_at) const {
    char quote = 0;
    for (size_t i = pos; i < src_.size(); ++i) {
      const char c = src_[i];
      if (quote) {
        if (c == '\\' && i + 1 < src_.size()) {
          ++i;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (src_.compare(i, closer.size(), closer) == 0) {
        return i;
      }
    }
    fail(TemplateErrorKind::Parse, src_, tag_at, fmt::format("unclosed tag: no {}", closer));
  }

  size_t tag(size_t at) {
    if (src_.compare(at, 4, "{{{{") == 0) return raw_block(at);
    Token t;
    t.begin = at;
    size_t p = at + 2;
    std::string_view closer = "}}";
    if (p < src_.size() && src_[p] == '{') {
      t.escape = false;
      closer = "}}}";
      ++p;
    }
    if (p < src_.size() && src_[p] == '~') {
      t.strip_left = true;
      ++p;
    }
    t.type = Token::Type::Value;
    if (t.escape && p < src_.size()) {
      switch (src_[p]) {
        case '!': return comment(t, p + 1);
        case '#':
          if (p + 1 < src_.size() && (src_[p + 1] == '*' || src_[p + 1] == '>'))
            fail(TemplateErrorKind::Parse, src_, at,
                 "decorators and partial blocks are not available");
          t.type = Token::Type::Open;
          ++p;
          break;
        case '^':
          t.type = Token::Type::OpenInverse;
          ++p;
          break;
        case '/':
          t.type = Token::Type::Close;
          ++p;
          break;
        case '&':
          t.escape = false;
          ++p;
          break;
        case '>': fail(TemplateErrorKind::Parse, src_, at, "partials are not available");
        case '*': fail(TemplateErrorKind::Parse, src_, at, "decorators are not available");
        default: break;
      }
    }
    size_t end = find_closer(p, closer, at);
    t.end = end + closer.size();
    if (end > p && src_[end - 1] == '~') {
      t.strip_right = true;
      --end;
    }
    t.cbegin = p;
    t.cend = end;
    trim(t.cbegin, t.cend);
    if (t.type == Token::Type::OpenInverse && t.cbegin == t.cend) {
      t.type = Token::Type::Else;  // {{^}}
    } else if (t.type == Token::Type::Value && t.escape) {
      const std::string_view c = src_.substr(t.cbegin, t.cend - t.cbegin);
      if (c == "else" || (c.starts_with("else") && is_space(c[4]))) {
        t.type = Token::Type::Else;
        t.cbegin += 4;
        trim(t.cbegin, t.cend);
      }
    }
    if (t.type != Token::Type::Else && t.cbegin == t.cend)
      fail(TemplateErrorKind::Parse, src_, at, "empty tag");
    tokens_.push_back(t);
    return t.end;
  }

  size_t comment(Token& t, size_t p) {
    t.type = Token::Type::Comment;
    size_t end;
    if (src_.compare(p, 2, "--") == 0) {
      end = src_.find("--", p + 2);
      while (end != std::string_view::npos) {
        size_t q = end + 2;
        if (q < src_.size() && src_[q] == '~') ++q;
        if (src_.compare(q, 2, "}}") == 0) {
          t.strip_right = q > end + 2;
          t.end = q + 2;
          tokens_.push_back(t);
          return t.end;
        }
        end = src_.find("--", end + 1);
      }
      fail(TemplateErrorKind::Parse, src_, t.begin, "unclosed comment: no --}}");
    }
    end = src_.find("}}", p);
    if (end == std::string_view::npos)
      fail(TemplateErrorKind::Parse, src_, t.begin, "unclosed comment: no }}");
    t.strip_right = end > p && src_[end - 1] == '~';
    t.end = end + 2;
    tokens_.push_back(t);
    return t.end;
  }

  // {{{{name args}}}} content {{{{/name}}}}: the content is text, never parsed.
  size_t raw_block(size_t at) {
    Token t;
    t.type = Token::Type::Raw;
    t.begin = at;
    const size_t head_end = find_closer(at + 4, "}}}}", at);
    t.cbegin = at + 4;
    t.cend = head_end;
    trim(t.cbegin, t.cend);
    size_t name_end = t.cbegin;
    while (name_end < t.cend && !is_space(src_[name_end])) ++name_end;
    const std::string close =
        fmt::format("{{{{{{{{/{}}}}}}}}}", src_.substr(t.cbegin, name_end - t.cbegin));
    const size_t close_at = src_.find(close, head_end + 4);
    if (close_at == std::string_view::npos)
      fail(TemplateErrorKind::Parse, src_, at, fmt::format("unclosed raw block: no {}", close));
    t.raw_begin = head_end + 4;
    t.raw_end = close_at;
    t.end = close_at + close.size();
    tokens_.push_back(t);
    return t.end;
  }

  void trim(size_t& b, size_t& e) const {
    while (b < e && is_space(src_[b])) ++b;
    while (e > b && is_space(src_[e - 1])) --e;
  }

  std::string_view src_;
  std::vector<Token> tokens_;
};

// Whitespace control: {{~ and ~}} take the white space next to the tag out of the texts beside
// it. Then a block tag, an else or a comment alone on its line takes its line with it: the
// blanks before it and the blanks and line break after it (judged on the texts as written).
void strip_whitespace(std::string_view src, std::vector<Token>& tokens) {
  using T = Token::Type;
  const size_t n = tokens.size();
  for (size_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    if (t.type == T::Text) continue;
    if (t.strip_left && i > 0 && tokens[i - 1].type == T::Text) {
      Token& prev = tokens[i - 1];
      while (prev.end > prev.begin && is_space(src[prev.end - 1])) --prev.end;
    }
    if (t.strip_right && i + 1 < n && tokens[i + 1].type == T::Text) {
      Token& next = tokens[i + 1];
      while (next.begin < next.end && is_space(src[next.begin])) ++next.begin;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    const T type = tokens[i].type;
    if (type == T::Text || type == T::Value || type == T::Raw) continue;
    // The line before: nothing, or blanks after a line break (or from the template's start).
    size_t cut_before = 0;
    if (i > 0) {
      const Token& prev = tokens[i - 1];
      if (prev.type != T::Text) continue;
      size_t k = prev.orig_end;
      while (k > prev.orig_begin && (src[k - 1] == ' ' || src[k - 1] == '\t')) --k;
      if (k > prev.orig_begin ? src[k - 1] != '\n' : i - 1 != 0) continue;
      cut_before = k;
    }
    // The line after: blanks and a line break, or blanks to the template's end.
    size_t cut_after = 0;
    if (i + 1 < n) {
      const Token& next = tokens[i + 1];
      if (next.type != T::Text) continue;
      size_t k = next.orig_begin;
      while (k < next.orig_end && (src[k] == ' ' || src[k] == '\t')) ++k;
      if (k < next.orig_end && src[k] == '\r' && k + 1 < next.orig_end && src[k + 1] == '\n') {
        k += 2;
      } else if (k < next.orig_end && src[k] == '\n') {
        k += 1;
      } else if (k != next.orig_end || i + 2 != n) {
        continue;
      }
      cut_after = k;
    }
    if (i > 0) {
      Token& prev = tokens[i - 1];
      prev.end = std::max(prev.begin, std::min(prev.end, cut_before));
    }
    if (i + 1 < n) {
      Token& next = tokens[i + 1];
      next.begin = std::min(next.end, std::max(next.begin, cut_after));
    }
  }
}

// ---- expressions ---------------------------------------------------------------------------

// The block parameters in scope where an expression stands, innermost last.
using ParamScopes = std::vector<const std::vector<std::string>*>;

class ExprParser {
 public:
  ExprParser(const Registry& registry, std::string_view src, size_t b, size_t e,
             const ParamScopes& scopes)
      : registry_(registry), src_(src), pos_(b), end_(e), scopes_(scopes) {}

  // The whole content of a value tag or a block's head: a name, or a call with arguments.
  // `block_params` receives the names of `as |a b|` where a block allows them.
  Expr head(std::vector<std::string>* block_params) {
    const size_t at = pos_;
    Expr first = atom();
    Expr call;
    call.kind = Expr::Kind::Call;
    call.at = at;
    bool has_args = false;
    for (;;) {
      skip_space();
      if (pos_ >= end_) break;
      if (block_params && at_block_params()) {
        read_block_params(*block_params);
        break;
      }
      has_args = true;
      args(call);
    }
    return finish_call(std::move(first), std::move(call), has_args, at);
  }

  // The expression of a chained {{else name args}}, or of a close tag's name.
  bool at_end() {
    skip_space();
    return pos_ >= end_;
  }

 private:
  [[noreturn]] void error(size_t at, std::string_view what) const {
    fail(TemplateErrorKind::Parse, src_, at, what);
  }

  char peek(size_t k = 0) const noexcept { return pos_ + k < end_ ? src_[pos_ + k] : '\0'; }
  bool delimiter_at(size_t p) const noexcept {
    if (p >= end_) return true;
    const char c = src_[p];
    return is_space(c) || c == ')' || c == '=' || c == '|';
  }
  void skip_space() {
    while (pos_ < end_ && is_space(src_[pos_])) ++pos_;
  }

  bool at_block_params() const {
    if (src_.compare(pos_, 2, "as") != 0 || pos_ + 2 >= end_ || !is_space(src_[pos_ + 2]))
      return false;
    size_t p = pos_ + 2;
    while (p < end_ && is_space(src_[p])) ++p;
    return p < end_ && src_[p] == '|';
  }

  void read_block_params(std::vector<std::string>& names) {
    pos_ += 2;
    skip_space();
    ++pos_;  // |
    for (;;) {
      skip_space();
      if (peek() == '|') {
        ++pos_;
        break;
      }
      const size_t b = pos_;
      while (pos_ < end_ && is_name_char(src_[pos_])) ++pos_;
      if (b == pos_) error(b, "expected a block parameter name or |");
      names.emplace_back(src_.substr(b, pos_ - b));
    }
    skip_space();
    if (pos_ < end_) error(pos_, "unexpected text after the block parameters");
    if (names.empty()) error(pos_, "empty block parameters");
  }

  // One argument: key=value into the hash, or a positional one.
  void args(Expr& call) {
    size_t p = pos_;
    while (p < end_ && is_name_char(src_[p])) ++p;
    if (p > pos_ && p < end_ && src_[p] == '=') {
      std::string key(src_.substr(pos_, p - pos_));
      pos_ = p + 1;
      skip_space();
      call.hash.push_back(HashArg{std::move(key), atom()});
    } else {
      if (!call.hash.empty()) error(pos_, "a positional argument after a hash argument");
      call.params.push_back(atom());
    }
  }

  Expr finish_call(Expr first, Expr call, bool has_args, size_t at) {
    const bool simple = first.kind == Expr::Kind::Path && !first.scoped && first.parts.size() == 1;
    const Helper* helper = simple ? registry_.find(first.parts[0]) : nullptr;
    if (!has_args && !helper) return first;
    if (first.kind == Expr::Kind::Literal) error(at, "a literal cannot be called as a helper");
    call.helper = helper;
    call.name = std::string(src_.substr(at, name_end_of_head(at) - at));
    call.at = at;
    return call;
  }

  size_t name_end_of_head(size_t at) const {
    size_t p = at;
    while (p < end_ && !is_space(src_[p]) && src_[p] != ')') ++p;
    return p;
  }

  Expr atom() {
    skip_space();
    const size_t at = pos_;
    if (pos_ >= end_) error(at, "expected an expression");
    const char c = src_[pos_];
    if (c == '(') return subexpression();
    if (c == '"' || c == '\'') return string_literal();
    if (Expr lit; keyword_or_number(lit)) return lit;
    if (c == '@') {
      ++pos_;
      Expr e = path(at, false);
      e.kind = Expr::Kind::Data;
      if (e.scoped || e.parts.empty()) error(at, "expected a data name after @");
      e.name = std::move(e.parts.front());
      e.parts.erase(e.parts.begin());
      return e;
    }
    return path(at);
  }

  Expr subexpression() {
    const size_t at = pos_;
    if (++depth_ > kMaxNesting)
      error(at, fmt::format("subexpressions nest deeper than {} levels", kMaxNesting));
    ++pos_;
    const size_t head_at = pos_;
    skip_space();
    Expr first = atom();
    Expr call;
    call.kind = Expr::Kind::Call;
    for (;;) {
      skip_space();
      if (pos_ >= end_) error(at, "unclosed subexpression: no )");
      if (src_[pos_] == ')') {
        ++pos_;
        break;
      }
      args(call);
    }
    --depth_;
    if (first.kind != Expr::Kind::Path || first.scoped || first.parts.size() != 1)
      error(head_at, "a subexpression must call a helper by name");
    Expr out = finish_call(std::move(first), std::move(call), true, head_at);
    return out;
  }

  Expr string_literal() {
    const size_t at = pos_;
    const char quote = src_[pos_++];
    std::string text;
    for (;;) {
      if (pos_ >= end_) error(at, "unclosed string");
      const char c = src_[pos_++];
      if (c == quote) break;
      if (c == '\\' && pos_ < end_ && src_[pos_] == quote) {
        text += quote;
        ++pos_;
        continue;
      }
      text += c;
    }
    Expr e;
    e.kind = Expr::Kind::Literal;
    e.literal = Value(std::move(text));
    e.at = at;
    return e;
  }

  bool keyword_or_number(Expr& out) {
    const size_t at = pos_;
    size_t p = pos_;
    if (p < end_ && src_[p] == '-') ++p;
    const size_t digits = p;
    while (p < end_ && src_[p] >= '0' && src_[p] <= '9') ++p;
    if (p > digits) {
      if (p + 1 < end_ && src_[p] == '.' && src_[p + 1] >= '0' && src_[p + 1] <= '9') {
        p += 2;
        while (p < end_ && src_[p] >= '0' && src_[p] <= '9') ++p;
      }
      if (delimiter_at(p)) {
        out.kind = Expr::Kind::Literal;
        try {
          out.literal = json::parse(src_.substr(at, p - at));
        } catch (const std::exception&) {
          error(at, fmt::format("bad number {}", src_.substr(at, p - at)));
        }
        out.at = at;
        pos_ = p;
        return true;
      }
      return false;
    }
    for (const std::string_view word : {"true", "false", "null", "undefined"}) {
      if (src_.compare(at, word.size(), word) == 0 && delimiter_at(at + word.size())) {
        out.kind = Expr::Kind::Literal;
        if (word == "true") out.literal = Value(true);
        if (word == "false") out.literal = Value(false);
        out.at = at;
        pos_ = at + word.size();
        return true;
      }
    }
    return false;
  }

  bool separator_at(size_t p) const noexcept {
    return p < end_ && (src_[p] == '.' || src_[p] == '/');
  }

  // `params`: whether a leading name may stand for a block parameter.
  Expr path(size_t at, bool params = true) {
    Expr e;
    e.kind = Expr::Kind::Path;
    e.at = at;
    // The start: any number of ../, or ./, or this.
    for (;;) {
      if (src_.compare(pos_, 2, "..") == 0 && (separator_at(pos_ + 2) || delimiter_at(pos_ + 2))) {
        e.scoped = true;
        ++e.up;
        pos_ += 2;
        if (!separator_at(pos_)) return e;
        ++pos_;
        continue;
      }
      if (peek() == '.' && (separator_at(pos_ + 1) || delimiter_at(pos_ + 1))) {
        e.scoped = true;
        ++pos_;
        if (!separator_at(pos_)) return e;
        ++pos_;
        break;
      }
      if (src_.compare(pos_, 4, "this") == 0 &&
          (separator_at(pos_ + 4) || delimiter_at(pos_ + 4))) {
        e.scoped = true;
        pos_ += 4;
        if (!separator_at(pos_)) return e;
        ++pos_;
      }
      break;
    }
    for (;;) {
      const size_t b = pos_;
      if (peek() == '[') {
        const size_t close = src_.find(']', pos_);
        if (close == std::string_view::npos || close >= end_) error(b, "unclosed [ in a path");
        e.parts.emplace_back(src_.substr(pos_ + 1, close - pos_ - 1));
        pos_ = close + 1;
      } else {
        while (pos_ < end_ && is_name_char(src_[pos_])) ++pos_;
        if (b == pos_) error(b, "expected a name");
        e.parts.emplace_back(src_.substr(b, pos_ - b));
      }
      if (!separator_at(pos_)) break;
      ++pos_;
    }
    if (!delimiter_at(pos_)) error(pos_, "unexpected character in a path");
    if (params && !e.scoped && e.up == 0) resolve_block_param(e);
    return e;
  }

  // A name that a block declares with `as |...|` stands for that parameter.
  void resolve_block_param(Expr& e) const {
    uint32_t frame = 0;
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it, ++frame) {
      const std::vector<std::string>& names = **it;
      const auto found = std::find(names.begin(), names.end(), e.parts.front());
      if (found == names.end()) continue;
      e.kind = Expr::Kind::BlockParam;
      e.up = frame;
      e.index = static_cast<uint32_t>(found - names.begin());
      e.parts.erase(e.parts.begin());
      return;
    }
  }

  const Registry& registry_;
  std::string_view src_;
  size_t pos_;
  size_t end_;
  const ParamScopes& scopes_;
  size_t depth_ = 0;
};

// ---- the tree ------------------------------------------------------------------------------

class TreeBuilder {
 public:
  TreeBuilder(const Registry& registry, std::string_view src) : registry_(registry), src_(src) {}

  std::vector<Node> build(const std::vector<Token>& tokens) {
    std::vector<Node> root;
    for (const Token& t : tokens) {
      std::vector<Node>& list = open_.empty() ? root : current_list();
      switch (t.type) {
        case Token::Type::Text:
          if (t.end > t.begin) {
            Node n;
            n.text = src_.substr(t.begin, t.end - t.begin);
            list.push_back(std::move(n));
          }
          break;
        case Token::Type::Comment: break;
        case Token::Type::Value: {
          Node n;
          n.kind = Node::Kind::Value;
          n.escape = t.escape;
          n.expr = parser(t).head(nullptr);
          list.push_back(std::move(n));
          break;
        }
        case Token::Type::Raw: {
          Node n;
          n.kind = Node::Kind::Raw;
          n.text = src_.substr(t.raw_begin, t.raw_end - t.raw_begin);
          n.expr = parser(t).head(nullptr);
          list.push_back(std::move(n));
          break;
        }
        case Token::Type::Open:
        case Token::Type::OpenInverse: open(list, t, false); break;
        case Token::Type::Else: otherwise(t); break;
        case Token::Type::Close: close(t); break;
      }
    }
    if (!open_.empty()) {
      const Open& o = open_.front();
      fail(TemplateErrorKind::Parse, src_, o.at, fmt::format("unclosed block {{{{#{}}}}}", o.name));
    }
    return root;
  }

 private:
  struct Open {
    Node* node;
    bool inverted;  // {{^name}}: the body is written into `inverse`
    bool in_else;   // past its {{else}}
    bool chained;   // made by {{else name}}: closed with the block it continues
    std::string name;
    std::vector<std::string> params;
    size_t at;
  };

  std::vector<Node>& current_list() {
    Open& o = open_.back();
    return (o.in_else != o.inverted) ? o.node->inverse : o.node->body;
  }

  ParamScopes scopes() const {
    ParamScopes s;
    for (const Open& o : open_)
      if (!o.params.empty() && !o.in_else && !o.inverted) s.push_back(&o.params);
    return s;
  }

  ExprParser parser(const Token& t) {
    scopes_ = scopes();
    return ExprParser(registry_, src_, t.cbegin, t.cend, scopes_);
  }

  void open(std::vector<Node>& list, const Token& t, bool chained) {
    if (open_.size() >= kMaxNesting)
      fail(TemplateErrorKind::Parse, src_, t.begin,
           fmt::format("blocks nest deeper than {} levels", kMaxNesting));
    Node n;
    n.kind = Node::Kind::Block;
    std::vector<std::string> params;
    n.expr = parser(t).head(&params);
    n.block_params = static_cast<uint32_t>(params.size());
    list.push_back(std::move(n));
    Open o{&list.back(), t.type == Token::Type::OpenInverse,
           false,        chained,
           head_name(t), std::move(params),
           t.begin};
    open_.push_back(std::move(o));
  }

  std::string head_name(const Token& t) const {
    size_t e = t.cbegin;
    while (e < t.cend && !is_space(src_[e])) ++e;
    return std::string(src_.substr(t.cbegin, e - t.cbegin));
  }

  void otherwise(const Token& t) {
    if (open_.empty()) fail(TemplateErrorKind::Parse, src_, t.begin, "{{else}} outside a block");
    Open& o = open_.back();
    if (o.in_else) fail(TemplateErrorKind::Parse, src_, t.begin, "a second {{else}} in one block");
    o.in_else = true;
    if (t.cbegin == t.cend) return;
    // {{else name args}}: a block of its own that fills the else side and ends with ours.
    Token head = t;
    head.type = Token::Type::Open;
    open(current_list(), head, true);
  }

  void close(const Token& t) {
    const std::string name(src_.substr(t.cbegin, t.cend - t.cbegin));
    while (!open_.empty() && open_.back().chained) open_.pop_back();
    if (open_.empty())
      fail(TemplateErrorKind::Parse, src_, t.begin,
           fmt::format("{{{{/{}}}}} closes no block", name));
    if (open_.back().name != name)
      fail(TemplateErrorKind::Parse, src_, t.begin,
           fmt::format("{{{{#{}}}}} closed by {{{{/{}}}}}", open_.back().name, name));
    open_.pop_back();
  }

  const Registry& registry_;
  std::string_view src_;
  std::vector<Open> open_;
  ParamScopes scopes_;
};

// ---- rendering -----------------------------------------------------------------------------

std::optional<int64_t> integer_of(const Value& v) noexcept {
  if (auto i = v.as_i64()) return i;
  const std::string_view t = v.kept_number_text();
  if (t.empty()) return std::nullopt;
  size_t k = t[0] == '-' ? 1 : 0;
  if (k == t.size()) return std::nullopt;
  for (size_t i = k; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  int64_t out = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return out;
}

bool fits(ArgType type, const Value& v) noexcept {
  switch (type) {
    case ArgType::Any: return true;
    case ArgType::String: return v.is_string();
    case ArgType::Integer: return integer_of(v).has_value();
    case ArgType::Number: return v.is_number() && v.as_f64().has_value();
  }
  return false;
}

std::string_view type_text(ArgType type) {
  switch (type) {
    case ArgType::Any: return "any value";
    case ArgType::String: return "a string";
    case ArgType::Integer: return "an integer";
    case ArgType::Number: return "a number";
  }
  return "";
}

void append_number(std::string& out, const Value& v) {
  if (const std::string_view t = v.kept_number_text(); !t.empty()) {
    out += t;
    return;
  }
  char buf[24];
  std::to_chars_result r;
  if (auto u = v.as_u64()) {
    r = std::to_chars(buf, buf + sizeof buf, *u);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v.as_i64().value_or(0));
  }
  out.append(buf, r.ptr);
}

// The text a value writes: numbers as written, arrays as their elements joined with commas.
void append_text(std::string& out, const Value& v, bool escape) {
  switch (v.kind()) {
    case Value::Kind::Null: return;
    case Value::Kind::Bool: out += *v.as_bool() ? "true" : "false"; return;
    case Value::Kind::Number: append_number(out, v); return;
    case Value::Kind::String:
      if (escape) {
        append_html_escaped(out, *v.as_string());
      } else {
        out += v.as_string()->view();
      }
      return;
    case Value::Kind::Array: {
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_text(out, e, escape);
      }
      return;
    }
    case Value::Kind::Object: out += "[object Object]"; return;
  }
}

// The steps a value given to or returned by a helper costs: one, and one for each byte of a text
// or element of a list or object (a value helper's work is at most linear in these).
size_t value_steps(const Value& v) noexcept {
  if (const json::String* s = v.as_string()) return 1 + s->size();
  if (const json::Array* a = v.as_array()) return 1 + a->size();
  if (const json::ValueObject* o = v.as_object()) return 1 + o->size();
  return 1;
}

class Renderer {
 public:
  Renderer(std::string_view src, const Value& root, std::string& out, const RenderLimits& limits)
      : src_(src), out_(out), limits_(limits) {
    contexts_.push_back(&root);
  }

  void render(const std::vector<Node>& nodes, const Value* ctx) {
    for (const Node& n : nodes) {
      step(1, place(n));
      // Large pages grow in few, large steps: each step of a big buffer is a fresh mapping to
      // copy into and fault in.
      if (out_.capacity() - out_.size() < kRoom) {
        const size_t factor = out_.capacity() < (size_t{16} << 20) ? 4 : 2;
        out_.reserve(out_.capacity() * factor + kRoom);
      }
      switch (n.kind) {
        case Node::Kind::Text: out_ += n.text; break;
        case Node::Kind::Value: value(n, ctx); break;
        case Node::Kind::Block: block(n, ctx); break;
        case Node::Kind::Raw: raw(n); break;
      }
      if (out_.size() > limits_.bytes) {
        error(place(n), fmt::format("the rendered text passes {} bytes", limits_.bytes));
      }
    }
  }

 private:
  static constexpr size_t kRoom = 64 * 1024;

  struct EachData {
    size_t index;
    size_t count;
    const json::String* key;
  };
  // clang-tidy 14 takes the loop index of the implicit copy of `values` (__i0) for a name of ours.
  // NOLINTNEXTLINE(readability-identifier-naming)
  struct ParamFrame {
    Operand values[2];
  };

  [[noreturn]] void error(size_t at, std::string_view what) const {
    fail(TemplateErrorKind::Render, src_, at, what);
  }

  // Where a node is written in the source.
  size_t place(const Node& n) const noexcept {
    if (n.kind == Node::Kind::Text) return static_cast<size_t>(n.text.data() - src_.data());
    return n.expr.at;
  }

  // One more repetition of a block body.
  void repeat(const Node& n) {
    if (++repetitions_ > limits_.iterations) {
      error(n.expr.at,
            fmt::format("the template repeats its blocks more than {} times", limits_.iterations));
    }
  }

  // `count` more steps of the render, taken where the template's offset `at` stands.
  void step(size_t count, size_t at) {
    steps_ += count;
    if (steps_ > limits_.steps) {
      error(at, fmt::format("the template takes more than {} steps to render", limits_.steps));
    }
  }

  // A value helper's call, its arguments and its result counted in steps.
  Operand call_value(const Expr& e, const Helper& h, const Args& args) {
    check(e, h, args);
    size_t given = 0;
    for (const Operand& a : args) given += value_steps(a.value());
    step(given, e.at);
    Operand result = h.value(span_of(args));
    step(value_steps(result.value()), e.at);
    return result;
  }

  // ---- lookups

  // The value at `parts` (from `first`) under `base`; a view while it stays inside the data.
  static Operand walk(Operand base, const std::vector<std::string>& parts, size_t first = 0) {
    for (size_t i = first; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      const Value& v = base.value();
      const Value* next = nullptr;
      if (v.is_object()) {
        next = v.find(part);
      } else if (v.is_array()) {
        const json::Array& arr = *v.as_array();
        if (part == "length") {
          base = Operand(Value(static_cast<uint64_t>(arr.size())));
          continue;
        }
        size_t index = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), index);
        if (r.ec == std::errc() && r.ptr == part.data() + part.size() && index < arr.size())
          next = &arr[index];
      } else if (v.is_string() && part == "length") {
        base = Operand(Value(static_cast<uint64_t>(json::char_count(*v.as_string()))));
        continue;
      }
      if (!next) return Operand();
      if (base.is_ref()) {
        base = Operand::ref(*next);
      } else {
        Value copy = *next;
        base = Operand(std::move(copy));
      }
    }
    return base;
  }

  Operand eval(const Expr& e, const Value* ctx) {
    switch (e.kind) {
      case Expr::Kind::Literal: return Operand::ref(e.literal);
      case Expr::Kind::Path: {
        const Value* base = ctx;
        if (e.up > 0) {
          if (e.up >= contexts_.size()) return Operand();
          base = contexts_[contexts_.size() - 1 - e.up];
        }
        return walk(Operand::ref(*base), e.parts);
      }
      case Expr::Kind::BlockParam: {
        if (e.up >= params_.size() || e.index >= 2) return Operand();
        const Operand& p = params_[params_.size() - 1 - e.up].values[e.index];
        return walk(p.is_ref() ? Operand::ref(p.value()) : Operand(p.value()), e.parts);
      }
      case Expr::Kind::Data: return walk(data(e), e.parts);
      case Expr::Kind::Call: return call(e, ctx);
    }
    return Operand();
  }

  Operand data(const Expr& e) const {
    if (e.name == "root") return Operand::ref(*contexts_.front());
    if (each_.empty()) return Operand();
    const EachData& d = each_.back();
    if (e.name == "index") return Operand(Value(static_cast<uint64_t>(d.index)));
    if (e.name == "key") return d.key ? Operand(Value(*d.key)) : Operand();
    if (e.name == "first") return Operand(Value(d.index == 0));
    if (e.name == "last") return Operand(Value(d.index + 1 == d.count));
    return Operand();
  }

  Args arguments(const Expr& e, const Value* ctx) {
    Args args;
    for (const Expr& p : e.params) args.push_back(eval(p, ctx));
    return args;
  }

  const Helper& helper_of(const Expr& e) const {
    if (!e.helper) error(e.at, fmt::format("helper \"{}\" is not defined", e.name));
    return *e.helper;
  }

  void check(const Expr& e, const Helper& h, const Args& args) const {
    for (size_t i = 0; i < h.args.size(); ++i) {
      const ArgSpec& spec = h.args[i];
      if (i >= args.size())
        error(e.at,
              fmt::format("helper \"{}\": argument \"{}\" is missing", h.internal_name, spec.name));
      const Value& v = args[i].value();
      if (!fits(spec.type, v)) {
        std::string shown = json::to_string(v);
        if (json::char_count(shown) > 40) shown = std::string(json::first_chars(shown, 40)) + "…";
        error(e.at, fmt::format("helper \"{}\": argument \"{}\" must be {}, not {}",
                                h.internal_name, spec.name, type_text(spec.type), shown));
      }
    }
  }

  const Value* hash_value(const Expr& e, std::string_view key, const Value* ctx, Operand& holder) {
    for (const HashArg& h : e.hash) {
      if (h.key == key) {
        holder = eval(h.value, ctx);
        return &holder.value();
      }
    }
    return nullptr;
  }

  // A helper called for its value (a subexpression or a value tag).
  Operand call(const Expr& e, const Value* ctx) {
    const Helper& h = helper_of(e);
    Args args = arguments(e, ctx);
    switch (h.kind) {
      case HelperKind::Value: return call_value(e, h, args);
      case HelperKind::Markup: {
        std::string markup;
        h.markup(span_of(args), markup);
        return Operand(Value(std::move(markup)));
      }
      case HelperKind::Log: return Operand();
      default: error(e.at, fmt::format("helper \"{}\" needs a block", h.internal_name));
    }
  }

  void value(const Node& n, const Value* ctx) {
    const Expr& e = n.expr;
    if (e.kind == Expr::Kind::Call && e.helper && e.helper->kind == HelperKind::Markup) {
      Args args = arguments(e, ctx);
      e.helper->markup(span_of(args), out_);
      return;
    }
    const Operand v = eval(e, ctx);
    append_text(out_, v.value(), n.escape);
  }

  void raw(const Node& n) {
    const Expr& e = n.expr;
    const Helper* h = e.kind == Expr::Kind::Call ? e.helper : nullptr;
    if (!h || h->kind != HelperKind::Raw) {
      const std::string name = e.kind == Expr::Kind::Call ? e.name
                               : e.parts.empty()          ? std::string()
                                                          : e.parts.front();
      error(e.at, fmt::format("helper \"{}\" cannot take a raw block", name));
    }
    out_ += n.text;
  }

  // ---- blocks

  void block(const Node& n, const Value* ctx) {
    const Expr& e = n.expr;
    if (e.kind != Expr::Kind::Call) {
      const Operand v = eval(e, ctx);
      implicit_block(n, ctx, v);
      return;
    }
    const Helper& h = helper_of(e);
    switch (h.kind) {
      case HelperKind::If:
      case HelperKind::Unless: {
        const Operand v = first_argument(e, h, ctx);
        Operand zero_holder;
        const Value* zero = hash_value(e, "includeZero", ctx, zero_holder);
        const bool truthy = is_truthy(v.value(), zero && is_truthy(*zero));
        render(truthy == (h.kind == HelperKind::If) ? n.body : n.inverse, ctx);
        return;
      }
      case HelperKind::With: {
        const Operand v = first_argument(e, h, ctx);
        if (!is_truthy(v.value())) {
          render(n.inverse, ctx);
          return;
        }
        with_context(n, &v.value(), v, Operand());
        return;
      }
      case HelperKind::Each: each(n, ctx, first_argument(e, h, ctx)); return;
      case HelperKind::Raw: render(n.body, ctx); return;
      case HelperKind::Log: arguments(e, ctx); return;
      case HelperKind::Markup: {
        Args args = arguments(e, ctx);
        h.markup(span_of(args), out_);
        return;
      }
      case HelperKind::Value: {
        Args args = arguments(e, ctx);
        implicit_block(n, ctx, call_value(e, h, args));
        return;
      }
    }
  }

  Operand first_argument(const Expr& e, const Helper& h, const Value* ctx) {
    if (e.params.empty())
      error(e.at, fmt::format("helper \"{}\": argument \"{}\" is missing", h.internal_name,
                              h.args.empty() ? "value" : h.args.front().name));
    return eval(e.params.front(), ctx);
  }

  // A block whose head is a value: a list repeats the block, true keeps the context, another
  // true value becomes the context, a false one writes the else side.
  void implicit_block(const Node& n, const Value* ctx, const Operand& v) {
    const Value& x = v.value();
    if (x.is_array()) {
      each(n, ctx, v);
    } else if (!is_truthy(x)) {
      render(n.inverse, ctx);
    } else if (x.is_bool()) {
      with_context(n, ctx, Operand(), Operand());
    } else {
      with_context(n, &x, v, Operand());
    }
  }

  void with_context(const Node& n, const Value* ctx, const Operand& p0, const Operand& p1) {
    const bool pushed = ctx != contexts_.back();
    if (pushed) contexts_.push_back(ctx);
    if (n.block_params) params_.push_back(ParamFrame{{view_of(p0), view_of(p1)}});
    render(n.body, ctx);
    if (n.block_params) params_.pop_back();
    if (pushed) contexts_.pop_back();
  }

  static Operand view_of(const Operand& o) {
    return o.is_ref() ? Operand::ref(o.value()) : Operand(o.value());
  }

  void each(const Node& n, const Value* ctx, const Operand& v) {
    const Value& x = v.value();
    const size_t count = x.is_array()    ? x.as_array()->size()
                         : x.is_object() ? x.as_object()->size()
                                         : 0;
    if (count == 0) {
      render(n.inverse, ctx);
      return;
    }
    contexts_.push_back(nullptr);
    each_.push_back(EachData{0, count, nullptr});
    if (n.block_params) params_.emplace_back();
    if (const json::Array* arr = x.as_array()) {
      for (size_t i = 0; i < count; ++i) {
        repeat(n);
        const Value* item = &(*arr)[i];
        contexts_.back() = item;
        each_.back().index = i;
        if (n.block_params)
          params_.back() =
              ParamFrame{{Operand::ref(*item), Operand(Value(static_cast<uint64_t>(i)))}};
        render(n.body, item);
      }
    } else {
      size_t i = 0;
      for (const json::Member& m : *x.as_object()) {
        repeat(n);
        contexts_.back() = &m.second;
        each_.back().index = i++;
        each_.back().key = &m.first;
        if (n.block_params)
          params_.back() = ParamFrame{{Operand::ref(m.second), Operand(Value(m.first))}};
        render(n.body, &m.second);
      }
    }
    if (n.block_params) params_.pop_back();
    each_.pop_back();
    contexts_.pop_back();
  }

  std::string_view src_;
  std::string& out_;
  const RenderLimits& limits_;
  size_t repetitions_ = 0;
  size_t steps_ = 0;
  std::vector<const Value*> contexts_;
  std::vector<EachData> each_;
  std::vector<ParamFrame> params_;
};

// ---- the engine's own helpers ----------------------------------------------------------------

std::optional<int> compare(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) {
    const auto x = a.as_f64();
    const auto y = b.as_f64();
    if (!x || !y) return std::nullopt;
    return *x < *y ? -1 : *x > *y ? 1 : 0;
  }
  if (a.is_string() && b.is_string()) {
    const int c = a.as_string()->view().compare(b.as_string()->view());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a.is_bool() && b.is_bool()) return int(*a.as_bool()) - int(*b.as_bool());
  return std::nullopt;
}

template <bool (*Test)(int)>
Operand compare_helper(std::span<const Operand> args) {
  const auto c = compare(args[0].value(), args[1].value());
  return Operand(Value(c.has_value() && Test(*c)));
}

Operand eq_helper(std::span<const Operand> args) {
  return Operand(Value(args[0].value() == args[1].value()));
}
Operand ne_helper(std::span<const Operand> args) {
  return Operand(Value(!(args[0].value() == args[1].value())));
}
Operand and_helper(std::span<const Operand> args) {
  return Operand(Value(std::all_of(args.begin(), args.end(),
                                   [](const Operand& a) { return is_truthy(a.value()); })));
}
Operand or_helper(std::span<const Operand> args) {
  return Operand(Value(std::any_of(args.begin(), args.end(),
                                   [](const Operand& a) { return is_truthy(a.value()); })));
}
Operand not_helper(std::span<const Operand> args) {
  return Operand(Value(!is_truthy(args[0].value())));
}
Operand len_helper(std::span<const Operand> args) {
  const Value& v = args[0].value();
  size_t n = 0;
  if (const json::Array* a = v.as_array()) n = a->size();
  if (const json::ValueObject* o = v.as_object()) n = o->size();
  if (const json::String* s = v.as_string()) n = json::char_count(*s);
  return Operand(Value(static_cast<uint64_t>(n)));
}
Operand lookup_helper(std::span<const Operand> args) {
  const Value& base = args[0].value();
  const Value& key = args[1].value();
  const Value* found = nullptr;
  if (const json::String* k = key.as_string()) {
    found = base.find(*k);
    if (!found && base.is_array()) {
      size_t i = 0;
      const auto r = std::from_chars(k->data(), k->data() + k->size(), i);
      if (r.ec == std::errc() && r.ptr == k->data() + k->size() && i < base.as_array()->size())
        found = &(*base.as_array())[i];
    }
  } else if (auto i = key.as_u64(); i && base.is_array() && *i < base.as_array()->size()) {
    found = &(*base.as_array())[*i];
  }
  if (!found) return Operand();
  return args[0].is_ref() ? Operand::ref(*found) : Operand(Value(*found));
}

constexpr ArgSpec kCondition[] = {{"condition", ArgType::Any}};
constexpr ArgSpec kContext[] = {{"context", ArgType::Any}};
constexpr ArgSpec kList[] = {{"list", ArgType::Any}};
constexpr ArgSpec kTwo[] = {{"a", ArgType::Any}, {"b", ArgType::Any}};
constexpr ArgSpec kOne[] = {{"value", ArgType::Any}};
constexpr ArgSpec kLookup[] = {{"object", ArgType::Any}, {"key", ArgType::Any}};

bool gt_test(int c) { return c > 0; }
bool gte_test(int c) { return c >= 0; }
bool lt_test(int c) { return c < 0; }
bool lte_test(int c) { return c <= 0; }

}  // namespace

// ---- public --------------------------------------------------------------------------------

const json::Value& Operand::null_value() noexcept {
  static const NoDestructor<json::Value> null;
  return *null;
}

int64_t integer_arg(const json::Value& v) noexcept { return integer_of(v).value_or(0); }
double number_arg(const json::Value& v) noexcept { return v.as_f64().value_or(0.0); }

bool is_truthy(const json::Value& v, bool include_zero) noexcept {
  switch (v.kind()) {
    case Value::Kind::Null: return false;
    case Value::Kind::Bool: return *v.as_bool();
    case Value::Kind::Number: {
      if (include_zero) return true;
      const auto f = v.as_f64();
      return !f || *f != 0.0;
    }
    case Value::Kind::String: return !v.as_string()->empty();
    case Value::Kind::Array: return !v.as_array()->empty();
    case Value::Kind::Object: return true;
  }
  return false;
}

void append_html_escaped(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view rep;
    switch (text[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&quot;"; break;
      case '\'': rep = "&#x27;"; break;
      case '`': rep = "&#x60;"; break;
      case '=': rep = "&#x3D;"; break;
      default: continue;
    }
    out.append(text.data() + from, i - from);
    out += rep;
    from = i + 1;
  }
  out.append(text.data() + from, text.size() - from);
}

Registry::Registry() {
  using K = HelperKind;
  add({.name = "if", .internal_name = "if", .kind = K::If, .args = kCondition});
  add({.name = "unless", .internal_name = "unless", .kind = K::Unless, .args = kCondition});
  add({.name = "each", .internal_name = "each", .kind = K::Each, .args = kList});
  add({.name = "with", .internal_name = "with", .kind = K::With, .args = kContext});
  add({.name = "lookup", .internal_name = "lookup", .args = kLookup, .value = lookup_helper});
  add({.name = "raw", .internal_name = "raw", .kind = K::Raw});
  add({.name = "log", .internal_name = "log", .kind = K::Log});
  add({.name = "gt", .internal_name = "gt", .args = kTwo, .value = compare_helper<gt_test>});
  add({.name = "gte", .internal_name = "gte", .args = kTwo, .value = compare_helper<gte_test>});
  add({.name = "lt", .internal_name = "lt", .args = kTwo, .value = compare_helper<lt_test>});
  add({.name = "lte", .internal_name = "lte", .args = kTwo, .value = compare_helper<lte_test>});
  add({.name = "and", .internal_name = "and", .args = kTwo, .value = and_helper});
  add({.name = "or", .internal_name = "or", .args = kTwo, .value = or_helper});
  add({.name = "not", .internal_name = "not", .args = kOne, .value = not_helper});
  add({.name = "len", .internal_name = "len", .args = kOne, .value = len_helper});
  add({.name = "eq", .internal_name = "eq", .args = kTwo, .value = eq_helper});
  add({.name = "ne", .internal_name = "ne", .args = kTwo, .value = ne_helper});
}

void Registry::add(const Helper& helper) {
  auto it = std::lower_bound(helpers_.begin(), helpers_.end(), helper.name,
                             [](const Helper& h, std::string_view n) { return h.name < n; });
  if (it != helpers_.end() && it->name == helper.name) {
    *it = helper;
  } else {
    helpers_.insert(it, helper);
  }
}

const Helper* Registry::find(std::string_view name) const noexcept {
  auto it = std::lower_bound(helpers_.begin(), helpers_.end(), name,
                             [](const Helper& h, std::string_view n) { return h.name < n; });
  return it != helpers_.end() && it->name == name ? &*it : nullptr;
}

std::string Registry::render(std::string_view source, const json::Value& data,
                             const RenderLimits& limits) const {
  std::vector<Token> tokens = Lexer(source).run();
  strip_whitespace(source, tokens);
  const std::vector<Node> program = TreeBuilder(*this, source).build(tokens);
  std::string out;
  Renderer(source, data, out, limits).render(program, &data);
  return out;
}

}  // namespace norva::reports
