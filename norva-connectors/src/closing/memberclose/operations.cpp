/*
 * Turns an operation name and its JSON arguments into MemberClose requests and gives the answer
 * back as JSON. memberclose_call picks the helper by name, and the helper checks its arguments
 * before it sends anything, so a refused argument costs no request. Plain reads go through
 * memberclose_get and writes through memberclose_post, while list_orders and get_order use
 * memberclose_request because they treat the status or the body in their own way. Text from the
 * arguments enters a URL only as digits, as a checked product id or slug, or encoded. No state is
 * kept here; sessions belong to the client.
 */
#include "norva-connectors/src/closing/memberclose/operations.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include <charconv>
#include <cstdint>
#include <vector>

#include "norva-connectors/src/closing/memberclose/client.hpp"
#include "norva-connectors/src/lib/arguments.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {

namespace {

// Being [[noreturn]], this lets callers use an optional or pointer right after the check that
// refuses its empty case.
[[noreturn]] void refuse(const std::string& message) { throw MessageError(message); }

std::string numeric_or_refuse(const json::Value& args, std::string_view operation,
                              std::string_view key) {
  std::optional<std::string> id = memberclose_numeric_arg(args, key);
  if (!id) refuse(fmt::format("{}: provide a numeric `{}`.", operation, key));
  return std::move(*id);
}

// Non-object `args`, a missing key and a value of another type all give nullptr, so callers have
// one case to refuse. The result points into `args` and is valid only as long as that is.
const json::Value* object_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.is_object() ? args.find(key) : nullptr;
  return value != nullptr && value->is_object() ? value : nullptr;
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A run of ASCII digits that fits 64 bits.
std::optional<uint64_t> parse_digits(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // All characters are digits by now, so the remaining failure is overflow: 18446744073709551615
  // is returned, and 18446744073709551616 gives none.
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// An unusable limit is dropped, not refused: "ten" or "-5" gives none, and the request then goes
// out without a limit. One leading "+" is allowed in text, so " +25 " gives 25, but "++25" gives
// none.
std::optional<uint64_t> limit_arg(const json::Value& args) {
  const json::Value* value = args.is_object() ? args.find("limit") : nullptr;
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->as_u64();
  const json::String* text = value->as_string();
  if (text == nullptr) return std::nullopt;
  std::string_view digits = json::trim_unicode(text->view());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return parse_digits(digits);
}

// The query keeps a fixed order, with the three filters first and the limit last. A `system_id` of
// 12 with a `limit` of 500 gives "/orders?system_id=12&limit=100", and no usable argument at all
// gives plain "/orders".
json::Value list_orders(ConnectorHost& host, const ConnectorContext& context,
                        const json::Value& args, const std::stop_token& stop) {
  std::vector<std::string> parts;
  for (std::string_view key : {"since", "status", "system_id"}) {
    const json::Value* value = args.is_object() ? args.find(key) : nullptr;
    // Null counts as not given, and so does text that is blank after trimming. A boolean, list or
    // object is refused, because leaving out a filter the caller meant to set would return a wider
    // list than was asked for.
    if (value == nullptr || value->is_null()) continue;
    std::string text;
    if (value->is_number()) {
      text = value->number_text().value_or("");
    } else if (const json::String* string = value->as_string()) {
      text = json::trim_unicode(string->view());
      if (text.empty()) continue;
    } else {
      refuse(fmt::format("list_orders: `{}` must be text, not {}.", key, json::to_string(*value)));
    }
    parts.push_back(fmt::format("{}={}", key, encode_path_segment(text)));
  }
  if (std::optional<uint64_t> limit = limit_arg(args)) {
    // Limits outside 1 to 100 are moved to the nearest end: 0 is sent as 1.
    parts.push_back(fmt::format("limit={}", std::clamp<uint64_t>(*limit, 1, 100)));
  }
  std::string path = "/orders";
  if (!parts.empty()) path += fmt::format("?{}", fmt::join(parts, "&"));
  const MemberCloseAnswer answer =
      memberclose_request(host, context, "GET", path, nullptr, MemberCloseSchedule::Read, stop);
  if (answer.status < 200 || answer.status > 299) {
    throw memberclose_error_text("order list", answer.status, answer.body);
  }
  try {
    // The whole parsed body is returned. Unlike memberclose_read_body, this does not unwrap a
    // top-level `data`, so members beside it also reach the caller.
    return json::parse(answer.body);
  } catch (const std::exception& e) {
    refuse(fmt::format("MemberClose order list returned an unreadable body: {}", e.what()));
  }
}

json::Value get_order(ConnectorHost& host, const ConnectorContext& context, const json::Value& args,
                      const std::stop_token& stop) {
  const std::string id = numeric_or_refuse(args, "get_order", "order_id");
  const MemberCloseAnswer answer = memberclose_request(host, context, "GET", "/orders/" + id,
                                                       nullptr, MemberCloseSchedule::Read, stop);
  // An unknown order is an answer, not an error: the caller gets JSON null. This test must stay
  // ahead of the range test below, which would throw for a 404.
  if (answer.status == 404) return json::Value(nullptr);
  if (answer.status < 200 || answer.status > 299) {
    throw memberclose_error_text("order", answer.status, answer.body);
  }
  return memberclose_read_body("order", answer.body);
}

// Copies only the abilities and the sandbox flag. The session also holds the access token, which
// must not get into an operation's result.
json::Value session_answer(const MemberCloseSession& session) {
  json::Value::Array abilities;
  for (const std::string& ability : session.abilities) abilities.emplace_back(ability);
  json::Value::Object result;
  result.insert_or_assign("abilities", json::Value(std::move(abilities)));
  result.insert_or_assign("sandbox", json::Value(session.sandbox));
  return json::Value(std::move(result));
}

json::Value session_info(ConnectorHost& host, const ConnectorContext& context,
                         const json::Value& args, const std::stop_token& stop) {
  const json::Value* fresh = args.is_object() ? args.find("fresh") : nullptr;
  // A missing or false `fresh` takes the session from memberclose_get_session; true asks for a new
  // sign-in.
  const bool anew = fresh != nullptr && fresh->as_bool() == std::optional<bool>(true);
  return session_answer(anew ? memberclose_fresh_session(host, stop)
                             : memberclose_get_session(host, context, stop));
}

// Checks two things in turn: the fresh sign-in shows that the stored settings work now, not just
// that a cached token is still held, and the status list shows that an ordinary read succeeds. A
// failure in either throws, so `ok` is set only after both have passed.
json::Value test_connection(ConnectorHost& host, const ConnectorContext& context,
                            const std::stop_token& stop) {
  const MemberCloseSession session = memberclose_fresh_session(host, stop);
  const json::Value statuses = memberclose_get(host, context, "status list", "/statuses", stop);
  json::Value result = session_answer(session);
  // The reference points into `result`, so all insertions must be done before `result` is
  // returned.
  json::Value::Object& object = *result.as_object();
  object.insert_or_assign("environment", json::Value(session.sandbox ? "sandbox" : "live"));
  object.insert_or_assign("ok", json::Value(true));
  object.insert_or_assign(
      "statuses",
      json::Value(static_cast<uint64_t>(statuses.is_array() ? statuses.as_array()->size() : 0)));
  return result;
}

// Arguments are checked one after the other, and the first one missing is the one named in the
// refusal. Nothing is sent until all four are present and the product id fits 64 bits.
json::Value create_order(ConnectorHost& host, const ConnectorContext& context,
                         const json::Value& args, const std::stop_token& stop) {
  const std::optional<std::string> product = memberclose_numeric_arg(args, "product_id");
  if (!product) refuse("create_order: provide a numeric `product_id`.");
  const std::optional<std::string> system_id = text_argument(args, "system_id");
  if (!system_id)
    refuse("create_order: provide `system_id`, your own reference number for the order.");
  const std::optional<std::string> status = text_argument(args, "status");
  if (!status) refuse("create_order: provide the order's starting `status`.");
  const json::Value* properties = object_arg(args, "properties");
  if (properties == nullptr) {
    refuse("create_order: provide `properties` as an object shaped by the product schema.");
  }
  // The id arrives as digit text but is sent as a JSON number, so "0042" becomes 42. Digit text of
  // any length can get this far; a value above 64 bits is refused here.
  const std::optional<uint64_t> product_id = parse_digits(*product);
  if (!product_id) refuse("number too large to fit in target type");
  json::Value::Object body;
  body.insert_or_assign("product_id", json::Value(static_cast<unsigned long long>(*product_id)));
  // The properties are copied as given. Their members are not compared with the product schema
  // here, so a mismatch shows only in MemberClose's answer.
  body.insert_or_assign("properties", *properties);
  body.insert_or_assign("status", json::Value(*status));
  body.insert_or_assign("system_id", json::Value(*system_id));
  return memberclose_post(host, context, "order", "/orders", json::Value(std::move(body)), stop);
}

json::Value send_message(ConnectorHost& host, const ConnectorContext& context,
                         const json::Value& args, const std::stop_token& stop) {
  const std::string id = numeric_or_refuse(args, "send_message", "order_id");
  const std::optional<std::string> content = text_argument(args, "content");
  if (!content) refuse("send_message: provide the message `content`.");
  json::Value::Object body;
  body.insert_or_assign("content", json::Value(*content));
  if (std::optional<std::string> subject = text_argument(args, "subject")) {
    body.insert_or_assign("subject", json::Value(std::move(*subject)));
  }
  // Only a real boolean is passed on. An `urgent` of "yes" or 1 is left out without a refusal, and
  // the message is still sent.
  if (const json::Value* urgent = args.find("urgent"); urgent != nullptr && urgent->is_bool()) {
    body.insert_or_assign("urgent", *urgent);
  }
  return memberclose_post(host, context, "message", fmt::format("/orders/{}/messages", id),
                          json::Value(std::move(body)), stop);
}

json::Value raise_dispute(ConnectorHost& host, const ConnectorContext& context,
                          const json::Value& args, const std::stop_token& stop) {
  const std::string id = numeric_or_refuse(args, "raise_dispute", "order_id");
  const json::Value* properties = object_arg(args, "properties");
  if (properties == nullptr) {
    refuse("raise_dispute: provide `properties`, e.g. {\"reason\": …, \"details\": …}.");
  }
  json::Value::Object body;
  // The caller's object is nested under `properties`, not sent as the body itself.
  body.insert_or_assign("properties", *properties);
  return memberclose_post(host, context, "dispute", fmt::format("/orders/{}/disputes", id),
                          json::Value(std::move(body)), stop);
}

}  // namespace

// Reads a product id or slug that can go into a URL path as it is. Only a-z, 0-9 and "-" pass, so
// the result cannot hold a "/", "?" or "%" that would change the path; widening the set would call
// for encoding in get_product_schema. The number 12 gives "12", while "Deed" fails on its capital
// and 12.5 on its dot.
std::optional<std::string> memberclose_product_arg(const json::Value& args) {
  const json::Value* value = args.is_object() ? args.find("product") : nullptr;
  if (value == nullptr) return std::nullopt;
  std::string text;
  if (value->is_number()) {
    text = value->number_text().value_or("");
  } else if (const json::String* string = value->as_string()) {
    text = json::trim_unicode(string->view());
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-')) return std::nullopt;
  }
  return text;
}

// `child` is used three times: as the path's last segment, in the action text and as the start of
// the refusal. With "messages" and order 42 the path is "/orders/42/messages" and the action
// "messages for order 42". It is put into the path without encoding, so callers should pass fixed
// names, not text from the arguments.
json::Value memberclose_list_order_children(ConnectorHost& host, const ConnectorContext& context,
                                            const json::Value& args, std::string_view child,
                                            std::stop_token stop) {
  const std::string id = numeric_or_refuse(args, child, "order_id");
  return memberclose_get(host, context, fmt::format("{} for order {}", child, id),
                         fmt::format("/orders/{}/{}", id, child), std::move(stop));
}

// Names are compared exactly, including case. A new operation needs a branch here as well as a row
// in the connector's table.
json::Value memberclose_call(ConnectorHost& host, const ConnectorContext& context,
                             std::string_view operation, const json::Value& args,
                             std::stop_token stop) {
  if (operation == "session_info") return session_info(host, context, args, stop);
  if (operation == "test_connection") return test_connection(host, context, stop);
  if (operation == "list_statuses") {
    return memberclose_get(host, context, "status list", "/statuses", stop);
  }
  if (operation == "list_products") {
    return memberclose_get(host, context, "product list", "/products", stop);
  }
  if (operation == "get_product_schema") {
    const std::optional<std::string> product = memberclose_product_arg(args);
    if (!product) refuse("get_product_schema: provide `product`, a product id or slug.");
    return memberclose_get(host, context, fmt::format("form for product {}", *product),
                           fmt::format("/products/{}/schema", *product), stop);
  }
  if (operation == "list_orders") return list_orders(host, context, args, stop);
  if (operation == "get_order") return get_order(host, context, args, stop);
  // These four lists differ only in their last path segment, so the name is built from it:
  // "list_signings" matches on the child "signings". A further list under an order needs only its
  // segment added here, besides its table row.
  for (std::string_view child : {"messages", "documents", "disputes", "signings"}) {
    if (operation == fmt::format("list_{}", child)) {
      return memberclose_list_order_children(host, context, args, child, stop);
    }
  }
  if (operation == "download_document") {
    return memberclose_download_document(host, context, args, stop);
  }
  if (operation == "create_order") return create_order(host, context, args, stop);
  if (operation == "send_message") return send_message(host, context, args, stop);
  if (operation == "upload_documents") {
    return memberclose_upload_documents(host, context, args, stop);
  }
  if (operation == "raise_dispute") return raise_dispute(host, context, args, stop);
  // No return follows because refuse always throws.
  refuse(fmt::format("memberclose: unsupported operation `{}`", operation));
}

}  // namespace norva::connectors
