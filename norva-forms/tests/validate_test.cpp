// Form schema documents: what a document reads as, and the first rule each broken document
// fails, with its exact message and causes.
#include <gtest/gtest.h>

#include "norva-error/src/error.hpp"
#include "norva-forms/src/validate.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::forms {
namespace {

// The default field of doc(): valid on its own and free of conditions, so a case that changes only
// top-level members fails on those.
const std::string kAmount = R"({"key":"amount","label":"Amount","type":"money"})";
const std::string kKind =
    R"({"key":"kind","label":"Kind","type":"select","required":true,"choices":["auto","boat"]})";

// A small valid form bound to the tool "calc" with these fields; `extra` adds members, and a
// member written again replaces the earlier one.
std::string doc(std::string_view fields = "", std::string_view extra = "") {
  std::string text = R"({"format":1,"key":"pay","version":1,"binding":{"tool":"calc"},"fields":[)";
  // Empty `fields` means the default field, so a form with no fields cannot be built here; the
  // case for it writes its document out in full.
  text += fields.empty() ? kAmount : std::string(fields);
  text += "]";
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// `kind`, then a field "x" of `type` with the members `members`.
std::string with_x(std::string_view type, std::string_view members) {
  // `kind` goes first because appliesWhen can only name an earlier field. The comma is written
  // only when there are members, since a trailing one would make the document invalid JSON.
  return kKind + R"(,{"key":"x","label":"X","type":")" + std::string(type) + "\"" +
         (members.empty() ? "" : ",") + std::string(members) + "}";
}

// Turns a document into text to compare: "ok", or the message of the failed rule with its causes
// after it. Only FormSchemaError is caught, so another exception escaping the validator fails the
// test instead of passing for a refusal.
std::string outcome(std::string_view text) {
  try {
    validate_form_schema(text);
    return "ok";
  } catch (const FormSchemaError& e) {
    return chain_text(e);
  }
}

// A valid document of exactly `size` bytes.
std::string sized(size_t size) {
  // `head` ends in an open text and the closing brace: `"pad":"}`. The reader ignores `pad` as a
  // member it does not know, so only the length matters.
  const std::string head = doc("", R"("pad":")");
  // Dropping the brace leaves head - 1 bytes, the filler adds size - head - 1, and the closing
  // quote and brace add 2, which makes `size`. The requested size must exceed the head's, or the
  // unsigned subtraction wraps.
  return head.substr(0, head.size() - 1) + std::string(size - head.size() - 1, 'p') + "\"}";
}

std::string fields_of(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    // Numbered keys keep the fields distinct, so a long list meets the count limit and not the
    // rule against a key appearing twice.
    out += R"({"key":"f)" + std::to_string(i) + R"(","label":"F","type":"text"})";
  }
  return out;
}

struct Case {
  std::string document;
  std::string error;  // "ok" when the document passes
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(outcome(c.document), c.error) << c.document;
}

// Size, JSON syntax and format are settled before the shape, so a document that lacks nearly
// everything, such as `{"key":"pay"}`, or is an array, reports its format. Format 2 asks for a
// newer app, while 1.0 and 1e0 are refused for their spelling although they equal 1.
TEST(ValidateFormSchema, DocumentSizeJsonFormatFeaturesAndShape) {
  // The depth case can be counted out: 130 characters come before the first bracket, so column 257
  // is the 127th bracket, level 128 counting the outer object. The version 18446744073709551616 is
  // 2^64, one more than a u64 holds, so it is read as a floating point number and refused as one.
  // An array standing for an object may not stop before a mandatory member: `["a","A"]` lacks the
  // type. The count in that message is the full number of members, not the least allowed.
  expect_cases({
      {sized(262144), "ok"},
      {sized(262145), "a form schema is at most 262144 bytes"},
      {"{not json", "a form schema is JSON: key must be a string at line 1 column 2"},
      {doc("", R"("format":2)"), "form schema format 2 needs a newer app"},
      {doc("", R"("format":1.0)"), "a form schema needs a whole-number format"},
      {doc("", R"("format":1e0)"), "a form schema needs a whole-number format"},
      {doc("", R"("format":"1")"), "a form schema needs a whole-number format"},
      {doc("", R"("format":-1)"), "a form schema needs a whole-number format"},
      {R"({"key":"pay"})", "a form schema needs a whole-number format"},
      {"[1]", "a form schema needs a whole-number format"},
      {doc("", R"("requires":null)"), "ok"},
      {doc("", R"("requires":["appliesWhen","condition.between"])"),
       "this form needs a newer app (it requires condition.between)"},
      {doc("", R"("requires":"appliesWhen")"),
       "requires is a list of features: invalid type: string \"appliesWhen\", expected a "
       "sequence"},
      {doc("", R"("requires":[1])"),
       "requires is a list of features: invalid type: number, expected a string"},
      {R"({"format":1,"key":"pay","version":1,"fields":[{"key":"a","label":"A","type":"text"}]})",
       "the form schema's shape: missing field `binding`"},
      {doc("", R"("version":1.0)"),
       "the form schema's shape: invalid type: floating point `1.0`, expected u64"},
      {doc(R"({"key":"a","label":"A","type":"text","doc":null})"),
       "the form schema's shape: invalid type: null, expected a string"},
      {doc(R"({"key":"a","label":"A","type":"select","choices":[{"value":"auto"}]})"),
       "the form schema's shape: data did not match any variant of untagged enum RawChoice"},
      {doc(R"({"key":"a","label":"A","type":"select","choices":[1]})"),
       "the form schema's shape: data did not match any variant of untagged enum RawChoice"},
      {doc(R"({"key":"a","label":"A","type":"text","required":"yes"})"),
       "the form schema's shape: data did not match any variant of untagged enum RawRequired"},
      {doc(R"({"key":"a","label":"A","type":"text","required":null})"),
       "the form schema's shape: data did not match any variant of untagged enum RawRequired"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"equals","value":5}])")),
       "the form schema's shape: data did not match any variant of untagged enum RawOperand"},
      {doc(with_x("text", R"("appliesWhen":[["kind"]])")),
       "the form schema's shape: invalid length 1, expected struct RawCondition with 3 elements"},
      {doc(with_x("text", R"("appliesWhen":[["kind","equals","auto","boat"]])")),
       "the form schema's shape: invalid length 4, expected fewer elements in array"},
      {doc(R"(["a","A"])"),
       "the form schema's shape: invalid length 2, expected struct RawField with 15 elements"},
      {doc("", R"("binding":["calc"])"),
       "the form schema's shape: invalid length 1, expected struct RawBinding with 2 elements"},
      {doc("", R"("groups":[["main","Main"]])"),
       "the form schema's shape: invalid length 2, expected struct RawGroup with 3 elements"},
      {doc(R"({"key":"a","label":"A","type":"number","max":1e400})"),
       "the form schema's shape: number out of range"},
      // Run-time documents: nesting and numbers stay within the JSON reader's limits.
      {doc("", R"("later":)" + std::string(200, '[') + std::string(200, ']')),
       "a form schema is JSON: recursion limit exceeded at line 1 column 257"},
      {doc("", R"("version":18446744073709551616)"),
       "the form schema's shape: invalid type: floating point `1.8446744073709552e19`, expected "
       "u64"},
      {doc(R"({"key":"a","label":"A","type":"number","max":"5"})"),
       "the form schema's shape: invalid type: string \"5\", expected f64"},
  });
}

// The messages share one wording for names, but the separator depends on what is named: a schema
// key takes hyphens (loan-intake) and refuses pay_now, while a fixedInput key takes underscores
// (z_mode) and refuses mode-x. The capital is what fails the icon Calc and the group key Main.
TEST(ValidateFormSchema, SchemaKeyLabelIconBindingAndFieldCount) {
  // Limits are tried on both sides: 64 and 65 characters for a key, 200 and 201 fields. A null
  // label, icon or tool counts as absent, so a record beside a null tool is still exactly one
  // target, but a blank name does not count as a name. The message quotes a key with escapes, so a
  // quote, backslash or newline in it stays readable.
  expect_cases({
      {doc("", R"("key":"pay_now")"),
       "the schema key \"pay_now\" is 1 to 64 letters, digits and separators"},
      {doc("", R"("key":")" + std::string(64, 'k') + "\""), "ok"},
      {doc("", R"("key":")" + std::string(65, 'k') + "\""),
       "the schema key \"" + std::string(65, 'k') + "\" is 1 to 64 letters, digits and separators"},
      {doc("", R"("key":"a\"b\\c\n")"),
       R"(the schema key "a\"b\\c\n" is 1 to 64 letters, digits and separators)"},
      {doc("", R"("version":0)"), "a form schema's version starts at 1"},
      {doc("", R"("label":"   ")"), "the schema: label is up to 600 characters and not empty"},
      {doc("", R"("label":")" + std::string(601, 'l') + "\""),
       "the schema: label is up to 600 characters and not empty"},
      {doc("", R"("label":" Pay")"), "the schema label has no surrounding spaces"},
      {doc("", R"("label":null,"icon":null)"), "ok"},
      {doc("", R"("icon":"Calc")"), "an icon \"Calc\" is 1 to 64 letters, digits and separators"},
      {doc("", R"("binding":{"record":"payment","tool":null})"), "ok"},
      {doc("", R"("binding":{"record":"payment"},"fixedInput":{"mode":"x"})"),
       "fixedInput needs a tool binding"},
      {doc("", R"("binding":{"record":"payment","tool":"calc"})"),
       "binding names exactly one record type or tool"},
      {doc("", R"("binding":{})"), "binding names exactly one record type or tool"},
      {doc("", R"("binding":{"tool":"   "})"), "binding names exactly one record type or tool"},
      {doc("", R"("binding":{"record":""})"), "binding names exactly one record type or tool"},
      {doc("", R"("fixedInput":{"mode-x":1})"),
       "a fixedInput key \"mode-x\" is 1 to 64 letters, digits and separators"},
      // Before the fields themselves are checked.
      {doc(R"({"key":"amount","label":" ","type":"money"})", R"("fixedInput":{"amount":1})"),
       "amount: a field cannot also be a fixedInput"},
      {doc(fields_of(200)), "ok"},
      {doc(fields_of(201)), "a form schema has 1 to 200 fields"},
      {R"({"format":1,"key":"pay","version":1,"binding":{"tool":"calc"},"fields":[]})",
       "a form schema has 1 to 200 fields"},
      {doc("", R"("groups":[{"key":"Main","label":"Main","fields":["amount"]}])"),
       "a group key \"Main\" is 1 to 64 letters, digits and separators"},
      {doc("", R"("groups":[{"key":"main","label":" ","fields":["amount"]}])"),
       "main: label is up to 600 characters and not empty"},
      {doc("", R"("groups":[{"key":"main","label":"M","fields":["amount"]},)"
               R"({"key":"main","label":"M","fields":["amount"]}])"),
       "group main appears twice"},
      {doc("", R"("groups":[{"key":"main","label":"M","fields":[]}])"),
       "group main lists its fields"},
  });
}

// A field's own rules come before the links between fields and the list of features: these cases
// use appliesWhen without listing it in `requires` and still fail on the condition itself.
// Likewise is_true on the select kind reports its extra value, not that kind is no boolean.
TEST(ValidateFormSchema, FieldRulesInOrder) {
  // The hyphen makes this field key invalid. Written twice it breaks two rules, and the duplicate
  // is the one reported, so duplicates are looked for before the spelling of a key.
  const std::string bad_twice = R"({"key":"a-b","label":"A","type":"text"})";
  // A known type may name only its own parent: money accepts number, and select, having none,
  // refuses any. An unknown type such as signature needs a parent that is a known type, spelled
  // exactly. The operand follows the operator: a list for in, one text for equals and not_equals,
  // nothing for is_true. A max of -0 passes because it is not below zero. A field's label may have
  // outer spaces, which the schema's label may not.
  expect_cases({
      {doc(bad_twice + "," + bad_twice), "a-b: a field key appears twice"},
      {doc(bad_twice), "a field key \"a-b\" is 1 to 64 letters, digits and separators"},
      {doc(R"({"key":"amount","label":" Amount","type":"money"})"), "ok"},
      {doc(R"({"key":"amount","label":"","type":"money"})"),
       "amount: label is up to 600 characters and not empty"},
      {doc(R"({"key":"a","label":"A","type":"text","doc":")" + std::string(601, 'd') + "\"}"),
       "a: doc is up to 600 characters"},
      {doc(R"({"key":"a","label":"A","type":"text","doc":")" + std::string(600, 'd') + "\"}"),
       "ok"},
      {doc(R"({"key":"a","label":"A","type":"signature","parent":"Text"})"),
       "a: parent Text is not a type"},
      {doc(R"({"key":"a","label":"A","type":"money","parent":"text"})"),
       "a: money has parent Some(\"number\")"},
      {doc(R"({"key":"a","label":"A","type":"select","parent":"text","choices":["x"]})"),
       "a: select has parent None"},
      {doc(R"({"key":"a","label":"A","type":"money","parent":"number"})"), "ok"},
      {doc(R"({"key":"a","label":"A","type":"signature","parent":"text"})"), "ok"},
      {doc(R"({"key":"a","label":"A","type":"signature"})"), "a: type signature needs a newer app"},
      {doc(with_x("text", R"("requiredWhen":{"key":"kind","op":"equals","value":"auto"})")),
       "x: requiredWhen narrows a requirement, so the field needs `required`"},
      {doc(with_x("text", R"("appliesWhen":[])")), "x: appliesWhen lists its conditions"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"in","value":"auto"}])")),
       "x: appliesWhen in takes a list of values"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"in","value":[]}])")),
       "x: appliesWhen in takes a list of values"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"equals","value":["auto"]}])")),
       "x: appliesWhen equals takes one value"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"not_equals"}])")),
       "x: appliesWhen not_equals takes one value"},
      {doc(with_x("text", R"("required":true,"requiredWhen":["kind","is_true","yes"])")),
       "x: requiredWhen is_true takes no value"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"between","value":"a"}])")),
       "x: appliesWhen op between needs a newer app"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"equals","value":" auto"}])")),
       "x: the appliesWhen value is 1 to 500 characters with no surrounding spaces"},
      {doc(with_x("text", R"("appliesWhen":[{"key":"kind","op":"in","value":["auto","auto"]}])")),
       "x: appliesWhen lists auto twice"},
      {doc(with_x("text", R"("choices":["a"])")), "x: only a select has choices"},
      {doc(with_x("select", "")), "x: a select lists its choices"},
      {doc(with_x("select", R"("choices":["a","b","a"])")), "x: choice a appears twice"},
      {doc(with_x("select", R"("choices":[" a"])")),
       "x: a choice value is 1 to 500 characters with no surrounding spaces"},
      {doc(with_x("select", R"("choices":[{"value":"a","label":" "}])")),
       "x: a choice label is up to 600 characters and not empty"},
      {doc(with_x("text", R"("max":5)")), "x: max, positive and whole apply to numbers only"},
      {doc(with_x("date", R"("whole":true)")), "x: max, positive and whole apply to numbers only"},
      {doc(with_x("number", R"("max":-0)")), "ok"},
      {doc(with_x("number", R"("max":-1)")), "x: max is a non-negative number"},
      {doc(with_x("money", R"("unit":"dollars")")), "x: only a plain number names a unit"},
      {doc(with_x("number", R"("unit":"  ")")), "x: unit is up to 600 characters and not empty"},
      {doc(with_x("number", R"("unit":"months","hint":"e.g. 36")")), "ok"},
      {doc(with_x("text", R"("hint":"")")), "x: hint is up to 600 characters and not empty"},
  });
}

// appliesWhen may name only an earlier field, so applicability cannot run in a circle.
// requiredWhen is narrower in what it compares against: a select or a boolean, while appliesWhen
// may also name a number, as the case with n shows.
TEST(ValidateFormSchema, LinksBetweenFieldsRolesGroupsAndFeatures) {
  // Its choices become the modes of the form, so `required` in other fields may list apply,
  // refinance and explore. It is a select with `required` true, as a mode field has to be.
  const std::string intent = R"({"key":"intent","label":"Intent","type":"select","required":true,)"
                             R"("choices":["apply","refinance","explore"]})";
  const std::string mode = R"("modeField":"intent")";
  // Declares the features up front, so a case fails on the link it tests and not on an unlisted
  // feature. Equals is not among them: a form using it in requiredWhen passes with no `requires`
  // at all.
  const std::string all_features =
      R"("requires":["appliesWhen","condition.in","condition.is_true","condition.not_equals"])";
  // A condition's value has to be one the named field could hold. Of ["boat","plane"], boat is a
  // choice of kind and plane is not, so the message names plane and adds the text of the field's
  // format check; -1 fails the same way for the number n. Features follow use: appliesWhen with
  // not_equals needs both listed, requiredWhen with is_true needs only the operator.
  expect_cases({
      {doc(kAmount, mode), "modeField intent is not a field"},
      {doc(R"({"key":"intent","label":"I","type":"select","choices":["a"]})", mode),
       "modeField intent must be a select that is always required"},
      {doc(with_x("text", R"("required":["apply"])")),
       "x: required names modes, but the schema has no modeField"},
      {doc(intent + R"(,{"key":"x","label":"X","type":"text","required":[]})", mode),
       "x: required lists no modes"},
      {doc(intent + R"(,{"key":"x","label":"X","type":"text","required":["apply","buy"]})", mode),
       "x: buy is not a mode"},
      {doc(intent + "," +
               with_x("text", R"("required":["apply","refinance"],)"
                              R"("requiredWhen":{"key":"kind","op":"equals","value":"auto"})"),
           mode),
       "ok"},
      {doc(kKind + R"(,{"key":"intent","label":"I","type":"select","required":true,)"
                   R"("choices":["a"],"requiredWhen":["kind","equals","auto"]})",
           mode),
       "intent: the mode field is always required"},
      {doc(kKind + R"(,{"key":"intent","label":"I","type":"select","required":true,)"
                   R"("choices":["a"],"appliesWhen":[["kind","equals","auto"]]})",
           mode + "," + all_features),
       "intent: the mode field always applies"},
      {doc(R"({"key":"note","label":"N","type":"text"},)" +
           with_x("text", R"("required":true,"requiredWhen":["note","equals","a"])")),
       "x: requiredWhen compares against a select or a boolean, and note is neither"},
      {doc(with_x("text", R"("appliesWhen":[["zzz","equals","a"]])"), all_features),
       "x: appliesWhen names unknown field zzz"},
      {doc(with_x("text", R"("appliesWhen":[["x","equals","a"]])"), all_features),
       "x: appliesWhen cannot name the field itself"},
      {doc(R"({"key":"x","label":"X","type":"text","appliesWhen":[["kind","equals","auto"]]},)" +
               kKind,
           all_features),
       "x: appliesWhen names kind, which must come before it"},
      {doc(with_x("text", R"("appliesWhen":[["kind","is_true"]])"), all_features),
       "x: is_true tests a boolean, and kind is not one"},
      {doc(with_x("text", R"("appliesWhen":[["kind","in",["boat","plane"]]])"), all_features),
       "x: appliesWhen value plane can never be saved: kind: use one of auto, boat"},
      {doc(R"({"key":"n","label":"N","type":"number","required":true},)" +
               with_x("text", R"("appliesWhen":[["n","equals","-1"]])"),
           all_features),
       "x: appliesWhen value -1 can never be saved: n: enter a non-negative number without "
       "currency symbols"},
      {doc(kAmount, R"("roles":{" ":"amount"})"), "role   must name a field"},
      {doc(kAmount, R"("roles":{"creditTier":"tier"})"), "role creditTier must name a field"},
      {doc(kAmount, R"("roles":{"postedRate":"amount"})"), "ok"},
      {doc(kAmount, R"("groups":[{"key":"main","label":"M","fields":["amount","zzz"]}])"),
       "group main names unknown field zzz"},
      {doc(kAmount, R"("groups":[{"key":"main","label":"M","fields":["amount"]},)"
                    R"({"key":"more","label":"More","fields":["amount"]}])"),
       "amount: a field is in one group at most"},
      {doc(with_x("text", R"("appliesWhen":[["kind","not_equals","auto"]])"),
           R"("requires":["appliesWhen"])"),
       "this form uses condition.not_equals, so its requires lists it"},
      {doc(with_x("text", R"("appliesWhen":[["kind","equals","auto"]])")),
       "this form uses appliesWhen, so its requires lists it"},
      {doc(kKind + R"(,{"key":"b","label":"B","type":"boolean"},)"
                   R"({"key":"x","label":"X","type":"text","required":true,)"
                   R"("requiredWhen":["b","is_true"]})"),
       "this form uses condition.is_true, so its requires lists it"},
      {doc(with_x("text", R"("required":true,"requiredWhen":["kind","equals","auto"])")), "ok"},
  });
}

TEST(ValidateFormSchema, ReadsObjectAndArrayFormsIntoTheCheckedForm) {
  // The document mixes objects with arrays that give the same members by position: in `collateral`
  // the fifth is doc, the sixth the modes it is required in, the seventh requiredWhen and the
  // eighth the choices. Null skips a position, the array may stop early, and members the reader
  // does not know are ignored.
  const std::string text = R"({
    "$schema": "../../norva-forms/form-schema.schema.json", "format": 1, "later": {"x": [1]},
    "requires": ["appliesWhen", "condition.in"],
    "key": "ignored", "key": "loan-intake", "version": 3, "label": "Loan", "icon": "wallet",
    "placements": ["quick-tool", "kiosk", "voice", "quick-tool"],
    "binding": [null, "apply_loan"],
    "fixedInput": {"z_mode": "fast", "a_flag": true},
    "modeField": "intent", "roles": {"postedRate": "rate", "creditTier": "intent"},
    "groups": [["main", "Main", ["intent", "collateral"]]],
    "fields": [
      {"key": "intent", "label": "Intent", "type": "select", "required": true,
       "choices": ["1k", "2k"], "unknown": 5},
      ["collateral", "Collateral", "select", null, "what secures it", ["1k"], null,
       ["auto", {"value": "boat", "label": "Boat or RV", "note": "x"}]],
      {"key": "rate", "label": "Rate", "type": "percentage", "parent": "number", "max": 25,
       "whole": false, "hint": "e.g. 6.5",
       "appliesWhen": [["collateral", "in", ["auto", "boat"]]]},
      {"key": "ssn", "label": "SSN", "type": "tax-id", "sensitive": false, "doc": null}
    ]})";
  // As written, the document fails on its last field: `doc` may be absent but not null, unlike the
  // schema's label and icon.
  EXPECT_EQ(outcome(text), "the form schema's shape: invalid type: null, expected a string");
  std::string fixed = text;
  // 13 is the length of the removed text, from its comma to the end of null; changing the one
  // means changing the other.
  fixed.replace(fixed.find(R"(, "doc": null)"), 13, "");
  const FormSchema form = validate_form_schema(fixed);
  // `key` is written twice and the later one wins.
  EXPECT_EQ(form.key, "loan-intake");
  EXPECT_EQ(form.version, 3u);
  EXPECT_EQ(form.label, "Loan");
  EXPECT_EQ(form.icon, "wallet");
  // The unknown placement kiosk is dropped without an error, while a repeated one is kept, so the
  // list may hold duplicates.
  EXPECT_EQ(form.placements,
            (std::vector<Placement>{Placement::QuickTool, Placement::Voice, Placement::QuickTool}));
  // In the array form the record comes first and the tool second; the null record leaves the tool
  // as the one target.
  EXPECT_EQ(form.binding.kind, FormBinding::Kind::Tool);
  EXPECT_EQ(form.binding.name, "apply_loan");
  ASSERT_EQ(form.fixed_input.size(), 2u);
  // a_flag is written second but comes first here: the entries are kept in key order, not document
  // order.
  EXPECT_EQ(form.fixed_input.begin()->first, "a_flag");
  EXPECT_EQ(form.fixed_input.at("z_mode"), json::Value("fast"));
  EXPECT_EQ(form.mode_field, "intent");
  EXPECT_EQ(form.roles.at("postedRate"), "rate");
  ASSERT_EQ(form.groups.size(), 1u);
  EXPECT_EQ(form.groups[0].fields, (std::vector<std::string>{"intent", "collateral"}));
  ASSERT_EQ(form.fields.size(), 4u);

  const FormField& intent = form.fields[0];
  EXPECT_EQ(intent.required.kind, FormRequirement::Kind::Always);
  ASSERT_EQ(intent.choices.size(), 2u);
  EXPECT_EQ(intent.choices[1].value, "2k");
  EXPECT_EQ(intent.choices[1].label, "2k");

  const FormField& collateral = form.fields[1];
  EXPECT_EQ(collateral.doc, "what secures it");
  EXPECT_EQ(collateral.required.kind, FormRequirement::Kind::InModes);
  // 1k is a choice of intent, the mode field; a name outside those choices would be refused.
  EXPECT_EQ(collateral.required.modes, (std::vector<std::string>{"1k"}));
  EXPECT_FALSE(collateral.required_when);
  ASSERT_EQ(collateral.choices.size(), 2u);
  EXPECT_EQ(collateral.choices[1].value, "boat");
  EXPECT_EQ(collateral.choices[1].label, "Boat or RV");

  const FormField& rate = form.fields[2];
  // The rules for numbers see the parent too, which is why a field written as percentage may have
  // a max.
  EXPECT_EQ(rate.type, FieldType::Number) << "an unknown type takes its parent";
  EXPECT_EQ(rate.max, 25.0);
  EXPECT_EQ(rate.hint, "e.g. 6.5");
  ASSERT_EQ(rate.applies_when.size(), 1u);
  EXPECT_EQ(rate.applies_when[0].key, "collateral");
  EXPECT_EQ(rate.applies_when[0].op, FormCondition::Op::In);
  EXPECT_EQ(rate.applies_when[0].values, (std::vector<std::string>{"auto", "boat"}));

  EXPECT_EQ(form.fields[3].type, FieldType::TaxId);
  // A written false is kept even for a tax-id, so this flag can differ from what
  // form_sensitive_keys reports: that function lists a tax-id field even when its `sensitive` is
  // false.
  EXPECT_FALSE(form.fields[3].sensitive);

  // One choice read on its own.
  EXPECT_EQ(parse_choice_option(json::parse(R"({"value":"auto","label":"Car"})")).label, "Car");
  EXPECT_EQ(parse_choice_option(json::Value("1k")).label, "1k");
  // An object needs both texts. Called directly, the function lets json::Error out; inside a
  // document the same failure arrives as the cause of a FormSchemaError.
  EXPECT_THROW(parse_choice_option(json::parse(R"({"value":"auto"})")), json::Error);
}

}  // namespace
}  // namespace norva::forms
