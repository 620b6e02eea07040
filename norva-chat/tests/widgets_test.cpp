// Widget checks, builders and readers: each kind's limits, the exact byte boundary of a widget
// text, the choice text, and the development link of identity checks refused in this build.
#include <gtest/gtest.h>

#include "norva-chat/src/text_rules.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-chat/tests/record_checks.hpp"
#include "norva-chat/tests/turn_fixture.hpp"

namespace norva::chat {
namespace {

using testing::chars;

using namespace testing;

// The checked data of `primitive` as compact text, or "refused".
std::string checked(std::string_view primitive, std::string_view data) {
  // What is compared is the data the check gives back, not the data put in: unknown keys are gone,
  // defaults are filled in and the keys are sorted.
  auto widget = make_widget(primitive, jv(data));
  return widget ? json::to_string(widget->data) : std::string("refused");
}

// Used wherever a test needs an image that the card check accepts.
const std::string kPng = "data:image/png;base64,iVBORw0KGgo=";

TEST(Widgets, IdCheckData) {
  for (const char* status : {"passed", "failed", "pending", "expired"}) {
    EXPECT_EQ(checked("id-check", R"({"status":")" + std::string(status) +
                                      R"(","link":"https://","reference":"r_1","extra":1})"),
              R"({"link":"https://","reference":"r_1","status":")" + std::string(status) + R"("})");
  }
  const std::pair<std::string, std::string> cases[] = {
      {R"({"status":"Passed","link":"https://x.io","reference":"r"})", "refused"},
      {R"({"status":"passed","link":"https:/","reference":"r"})", "refused"},
      {R"({"status":"passed","link":"http://x.io/a","reference":"r"})", "refused"},
      {R"({"status":"passed","link":")" + std::string("https://") + chars(2040) +
           R"(","reference":"r"})",
       R"({"link":"https://)" + chars(2040) + R"(","reference":"r","status":"passed"})"},
      {R"({"status":"passed","link":")" + std::string("https://") + chars(2041) +
           R"(","reference":"r"})",
       "refused"},
      // The development server's page is refused outside development builds.
      {R"({"status":"passed","link":"/dev/id-check/abc","reference":"r"})", "refused"},
      {R"({"status":"passed","link":"https://x.io","reference":"r 1"})", "refused"},
      {R"({"status":"passed","link":"https://x.io","reference":")" + chars(65) + R"("})",
       "refused"},
      {R"({"status":"passed","link":"https://x.io","reference":"r","note":""})",
       R"({"link":"https://x.io","note":"","reference":"r","status":"passed"})"},
      {R"({"status":"passed","link":"https://x.io","reference":"r","note":")" + chars(241) +
           R"("})",
       "refused"},
      {R"({"status":"passed","link":"https://x.io","reference":"r","note":7})", "refused"},
  };
  for (const auto& [data, want] : cases) EXPECT_EQ(checked("id-check", data), want) << data;
  EXPECT_FALSE(is_id_check_link("/dev/id-check/abc"));
}

TEST(Widgets, RecipeRunData) {
  std::string outputs;
  // Twenty outputs are sent, four more than are kept. The first sixteen stay and the rest are
  // dropped without refusing the run.
  for (int i = 0; i < 20; ++i) {
    outputs += (i ? "," : "") + std::string(R"({"step":"s","id":"o)") + std::to_string(i) +
               R"(","type":"table"})";
  }
  const auto run = make_widget(
      "recipe-run", jv(R"({"recipeKey":"loan-summary","runId":"r1","outputs":[)" + outputs + "]}"));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(*run->data.find("name"), json::Value("loan-summary"))
      << "the recipe key stands in for the name";
  const auto& kept = *run->data.find("outputs")->as_array();
  ASSERT_EQ(kept.size(), 16u);
  // An output without content gets an explicit null, so the `content` key can be relied on in the
  // checked data.
  EXPECT_EQ(json::to_string(kept[0]), R"({"content":null,"id":"o0","step":"s","type":"table"})");

  // Outputs are judged one at a time: the type "bad-" and the empty step each cost only their own
  // output, and "b" remains. A record card is stricter, since one bad field refuses the whole
  // card.
  EXPECT_EQ(
      checked(
          "recipe-run",
          R"({"recipeKey":"k","runId":"r","name":"Summary","outputs":[)"
          R"({"step":"s","id":"a","type":"bad-"},{"step":"s","id":"b","type":"csv","content":[1]},)"
          R"({"step":"","id":"c","type":"csv"}]})"),
      R"({"name":"Summary","outputs":[{"content":[1],"id":"b","step":"s","type":"csv"}],"recipeKey":"k","runId":"r"})");
  // An unusable name falls back to the recipe key, and outputs that are not a list become an empty
  // one. The recipe key and run id have no fallback, so a fault in either refuses the widget, as
  // the next three checks show.
  EXPECT_EQ(checked("recipe-run", R"({"recipeKey":"k","runId":"r","name":"\n","outputs":"x"})"),
            R"({"name":"k","outputs":[],"recipeKey":"k","runId":"r"})");
  EXPECT_EQ(checked("recipe-run", R"({"recipeKey":"-k","runId":"r"})"), "refused");
  EXPECT_EQ(checked("recipe-run", R"({"recipeKey":"K","runId":"r"})"), "refused");
  EXPECT_EQ(checked("recipe-run", R"({"recipeKey":"k","runId":""})"), "refused");
}

TEST(Widgets, RecordCardData) {
  const auto field = [](int i) {
    return R"({"label":"L)" + std::to_string(i) + R"(","value":"v","x":1})";
  };
  std::string twelve, thirteen;
  for (int i = 0; i < 13; ++i) (i < 12 ? twelve : thirteen) += (i ? "," : "") + field(i);
  // Replaces what the loop left in `thirteen`, which was only the last field with a comma in
  // front, by the twelve fields and one more.
  thirteen = twelve + "," + field(12);
  // "accepted" stands for any result that is not refused; the other entries are compared as full
  // text. `fields` is always filled in, a missing `alt` becomes "", and an empty image list is
  // dropped. A null subtitle is refused, so null is not the same as leaving the key out. The title
  // limit counts characters, as 120 times "é" passes.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"title":"Car","extra":true})", R"({"fields":[],"title":"Car"})"},
      {R"({"title":"  "})", "refused"},
      {R"({"title":")" + chars(120, "é") + R"("})",
       R"({"fields":[],"title":")" + chars(120, "é") + R"("})"},
      {R"({"title":")" + chars(121) + R"("})", "refused"},
      {R"({"title":"T","subtitle":null})", "refused"},
      {R"({"title":"T","fields":[)" + twelve + "]}", "accepted"},
      {R"({"title":"T","fields":[)" + thirteen + "]}", "refused"},
      {R"({"title":"T","fields":[{"label":"L"}]})", "refused"},
      {R"({"title":"T","figure":{"label":"APR","value":"6.1%","note":"fixed","x":1}})",
       R"({"fields":[],"figure":{"label":"APR","note":"fixed","value":"6.1%"},"title":"T"})"},
      {R"({"title":"T","figure":{"label":"APR","value":")" + chars(41) + R"("}})", "refused"},
      {R"({"title":"T","footnote":")" + chars(601) + R"("})", "refused"},
      {R"({"title":"T","images":[{"src":")" + kPng + R"("}]})",
       R"({"fields":[],"images":[{"alt":"","src":")" + kPng + R"("}],"title":"T"})"},
      {R"({"title":"T","images":[]})", R"({"fields":[],"title":"T"})"},
      {R"({"title":"T","images":[{"src":"data:image/gif;base64,R0lG"}]})", "refused"},
      {R"({"title":"T","images":[{"src":"data:image/png;base64,"}]})", "refused"},
      {R"({"title":"T","images":[{"src":"data:image/png;base64,a b"}]})", "refused"},
      {R"({"title":"T","images":[{"src":")" + kPng + R"(","alt":5}]})", "refused"},
      {R"({"title":"T","list":{"heading":"","rows":[{"label":"a","value":"b","detail":"c","x":0}]}})",
       R"({"fields":[],"list":{"heading":"","rows":[{"detail":"c","label":"a","value":"b"}]},"title":"T"})"},
      {R"({"title":"T","list":{"heading":"h"}})", "refused"},
  };
  for (const auto& [data, want] : cases) {
    const std::string got = checked("record-card", data);
    // Only where the table says "accepted" is the result reduced to one of two words. In the other
    // cases the exact text is compared.
    EXPECT_EQ(want == "accepted" ? (got == "refused" ? got : "accepted") : got, want) << data;
  }
  // An image URL of 409600 bytes is accepted; one byte more is refused.
  const std::string prefix = "data:image/jpeg;base64,";
  // The limit covers the whole URL with its prefix. The prefix has 23 bytes, so 409600 - 23 =
  // 409577 letters fill it up exactly.
  const std::string at_limit = prefix + std::string(409600 - prefix.size(), 'A');
  EXPECT_NE(check_record_card_data(jv(R"({"title":"T","images":[{"src":")" + at_limit + R"("}]})")),
            std::nullopt);
  EXPECT_EQ(
      check_record_card_data(jv(R"({"title":"T","images":[{"src":")" + at_limit + R"(A"}]})")),
      std::nullopt);
}

TEST(Widgets, OptionComparisonData) {
  // Holds all the option keys that are kept, plus an unknown `x` that must disappear.
  const std::string option =
      R"({"id":"0","label":"36 months","value":"$512","unit":"/mo","detail":"d",)"
      R"("totalNote":"t","goalNote":"g","chosen":true,"x":1})";
  // The `choice` text is not in the input; it is built from label, value and unit, as in "36
  // months", "$512" and "/mo". Without a unit it ends after the value. A `chosen` that is not a
  // boolean is dropped and its option stays.
  EXPECT_EQ(
      checked("option-comparison", R"({"heading":"Terms","options":[)" + option +
                                       R"(,{"id":"1","label":"48","value":"$400","chosen":"yes"}],)"
                                       R"("badge":"Sample","tone":"sample"})"),
      R"({"badge":"Sample","heading":"Terms","options":[{"choice":"I'll take 36 months — $512/mo.","chosen":true,)"
      R"("detail":"d","goalNote":"g","id":"0","label":"36 months","totalNote":"t","unit":"/mo","value":"$512"},)"
      R"({"choice":"I'll take 48 — $400.","id":"1","label":"48","value":"$400"}],"tone":"sample"})");
  // A faulty option is skipped, so the first case is refused only because neither option is left:
  // one has no value and the other a unit of 17 characters. A badge and a tone must come together.
  const std::pair<std::string, std::string> refused[] = {
      {"every option fails",
       R"({"options":[{"id":"0","label":"a"},{"id":"1","label":"b","value":"v","unit":")" +
           chars(17) + R"("}]})"},
      {"no options", R"({"options":[]})"},
      {"a badge without a tone",
       R"({"options":[{"id":"0","label":"a","value":"v"}],"badge":"Sample"})"},
      {"a tone without a badge",
       R"({"options":[{"id":"0","label":"a","value":"v"}],"tone":"sample"})"},
      {"a blank badge",
       R"({"options":[{"id":"0","label":"a","value":"v"}],"badge":" ","tone":"estimate"})"},
      {"another tone",
       R"({"options":[{"id":"0","label":"a","value":"v"}],"badge":"B","tone":"guess"})"},
      {"a long heading",
       R"({"options":[{"id":"0","label":"a","value":"v"}],"heading":")" + chars(121) + R"("})"},
  };
  for (const auto& [why, data] : refused)
    EXPECT_EQ(checked("option-comparison", data), "refused") << why;
  // Thirteen good options keep the first twelve.
  std::string many;
  for (int i = 0; i < 13; ++i)
    many += (i ? "," : "") + std::string(R"({"id":")") + std::to_string(i) +
            R"(","label":"a","value":"v"})";
  // The result is used without a test for emptiness, so this line depends on the widget being
  // accepted: too many options are cut to twelve, where too many card fields would be refused.
  EXPECT_EQ(make_widget("option-comparison", jv(R"({"options":[)" + many + "]}"))
                ->data.find("options")
                ->as_array()
                ->size(),
            12u);
}

TEST(Widgets, WidgetTextsAreReadUpToTheirLimit) {
  const std::string head = R"({"primitive":"record-card","data":{"title":")";
  const std::string tail = R"("},"ignored":[1,2]})";
  // A title is at most 120 characters, so the text is padded outside the data.
  auto text_of = [&](size_t size) {
    std::string text = head + "T" + R"("},"pad":")";
    // The 2 is for the closing quote and brace added after the padding. `size` must be at least
    // the length so far plus 2, or the unsigned subtraction wraps around to a huge count.
    text += std::string(size - text.size() - 2, 'p') + "\"}";
    return text;
  };
  EXPECT_EQ(text_of(kWidgetTextLimit).size(), kWidgetTextLimit);
  // The limit itself is still accepted and one byte more is not. The unknown `pad` key does not
  // matter for the data but counts towards the size.
  EXPECT_TRUE(parse_widget_kind(text_of(kWidgetTextLimit)).has_value());
  EXPECT_FALSE(parse_widget_kind(text_of(kWidgetTextLimit + 1)).has_value());
  EXPECT_TRUE(parse_widget_kind(head + "T" + tail).has_value());
  // Each text breaks one rule: a capital in the kind, a repeated key, no data, characters after
  // the end, a kind that is not known here, and a kind that is not a string. All of them give an
  // empty result.
  for (const std::string bad :
       {R"({"primitive":"Record-card","data":{"title":"T"}})",
        R"({"primitive":"record-card","primitive":"record-card","data":{"title":"T"}})",
        R"({"primitive":"record-card"})", R"({"primitive":"record-card","data":{"title":"T"}} x)",
        R"({"primitive":"form","data":{}})", R"({"primitive":1,"data":{"title":"T"}})"}) {
    EXPECT_FALSE(parse_widget_kind(bad).has_value()) << bad;
  }
  const auto widget = parse_widget_kind(R"({"data":{"title":"T"},"primitive":"record-card"})");
  std::string written;
  write_widget_json(*widget, written);
  // The data came first in the text but is written after the kind, and the `fields` default from
  // the check is now part of the stored text.
  EXPECT_EQ(written, R"({"primitive":"record-card","data":{"fields":[],"title":"T"}})");
  EXPECT_EQ(read_stored_widget(written),
            jv(R"({"data":{"fields":[],"title":"T"},"primitive":"record-card"})"));
  const std::vector<std::string> stored(10, written);
  // Ten good texts are read back as no more than the limit for one message, so the extra ones are
  // dropped without an error.
  EXPECT_EQ(read_stored_widgets(stored).size(), kStoredWidgetsPerMessage);
  // Writing checks the data as well: a widget put together by hand with a blank title gives no
  // JSON.
  EXPECT_FALSE(widget_json(ChatWidget{"record-card", jv(R"({"title":" "})")}).has_value());

  // Run outputs may hold anything, so a checked widget's JSON is capped at 3145728 bytes.
  auto run_of = [](size_t content_bytes) {
    // Sixteen outputs is the number a run may keep, so none is cut away and each one's content
    // counts towards the size.
    json::Value::Array outputs;
    for (int i = 0; i < 16; ++i) {
      json::Value o = json::Value::object();
      o["step"] = "s";
      o["id"] = std::to_string(i);
      o["type"] = "text";
      o["content"] = std::string(content_bytes, 'c');
      outputs.push_back(std::move(o));
    }
    json::Value data = json::Value::object();
    data["recipeKey"] = "k";
    data["runId"] = "r";
    data["outputs"] = json::Value(std::move(outputs));
    return ChatWidget{"recipe-run", std::move(data)};
  };
  // 16 times 190000 is 3040000 bytes, which leaves 105728 for keys and punctuation. 16 times
  // 200000 is 3200000, already over the cap on its own.
  EXPECT_TRUE(widget_json(run_of(190000)).has_value());
  EXPECT_FALSE(widget_json(run_of(200000)).has_value());
}

TEST(Widgets, BuildersClipAndTheCardPassesItsCheck) {
  // The values here break the card's limits on purpose: a long title and figure value, a
  // thirteenth field and a gif image. The check would refuse each of these, so the builder has to
  // clip or drop them before the card can be written.
  RecordCardSpec spec;
  spec.title = chars(130);
  spec.subtitle = "2019 Honda";
  spec.figure = RecordCardFigure{"Value", chars(50), std::nullopt};
  for (int i = 0; i < 13; ++i) spec.fields.emplace_back("F" + std::to_string(i), "v");
  spec.images = {{"data:image/gif;base64,R0lG", "gif"}, {kPng, chars(130)}};
  spec.list = RecordCardList{"Rows", {{"a", "b", std::nullopt}}};
  const ChatWidget card = record_card_widget(spec);
  EXPECT_EQ(card.primitive, "record-card");
  // The ellipsis counts as one character, so 119 letters and the mark make exactly the 120
  // allowed.
  EXPECT_EQ(*card.data.find("title"), json::Value(chars(119) + "…"));
  EXPECT_EQ(card.data.find("fields")->as_array()->size(), 12u);
  EXPECT_EQ(card.data.find("images")->as_array()->size(), 1u);
  // Proves that the built card passes the same check as one that comes in as text.
  EXPECT_TRUE(widget_json(card).has_value());
  EXPECT_EQ(clip_text(chars(121), 120), chars(119) + "…");
  // Text of exactly the limit comes back unchanged, with no mark.
  EXPECT_EQ(clip_text(chars(120), 120), chars(120));

  // The ids are the positions "0" and "1". An unset note leaves no key, and neither does `chosen`
  // when false, but an empty unit or detail is still written as "".
  const ChatWidget offer = option_comparison_widget(
      "Terms",
      {{"36 months", "$512", "/mo", "", std::nullopt, "Under budget", true},
       {"48", "$400", "", "d", {}, {}, false}},
      "Estimates");
  EXPECT_EQ(
      json::to_string(offer.data),
      R"({"footnote":"Estimates","heading":"Terms","options":[{"choice":"I'll take 36 months — $512/mo.","chosen":true,)"
      R"("detail":"","goalNote":"Under budget","id":"0","label":"36 months","unit":"/mo","value":"$512"},)"
      R"({"choice":"I'll take 48 — $400.","detail":"d","id":"1","label":"48","unit":"","value":"$400"}]})");
  EXPECT_TRUE(widget_json(offer).has_value());
}

TEST(Widgets, StoredEntriesAndProfileExamples) {
  // Despite its name, widget_blob_name removes the `blobName` key from each object and keeps the
  // other keys. An entry that is not an object, like 3, passes through unchanged.
  EXPECT_EQ(widget_blob_name({jv(R"({"blobName":"b","name":"n"})"), jv("3")}),
            (std::vector<json::Value>{jv(R"({"name":"n"})"), jv("3")}));
  // Only the label and example are needed. The missing icon becomes "message", the tone 7 is not a
  // string and becomes "indigo", and the description takes the example's text.
  const auto example = read_profile_example(jv(R"({"label":"L","example":"E","tone":7})"));
  ASSERT_TRUE(example.has_value());
  EXPECT_EQ(example->icon, "message");
  EXPECT_EQ(example->tone, "indigo");
  EXPECT_EQ(example->description, "E");
  EXPECT_FALSE(read_profile_example(jv(R"({"label":"L"})")).has_value());
  // The array form is refused here, unlike in the record readers that accept fields by position.
  EXPECT_FALSE(read_profile_example(jv(R"(["L","E"])")).has_value());
}

TEST(TextRules, PickJsonStrings) {
  // Each entry is a key and the most characters its value may have.
  const std::vector<PickSpec> spec = {{"label", 3}, {"note", 5}};
  // The parsed value is kept in a local variable because the picker takes a pointer to it.
  auto pick = [&](std::string_view text, std::vector<std::string_view> required) {
    const json::Value v = jv(text);
    return pick_json_strings(&v, spec, required);
  };
  EXPECT_EQ(pick(R"({"label":"abc","x":1})", {"label"}), jv(R"({"label":"abc"})"));
  EXPECT_EQ(pick(R"({"label":"abcd"})", {"label"}), std::nullopt);
  EXPECT_EQ(pick(R"({"note":"n"})", {"label"}), std::nullopt);
  // `note` is not required, yet a wrong type still refuses the whole object. Being optional only
  // means that the key may be absent.
  EXPECT_EQ(pick(R"({"label":"a","note":1})", {}), std::nullopt);
  EXPECT_EQ(pick("[]", {}), std::nullopt);
  // U+0085 is a control character outside ASCII, and U+00A0 is a no-break space. In UTF-8 both
  // begin with the same byte, so a check of that byte alone could not tell them apart.
  EXPECT_TRUE(has_control_char("a\u0085b"));
  EXPECT_FALSE(has_control_char("a\u00a0b"));
}

}  // namespace
}  // namespace norva::chat
