// The order form built from a product schema, the order check and the drawn form.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-closing-tools/src/memberclose_form.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::closing_tools {
namespace {

using json::Value;

// Gives the form or the refusal text, whichever the builder returned. The text in fields must be a
// JSON array, because as_array is dereferenced without a check.
std::variant<ProductForm, std::string> build(std::string_view id, std::string_view fields,
                                             std::string_view label = "Title search") {
  const Value parsed = json::parse(fields);
  return product_form_from_schema(id, label, *parsed.as_array());
}

// Folds both outcomes into one string so that a table can list accepted and refused inputs side by
// side. "drawn" stands for any accepted form, and its content is not looked at here.
std::string refusal(std::string_view id, std::string_view fields) {
  auto built = build(id, fields);
  if (auto* reason = std::get_if<std::string>(&built)) return *reason;
  return "drawn";
}

// For schemas that must be accepted. A refusal is first recorded with its reason; std::get then
// throws because the variant holds a string, so the calling test ends there instead of going on
// with an empty form.
ProductForm form(std::string_view fields, std::string_view id = "7") {
  auto built = build(id, fields);
  if (auto* reason = std::get_if<std::string>(&built)) ADD_FAILURE() << *reason;
  return std::get<ProductForm>(std::move(built));
}

// The form fields' keys, each with its appliesWhen as JSON when it has one.
std::string field_summary(const ProductForm& f) {
  // The string follows the order of the fields array, so comparing it checks the order of the
  // fields as well as which ones were kept. The keys are the form's encoded ones, not the
  // schema's.
  std::string out;
  for (const Value& field : *f.document.find("fields")->as_array()) {
    out += field.find("key")->as_string()->str();
    if (const Value* when = field.find("appliesWhen")) out += json::to_string(*when);
    out += ";";
  }
  return out;
}

// Gives count keyed fields and then one entry without a key: many_fields(2) is
// [{"key":"f0"},{"key":"f1"},{"label":"no key"}]. The last entry starts with a comma, so count
// must be at least 1 for the text to parse.
std::string many_fields(size_t count) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += fmt::format("{}{{\"key\":\"f{}\"}}", i ? "," : "", i);
  return out + R"(,{"label":"no key"}])";
}

TEST(ProductForm, Refusals) {
  // Exactly the longest option value the form takes. The select case below appends one x, making
  // 65 characters, and is refused; Conversions uses the 64 as they are and passes.
  const std::string option64(64, 'v');
  // The two long numbers sit on either side of the unsigned 64-bit limit: 2^64-1 is drawn and 2^64
  // is refused. One leading plus is accepted when digits follow it, while a minus, an inner space
  // or a plus alone is not.
  const std::pair<std::string, std::string> cases[] = {
      {"-42", "the product id is not a number"},
      {"4 2", "the product id is not a number"},
      {"", "the product id is not a number"},
      {"+", "the product id is not a number"},
      {"18446744073709551616", "the product id is not a number"},
      {"18446744073709551615", "drawn"},
      {"+42", "drawn"},
  };
  for (const auto& [id, expected] : cases) {
    // The schema is the same valid single field each time, so a refusal can come only from the id.
    EXPECT_EQ(refusal(id, R"([{"key":"a"}])"), expected) << id;
  }
  // Here the id stays valid and the schema varies. many_fields(200) holds 201 entries and is still
  // drawn, so the entry without a key does not count towards the limit. Reasons about one field
  // begin with its key, which is why the empty key gives a text starting with a colon. A condition
  // value must already be in the form's own spelling: "1,000" is refused since the form holds that
  // number as 1000, as DrawOrderForm shows.
  const std::pair<std::string, std::string> schemas[] = {
      {many_fields(200), "drawn"},
      {many_fields(201), "it has more than 200 fields"},
      {R"([{"key":"a"},{"key":"a"}])", "a key appears twice"},
      {R"([{"key":"a","only_if":{"operator":"equals","key":"b","value":"x"}},
           {"key":"b","only_if":{"operator":"is_true","key":"a"}}])",
       "its conditions name each other in a circle"},
      {R"([{"key":"a","only_if":{"operator":"not_equals","key":"a","value":"x"}}])",
       "its conditions name each other in a circle"},
      {R"([{"key":"n","type":"number"},{"key":"b","only_if":{"operator":"equals","key":"n","value":"05"}}])",
       "b: an only_if value the form would read differently"},
      {R"([{"key":"n","type":"number"},{"key":"b","only_if":{"operator":"in","key":"n","value":["5","1,000"]}}])",
       "b: an only_if value the form would read differently"},
      {R"([{"key":"y","type":"boolean"},{"key":"b","only_if":{"operator":"equals","key":"y","value":"yes"}}])",
       "b: an only_if value the form would read differently"},
      {R"([{"key":"s","type":"select","options":[{"value":")" + option64 + "x\"}]}]",
       "s: an option value over 64 characters"},
      {R"([{"key":"s","type":"select","options":[{"label":"No value"}]}])",
       "s: an option with no value"},
      {R"([{"key":"s","type":"select","options":["plain"]}])", "s: an option with no value"},
      {R"([{"key":"caf\u00e9"}])", "caf\u00e9: a key the form cannot carry"},
      {R"([{"key":""}])", ": a key the form cannot carry"},
      {R"([{"key":"a","only_if":{"operator":"equals","key":"b"}},{"key":"b"}])",
       "a: an only_if value that is not one value"},
      {R"([{"key":"a","only_if":{"operator":"in","key":"b","value":"x"}},{"key":"b"}])",
       "a: an in condition without a list"},
      // The form-schema check's own refusal, with its causes.
      {R"([{"key":"s","type":"select"}])", "s: a select lists its choices"},
  };
  for (const auto& [fields, expected] : schemas) {
    EXPECT_EQ(refusal("7", fields), expected) << fields;
  }
}

TEST(ProductForm, Conversions) {
  // The document: key, fixed input, binding; number, boolean and select values that read alike
  // pass; options and labels; a Date type is text; a select without options is refused by the
  // form check only.
  const std::string option64(64, 'v');
  // The raw string is closed and reopened around option64 to splice the long value into the JSON.
  // The id is given with a plus to show that the sign is gone from the document's key and
  // product_id.
  ProductForm f = form(R"([
      {"key":"loan.amount","label":"  Amount ","type":"number","required":true},
      {"key":"rush","type":"boolean","required":"true"},
      {"key":"when","type":"Date","label":" "},
      {"key":"kind","type":"select","options":[{"value":3,"label":" "},{"value":")" +
                           option64 + R"(","label":" Long "}]},
      {"key":"note","only_if":[{"operator":"equals","key":"loan.amount","value":5},
                               {"operator":"equals","key":"rush","value":"true"},
                               {"operator":"greater_than","key":"when","value":1}]}])",
                       "+42");
  const Value& doc = f.document;
  EXPECT_EQ(json::to_string(*doc.find("key")), R"("memberclose-product-42")");
  // The rest of the token differs from one form to the next, so only its fixed first letter can be
  // compared.
  EXPECT_TRUE(doc.find("fixedInput")->find("form")->as_string()->view().starts_with("f"));
  EXPECT_EQ(json::to_string(*doc.find("fixedInput")->find("product_id")), "42");
  EXPECT_EQ(json::to_string(*doc.find("binding")), R"({"tool":"memberclose_place_order"})");
  EXPECT_EQ(json::to_string(*doc.find("placements")), R"(["inline"])");
  EXPECT_EQ(json::to_string(*doc.find("requires")), R"(["appliesWhen"])");
  EXPECT_EQ(json::to_string(*doc.find("label")), R"("Title search")");
  // The members of each object come out in byte order, not in schema order. The rush field's
  // "required" is the text "true", not a boolean, and so counts as false. Blank labels fall back
  // to the key, or to the value for an option. Of the note's three conditions the two equals ones
  // remain, with the number 5 written as text and loan.amount encoded like the field's own key;
  // the greater_than one is dropped.
  EXPECT_EQ(json::to_string(*doc.find("fields")),
            R"([{"key":"loan__amount","label":"Amount","required":true,"type":"number"},)"
            R"({"key":"rush","label":"rush","required":false,"type":"boolean"},)"
            R"({"key":"when","label":"when","required":false,"type":"text"},)"
            R"({"choices":[{"label":"3","value":"3"},{"label":"Long","value":")" +
                option64 +
                R"("}],"key":"kind","label":"kind","required":false,"type":"select"},)"
                R"({"appliesWhen":[{"key":"loan__amount","op":"equals","value":"5"},)"
                R"({"key":"rush","op":"equals","value":"true"}],"key":"note","label":"note",)"
                R"("required":false,"type":"text"}])");
  // Maps each form key back to the schema's key. The two differ only for loan__amount here, but
  // unchanged keys are listed too.
  EXPECT_EQ(f.key_map, (std::map<std::string, std::string>{{"kind", "kind"},
                                                           {"loan__amount", "loan.amount"},
                                                           {"note", "note"},
                                                           {"rush", "rush"},
                                                           {"when", "when"}}));

  // Dead fields through a chain are left out; "not_equals" on an unknown key keeps the field
  // without the condition; a field is listed after the field it looks at; one condition of
  // each kind declares its features in byte order.
  f = form(R"([
      {"key":"c","only_if":{"operator":"in","key":"b","value":["x"]}},
      {"key":"b","only_if":{"operator":"is_true","key":"a"}},
      {"key":"a","only_if":{"operator":"equals","key":"gone","value":"x"}},
      {"key":"kept","only_if":{"operator":"not_equals","key":"gone","value":"x"}},
      {"key":"late","only_if":[{"operator":"in","key":"first","value":["1",2,true]},
                               {"operator":"is_true","key":"flag"},
                               {"operator":"not_equals","key":"first","value":"z"}]},
      {"key":"first"},{"key":"flag","type":"boolean"}])");
  // No field is called "gone", so a's equals condition can never hold and a is left out; b looks
  // at a and c looks at b, so both go with it. The field late stands before first and flag in the
  // schema and is moved behind both. Its list [“1”,2,true] becomes three texts.
  EXPECT_EQ(field_summary(f),
            R"(kept;first;flag;late[{"key":"first","op":"in","value":["1","2","true"]},)"
            R"({"key":"flag","op":"is_true"},{"key":"first","op":"not_equals","value":"z"}];)");
  // Plain equals conditions need no feature beyond appliesWhen, as the form above shows; the other
  // three kinds each add a name of their own. The not_equals entry comes from late, since kept
  // lost its condition.
  EXPECT_EQ(json::to_string(*f.document.find("requires")),
            R"(["appliesWhen","condition.in","condition.is_true","condition.not_equals"])");
  // None of these keys has a dot, so no field belongs to a section.
  EXPECT_EQ(json::to_string(*f.document.find("groups")), "[]");

  // Groups: two or more sections; a slug taken earlier gets "-2".
  f = form(R"([{"key":"borrower.first_name"},{"key":"co_borrower.name"},
               {"key":"propertyAddress.line1"},{"key":"Co Borrower.x"},{"key":"co-borrower.y"},
               {"key":"borrower.last_name"},{"key":" .z"},{"key":"plain"}])");
  // The part before the first dot names the section, and sections stand in order of first
  // appearance, so borrower collects last_name although it comes later. Three different section
  // names all reduce to the slug co-borrower, and the second and third get -2 and -3. In the
  // encoded keys a dot is "__", an underscore "_u", a space "_x20" and a hyphen "_x2d", which
  // keeps co_borrower and co-borrower apart. The blank section and the plain key join no group.
  EXPECT_EQ(json::to_string(*f.document.find("groups")),
            R"([{"fields":["borrower__first_uname","borrower__last_uname"],"key":"borrower",)"
            R"("label":"Borrower"},{"fields":["co_uborrower__name"],"key":"co-borrower",)"
            R"("label":"Co borrower"},{"fields":["propertyAddress__line1"],)"
            R"("key":"propertyaddress","label":"Property Address"},{"fields":)"
            R"(["Co_x20Borrower__x"],"key":"co-borrower-2","label":"Co Borrower"},)"
            R"({"fields":["co_x2dborrower__y"],"key":"co-borrower-3","label":"Co borrower"}])");
  f = form(R"([{"key":"borrower.first_name"},{"key":"borrower.last_name"},{"key":"x"}])");
  // There is one section with two fields and one field outside it; a single section is not enough
  // for groups.
  EXPECT_EQ(json::to_string(*f.document.find("groups")), "[]");
  // Characters outside ASCII letters and digits act as separators: a run of them becomes one
  // hyphen, and those at either end disappear. Both accented letters go this way, leaving t and
  // 42.
  EXPECT_EQ(group_slug("--\u00e9t\u00e9 42--"), "t-42");
  // With nothing usable left, a fixed slug stands in, so a group's key is not empty.
  EXPECT_EQ(group_slug("***"), "group");
  // Unlike the slug, the label keeps accented letters, and the first one is capitalised even
  // outside ASCII.
  EXPECT_EQ(group_label(" \u00e9tage_two "), "\u00c9tage two");
  EXPECT_EQ(group_label("__"), "Other");
}

TEST(ProductForm, TokensAreDistinctAcrossThreads) {
  // The outer vector gets its full size before the threads start. Each thread holds a reference to
  // its own inner vector and appends only there, so the test needs no lock and the one thing the
  // threads share is the token source.
  std::vector<std::vector<std::string>> drawn(8);
  std::vector<std::thread> threads;
  for (auto& tokens : drawn) {
    threads.emplace_back([&tokens] {
      for (int i = 0; i < 1000; ++i) tokens.push_back(next_order_form_token());
    });
  }
  // Joining first makes the vectors complete and no longer written to when they are read below.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& tokens : drawn) all.insert(tokens.begin(), tokens.end());
  // A set keeps one copy of equal strings, so any token drawn twice, in one thread or in two,
  // would bring the size below 8 times 1000.
  EXPECT_EQ(all.size(), 8000u);
  const std::string token = next_order_form_token();
  // The search starts at index 1 because the leading letter is checked separately; everything
  // after it must be lowercase hex.
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef", 1), std::string::npos) << token;
  EXPECT_EQ(token[0], 'f');
}

// Runs the order check on two JSON texts. The text in fields must be an array, while properties
// may nest its values or use dotted keys.
OrderCheck check(std::string_view fields, std::string_view properties) {
  const Value parsed = json::parse(fields);
  return check_order_properties(*parsed.as_array(), json::parse(properties));
}

TEST(OrderCheck, ChainsUnknownKeysAndNesting) {
  // A → B → C: A's value makes B not apply, so B's value is dropped and C does not apply.
  const std::string chain = R"([
      {"key":"a","label":"A","type":"select","options":[{"value":"y"},{"value":"n"}]},
      {"key":"b","label":"B","only_if":{"operator":"equals","key":"a","value":"y"}},
      {"key":"c","label":"C","required":true,"only_if":{"operator":"equals","field":"b","value":"go"}}])";
  // The condition on c names its field with "field" instead of "key", and both spellings are read.
  OrderCheck c = check(chain, R"({"a":"n","b":"go","c":"x","zz":1,"m":{"q":2}})");
  // The submitted b is "go", which would meet c's condition if b still counted. Fields must
  // therefore be settled in the order of their conditions, with a dropped value treated as not
  // given.
  EXPECT_EQ(c.rows, (std::vector<std::pair<std::string, std::string>>{{"A", "n"}}));
  // These are labels, not keys. The field c is required but does not apply, so it is listed here
  // and causes no problem.
  EXPECT_EQ(c.left_out, (std::vector<std::string>{"B", "C"}));
  // A nested unknown value is reported under its full dotted path.
  EXPECT_EQ(c.problems, (std::vector<std::pair<std::string, std::string>>{
                            {"m.q", "`m.q` is not a field on this form."},
                            {"zz", "`zz` is not a field on this form."}}));
  EXPECT_EQ(json::to_string(c.properties), R"({"a":"n"})");
  c = check(chain, R"({"a":"y","b":"go"})");
  // Now a is "y" and b is "go", so c applies, and its missing value becomes a problem under its
  // key with the label in the message.
  EXPECT_EQ(c.problems,
            (std::vector<std::pair<std::string, std::string>>{{"c", "C is required."}}));

  // Nested submission, labels as given, blank and null values are not given, keys a and a.b.
  c = check(R"([{"key":"borrower.first_name","label":" First "},{"key":"need","label":" ",
                "required":true},{"key":"need2","required":true},{"key":"a","type":"number"},
                {"key":"a.b"},{"key":7}])",
            R"({"borrower":{"first_name":" Ann "},"need":"  ","need2":null,"a":"1","a.b":2})");
  // Values are trimmed but labels are not, and a missing label falls back to the key. The entry
  // whose key is the number 7 is passed over.
  EXPECT_EQ(c.rows, (std::vector<std::pair<std::string, std::string>>{
                        {" First ", "Ann"}, {"a", "1"}, {"a.b", "2"}}));
  // The label of need is a single space and is used as it stands, which gives the two spaces
  // before "is". Blank text and null both count as missing for a required field.
  EXPECT_EQ(c.problems, (std::vector<std::pair<std::string, std::string>>{
                            {"need", "  is required."}, {"need2", "need2 is required."}}));
  // Dotted keys are written back as nested objects. The keys a and a.b meet at the same place, and
  // there the object that a.b needs is what the properties hold, while the rows above list both.
  EXPECT_EQ(json::to_string(c.properties), R"({"a":{"b":"2"},"borrower":{"first_name":"Ann"}})");

  // A value that does not read is a problem; a condition compares with the value as given.
  c = check(
      R"([{"key":"n","type":"number"},{"key":"m","only_if":{"operator":"equals","key":"n","value":"lots"}}])",
      R"({"n":"lots","m":"x"})");
  EXPECT_EQ(c.problems, (std::vector<std::pair<std::string, std::string>>{
                            {"n", "n must be a number (got \"lots\")."}}));
  // The unreadable n gets no row, yet m applies because its condition sees the raw text "lots".
  EXPECT_EQ(c.rows, (std::vector<std::pair<std::string, std::string>>{{"m", "x"}}));
}

TEST(OrderCheck, ConditionKinds) {
  const Value field = json::parse(R"({"key":"x","only_if":{"operator":"is_true","key":"f"}})");
  // Only the boolean true and the words true and yes count, in any case and with spaces around
  // them. The number 1, "1" and "y" do not.
  const std::pair<std::string, bool> is_true[] = {
      {"true", true},    {R"("Yes")", true}, {R"("TRUE")", true}, {R"(" yes ")", true},
      {R"("y")", false}, {R"("1")", false},  {"false", false},    {"1", false},
  };
  for (const auto& [value, holds] : is_true) {
    EXPECT_EQ(field_applies(field, {{"f", json::parse(value)}}), holds) << value;
  }
  // With no value for f there is nothing to be true, so the field does not apply.
  EXPECT_FALSE(field_applies(field, {}));
  // The loop below gives g the value 1 and leaves f without one. A not_equals on the missing f
  // holds even with no value to compare, an in without a list does not hold, and 1.0 equals 1 as a
  // number. An operator that is not known, or none at all, does not restrict the field. In an
  // array each condition must hold, so g equal to both 1 and 2 fails.
  const std::pair<std::string, bool> others[] = {
      {R"({"operator":"not_equals","key":"f","value":"a"})", true},
      {R"({"operator":"not_equals","key":"f"})", true},
      {R"({"operator":"in","key":"g","value":"1"})", false},
      {R"({"operator":"in","key":"g","value":[2,"1.0",1]})", true},
      {R"({"operator":"equals","key":"g","value":1.0})", true},
      {R"({"operator":"greater_than","key":"g","value":9})", true},
      {R"({"key":"g","value":9})", true},
      {R"([{"operator":"equals","key":"g","value":1},{"operator":"equals","key":"g","value":2}])",
       false},
      {"null", true},
  };
  for (const auto& [only_if, holds] : others) {
    const Value f = json::parse(R"({"key":"x","only_if":)" + only_if + "}");
    EXPECT_EQ(field_applies(f, {{"g", json::parse("1")}}), holds) << only_if;
  }
}

TEST(DrawOrderForm, ValuesProblemsAndTitle) {
  register_order_form_keys();
  const Value fields = json::parse(R"([
      {"key":"borrower.name","label":"Name"},{"key":"amount","type":"number"},
      {"key":"rush","type":"boolean"},{"key":"blank"}])");
  OrderCheck failed;
  // Of two problems on one field the form shows the first, and a problem on a key the form does
  // not have is left out.
  failed.problems = {{"amount", "first"}, {"amount", "second"}, {"elsewhere", "x"}};
  // Runs of whitespace become one space and the ends are trimmed; the 300 letters push the label
  // past its limit.
  const std::string label = "  Title \t search\n" + std::string(300, 'x');
  auto drawn = draw_order_form(
      "42", label, *fields.as_array(),
      json::parse(R"({"borrower":{"name":"Ann\tB\nC"},"amount":"$1,000","rush":"YES",
                      "blank":"  ","other":"x"})"),
      &failed);
  // Stops here on a refusal and prints its reason, since the std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<chat::ChatWidget>(drawn)) << std::get<std::string>(drawn);
  const chat::ChatWidget& widget = std::get<chat::ChatWidget>(drawn);
  EXPECT_EQ(widget.primitive, "form");
  EXPECT_TRUE(chat::check_form_data(widget.data).has_value());
  // The values are put into the form's spelling and stored under its keys: "$1,000" is 1000, "YES"
  // is true, and the tab and line break are spaces. The blank text and the unknown key are left
  // out.
  EXPECT_EQ(json::to_string(*widget.data.find("values")),
            R"({"amount":"1000","borrower__name":"Ann B C","rush":"true"})");
  EXPECT_EQ(json::to_string(*widget.data.find("problems")), R"({"amount":"first"})");
  const Value& submit = *widget.data.find("submit");
  EXPECT_EQ(json::to_string(*submit.find("label")), R"("Preview order")");
  // "Title search " is 13 characters, and 107 letters bring it to 120, where the label is cut. The
  // full stop comes after the cut.
  EXPECT_EQ(submit.find("lead")->as_string()->str(),
            "Preview this order from the form: Title search " + std::string(107, 'x') + ".");
  EXPECT_EQ(json::to_string(*submit.find("inputKey")), R"("properties")");

  // A refused product form gives its reason; so does a widget the form check refuses.
  const Value twice = json::parse(R"([{"key":"a"},{"key":"a"}])");
  // A null check result means that there are no problems to show.
  drawn = draw_order_form("42", "T", *twice.as_array(), Value::object(), nullptr);
  EXPECT_EQ(std::get<std::string>(drawn), "a key appears twice");
}

}  // namespace
}  // namespace norva::closing_tools
