/*
 * Turns an operation name and its arguments into requests to Fineract. fineract_call is the entry
 * point: it picks a branch by name, reads the arguments that form the path and hands over to the
 * client's read or write functions. Operations that need more than a fixed path or a numeric id go
 * through the helpers above it, which check a text argument or combine two steps. Nothing is kept
 * between calls, and exceptions from the client pass through to the caller.
 */
#include "norva-connectors/src/core_banking/fineract/operations.hpp"

#include <fmt/format.h>

#include "norva-connectors/src/core_banking/fineract/client.hpp"
#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/ascii_case.hpp"

namespace norva::connectors {

namespace {

json::Value test_connection(ConnectorHost& host, const std::stop_token& stop) {
  // fineract_get reads the settings again for its own request; this copy is there for the
  // `baseUrl` shown in the result.
  const FineractSettings settings = fineract_settings(host, stop);
  const json::Value offices = fineract_get(host, "test_connection", "/offices", stop);
  json::Value::Object result;
  result.insert_or_assign("baseUrl", json::Value(settings.base_url));
  // An answer that is not an array counts as 0 offices. The test fails only through an exception,
  // so reaching this point already means `ok`.
  result.insert_or_assign(
      "offices",
      json::Value(static_cast<uint64_t>(offices.is_array() ? offices.as_array()->size() : 0)));
  result.insert_or_assign("ok", json::Value(true));
  return json::Value(std::move(result));
}

// Needs two requests, because the values are reached by the code's number and the caller gives its
// name. For example "loanpurpose" matches the entry "LoanPurpose"; if that entry has id 4, the
// second request is /codes/4/codevalues.
json::Value get_code_values(ConnectorHost& host, const json::Value& args,
                            const std::stop_token& stop) {
  const std::optional<std::string> code = text_argument(args, "code");
  if (!code)
    throw MessageError("connect(get_code_values): provide the `code` name, e.g. LoanPurpose.");
  const json::Value codes = fineract_get(host, "get_code_values", "/codes", stop);
  std::optional<uint64_t> id;
  if (const json::Value::Array* list = codes.as_array()) {
    for (const json::Value& entry : *list) {
      const json::Value* name = entry.is_object() ? entry.find("name") : nullptr;
      // Names are compared without regard to ASCII case. Entries that are not objects or have no
      // text name are passed over rather than failing the search.
      if (name == nullptr || !name->is_string() ||
          !platform::ascii_iequal(name->as_string()->view(), *code)) {
        continue;
      }
      // The first entry with the name ends the search, so a later duplicate is not looked at. An
      // entry without an `id` leaves `id` empty, and the check below then throws.
      if (const json::Value* number = entry.find("id"); number != nullptr) id = number->as_u64();
      break;
    }
  }
  if (!id) throw MessageError(fmt::format("Fineract has no code named {}.", *code));
  return fineract_get(host, "get_code_values", fmt::format("/codes/{}/codevalues", *id), stop);
}

// Shared by clients and loans, which differ only in `collection`: external id C17 with "clients"
// asks for /clients?externalId=C17. A missing argument throws before any request is made.
json::Value find_by_external_id(ConnectorHost& host, const json::Value& args,
                                std::string_view operation, std::string_view collection,
                                const std::stop_token& stop) {
  const std::optional<std::string> external_id = text_argument(args, "external_id");
  if (!external_id) {
    throw MessageError(fmt::format("connect({}): provide an `external_id`.", operation));
  }
  return fineract_get(
      host, operation,
      fmt::format("/{}?externalId={}", collection, encode_path_segment(*external_id)), stop);
}

}  // namespace

// The names are distinct, so the order of the branches does not matter. Where a path holds an id,
// fineract_numeric_id runs first and a bad id fails before anything is sent.
json::Value fineract_call(ConnectorHost& host, std::string_view operation, const json::Value& args,
                          std::stop_token stop) {
  if (operation == "test_connection") return test_connection(host, stop);
  if (operation == "get_offices") return fineract_get(host, operation, "/offices", stop);
  if (operation == "get_loan_products") return fineract_get(host, operation, "/loanproducts", stop);
  if (operation == "get_loan_product") {
    const std::string id = fineract_numeric_id(args, operation, "id");
    return fineract_get(host, operation, "/loanproducts/" + id, stop);
  }
  if (operation == "get_code_values") return get_code_values(host, args, stop);
  if (operation == "find_clients") {
    return find_by_external_id(host, args, operation, "clients", stop);
  }
  if (operation == "find_loans") return find_by_external_id(host, args, operation, "loans", stop);
  if (operation == "get_loan") {
    const std::string id = fineract_numeric_id(args, operation, "loan_id");
    return fineract_get(host, operation, "/loans/" + id, stop);
  }
  if (operation == "create_client")
    return fineract_post(host, args, operation, "/clients", "client", stop);
  if (operation == "update_client") {
    const std::string id = fineract_numeric_id(args, operation, "client_id");
    // An update is a PUT, and fineract_post takes no method, so this branch calls the more general
    // write function itself.
    return fineract_body_arg(host, args, operation, "PUT", "/clients/" + id, "client", stop);
  }
  if (operation == "create_loan")
    return fineract_post(host, args, operation, "/loans", "loan", stop);
  if (operation == "add_client_identifier") {
    const std::string id = fineract_numeric_id(args, operation, "client_id");
    return fineract_post(host, args, operation, fmt::format("/clients/{}/identifiers", id),
                         "identifier", stop);
  }
  throw MessageError(fmt::format("fineract: unsupported operation `{}`", operation));
}

}  // namespace norva::connectors
