// The form widget: the data check of the "form" kind against the form-tools table, and the
// builder that form-drawing tools call. Schemas go through the real form reader unless a case
// says otherwise; the tools' form-key mappings are stand-ins registered by the test.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-chat/tests/turn_fixture.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {
namespace {

using testing::chars;

using testing::jv;

// Maps a field key to an argument of the same name, for keys of 1 to 64 bytes; other keys name no
// argument.
std::optional<std::string> same_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return std::nullopt;
  return std::string(key);
}

// Registers stand-in mappings for every row, and takes them away again afterwards.
class FormWidgetTest : public ::testing::Test {
 protected:
  // Each row first gets the identity mapping, then one row is overridden. The override must follow
  // the loop, which would otherwise replace it with `same_key`.
  FormWidgetTest() {
    for (const FormTool& row : form_tools()) set_form_key_mapping(row.tool, same_key);
    set_form_key_mapping("run_recipe_on_group",
                         [](std::string_view key) -> std::optional<std::string> {
                           // Two field keys lead to one argument, and `src` leads to an argument
                           // that a form can also fix. Identity mapping could produce neither the
                           // duplicate nor a field whose key differs from the fixed input it
                           // clashes with.
                           if (key == "recipe" || key == "alt") return "recipeKey";
                           if (key == "src") return "source";
                           return std::nullopt;
                         });
  }
  // Mappings are held outside the fixture, so they would leak into later tests. Clearing them in
  // the destructor also works when an ASSERT leaves a test early, and undoes mappings that a test
  // replaced itself.
  ~FormWidgetTest() override {
    for (const FormTool& row : form_tools()) set_form_key_mapping(row.tool, {});
  }
};

// One field for each way a value is treated: `amount` is ordinary, `ssn` is sensitive through its
// type, `note` through its flag, and `kind` is a required choice.
const std::string kFields =
    R"([{"key":"amount","label":"Amount","type":"money"},)"
    R"({"key":"ssn","label":"SSN","type":"tax-id"},)"
    R"({"key":"note","label":"Note","type":"text","sensitive":true},)"
    R"({"key":"kind","label":"Kind","type":"select","required":true,"choices":["auto","boat"]}])";
// Pairs each key of `kFields` with itself, as `same_key` does. A field added there needs an entry
// here, because the check wants one key per field.
const std::string kKeys = R"({"amount":"amount","ssn":"ssn","note":"note","kind":"kind"})";

// A form bound to `tool` (placed inline) with `fields` and the extra members `extra`; a member
// written again replaces the earlier one.
std::string schema(std::string_view tool, std::string_view extra = "",
                   std::string_view fields = kFields) {
  // `extra` goes last so that a member in it, such as another `binding`, can override the default
  // written here. It is raw member text without braces or a leading comma.
  std::string text = R"({"format":1,"key":"f","version":1,"binding":{"tool":")" +
                     std::string(tool) + R"("},"placements":["inline"],"fields":)" +
                     std::string(fields);
  if (!extra.empty()) text += "," + std::string(extra);
  return text + "}";
}

// The label and lead given here pass the check, so a case built on this helper is decided by
// `members`, which is raw text without outer braces.
std::string submit(std::string_view members) {
  return R"({"label":"Run","lead":"Run it with these inputs.")" +
         (members.empty() ? "" : "," + std::string(members)) + "}";
}

// `rest` adds top-level members such as `values`, `problems` or `footnote`, again without braces
// or a leading comma.
std::string data(std::string_view schema_text, std::string_view submit_text,
                 std::string_view rest = "") {
  std::string text =
      R"({"schema":)" + std::string(schema_text) + R"(,"submit":)" + std::string(submit_text);
  if (!rest.empty()) text += "," + std::string(rest);
  return text + "}";
}

// Gives the checked data as compact sorted text. "refused" cannot be mistaken for a result, since
// accepted data is written as a JSON object.
std::string checked_form(const std::string& data_text,
                         const FormSchemaReader& reader = form_schema_reader()) {
  auto out = check_form_data(jv(data_text), reader);
  return out ? json::to_string(*out) : "refused";
}

// Built at start-up from `kFields`, as `kRecipeSubmit` is from `kKeys`. Objects at this scope are
// initialised in the order they are defined, so both must stay below the constants they use.
const std::string kRecipe = schema("run_recipe", R"("fixedInput":{"recipeKey":"pay-calc"})");
const std::string kRecipeSubmit = submit(R"("inputKey":"values","keys":)" + kKeys);

// Sends one form with good and bad entries mixed, to show that unusable entries are dropped while
// the form itself survives.
TEST_F(FormWidgetTest, CheckedDataKeepsTheSchemaAsGivenAndNarrowsValues) {
  // Of the six values only `amount` stays: `ssn` and `note` are sensitive, `kind` is empty, and
  // `other` and `extra` match no field. The problem for `zzz` goes for want of a field, and the
  // top-level `unknown` is not copied.
  const std::string given = data(
      kRecipe, kRecipeSubmit,
      R"("values":{"amount":"1200","ssn":"123-45-6789","note":"private","kind":"","other":"x",)"
      R"("extra":1},"problems":{"amount":"Too low","zzz":"no field"},"footnote":"Check it.",)"
      R"("unknown":true)");
  EXPECT_EQ(checked_form(given),
            R"({"footnote":"Check it.","problems":{"amount":"Too low"},"schema":)" +
                json::to_string(jv(kRecipe)) +
                R"(,"submit":{"inputKey":"values","keys":{"amount":"amount","kind":"kind",)"
                R"("note":"note","ssn":"ssn"},"label":"Run","lead":"Run it with these inputs."},)"
                R"("values":{"amount":"1200"}})");
  // The "form" kind of the widget check is this check.
  const auto widget = make_widget("form", jv(given));
  // Must stop the test on failure, because the next line reads through the widget.
  ASSERT_TRUE(widget);
  EXPECT_EQ(json::to_string(widget->data), checked_form(given));
}

// The submit part fits the tool in each case, so the verdict turns on the schema's binding,
// placements, mode field, fixed inputs or choices.
TEST_F(FormWidgetTest, SchemaBindingPlacementsAndFixedInputs) {
  // The input key depends on the tool: this one takes its fields under `properties`, where
  // `run_recipe` uses `values`.
  const std::string order_submit = submit(R"("inputKey":"properties","keys":)" + kKeys);
  struct Case {
    std::string schema;
    std::string submit;
    bool accepted;
  };
  // `product_id` must be a whole number written as plain digits that fits 64 unsigned bits:
  // 18446744073709551615 passes and one more is refused, as are "12", -12, 12.5 and even 1e2,
  // though that equals 100. `form` takes true or a short text: 40 letters pass, 41 do not, and
  // false or "F1" with its capital are refused. A fixed input also has to belong to the bound
  // tool, so `product_id` is refused on `run_recipe`.
  const Case cases[] = {
      {kRecipe, kRecipeSubmit, true},
      {schema("calc"), kRecipeSubmit, false},
      {schema("Run_Recipe"), kRecipeSubmit, false},
      {schema("run_recipe", R"("binding":{"record":"payment"})"), kRecipeSubmit, false},
      {schema("run_recipe", R"("placements":["quick-tool","voice"])"), kRecipeSubmit, false},
      {schema("run_recipe", R"("placements":[])"), kRecipeSubmit, false},
      {schema("run_recipe", R"("modeField":"kind")"), kRecipeSubmit, false},
      {schema("run_recipe", R"("fixedInput":{"recipeKey":"-pay"})"), kRecipeSubmit, false},
      {schema("run_recipe", R"("fixedInput":{"product_id":12})"), kRecipeSubmit, false},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":12,"form":true})"),
       order_submit, true},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":18446744073709551615})"),
       order_submit, true},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":18446744073709551616})"),
       order_submit, false},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":"12"})"), order_submit,
       false},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":-12})"), order_submit,
       false},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":12.5})"), order_submit,
       false},
      {schema("memberclose_place_order", R"("fixedInput":{"product_id":1e2})"), order_submit,
       false},
      {schema("memberclose_place_order", R"("fixedInput":{"form":false})"), order_submit, false},
      {schema("memberclose_place_order", R"("fixedInput":{"form":")" + chars(40, "a") + "\"}"),
       order_submit, true},
      {schema("memberclose_place_order", R"("fixedInput":{"form":")" + chars(41, "a") + "\"}"),
       order_submit, false},
      {schema("memberclose_place_order", R"("fixedInput":{"form":"F1"})"), order_submit, false},
      // A choice value of 65 characters.
      {schema("run_recipe", "",
              R"([{"key":"kind","label":"Kind","type":"select","choices":[")" + chars(65, "c") +
                  R"("]}])"),
       submit(R"("inputKey":"values","keys":{"kind":"kind"})"), false},
  };
  for (const Case& c : cases) {
    // Every schema reads; the table's rules refuse.
    EXPECT_NO_THROW(form_schema_reader()(c.schema)) << c.schema;
    // Turns the result into a yes or no, as these cases ask only whether the form is accepted; the
    // schema is printed to identify a failing case.
    EXPECT_EQ(checked_form(data(c.schema, c.submit)) != "refused", c.accepted) << c.schema;
  }
}

// Here the schemas are held fixed and the submit part varies, apart from one order form whose
// input key is wrong for its tool.
TEST_F(FormWidgetTest, SubmitLabelLeadInputKeyAndKeys) {
  // This tool has no input key: its fields are sent as arguments of their own, so giving
  // `inputKey` at all is refused.
  const std::string import_schema =
      schema("import_documents", R"("fixedInput":{"confirm":true})",
             R"([{"key":"product","label":"Product","type":"text"}])");
  // Under the fixture's mapping, `recipe` and `alt` both become `recipeKey`, and `src` becomes
  // `source`, which this schema already fixes.
  const std::string group_schema = schema(
      "run_recipe_on_group", R"("fixedInput":{"source":"grp1"})",
      R"([{"key":"recipe","label":"Recipe","type":"text"},)"
      R"({"key":"alt","label":"Alt","type":"text"},{"key":"src","label":"S","type":"text"}])");
  const std::string recipe_keys = R"("keys":)" + kKeys;
  // The label limit shows at 40 against 41 characters. Among the keys, `more` makes five entries
  // for four fields, while `kinds` keeps the count at four but leaves `kind` without an entry, so
  // counting alone would not catch it. `amt` differs from what the mapping returns. In the last
  // case each name agrees with the mapping, so the refusal comes from the clashes between
  // arguments.
  const std::pair<std::string, bool> cases[] = {
      {data(kRecipe, R"({"label":")" + chars(40, "L") + R"(","lead":"Go.","inputKey":"values",)" +
                         recipe_keys + "}"),
       true},
      {data(kRecipe, R"({"label":")" + chars(41, "L") + R"(","lead":"Go.","inputKey":"values",)" +
                         recipe_keys + "}"),
       false},
      {data(kRecipe,
            R"({"label":"Run\nnow","lead":"Go.","inputKey":"values",)" + recipe_keys + "}"),
       false},
      {data(kRecipe, R"({"label":"Run","lead":"  ","inputKey":"values",)" + recipe_keys + "}"),
       false},
      {data(kRecipe, R"({"label":"Run","inputKey":"values",)" + recipe_keys + "}"), false},
      {data(kRecipe, R"("Run")"), false},
      // The input key must be the row's own.
      {data(kRecipe, submit(recipe_keys)), false},
      {data(kRecipe, submit(R"("inputKey":"fields",)" + recipe_keys)), false},
      {data(kRecipe, submit(R"("inputKey":null,)" + recipe_keys)), false},
      {data(import_schema, submit(R"("keys":{"product":"product"})")), true},
      {data(import_schema, submit(R"("inputKey":"values","keys":{"product":"product"})")), false},
      {data(schema("memberclose_place_order"), submit(R"("inputKey":"fields","keys":)" + kKeys)),
       false},
      // Keys: one per field, each the mapped name.
      {data(kRecipe, submit(R"("inputKey":"values")")), false},
      {data(kRecipe, submit(R"("inputKey":"values","keys":{"amount":"amount","ssn":"ssn",)"
                            R"("note":"note","kind":"kind","more":"more"})")),
       false},
      {data(kRecipe, submit(R"("inputKey":"values","keys":{"amount":"amount","ssn":"ssn",)"
                            R"("note":"note","kinds":"kind"})")),
       false},
      {data(kRecipe, submit(R"("inputKey":"values","keys":{"amount":"amt","ssn":"ssn",)"
                            R"("note":"note","kind":"kind"})")),
       false},
      {data(kRecipe, submit(R"("inputKey":"values","keys":{"amount":"","ssn":"ssn",)"
                            R"("note":"note","kind":"kind"})")),
       false},
      // Two fields mapped to one argument; a field mapped onto a fixed input.
      {data(group_schema, submit(R"("keys":{"recipe":"recipeKey","alt":"recipeKey",)"
                                 R"("src":"source"})")),
       false},
  };
  for (const auto& [given, accepted] : cases) {
    EXPECT_EQ(checked_form(given) != "refused", accepted) << given;
  }
  // Without the group row's duplicate and fixed-input clash, the same form passes.
  EXPECT_NE(checked_form(data(schema("run_recipe_on_group", "",
                                     R"([{"key":"recipe","label":"Recipe","type":"text"}])"),
                              submit(R"("keys":{"recipe":"recipeKey"})"))),
            "refused");
}

// Separates two outcomes: a part of the wrong type refuses the whole form, while a bad entry
// inside a proper object is just left out.
TEST_F(FormWidgetTest, ValuesProblemsAndFootnote) {
  // A value may have 500 characters but not 501, and a tab drops it. A problem of 301 characters
  // is dropped while its neighbour stays, and a line break is allowed there. A footnote cannot be
  // dropped in the same way: 601 characters refuse the form. The "{}" beside the accepted footnote
  // is the form's `values`, present although none were given.
  const std::pair<std::string, std::string> cases[] = {
      {R"("values":"amount")", "refused"},
      {R"("values":null)", "refused"},
      {R"("values":{"amount":")" + chars(500, "9") + R"("})",
       R"({"amount":")" + chars(500, "9") + R"("})"},
      {R"("values":{"amount":")" + chars(501, "9") + R"("})", "{}"},
      {R"("values":{"amount":"12\t00"})", "{}"},
      {R"("problems":{"amount":")" + chars(301, "p") + R"(","kind":"Pick one"})",
       R"({"kind":"Pick one"})"},
      {R"("problems":{"amount":"bad\nvalue"})", R"({"amount":"bad\nvalue"})"},
      {R"("problems":[])", "refused"},
      {R"("footnote":")" + chars(600, "f") + R"(")", "{}"},
      {R"("footnote":")" + chars(601, "f") + R"(")", "refused"},
      {R"("footnote":7)", "refused"},
  };
  for (const auto& [rest, want] : cases) {
    const auto out = check_form_data(jv(data(kRecipe, kRecipeSubmit, rest)));
    if (want == "refused") {
      EXPECT_FALSE(out) << rest;
      // A refused form has no data to look into, so the rest of the loop body is skipped.
      continue;
    }
    ASSERT_TRUE(out) << rest;
    // Picks the part to compare from the case's own text, so a case can examine `problems` or
    // `values`, not both. The word "problems" must not appear in a case about the other parts.
    const bool problems = rest.find("problems") != std::string::npos;
    const json::Value* part = out->find(problems ? "problems" : "values");
    EXPECT_EQ(json::to_string(*part), want) << rest;
  }
}

// Keeps the form data the same throughout and changes the mapping or the reader, so each change of
// verdict comes from them.
TEST_F(FormWidgetTest, TheToolsMappingAndTheReaderDecide) {
  const std::string given = data(kRecipe, kRecipeSubmit);
  // A tool that has registered no mapping names no argument.
  set_form_key_mapping("run_recipe", {});
  // The mapping is looked up when the form is checked: the same text is refused now and accepted
  // once the mapping is back.
  EXPECT_EQ(checked_form(given), "refused");
  set_form_key_mapping("run_recipe", same_key);
  EXPECT_NE(checked_form(given), "refused");
  // `calc` is not in the form-tools table, so its mapping is turned down and the call reports
  // false.
  EXPECT_FALSE(set_form_key_mapping("calc", same_key));

  // The reader is the seam: a schema it refuses is refused, whatever the schema says; what it
  // reads decides, and the data keeps the schema as given.
  const FormSchemaReader refusing = [](std::string_view) -> FormSchema {
    // Even a plain std::runtime_error has to end as a refusal; it must not escape from the check
    // to its caller.
    throw std::runtime_error("no forms here");
  };
  EXPECT_EQ(checked_form(given, refusing), "refused");
  const FormSchemaReader record_bound = [](std::string_view text) {
    // The text still binds `run_recipe` and the real reader accepts it; only the returned
    // FormSchema is changed. The refusal shows that the binding is taken from what the reader
    // returns, not from the JSON.
    FormSchema read = form_schema_reader()(text);
    read.binding = FormBinding{FormBinding::Kind::Record, "payment"};
    return read;
  };
  EXPECT_EQ(checked_form(given, record_bound), "refused");
}

// Goes through the builder, which clips a long footnote before the check, where `check_form_data`
// alone would refuse it.
TEST_F(FormWidgetTest, FormWidgetBuildsClipsAndChecks) {
  // The missing third member is the input key, which this tool does not take.
  FormSubmit spec{"Import", "Import these accounts.", std::nullopt, {{"product", "productKey"}}};
  // Replaces the fixture's identity mapping, under which `product` would stay `product` and the
  // spec's `productKey` would be refused. The fixture's destructor clears it again.
  set_form_key_mapping("import_documents", [](std::string_view key) -> std::optional<std::string> {
    if (key == "product") return "productKey";
    return std::nullopt;
  });
  const json::Value import_schema =
      jv(schema("import_documents", R"("fixedInput":{"confirm":true,"form":"f18c2a"})",
                R"([{"key":"product","label":"Product","type":"select","choices":["heloc"]}])"));
  // `nope` matches no field and is dropped. The 601-character footnote becomes 599 characters and
  // an ellipsis, 600 in all, which is exactly the longest the check accepts.
  const auto widget =
      form_widget(import_schema, spec, {{"product", "heloc"}, {"nope", "x"}}, {}, chars(601, "n"));
  ASSERT_TRUE(widget);
  EXPECT_EQ(widget->primitive, "form");
  EXPECT_EQ(json::to_string(widget->data),
            R"({"footnote":")" + chars(599, "n") + R"(…","problems":{},"schema":)" +
                json::to_string(import_schema) +
                R"(,"submit":{"keys":{"product":"productKey"},"label":"Import",)"
                R"("lead":"Import these accounts."},"values":{"product":"heloc"}})");

  // An input key the row does not have, a reader that refuses, and a text over the widget limit
  // give nothing.
  FormSubmit with_input = spec;
  // Works on a copy, because `spec` has to stay valid for the calls that follow.
  with_input.input_key = "fields";
  EXPECT_FALSE(form_widget(import_schema, with_input, {}, {}, std::nullopt));
  EXPECT_FALSE(form_widget(import_schema, spec, {}, {}, std::nullopt,
                           [](std::string_view) -> FormSchema { throw std::runtime_error("x"); }));
  json::Value big = import_schema;
  // The padding alone is as long as the widget limit, and the schema is kept as given, so the
  // widget's text must exceed it.
  big["pad"] = chars(kWidgetTextLimit, "p");
  const FormSchemaReader lenient = [&](std::string_view) {
    // Reads the unpadded schema whatever it is handed, so the padding cannot cause a refusal by
    // the reader.
    return form_schema_reader()(json::to_string(import_schema));
  };
  // Shows that this reader lets the ordinary form through, which leaves size as the reason for the
  // refusal on the next line.
  EXPECT_TRUE(form_widget(import_schema, spec, {}, {}, std::nullopt, lenient));
  EXPECT_FALSE(form_widget(big, spec, {}, {}, std::nullopt, lenient));
}

}  // namespace
}  // namespace norva::chat

namespace norva::chat {
// Sets the clock by hand so that the time part of the id is known. The counter's digits follow it
// and are not pinned, hence the prefix checks.
TEST(FormId, MillisecondsThenTheCounterInHexadecimalAndZeroBeforeTheEpoch) {
  platform::ManualEnv after(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(0xabc)));
  // The leading `f` is fixed and `abc` is the time: 0xabc is 2748 milliseconds after the epoch.
  EXPECT_TRUE(next_form_id(after).starts_with("fabc"));
  // Five seconds before the epoch would be a negative count, so the time part becomes 0 and the id
  // begins with `f0`.
  platform::ManualEnv before(std::chrono::system_clock::time_point(-std::chrono::seconds(5)));
  const std::string id = next_form_id(before);
  EXPECT_TRUE(id.starts_with("f0")) << id;
  // A minus sign anywhere would mean that a negative time had reached the id.
  EXPECT_EQ(id.find('-'), std::string::npos) << id;
}
}  // namespace norva::chat
