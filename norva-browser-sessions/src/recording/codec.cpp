// The JSON forms of recordings (codec.hpp).
#include "norva-browser-sessions/src/recording/codec.hpp"

#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {
namespace browser_action {

using json::field;
using json::record;

// The fields of a hand-off step are each read as a value already parsed: an array of more
// than three elements fails with "fewer elements in array", as the other members of stored
// values do.
const json::Kind& hand_off_field_kind() {
  // Keeps the generated kind for the record and replaces just its reader; the other callbacks stay
  // as kind_of gives them.
  static const json::Kind k = [] {
    json::Kind kind = json::kind_of<HandOffField>();
    // Steps over the value in the outer reader, then reads the same stretch of text again through
    // a second reader marked ParsedValue. A value lying at offsets 40 to 75 is cut out as
    // substr(40, 35), and the outer reader is left at 75, ready for what follows.
    kind.read = [](json::Reader& r, void* out) {
      r.peek_ws();
      const size_t start = r.offset();
      r.read_value();
      json::Reader inner(r.source_text().substr(start, r.offset() - start), r.form(),
                         json::Source::ParsedValue);
      *static_cast<HandOffField*>(out) = json::read<HandOffField>(inner);
    };
    return kind;
  }();
  return k;
}

// Names hand_off_field_kind as the element kind, so the elements of `fields` go through the second
// read there instead of the plain record read.
const json::Kind& hand_off_fields_kind() {
  static const json::Kind k = json::detail::list_kind<HandOffField, &hand_off_field_kind>();
  return k;
}

// Defines a record_desc overload for one action type. Callers pass a null pointer whose type picks
// the overload; the pointer itself is not read. For Open, `#T` makes the name
// "BrowserAction::Open". The table is built on the first call and held in a NoDestructor, so
// references to it stay good during static teardown.
#define NORVA_ACTION_DESC(T, ...)                                                                  \
  const json::RecordDesc& record_desc(const T*) {                                                  \
    static const NoDestructor<json::RecordDesc> d(record<T>("BrowserAction::" #T, {__VA_ARGS__})); \
    return *d;                                                                                     \
  }
// The quoted keys are the stored form: renaming one stops existing recordings from being read.
// PageText has no entry because read_browser_action pairs it with a null descriptor.
NORVA_ACTION_DESC(Open, field<&Open::url>("url"))
NORVA_ACTION_DESC(Goto, field<&Goto::url>("url"))
NORVA_ACTION_DESC(Click, field<&Click::target>("target"))
NORVA_ACTION_DESC(Fill, field<&Fill::target>("target"), field<&Fill::value>("value"))
NORVA_ACTION_DESC(Select, field<&Select::target>("target"), field<&Select::option>("option"))
NORVA_ACTION_DESC(Press, field<&Press::key>("key"))
NORVA_ACTION_DESC(WaitFor, field<&WaitFor::target>("target"),
                  field<&WaitFor::timeout_ms>("timeout_ms"))
NORVA_ACTION_DESC(Text, field<&Text::target>("target"),
                  field<&Text::prefix>("prefix", json::defaulted))
NORVA_ACTION_DESC(Download, field<&Download::click>("click"),
                  field<&Download::expect_mime>("expect_mime"),
                  field<&Download::max_bytes>("max_bytes"))
NORVA_ACTION_DESC(AskPerson, field<&AskPerson::prompt>("prompt"), field<&AskPerson::image>("image"),
                  field<&AskPerson::fill>("fill"))
NORVA_ACTION_DESC(HandOff, field<&HandOff::prompt>("prompt"),
                  field<&HandOff::fields>("fields", json::required, &hand_off_fields_kind()))
NORVA_ACTION_DESC(Review, field<&Review::title>("title"),
                  field<&Review::subtitle>("subtitle", json::default_none),
                  field<&Review::require_note>("require_note", json::defaulted))
#undef NORVA_ACTION_DESC

}  // namespace browser_action

using json::field;
using json::record;
namespace ba = browser_action;

const json::RecordDesc& record_desc(const Locator*) {
  using T = Locator;
  // An array of more than three elements is refused with its length.
  static const NoDestructor<json::RecordDesc> d(
      json::counted_tail(record<T>("Locator", {field<&T::role>("role"), field<&T::name>("name"),
                                               field<&T::nth>("nth", json::default_none)})));
  return *d;
}

const json::RecordDesc& record_desc(const HandOffField*) {
  using T = HandOffField;
  // This table gives the fields but not the second read. That is attached to HandOff's list
  // through hand_off_fields_kind, so a HandOffField read directly takes the plain path.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "HandOffField",
      {field<&T::target>("target"), field<&T::label>("label"), field<&T::value>("value")}));
  return *d;
}

// Three lists must agree in order and length: the kind names, the descriptors and the variant's
// types. "page_text", for example, is at index 9, where the descriptor is null because no fields
// are read for it, and the tenth type is ba::PageText. A new action has to go into the same place
// in all three.
BrowserAction read_browser_action(json::Reader& reader) {
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "BrowserAction",
      "kind",
      json::enumeration("BrowserAction",
                        {"open", "goto", "click", "fill", "select", "press", "wait_for", "text",
                         "download", "page_text", "ask_person", "hand_off", "review"}),
      {&record_desc(static_cast<const ba::Open*>(nullptr)),
       &record_desc(static_cast<const ba::Goto*>(nullptr)),
       &record_desc(static_cast<const ba::Click*>(nullptr)),
       &record_desc(static_cast<const ba::Fill*>(nullptr)),
       &record_desc(static_cast<const ba::Select*>(nullptr)),
       &record_desc(static_cast<const ba::Press*>(nullptr)),
       &record_desc(static_cast<const ba::WaitFor*>(nullptr)),
       &record_desc(static_cast<const ba::Text*>(nullptr)),
       &record_desc(static_cast<const ba::Download*>(nullptr)), nullptr,
       &record_desc(static_cast<const ba::AskPerson*>(nullptr)),
       &record_desc(static_cast<const ba::HandOff*>(nullptr)),
       &record_desc(static_cast<const ba::Review*>(nullptr))}});
  return json::read_tagged_variant<ba::Open, ba::Goto, ba::Click, ba::Fill, ba::Select, ba::Press,
                                   ba::WaitFor, ba::Text, ba::Download, ba::PageText, ba::AskPerson,
                                   ba::HandOff, ba::Review>(reader, *d);
}

namespace {

// Exists for reading: the tagged reader yields a variant with one type per kind, while StepFlag is
// a single struct with a kind and a count. read_step_flag converts between them.
struct AmbiguousFlag {
  uint32_t count = 0;
};
const json::RecordDesc& record_desc(const AmbiguousFlag*) {
  using T = AmbiguousFlag;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("StepFlag::Ambiguous", {field<&T::count>("count")}));
  return *d;
}
struct NoNameFlag {};
struct NeedsSecretFlag {};

// Reads the tag into a variant and flattens it: {"kind":"ambiguous","count":3} becomes {Ambiguous,
// 3}, and {"kind":"no_name"} becomes {NoName, 0}.
StepFlag read_step_flag(json::Reader& reader) {
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "StepFlag",
      "kind",
      json::enumeration("StepFlag", {"ambiguous", "no_name", "needs_secret"}),
      {&record_desc(static_cast<const AmbiguousFlag*>(nullptr)), nullptr, nullptr}});
  const auto flag =
      json::read_tagged_variant<AmbiguousFlag, NoNameFlag, NeedsSecretFlag>(reader, *d);
  if (const auto* a = std::get_if<AmbiguousFlag>(&flag)) return {StepFlagKind::Ambiguous, a->count};
  // With Ambiguous already returned, a flag that is not NoName must be NeedsSecret. A fourth kind
  // would need its own test here.
  return {
      std::holds_alternative<NoNameFlag>(flag) ? StepFlagKind::NoName : StepFlagKind::NeedsSecret,
      0};
}

// The strings must match the names listed in read_step_flag, or a written recording could not be
// read back. `count` goes out for the ambiguous kind alone, as the other two have no such field.
void write_step_flag(json::Writer& w, const StepFlag& flag) {
  w.begin_object();
  w.key("kind");
  switch (flag.kind) {
    case StepFlagKind::Ambiguous:
      w.string_value("ambiguous");
      w.key("count");
      w.u64_value(flag.count);
      break;
    case StepFlagKind::NoName: w.string_value("no_name"); break;
    case StepFlagKind::NeedsSecret: w.string_value("needs_secret"); break;
  }
  w.end_object();
}

// Fills in four callbacks by position: read, write as JSON, append as text, and test for
// emptiness. BrowserAction is a variant without a record table of its own, so they go to
// read_browser_action and browser_action_json.
const json::Kind& action_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        *static_cast<BrowserAction*>(out) = read_browser_action(r);
      },
      [](json::Writer& w, const void* in) {
        // The action is already JSON text, so it is inserted raw; writing it as a string would
        // quote and escape it.
        w.raw_value(browser_action_json(*static_cast<const BrowserAction*>(in)));
      },
      [](std::string& out, const void* in) {
        out += browser_action_json(*static_cast<const BrowserAction*>(in));
      },
      [](const void*) { return false; },
  };
  return k;
}

// Written by hand because StepFlag has its own read and write functions instead of a record table.
// The last callback reports a list without flags as empty.
const json::Kind& flags_kind() {
  static const json::Kind k{
      [](json::Reader& r, void* out) {
        auto& flags = *static_cast<std::vector<StepFlag>*>(out);
        flags.clear();
        // Checked before the container is entered, so null, an object or a string fails with an
        // invalid type error.
        if (r.peek_ws() != '[') r.fail_invalid_type("a sequence");
        r.enter_container();
        bool first = true;
        while (r.next_element(first)) flags.push_back(read_step_flag(r));
        r.end_array();
      },
      [](json::Writer& w, const void* in) {
        w.begin_array();
        for (const StepFlag& f : *static_cast<const std::vector<StepFlag>*>(in))
          write_step_flag(w, f);
        w.end_array();
      },
      [](std::string& out, const void* in) {
        for (const StepFlag& f : *static_cast<const std::vector<StepFlag>*>(in))
          out += step_flag_text(f) + " ";
      },
      [](const void* in) { return static_cast<const std::vector<StepFlag>*>(in)->empty(); },
  };
  return k;
}

}  // namespace

const json::RecordDesc& record_desc(const RecordedStep*) {
  using T = RecordedStep;
  // A step can consist of its action alone; label, param and flags may be missing and then read as
  // no label, no input and no flags.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "RecordedStep",
      {field<&T::action>("action", json::required, &action_kind()),
       field<&T::label>("label", json::default_none), field<&T::param>("param", json::default_none),
       field<&T::flags>("flags", json::defaulted, &flags_kind())}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordedParam*) {
  using T = RecordedParam;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RecordedParam", {field<&T::name>("name"), field<&T::label>("label"),
                                  field<&T::required>("required", json::defaulted),
                                  field<&T::default_value>("default", json::default_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const Recording*) {
  using T = Recording;
  // `recordedOn` is camelCase, unlike the member it fills. `changelog` may be missing and then
  // reads as empty; the other fields are given no default.
  static const NoDestructor<json::RecordDesc> d(record<T>(
      "Recording",
      {field<&T::name>("name"), field<&T::domains>("domains"), field<&T::params>("params"),
       field<&T::steps>("steps"), field<&T::recorded_on>("recordedOn"),
       field<&T::changelog>("changelog", json::defaulted)}));
  return *d;
}

}  // namespace norva::browser

namespace norva::browser_sessions {

using json::field;
using json::record;

const json::RecordDesc& record_desc(const FinishedRecording*) {
  using T = FinishedRecording;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("FinishedRecording",
                {field<&T::recording>("recording"), field<&T::script>("script", json::optional),
                 field<&T::problem>("problem", json::optional)}));
  return *d;
}

FinishedRecording emit_recording(browser::Recording recording) {
  FinishedRecording out;
  // A recording that cannot be turned into a recipe is still returned, so its steps are not lost.
  try {
    out.script = browser::write_recording_as_recipe(recording);
  } catch (const std::exception& e) {
    out.problem = chain_text(e);
  }
  // Moved last, since the recipe writer above still needs the recording's contents.
  out.recording = std::move(recording);
  return out;
}

}  // namespace norva::browser_sessions
