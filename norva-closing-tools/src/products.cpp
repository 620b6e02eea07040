// memberclose_products: the products the credential may order, or one product's order schema
// with its field counts, and on request the product's order form drawn in the chat.
#include <fmt/format.h>

#include <set>

#include "norva-chat/src/tools/common.hpp"
#include "norva-closing-tools/src/form_values.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/memberclose_form.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

constexpr std::string_view kDescription =
    "Lists the MemberClose products this credential may order, or, with `product`, that "
    "product's order schema. With `form` true the order form is drawn in the chat for the person "
    "to fill in, prefilled with `values`.";

// No member is required: without `product` the call lists the products, and `form` and `values`
// are then not read.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"product":{"type":"string","description":"A MemberClose product id or slug whose order schema to read; leave out to list the products."},
"form":{"type":"boolean","description":"true to draw the product's order form in the chat for the person to fill in."},
"values":{"type":"object","additionalProperties":true,"description":"Values already known, keyed by the schema's field keys (nested objects stand for dotted keys), to prefill the drawn form."}}})";

constexpr std::string_view kSpokenText =
    "No form is drawn on a call, where it cannot be filled in: gather the values by asking.";
// Holds one placeholder for the reason. It is formatted through fmt::runtime, so a changed number
// of placeholders shows up when the code runs and not when it is built.
constexpr std::string_view kNotDrawnText =
    "This form cannot be drawn in the chat ({}), so gather "
    "the values by asking.";
constexpr std::string_view kDrawnText =
    "The order form is drawn in the chat, filled in with the values you gave. The person can fill "
    "in the rest there and send it; their message then carries the order for "
    "memberclose_place_order. If they would rather answer here, ask as usual.";
// Counted in characters, not bytes. A value of exactly 500 still fits; 501 is too long.
constexpr size_t kMaxValueChars = 500;

inline std::vector<inference::InferenceContentBlock> text_blocks(
    const std::vector<std::string>& texts) {
  std::vector<inference::InferenceContentBlock> blocks;
  for (const std::string& text : texts) blocks.emplace_back(inference::TextBlock{text});
  return blocks;
}

// Empty text is not a number here, and a sign or a space fails as well.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Nested values are compared by their flattened path: {"loan":{"number":"7"}} is known when a
// field's key is exactly "loan.number". A `fields` value that is not an array makes all given
// values unknown.
std::vector<std::string> unknown_value_keys(const json::Value& fields, const json::Value& values) {
  std::set<std::string, std::less<>> keys;
  if (const Value::Array* list = fields.as_array()) {
    for (const Value& field : *list) {
      // Fields without a string key are passed over and can match no value.
      if (const Value* key = field.find("key"); key && key->is_string()) {
        keys.insert(key->as_string()->str());
      }
    }
  }
  std::vector<std::string> unknown;
  for (const auto& [path, value] : flatten_values(values)) {
    if (!keys.contains(path)) unknown.push_back(path);
  }
  return unknown;
}

// Reports paths, not values, so the reply can name the fields without repeating long text.
std::vector<std::string> overlong_value_keys(const json::Value& values) {
  std::vector<std::string> keys;
  for (const auto& [path, value] : flatten_values(values)) {
    const std::optional<std::string> text = one_value_text(value);
    // A value that has no single text is not measured and so is not reported here.
    if (text && json::char_count(*text) > kMaxValueChars) keys.push_back(path);
  }
  return keys;
}

namespace {

// Holds no state: each call reads the list or the schema again from the service.
class Products final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  chat::ToolDefinition definition() const override {
    return {"memberclose_products", std::string(kDescription), json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    // Decides between the two answers. The steps below add notes to one list of texts and return
    // at the first reason not to draw the form.
    const std::optional<std::string> product = chat::arg_text(arguments, "product");
    if (!product) return list(context, stop);

    Value parameters = Value::object();
    parameters["product"] = *product;
    MemberCloseAnswer answer = call_memberclose(context, "get_product_schema", parameters, stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    const Value& schema = std::get<Value>(answer);
    const Value* fields_member = schema.find("fields");
    // A missing or wrong-typed field list becomes an empty array, so the as_array() calls below
    // have a value to dereference.
    const Value fields =
        fields_member && fields_member->is_array() ? *fields_member : Value(Value::Array{});
    size_t required = 0;
    for (const Value& field : *fields.as_array()) {
      const Value* flag = field.find("required");
      // Counts just a plain true: flags of true, false and absent add up to 1.
      if (flag && flag->as_bool() == true) ++required;
    }
    const std::string label = chat::arg_text(schema, "name").value_or(*product);
    const std::string summary = fmt::format(
        "The {} form: {} field(s), {} marked required (some only when a condition holds).", label,
        fields.as_array()->size(), required);
    // The whole schema goes out first in each of the replies below, so the model can still gather
    // the values by asking when no form is drawn.
    std::vector<std::string> texts = {json::to_string(schema)};
    const Value* form = arguments.find("form");
    if (form == nullptr || form->as_bool() != true) {
      return chat::ToolOutput::rich(summary, text_blocks(texts), std::nullopt);
    }
    // Checked before the values are looked at, as there is nothing to prefill on a call.
    if (context.spoken) {
      texts.emplace_back(kSpokenText);
      return chat::ToolOutput::rich(summary, text_blocks(texts), std::nullopt);
    }
    // The schema's own id is used when it has one. Otherwise the argument stands in, which may be
    // a slug and then fails the digit check below.
    const std::optional<std::string> id = schema.find("id") != nullptr
                                              ? chat::arg_text(schema, "id")
                                              : std::optional<std::string>(*product);
    const Value* values_member = arguments.find("values");
    const Value values =
        values_member && values_member->is_object() ? *values_member : Value::object();
    // An unknown key stops the drawing and is named in the reply. The model can correct it, where
    // the value would otherwise be missing from the form without notice.
    if (const std::vector<std::string> unknown = unknown_value_keys(fields, values);
        !unknown.empty()) {
      texts.push_back(fmt::format(
          "The form was not drawn: these `values` are not keys on this form: {}. Use the keys of "
          "the fields above and call again with form: true.",
          fmt::join(unknown, ", ")));
      return chat::ToolOutput::rich(summary, text_blocks(texts), std::nullopt);
    }
    // memberclose_place_order accepts just digits as product_id, so a form carrying a slug could
    // be filled in but not previewed.
    if (!id || !all_digits(*id)) {
      texts.push_back(
          fmt::format(fmt::runtime(kNotDrawnText), "the form does not say its product id"));
      return chat::ToolOutput::rich(summary, text_blocks(texts), std::nullopt);
    }
    // The null argument stands where the place-order tool passes its check: a first drawing has no
    // problems to mark. The result is either the widget or the reason it could not be drawn.
    auto drawn = draw_order_form(*id, label, *fields.as_array(), values, nullptr);
    if (auto* reason = std::get_if<std::string>(&drawn)) {
      texts.push_back(fmt::format(fmt::runtime(kNotDrawnText), *reason));
      return chat::ToolOutput::rich(summary, text_blocks(texts), std::nullopt);
    }
    texts.emplace_back(kDrawnText);
    // These values do not stop the drawing. The text says they were left out, so kMaxValueChars
    // has to agree with the limit draw_order_form applies.
    if (const std::vector<std::string> overlong = overlong_value_keys(values); !overlong.empty()) {
      texts.push_back(fmt::format(
          "Left out of the form because a form field holds at most {} characters: {}. Tell the "
          "person; an order that needs them is gathered by asking.",
          kMaxValueChars, fmt::join(overlong, ", ")));
    }
    // The text alternative has returned above, so the variant holds the widget here and can give
    // it up by move.
    return chat::ToolOutput::rich(summary + " Drawn in the chat to fill in.", text_blocks(texts),
                                  std::get<chat::ChatWidget>(std::move(drawn)));
  }

 private:
  // The summary names the products, while the text block carries the service's full answer,
  // including products without a readable name.
  static chat::ToolOutput list(const chat::ChatContext& context, std::stop_token stop) {
    MemberCloseAnswer answer = call_memberclose(context, "list_products", Value::object(), stop);
    if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
      return chat::ToolOutput::plain(std::move(failure->text));
    }
    const Value& result = std::get<Value>(answer);
    std::vector<std::string> names;
    if (const Value::Array* products = result.as_array()) {
      for (const Value& product : *products) {
        // A product without a name is not counted in the summary: three products with one unnamed
        // give "2 product(s)".
        if (auto name = chat::arg_text(product, "name")) names.push_back(std::move(*name));
      }
    }
    std::string summary =
        names.empty()
            ? std::string("This MemberClose credential has no products to order.")
            : fmt::format("{} product(s) to order: {}.", names.size(), fmt::join(names, ", "));
    return chat::ToolOutput::rich(std::move(summary), text_blocks({json::to_string(result)}),
                                  std::nullopt);
  }
};

}  // namespace

chat::ToolHandle make_products(chat::ToolVariant) { return std::make_shared<Products>(); }

}  // namespace norva::closing_tools
