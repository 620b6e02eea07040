/*
 * Posts one GraphQL document to Sync1 and unwraps the answer, and scans a document's text for
 * operations that change data. The two functions share no state and neither calls the other:
 * sync1_graphql sends whatever query it is given, so a caller that must stay read-only has to test
 * the document with graphql_has_change_operation first.
 */
#include "norva-connectors/src/loan_system/sync1/graphql.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/loan_system/sync1/client.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {

namespace {

bool name_start(char c) noexcept {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool name_char(char c) noexcept { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

json::Value sync1_graphql(ConnectorHost& host, std::string_view query, const json::Value& variables,
                          const std::optional<std::string>& lender_code,
                          const std::stop_token& stop) {
  const std::string base_url = read_sync1_base_url(host, stop);
  const std::string endpoint =
      read_connector_setting(host, "sync1_graphql_url", "SYNC1_GRAPHQL_URL",
                             host.host_environment(), stop)
          .value_or(base_url + "/graphql");
  json::Value::Object body;
  body.insert_or_assign("query", json::Value(query));
  body.insert_or_assign("variables", variables);
  const HttpReply reply =
      sync1_post_json(host, endpoint, json::Value(std::move(body)), lender_code, stop);
  if (reply.status < 200 || reply.status > 299) throw sync1_error_text("GraphQL", reply);
  json::Value answer = sync1_read_json(reply, "Sync1 GraphQL");
  if (!answer.is_object()) return answer;
  const json::Value* errors = answer.find("errors");
  // GraphQL reports failures inside an answer whose status is a success, so the status check above
  // is not enough. Errors win over `data`: a partial result that comes with errors is thrown away.
  if (errors != nullptr && errors->is_array() && !errors->as_array()->empty()) {
    const std::string shown = json::to_string(*errors);
    throw ConnectorError::http("Sync1", "graphql", reply.status, shown,
                               fmt::format("Sync1 GraphQL errors: {}", shown));
  }
  if (const json::Value* data = answer.find("data")) return *data;
  return answer;
}

// One pass without a parse tree. In `query A { x } mutation B { y }`, `query` clears
// definition_starts, the "}" that brings depth back to 0 sets it again, and `mutation` is then
// found at a definition's start. In `query mutation { x }` the word is only a name and does not
// count.
bool graphql_has_change_operation(std::string_view d) noexcept {
  size_t depth = 0;               // braces, brackets and parentheses open
  bool definition_starts = true;  // the next top-level token begins a definition
  for (size_t i = 0; i < d.size();) {
    const char c = d[i];
    if (d.substr(i).starts_with("\xEF\xBB\xBF")) {
      i += 3;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
      ++i;
    } else if (c == '#') {
      while (i < d.size() && d[i] != '\n' && d[i] != '\r') ++i;
    } else if (d.substr(i).starts_with("\"\"\"")) {
      // A block string ends at the next unescaped """.
      i += 3;
      while (i < d.size() && !d.substr(i).starts_with("\"\"\"")) {
        // An escaped \""" is four characters and is stepped over whole, or its quotes would end
        // the string early.
        i += d.substr(i).starts_with("\\\"\"\"") ? 4 : 1;
      }
      i += 3;
    } else if (c == '"') {
      ++i;
      while (i < d.size() && d[i] != '"' && d[i] != '\n' && d[i] != '\r') {
        i += d[i] == '\\' ? 2 : 1;
      }
      ++i;
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
      ++i;
    } else if (c == '}' || c == ']' || c == ')') {
      // depth is unsigned, so a stray closer must not take it below 0.
      if (depth > 0) --depth;
      // Only "}" ends a definition; the ")" after an operation's variables also returns to depth
      // 0, but its body still follows.
      if (depth == 0 && c == '}') definition_starts = true;
      ++i;
    } else if (name_start(c)) {
      size_t end = i;
      while (end < d.size() && name_char(d[end])) ++end;
      const std::string_view name = d.substr(i, end - i);
      if (depth == 0 && definition_starts && (name == "mutation" || name == "subscription")) {
        return true;
      }
      if (depth == 0) definition_starts = false;
      i = end;
    } else {
      if (depth == 0) definition_starts = false;
      ++i;
    }
  }
  return false;
}

}  // namespace norva::connectors
