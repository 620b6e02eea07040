// The header of a Dalvo script: the top-level constants DALVO, PARAMS, CONTEXT, DOMAINS and
// CONNECTORS, read from the syntax tree without evaluating anything.
//
// A script whose header declares `DALVO = 1` is restricted: its CONTEXT and CONNECTORS bind, and
// a fault in them fails the check. A script without DALVO is a legacy script: a faulty CONTEXT
// or CONNECTORS is dropped (the declaration counts as absent). Every other fault fails in every
// script. The check stops at the first fault, in the order DALVO, DOMAINS, PARAMS, CONNECTORS,
// CONTEXT, then the browser's hosts; only the last top-level assignment of a constant counts.
//
// Pure functions of the text they are given; any thread. Failures throw DalvoCheckError
// (error.hpp): Syntax with the parser's message, Header with the declaration's message.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-starlark/src/syntax.hpp"

namespace norva::recipe_check {

struct ColumnDecl {
  std::string name;
  std::string label;
};

// The part of a parameter declared with "type": "list".
struct ParamListDecl {
  std::vector<ColumnDecl> columns;  // never empty
  // Each row maps a column name to its text (ordered by column name).
  std::vector<std::map<std::string, std::string>> default_rows;
  std::optional<std::string> prefill;
};

struct ParamDecl {
  std::string name;
  std::string label;  // the name when no label is given
  std::optional<std::string> default_value;
  std::optional<std::string> hint;
  std::optional<std::string> field;
  std::optional<ParamListDecl> list;  // present exactly for a "list" parameter
  bool required = true;
};

struct ConnectorDecl {
  std::string name;                                 // a provider id, "browser" or "web"
  std::optional<std::vector<std::string>> domains;  // the browser's entry only, always there
};

struct DalvoHeader {
  std::vector<ParamDecl> params;
  std::vector<std::string> context;
  // The browser's hosts from CONNECTORS when given, otherwise DOMAINS; absent when neither is.
  std::optional<std::vector<std::string>> domains;
  std::optional<std::vector<ConnectorDecl>> connectors;
  std::optional<uint32_t> dalvo;  // 1 for a restricted script
  bool context_declared = false;  // a valid CONTEXT, also an empty one
};

// True when a line, starting at column one, says `DALVO` = `1` (spaces allowed around the "="),
// followed by nothing or by white space and a "#" comment. Lines are split on LF, and a CR just
// before the LF does not count.
bool read_dalvo_version(std::string_view script);

// The name the script is parsed and run under: "norva.dalvo" when read_dalvo_version finds the
// line, otherwise "recipe.star".
std::string_view script_module_names(std::string_view script);

// Parses `script` in the recipe dialect under script_module_names and checks its header.
DalvoHeader check_dalvo_header(std::string_view script);
// The same over a script already parsed in the recipe dialect.
DalvoHeader check_dalvo_header(const starlark::syntax::File& file);

// The roles of a CONTEXT value, or Header with its message.
std::vector<std::string> check_context_decl(const starlark::syntax::Expr& value);
// The host names of a DOMAINS value (or of the browser's "domains"), or Header with its message.
std::vector<std::string> check_domains_decl(const starlark::syntax::Expr& value);

}  // namespace norva::recipe_check
