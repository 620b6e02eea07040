/*
 * Reads the header declarations of a recipe script into a DalvoHeader and throws a Header error at
 * the first fault that counts. The text form picks a module name by a scan of the lines, parses
 * the script and passes the tree to the other form. That one collects the last plain top-level
 * assignment to each header name and settles DALVO first, because it decides whether a fault in
 * CONNECTORS or CONTEXT throws or drops the declaration. Each value then goes to its own reader,
 * which looks at literals only and evaluates nothing.
 */
#include "norva-recipe-check/src/header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "norva-context/src/roles.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/tree.hpp"
#include "norva-starlark/src/error.hpp"
#include "norva-url/src/url.hpp"

namespace norva::recipe_check {

namespace {

namespace syn = starlark::syntax;
using syn::Kind;

constexpr std::string_view kRestrictedModule = "norva.dalvo";
constexpr std::string_view kLegacyModule = "recipe.star";
constexpr std::string_view kExampleHost = "portal.example.com";
constexpr std::string_view kExampleWildcard = "*.example.com";

// Callers use a pointer right after the null check that calls this, so it must not return.
[[noreturn]] void fail(std::string message) {
  throw DalvoCheckError(DalvoCheckErrorKind::Header, message);
}

std::string shown(std::string_view s) { return json::debug_quoted(s); }

// The line feed is left out because the version scan works within one line; host_name tests for it
// separately.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// These tests cover ASCII only, whatever the locale: the bytes of a letter such as "é" fail them
// all.
bool is_alnum(char c) { return is_lower(c) || is_digit(c) || (c >= 'A' && c <= 'Z'); }

// True for an empty text, so a caller that refuses one tests for that itself.
template <class Pred>
bool all_of(std::string_view s, Pred pred) {
  return std::all_of(s.begin(), s.end(), pred);
}

// The kind is tested before the cast, which would be undefined for another node. The result points
// into the tree and is null for any other kind; as_dict and as_list work the same way.
const syn::StringLit* as_string(const syn::Expr& e) {
  return e.kind == Kind::StringLit ? &static_cast<const syn::StringLit&>(e) : nullptr;
}
const syn::DictExpr* as_dict(const syn::Expr& e) {
  return e.kind == Kind::Dict ? &static_cast<const syn::DictExpr&>(e) : nullptr;
}
const syn::ListExpr* as_list(const syn::Expr& e) {
  return e.kind == Kind::List ? &static_cast<const syn::ListExpr&>(e) : nullptr;
}
bool is_name(const syn::Expr& e, std::string_view name) {
  return e.kind == Kind::Ident && static_cast<const syn::Ident&>(e).name == name;
}

// A text in role form: the context store's role normaliser gives it back unchanged.
bool is_role_form(std::string_view s) {
  // A text that the normaliser would change is refused, not corrected, so the script holds the
  // role exactly as it is stored.
  const std::optional<std::string> normal = context::normalize_context_role(s);
  return normal && *normal == s;
}

// The stored form of a host entry (trimmed, ASCII letters lowered), or none when it is not a
// host name: an optional "*." and then at least two dot-separated labels of 1 to 63 letters,
// digits and "-", none at either end of a label, and not only digits.
std::optional<std::string> host_name(std::string_view entry) {
  while (!entry.empty() && (is_blank(entry.front()) || entry.front() == '\n')) {
    entry.remove_prefix(1);
  }
  while (!entry.empty() && (is_blank(entry.back()) || entry.back() == '\n')) entry.remove_suffix(1);
  // A copy, because the entry is a view of the script's literal and the letters are lowered in
  // place.
  std::string host(entry);
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view rest = host;
  // Only one "*." is taken off. A star further on fails the character test below.
  if (rest.starts_with("*.")) rest.remove_prefix(2);
  size_t labels = 0;
  bool letter = false;
  size_t start = 0;
  while (true) {
    const size_t dot = rest.find('.', start);
    const std::string_view label =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The test for an empty label refuses "a..b", a leading dot and also a trailing one, since the
    // text after the last dot is a label too.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return std::nullopt;
    }
    for (char c : label) {
      if (!is_alnum(c) && c != '-') return std::nullopt;
      // Anything but a digit sets this, a hyphen included: "1-2.3" passes here, while a name of
      // digits and dots alone does not.
      if (!is_digit(c)) letter = true;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The labels are counted without the wildcard, so "*.com" has one and is refused, while
  // "*.example.com" has two.
  if (labels < 2 || !letter) return std::nullopt;
  // The returned text still carries its "*.", which never_matches looks for.
  return host;
}

// Why a host entry (in its stored form) can never match the host of a page, or none. The
// navigation check compares an entry with the host that the URL parser reads from the page's
// address, so an entry matches only what that parser gives back unchanged as a domain: not a
// name that ends in a number (an IPv4 address, or no host at all), not an A-label the
// international rules refuse or write otherwise. A wildcard is judged by a name below it.
std::optional<std::string> never_matches(std::string_view host) {
  // "*.example.com" is tried as "a.example.com", because a star is no part of a real host name.
  const std::string name =
      host.starts_with("*.") ? "a." + std::string(host.substr(2)) : std::string(host);
  std::string why;
  const std::optional<url::Host> read = url::parse_host(name, true, &why);
  if (!read) return why;
  // A name such as "0x7f.1" gets this far, having two labels and a letter, but URL parsing reads
  // it as a numeric address.
  if (read->type == url::HostType::Ipv4) {
    return fmt::format("a browser reads it as the address {}", read->text);
  }
  // The text is compared as well as the type: if the parser spells the domain otherwise, the
  // page's host would differ from the entry.
  if (read->type != url::HostType::Domain || read->text != name) {
    return fmt::format("a browser reads it as {}", read->text);
  }
  return std::nullopt;
}

// ---- PARAMS ------------------------------------------------------------------------------------

std::map<std::string, std::string> default_row(const std::string& q, const syn::Expr& e) {
  const syn::DictExpr* row = as_dict(e);
  if (row == nullptr) fail(fmt::format("PARAMS[{}].default rows must be dict literals", q));
  std::map<std::string, std::string> cells;
  for (const auto& entry : row->entries) {
    const syn::StringLit* key = as_string(*entry.key);
    const syn::StringLit* value = as_string(*entry.value);
    if (key == nullptr || value == nullptr) {
      fail(fmt::format("PARAMS[{}].default cells must be string literals", q));
    }
    // When a row repeats a cell, the later value wins. Whether the columns exist is left to
    // param_of, since "columns" may come after "default" in the dict.
    cells.insert_or_assign(key->value, value->value);
  }
  return cells;
}

std::vector<ColumnDecl> columns_of(const std::string& q, const syn::Expr& e) {
  const syn::DictExpr* dict = as_dict(e);
  if (dict == nullptr) {
    fail(fmt::format("PARAMS[{}].columns must be a dict of column name -> label", q));
  }
  // A vector keeps the columns in the order of the script; a repeated name is found by a search
  // through those already read.
  std::vector<ColumnDecl> columns;
  for (const auto& entry : dict->entries) {
    const syn::StringLit* key = as_string(*entry.key);
    const syn::StringLit* value = as_string(*entry.value);
    if (key == nullptr || value == nullptr) {
      fail(fmt::format("PARAMS[{}].columns entries must be string literals", q));
    }
    const std::string& name = key->value;
    if (name.empty() || !all_of(name, [](char c) { return is_alnum(c) || c == '_'; })) {
      fail(fmt::format("PARAMS[{}] column {} must be letters, digits and underscores", q,
                       shown(name)));
    }
    if (std::any_of(columns.begin(), columns.end(),
                    [&](const ColumnDecl& c) { return c.name == name; })) {
      fail(fmt::format("PARAMS[{}] repeats column {}", q, shown(name)));
    }
    columns.push_back(ColumnDecl{name, value->value});
  }
  // An empty dict passes the loop without a fault, so it is refused here.
  if (columns.empty()) fail(fmt::format("PARAMS[{}].columns is empty", q));
  return columns;
}

// The fields may come in any order. The loop therefore checks each one alone and sets it aside,
// and the rules that join type, columns, default and prefill are applied after it.
ParamDecl param_of(const std::string& name, const syn::Expr& e) {
  const std::string q = shown(name);
  const syn::DictExpr* dict = as_dict(e);
  if (dict == nullptr) fail(fmt::format("PARAMS[{}] must be a dict literal", q));
  ParamDecl param;
  param.name = name;
  // The name serves as the label until a "label" field replaces it.
  param.label = name;
  bool is_list = false;
  std::optional<std::vector<ColumnDecl>> columns;
  // The optional tells an empty list of rows from no list at all: "default": [] on a string
  // parameter is still a fault.
  std::optional<std::vector<std::map<std::string, std::string>>> rows;
  std::optional<std::string> prefill;
  for (const auto& entry : dict->entries) {
    const syn::StringLit* key = as_string(*entry.key);
    if (key == nullptr) fail(fmt::format("PARAMS[{}] keys must be string literals", q));
    const std::string& field = key->value;
    const syn::Expr& value = *entry.value;
    const syn::StringLit* text = as_string(value);
    if (field == "label") {
      if (text == nullptr) fail(fmt::format("PARAMS[{}].label must be a string", q));
      param.label = text->value;
    } else if (field == "hint") {
      if (text == nullptr) fail(fmt::format("PARAMS[{}].hint must be a string", q));
      param.hint = text->value;
    } else if (field == "type") {
      if (text == nullptr || (text->value != "string" && text->value != "list")) {
        fail(fmt::format("PARAMS[{}].type must be \"string\" or \"list\"", q));
      }
      is_list = text->value == "list";
    } else if (field == "required") {
      // True and False are plain names in the syntax tree, so they are compared by name; 1 or
      // "True" is refused.
      if (is_name(value, "True")) {
        param.required = true;
      } else if (is_name(value, "False")) {
        param.required = false;
      } else {
        fail(fmt::format("PARAMS[{}].required must be True or False", q));
      }
    } else if (field == "field") {
      // Lowercase letters and underscores only: digits and hyphens are refused here, though
      // "prefill" takes both.
      if (text == nullptr || text->value.empty() ||
          !all_of(text->value, [](char c) { return is_lower(c) || c == '_'; })) {
        fail(fmt::format("PARAMS[{}].field must be a form field type, e.g. \"email\"", q));
      }
      param.field = text->value;
    } else if (field == "prefill") {
      if (text == nullptr || text->value.empty() ||
          !all_of(text->value, [](char c) { return is_alnum(c) || c == '_' || c == '-'; })) {
        fail(fmt::format("PARAMS[{}].prefill must be an artifact type, e.g. \"sync1-parties\"", q));
      }
      // Kept aside because it belongs to the list part, which is built only once the type is
      // settled.
      prefill = text->value;
    } else if (field == "default") {
      if (text != nullptr) {
        param.default_value = text->value;
        // A text default and a list of rows clear each other, so when "default" is repeated only
        // the last one counts.
        rows.reset();
      } else if (const syn::ListExpr* list = as_list(value)) {
        std::vector<std::map<std::string, std::string>> read;
        for (const auto& element : list->elems) read.push_back(default_row(q, *element));
        rows = std::move(read);
        param.default_value.reset();
      } else {
        fail(fmt::format("PARAMS[{}].default must be a string", q));
      }
    } else if (field == "columns") {
      columns = columns_of(q, value);
    } else {
      // An unknown field is a fault and not ignored, so a misspelt "required" does not pass
      // unnoticed.
      fail(fmt::format("PARAMS[{}] has an unknown field {}", q, shown(field)));
    }
  }
  if (is_list) {
    if (!columns) fail(fmt::format("PARAMS[{}] is a list and needs \"columns\"", q));
    // Only a text default is refused; a list parameter may have no default.
    if (param.default_value) {
      fail(fmt::format("PARAMS[{}].default must be a list of rows for a list parameter", q));
    }
    ParamListDecl list;
    list.columns = std::move(*columns);
    if (rows) {
      // All columns are known by now, so the rows can be checked against them. A row may leave
      // columns out; only a name that was not declared is refused.
      for (const auto& row : *rows) {
        for (const auto& entry : row) {
          const auto& column = entry.first;
          if (std::none_of(list.columns.begin(), list.columns.end(),
                           [&](const ColumnDecl& c) { return c.name == column; })) {
            fail(fmt::format("PARAMS[{}].default has a row with unknown column {}", q,
                             shown(column)));
          }
        }
      }
      list.default_rows = std::move(*rows);
    }
    list.prefill = std::move(prefill);
    param.list = std::move(list);
  } else if (columns || rows || prefill) {
    // A lone "prefill" on a string parameter ends here too, although the message speaks of columns
    // and rows.
    fail(fmt::format("PARAMS[{}] has columns or default rows but is not a \"list\"", q));
  }
  return param;
}

std::vector<ParamDecl> params_of(const syn::Expr& e) {
  const syn::DictExpr* dict = as_dict(e);
  if (dict == nullptr) fail("PARAMS must be a dict of name -> {\"label\": ...}");
  std::vector<ParamDecl> params;
  for (const auto& entry : dict->entries) {
    const syn::StringLit* key = as_string(*entry.key);
    if (key == nullptr) fail("PARAMS keys must be string literals");
    if (!all_of(key->value, [](char c) { return is_alnum(c) || c == '_'; })) {
      fail(
          fmt::format("PARAMS name {} must be letters, digits and underscores", shown(key->value)));
    }
    params.push_back(param_of(key->value, *entry.value));
  }
  return params;
}

// ---- CONNECTORS --------------------------------------------------------------------------------

std::vector<ConnectorDecl> connectors_of(const syn::Expr& e) {
  const syn::DictExpr* dict = as_dict(e);
  if (dict == nullptr) {
    fail("CONNECTORS must be a dict of provider -> {} (the browser's entry carries \"domains\")");
  }
  std::vector<ConnectorDecl> connectors;
  // The first fault in any entry ends the whole reading; no partial list is returned.
  for (const auto& entry : dict->entries) {
    const syn::StringLit* key = as_string(*entry.key);
    if (key == nullptr) fail("CONNECTORS keys must be string literals");
    const std::string& name = key->value;
    const std::string q = shown(name);
    if (!all_of(name, [](char c) { return is_lower(c) || is_digit(c) || c == '_' || c == '-'; })) {
      fail(fmt::format("CONNECTORS provider {} must be a provider name like \"meridianlink\"", q));
    }
    // A repeated provider is refused, not merged, so each name stands once in the result.
    if (std::any_of(connectors.begin(), connectors.end(),
                    [&](const ConnectorDecl& c) { return c.name == name; })) {
      fail(fmt::format("CONNECTORS repeats {}", q));
    }
    const syn::DictExpr* fields = as_dict(*entry.value);
    if (fields == nullptr) {
      fail(fmt::format("CONNECTORS[{}] must be a dict literal ({{}} when it needs nothing)", q));
    }
    ConnectorDecl connector{name, std::nullopt};
    for (const auto& field : fields->entries) {
      const syn::StringLit* field_key = as_string(*field.key);
      if (field_key == nullptr) fail(fmt::format("CONNECTORS[{}] keys must be string literals", q));
      // "domains" is the one known field, and the next test allows it to the browser alone; any
      // other provider must have an empty dict.
      if (field_key->value != "domains") {
        fail(fmt::format("CONNECTORS[{}] has an unknown field {}", q, shown(field_key->value)));
      }
      if (name != "browser") {
        fail(fmt::format("CONNECTORS[{}] takes no domains; only the browser does", q));
      }
      // These hosts pass the same reader as a top-level DOMAINS, so its messages say DOMAINS here
      // as well.
      connector.domains = check_domains_decl(*field.value);
    }
    // An entry "browser": {} is refused: the browser must say where it may go, while other
    // providers need nothing.
    if (name == "browser" && !connector.domains) {
      // Doubled braces stand for single ones in the format string.
      fail(fmt::format(
          "CONNECTORS[\"browser\"] needs \"domains\": the hosts the recipe may visit, e.g. "
          "{{\"domains\": [{}]}}",
          shown(kExampleHost)));
    }
    connectors.push_back(std::move(connector));
  }
  return connectors;
}

// Runs `check` on a declaration that binds only in a restricted script: in a legacy script its
// fault drops the declaration.
template <class Check>
auto tolerant(bool restricted, Check&& check) -> std::optional<decltype(check())> {
  // In a restricted script the error passes on to the caller.
  if (restricted) return check();
  try {
    return check();
  } catch (const DalvoCheckError&) {
    // No value means that the declaration was dropped as a whole: one bad provider loses the
    // complete CONNECTORS dict. Errors of other types still pass through.
    return std::nullopt;
  }
}

}  // namespace

// Works on the raw text because the module name is needed before the script is parsed. The line
// must start with DALVO in its first column, then come "=" and "1" with blanks allowed around
// them, and then the end of the line or a comment. "DALVO = 1 # v" counts; "DALVO = 10", "DALVO ==
// 1" and "DALVO_X = 1" do not.
bool read_dalvo_version(std::string_view script) {
  size_t start = 0;
  while (start <= script.size()) {
    size_t end = script.find('\n', start);
    // A last line without a line feed ends at the end of the script; the step past it then makes
    // start larger than the size and ends the loop.
    if (end == std::string_view::npos) end = script.size();
    std::string_view line = script.substr(start, end - start);
    // Takes off the carriage return of a CRLF line end.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("DALVO")) {
      // The length of "DALVO".
      size_t i = 5;
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i < line.size() && line[i] == '=') {
        ++i;
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i < line.size() && line[i] == '1') {
          ++i;
          while (i < line.size() && is_blank(line[i])) ++i;
          if (i == line.size() || line[i] == '#') return true;
        }
      }
    }
    start = end + 1;
  }
  return false;
}

std::string_view script_module_names(std::string_view script) {
  // Both names are constants, so the returned view does not depend on the script's lifetime.
  return read_dalvo_version(script) ? kRestrictedModule : kLegacyModule;
}

std::vector<std::string> check_context_decl(const syn::Expr& value) {
  const syn::ListExpr* list = as_list(value);
  if (list == nullptr) {
    fail("CONTEXT must be a list of context role strings, e.g. [\"loan-new-report\"]");
  }
  // An empty list is allowed and gives no roles, unlike DOMAINS, which needs at least one host.
  std::vector<std::string> roles;
  for (const auto& element : list->elems) {
    const syn::StringLit* role = as_string(*element);
    if (role == nullptr) fail("CONTEXT entries must be string literals");
    if (!is_role_form(role->value)) {
      fail(
          fmt::format("CONTEXT role {} is not in role form: lowercase words joined by '-', e.g. "
                      "\"loan-new-report\"",
                      shown(role->value)));
    }
    // Plain comparison is enough to find repeats, because a role that could be written in another
    // way was refused just above.
    if (std::find(roles.begin(), roles.end(), role->value) != roles.end()) {
      fail(fmt::format("CONTEXT repeats {}", shown(role->value)));
    }
    roles.push_back(role->value);
  }
  return roles;
}

std::vector<std::string> check_domains_decl(const syn::Expr& value) {
  const syn::ListExpr* list = as_list(value);
  if (list == nullptr) fail("DOMAINS must be a list of host-name strings");
  if (list->elems.empty()) fail("DOMAINS is empty; list the hosts this recipe may visit");
  std::vector<std::string> hosts;
  for (const auto& element : list->elems) {
    const syn::StringLit* entry = as_string(*element);
    if (entry == nullptr) fail("DOMAINS entries must be string literals");
    // Two steps: the shape of the name first, then whether a page could have it. The stored form
    // goes into the result, while the messages quote the entry as the script writes it.
    std::optional<std::string> host = host_name(entry->value);
    if (!host) {
      fail(fmt::format("DOMAINS entry {} is not a host name (e.g. {} or {})", shown(entry->value),
                       shown(kExampleHost), shown(kExampleWildcard)));
    }
    if (const std::optional<std::string> why = never_matches(*host)) {
      fail(fmt::format("DOMAINS entry {} can never match a page: {}", shown(entry->value), *why));
    }
    // The order of the script is kept, and a repeated host stays in the list.
    hosts.push_back(std::move(*host));
  }
  return hosts;
}

DalvoHeader check_dalvo_header(const syn::File& file) {
  // These point into the tree and stay null for a name that is not declared.
  const syn::Expr* dalvo = nullptr;
  const syn::Expr* domains = nullptr;
  const syn::Expr* params = nullptr;
  const syn::Expr* connectors = nullptr;
  const syn::Expr* context = nullptr;
  for (const auto& stmt : file.stmts) {
    if (stmt->kind != Kind::Assign) continue;
    const auto& assign = static_cast<const syn::AssignStmt&>(*stmt);
    // Skips augmented assignments and targets other than a single name, so CONTEXT += [...] does
    // not change what is read.
    if (assign.augmented || assign.lhs->kind != Kind::Ident) continue;
    const std::string& name = static_cast<const syn::Ident&>(*assign.lhs).name;
    const syn::Expr* value = assign.rhs.get();
    // A later assignment replaces an earlier one, whose value is then not checked at all.
    if (name == "DALVO") dalvo = value;
    if (name == "DOMAINS") domains = value;
    if (name == "PARAMS") params = value;
    if (name == "CONNECTORS") connectors = value;
    if (name == "CONTEXT") context = value;
  }

  DalvoHeader header;
  if (dalvo != nullptr) {
    // The literal is compared as written, so 0x1 is refused although it equals 1.
    if (dalvo->kind != Kind::IntLit || static_cast<const syn::IntLit&>(*dalvo).raw != "1") {
      fail("DALVO must be 1, the Dalvo vocabulary this version of Norva speaks");
    }
    header.dalvo = 1;
  }
  // Settled before the other declarations are read, because tolerant depends on it.
  const bool restricted = header.dalvo.has_value();
  std::optional<std::vector<std::string>> top_domains;
  // DOMAINS and PARAMS are read without tolerant: a fault in them throws in a legacy script too.
  if (domains != nullptr) top_domains = check_domains_decl(*domains);
  if (params != nullptr) header.params = params_of(*params);
  if (connectors != nullptr) {
    header.connectors = tolerant(restricted, [&] { return connectors_of(*connectors); });
  }
  if (context != nullptr) {
    if (auto roles = tolerant(restricted, [&] { return check_context_decl(*context); })) {
      header.context = std::move(*roles);
      // Set only when the list was read, so an empty CONTEXT can be told from one that is absent
      // or was dropped.
      header.context_declared = true;
    }
  }
  // Points into header.connectors, so that list must not change until the domains are taken from
  // it below.
  const ConnectorDecl* browser = nullptr;
  if (header.connectors) {
    for (const auto& c : *header.connectors) {
      if (c.name == "browser") browser = &c;
    }
  }
  // In a legacy script a faulty CONNECTORS has been dropped by now, so browser is null and DOMAINS
  // alone decides the hosts.
  if (browser != nullptr && domains != nullptr) {
    fail(
        "declare the browser's hosts once: in CONNECTORS[\"browser\"][\"domains\"], not also in "
        "DOMAINS");
  }
  // The browser's own list comes first, then the top-level one. With neither, domains stays
  // without a value, which is not the same as an empty list.
  header.domains = browser != nullptr ? browser->domains : std::move(top_domains);
  return header;
}

DalvoHeader check_dalvo_header(std::string_view script) {
  // An optional, so that the script can be parsed inside the try block and still be used after it.
  std::optional<tree::ParsedScript> parsed;
  try {
    parsed.emplace(script_module_names(script), script, starlark::Dialect::recipe());
  } catch (const starlark::Error& error) {
    // The parser's error becomes a Syntax error with the same message and is kept as the cause.
    // Header faults come from the call after the try block and are not converted.
    throw DalvoCheckError(DalvoCheckErrorKind::Syntax, error.what(), std::current_exception());
  }
  return check_dalvo_header(parsed->file());
}

}  // namespace norva::recipe_check
