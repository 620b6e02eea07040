/*
 * Checks how structs described by field tables are read from JSON, written back and printed for
 * debugging. The structs at the top each exercise a few table features, such as defaults, aliases,
 * flattened parts and refusal of unknown keys. Each described struct or enumeration has a small
 * overload that builds its table once and hands out a reference, and the library's read and write
 * functions work from those tables. Most tests run short texts through a read and a write and
 * compare the result or the full error message. Later ones look at the tables themselves, partly
 * at compile time, and at choices between several forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/record_untagged.hpp"

namespace norva::json::test {
namespace {

// ---- records of the tests (the shapes the system's records take) ---------------------------

struct IdParams {
  std::string id;
};
// The pointer is there only for its type, which selects the overload; callers pass null, so it
// must not be dereferenced.
const RecordDesc& record_desc(const IdParams*) {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const RecordDesc d = record<IdParams>("IdParams", {field<&IdParams::id>("id")});
  return d;
}

// A text, a defaulted list and a number: the array form names position 2 when one element is given.
struct Mixed {
  std::string name;
  std::vector<std::string> tags;
  uint32_t count = 0;
  std::optional<std::string> note;
  // A key or array element that is left out leaves the initialiser in place, so the record is
  // written with 30000. Changing the number changes the expected texts below.
  uint64_t limit = 30000;
};
// Table order is also array order. The list and the limit may be left off, but the note is
// `optional`, which needs its array element: ["x",[],7] stops at length 3, while ["x",[],7,null]
// is complete because only the limit is missing.
const RecordDesc& record_desc(const Mixed*) {
  static const RecordDesc d = record<Mixed>("Mixed", {
                                                         field<&Mixed::name>("name"),
                                                         field<&Mixed::tags>("tags", defaulted),
                                                         field<&Mixed::count>("count"),
                                                         field<&Mixed::note>("note", optional),
                                                         field<&Mixed::limit>("limit", defaulted),
                                                     });
  return d;
}

struct RefWrite {
  std::string ref_key;
  std::string ref_value;
  std::string ref_type;
};
// Error and debug texts use the name given here, not the C++ name of the struct.
const RecordDesc& record_desc(const RefWrite*) {
  static const RecordDesc d =
      record<RefWrite>("ArtifactRefWriteInput", {
                                                    field<&RefWrite::ref_key>("refKey"),
                                                    field<&RefWrite::ref_value>("refValue"),
                                                    field<&RefWrite::ref_type>("refType"),
                                                });
  return d;
}

struct AppendRef {
  std::string notebook_id;
  std::string artifact_id;
  RefWrite ref;
};
// The flattened part has an empty key because it has no member of its own in the JSON: refKey,
// refValue and refType stand directly beside notebookId. This also rules out the array form for
// the whole record.
const RecordDesc& record_desc(const AppendRef*) {
  static const RecordDesc d =
      record<AppendRef>("AppendArtifactRefParams", {
                                                       field<&AppendRef::notebook_id>("notebookId"),
                                                       field<&AppendRef::artifact_id>("artifactId"),
                                                       field<&AppendRef::ref>("", flatten),
                                                   });
  return d;
}

enum class Status { Pending, Submitted, Rejected, Unknown };
// Names are matched to enumerators by position, so "rejected", the third name, stands for the
// third enumerator. Reordering one list without the other would silently change meanings.
const EnumDesc& enum_desc(const Status*) {
  static const EnumDesc d =
      enumeration("SubmissionStatus", {"pending", "submitted", "rejected", "unknown"});
  return d;
}
enum class Header { ApiKey, Authorization };
const EnumDesc& enum_desc(const Header*) {
  static const EnumDesc d = enumeration("ApiKeyHeader", {"api-key", "authorization"});
  return d;
}
// Has a single name because the error wording depends on the count: one name, two joined by "or",
// or a list after "one of".
enum class Only { One };
const EnumDesc& enum_desc(const Only*) {
  static const EnumDesc d = enumeration("Only", {"one"});
  return d;
}

// Refuses unknown members; `sync1ApplicationId` is a second key of `losApplicationId`.
struct Submission {
  Status status = Status::Pending;
  std::optional<std::string> los_application_id;
  std::optional<Header> header;
};
// Unlike the other records here, an unknown key is an error and not skipped.
const RecordDesc& record_desc(const Submission*) {
  // In the options of losApplicationId the third entry is the alias. Both keys fill the same
  // member, so giving both counts as a duplicate, and writing uses the main key only.
  static const RecordDesc d = record<Submission>(
      "Submission",
      {
          field<&Submission::status>("status"),
          field<&Submission::los_application_id>(
              "losApplicationId", {Presence::DefaultNone, false, "sync1ApplicationId"}),
          field<&Submission::header>("apiKeyHeader", default_none),
      },
      Strictness::RefuseUnknown);
  return d;
}

struct Holder {
  IdParams inner;
  std::vector<IdParams> list;
  // Also shows that an enumeration nested in a map is accepted in its object form, {"one":null},
  // and written back as plain text.
  std::map<std::string, Only> names;
  Value free;
  std::optional<std::vector<uint64_t>> sizes;
};
// The second option of sizes is true, which leaves the key out when the member is empty.
// Submission has false there or uses default_none, and so writes null for its empty members.
const RecordDesc& record_desc(const Holder*) {
  static const RecordDesc d =
      record<Holder>("Holder", {
                                   field<&Holder::inner>("inner", defaulted),
                                   field<&Holder::list>("list", defaulted),
                                   field<&Holder::names>("names", defaulted),
                                   field<&Holder::free>("free", defaulted),
                                   field<&Holder::sizes>("sizes", {Presence::DefaultNone, true}),
                               });
  return d;
}

// Gives the text of the record after one read and one write, or the error message. The write shows
// which defaults were filled in, so a row can check them without looking at members.
template <class T>
std::string record_outcome(std::string_view text) {
  try {
    return "ok:" + to_json(parse_params<T>(text));
  } catch (const Error& e) {
    return e.what();
  }
}

// Here the reader is held by value and the row has no name; the input itself identifies it in a
// failure.
struct Case {
  std::string input;
  std::function<std::string(std::string_view)> read;
  std::string expected;
};

// One table covers reading for five records. Their rows follow the order of the section comments
// inside it.
TEST(Records, ReadingRules) {
  // A repeated key fails as soon as its name is read, at column 14 of {"id":"a","id":x}, before
  // the malformed value behind it is reached. Unknown keys are skipped and may repeat, but their
  // values must still be well formed.
  const auto id = record_outcome<IdParams>;
  // For ["x"] the list can be defaulted, so the first element really missed is the count at index
  // 2, and the message says length 2 although one was given. Null is no substitute for a default:
  // "tags":null is a type error, while the optional note takes it.
  const auto mixed = record_outcome<Mixed>;
  // Flattened members are read after the enclosing object has ended, so their errors carry the
  // position of its closing brace. With "refKey":1 the number is at column 45 but the error says
  // 75. The record's own members are checked first: with only refKey given, the missing field
  // named is notebookId.
  const auto append = record_outcome<AppendRef>;
  // An enumeration may be a string or an object with exactly one name and a null value.
  // {"rejected":null} is accepted; an empty object, a second name or a value other than null is
  // refused. The list of known keys names an alias right after its main key.
  const auto submission = record_outcome<Submission>;
  // The record's own object uses one level of the depth limit. So 126 arrays inside "free" still
  // fit, and the 127th fails at column 135, which is 8 bytes for {"free": plus 127 brackets. Under
  // an unknown key 500 levels pass, since skipped values have no such limit.
  const auto holder = record_outcome<Holder>;
  const Case cases[] = {
      // Object form: missing, duplicate, unknown and case-sensitive keys.
      {"{}", id, "missing field `id` at line 1 column 2"},
      {"{\"id\":\"a\",\"id\":x}", id, "duplicate field `id` at line 1 column 14"},
      {"{\"id\":null,\"id\" :\"b\"}", id,
       "invalid type: null, expected a string at line 1 column 10"},
      {"{\"ID\":\"a\"}", id, "missing field `id` at line 1 column 10"},
      {"{\"id\":\"a\",\"extra\":[1,{\"x\":null}]}", id, "ok:{\"id\":\"a\"}"},
      {"{\"id\":\"a\",\"extra\":[1,{\"x\":null},]}", id, "trailing comma at line 1 column 33"},
      {"{\"id\":\"a\",\"extra\":1,\"extra\":2}", id, "ok:{\"id\":\"a\"}"},
      {"{\"i\\u0064\":\"a\"}", id, "ok:{\"id\":\"a\"}"},
      {"{\"id\":\"a\"} x", id, "trailing characters at line 1 column 12"},
      {"{\"id\":\"a\",}", id, "trailing comma at line 1 column 11"},
      {"{\"id\":\"a\"}\n\t ", id, "ok:{\"id\":\"a\"}"},
      {"null", id, "invalid type: null, expected struct IdParams at line 1 column 4"},
      {"\"x\"", id, "invalid type: string \"x\", expected struct IdParams at line 1 column 3"},
      {"", id, "EOF while parsing a value at line 1 column 0"},
      // Array form.
      {"[]", id, "invalid length 0, expected struct IdParams with 1 element at line 1 column 2"},
      {"[\"a\"]", id, "ok:{\"id\":\"a\"}"},
      {"[\"a\",\"b\"]", id, "trailing characters at line 1 column 6"},
      {"[\"a\",]", id, "trailing comma at line 1 column 6"},
      {"[\"x\"]", mixed,
       "invalid length 2, expected struct Mixed with 5 elements at line 1 column 5"},
      {"[\"x\",[],7]", mixed,
       "invalid length 3, expected struct Mixed with 5 elements at line 1 column 10"},
      {"[\"x\",[],7,null]", mixed,
       "ok:{\"name\":\"x\",\"tags\":[],\"count\":7,\"note\":null,\"limit\":30000}"},
      // Presence and null.
      {"{\"name\":\"x\",\"count\":1}", mixed,
       "ok:{\"name\":\"x\",\"tags\":[],\"count\":1,\"note\":null,\"limit\":30000}"},
      {"{\"name\":\"x\",\"count\":1,\"note\":null}", mixed,
       "ok:{\"name\":\"x\",\"tags\":[],\"count\":1,\"note\":null,\"limit\":30000}"},
      {"{\"name\":\"x\",\"count\":1,\"tags\":null}", mixed,
       "invalid type: null, expected a sequence at line 1 column 33"},
      {"{\"count\":1}", mixed, "missing field `name` at line 1 column 11"},
      {"{\"tags\":[]}", mixed, "missing field `name` at line 1 column 11"},
      {"{\"name\":\"x\",\"count\":4294967296}", mixed,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
      {"{\"name\":\"x\",\"count\":-1}", mixed,
       "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {"{\"name\":\"x\",\"count\":1.0}", mixed,
       "invalid type: floating point `1.0`, expected u32 at line 1 column 23"},
      {"{\n  \"name\": null\n}", mixed,
       "invalid type: null, expected a string at line 2 column 14"},
      // Flattened parts: object form only; own keys first, then the flattened record's texts
      // placed after the enclosing object.
      {"{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":\"k\",\"refValue\":\"v\",\"refType\":"
       "\"t\"}",
       append,
       "ok:{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":\"k\",\"refValue\":\"v\","
       "\"refType\":\"t\"}"},
      {"[\"n\",\"a\",\"k\",\"v\",\"t\"]", append,
       "invalid type: sequence, expected struct AppendArtifactRefParams at line 1 column 0"},
      {"{\"refKey\":\"k\"}", append, "missing field `notebookId` at line 1 column 14"},
      {"{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":\"k\"}", append,
       "missing field `refValue` at line 1 column 48"},
      {"{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":\"k\",\"refKey\":\"k\"}", append,
       "duplicate field `refKey` at line 1 column 61"},
      {"{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":1,\"refValue\":\"v\",\"refType\":"
       "\"t\"}",
       append, "invalid type: integer `1`, expected a string at line 1 column 75"},
      // Strict records, aliases and enumerations.
      {"{\"status\":\"pending\",\"scope\":1}", submission,
       "unknown field `scope`, expected one of `status`, `losApplicationId`, `sync1ApplicationId`, "
       "`apiKeyHeader` at line 1 column 27"},
      {"{\"status\":\"pending\",\"sync1ApplicationId\":\"77\"}", submission,
       "ok:{\"status\":\"pending\",\"losApplicationId\":\"77\",\"apiKeyHeader\":null}"},
      {"{\"status\":\"pending\",\"losApplicationId\":\"1\",\"sync1ApplicationId\":\"2\"}",
       submission, "duplicate field `losApplicationId` at line 1 column 63"},
      {"{\"status\":\"done\"}", submission,
       "unknown variant `done`, expected one of `pending`, `submitted`, `rejected`, `unknown` at "
       "line 1 "
       "column 16"},
      {"{\"status\":\"pending\",\"apiKeyHeader\":\"x\"}", submission,
       "unknown variant `x`, expected `api-key` or `authorization` at line 1 column 38"},
      {"{\"status\":{\"rejected\":null}}", submission,
       "ok:{\"status\":\"rejected\",\"losApplicationId\":null,\"apiKeyHeader\":null}"},
      {"{\"status\":{\"rejected\":true}}", submission,
       "invalid type: boolean `true`, expected unit at line 1 column 26"},
      {"{\"status\":{\"rejected\":null,\"unknown\":null}}", submission,
       "expected value at line 1 column 26"},
      {"{\"status\":{7:null}}", submission,
       "invalid type: integer `7`, expected variant identifier at line 1 column 12"},
      {"{\"status\":{\"x\":null}}", submission,
       "unknown variant `x`, expected one of `pending`, `submitted`, `rejected`, `unknown` at line "
       "1 column 14"},
      {"{\"status\":{}}", submission, "expected value at line 1 column 12"},
      {"{\"status\":null}", submission, "expected value at line 1 column 11"},
      {"{\"status\":[\"pending\"]}", submission, "expected value at line 1 column 11"},
      {"{\"status\":\"\\u0070ending\",\"apiKeyHeader\":null}", submission,
       "ok:{\"status\":\"pending\",\"losApplicationId\":null,\"apiKeyHeader\":null}"},
      // Nested records, lists, maps and free-form values.
      {"{\"inner\":{}}", holder, "missing field `id` at line 1 column 11"},
      {"{\"list\":[{\"id\":\"a\"},[]]}", holder,
       "invalid length 0, expected struct IdParams with 1 element at line 1 column 22"},
      {"{\"names\":{\"b\":\"one\",\"a\":{\"one\":null}},\"free\":{\"z\":1,\"a\":1.50}}", holder,
       "ok:{\"inner\":{\"id\":\"\"},\"list\":[],\"names\":{\"a\":\"one\",\"b\":\"one\"},\"free\":{"
       "\"a\":1.50,\"z\":1}}"},
      {"{\"names\":{\"a\":\"two\"}}", holder,
       "unknown variant `two`, expected `one` at line 1 column 19"},
      {"{\"sizes\":[1,2]}", holder,
       "ok:{\"inner\":{\"id\":\"\"},\"list\":[],\"names\":{},\"free\":null,\"sizes\":[1,2]}"},
      {"{\"free\":" + std::string(126, '[') + std::string(126, ']') + "}", holder,
       "ok:{\"inner\":{\"id\":\"\"},\"list\":[],\"names\":{},\"free\":" + std::string(126, '[') +
           std::string(126, ']') + "}"},
      {"{\"free\":" + std::string(127, '[') + std::string(127, ']') + "}", holder,
       "recursion limit exceeded at line 1 column 135"},
      {"{\"other\":" + std::string(500, '[') + std::string(500, ']') + "}", holder,
       "ok:{\"inner\":{\"id\":\"\"},\"list\":[],\"names\":{},\"free\":null}"},
  };
  // EXPECT_EQ does not stop at a failure, so one run reports all the rows that differ.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(Records, EnumerationListsForOneTwoAndMoreNames) {
  // The first argument is used only for its type, because a generic lambda cannot easily be given
  // a type argument by its caller.
  auto fail = [](auto tag, std::string_view text) {
    using E = decltype(tag);
    try {
      Reader r(text);
      read_enum<E>(r);
      return std::string("ok");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  EXPECT_EQ(fail(Only{}, "\"x\""), "unknown variant `x`, expected `one` at line 1 column 3");
  // Matching is case-sensitive, and the message repeats the name as it was written.
  EXPECT_EQ(fail(Header{}, "\"Api-Key\""),
            "unknown variant `Api-Key`, expected `api-key` or `authorization` at line 1 column 9");
  // The space inside the quotes belongs to the name; nothing is trimmed before the comparison.
  EXPECT_EQ(fail(Status{}, "\"pending \""),
            "unknown variant `pending `, expected one of `pending`, `submitted`, `rejected`, "
            "`unknown` at line "
            "1 column 10");
  Reader r("7");
  // Proves that an error is thrown at all. The block below compares its text but would pass in
  // silence if nothing were thrown.
  EXPECT_THROW(read_variant_name(r, enum_desc(static_cast<const Status*>(nullptr))), Error);
  try {
    // A second reader is needed because the first has already been used on its input.
    Reader r2("7");
    read_variant_name(r2, enum_desc(static_cast<const Status*>(nullptr)));
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "invalid type: integer `7`, expected variant identifier at line 1 column 1");
  }
  EXPECT_EQ(wire_name(Header::Authorization), "authorization");
}

struct ByStatus {
  std::map<Status, uint32_t> counts;
};
const RecordDesc& record_desc(const ByStatus*) {
  static const RecordDesc d = record<ByStatus>("ByStatus", {field<&ByStatus::counts>("counts")});
  return d;
}

// std::map sorts by enumerator value, which is declaration order, so "pending" is written first
// although "unknown" came first in the input. Alphabetical order would happen to give the same
// text for these three names.
TEST(Records, MapKeyedByAnEnumerationIsWrittenInDeclaredOrder) {
  EXPECT_EQ(
      record_outcome<ByStatus>(R"({"counts":{"unknown":1,"pending":2,"rejected":3,"pending":4}})"),
      R"(ok:{"counts":{"pending":4,"rejected":3,"unknown":1}})");
  // The key is checked as soon as it is read: its closing quote is column 20, and the value 1
  // plays no part.
  EXPECT_EQ(record_outcome<ByStatus>(R"({"counts":{"Pending":1}})"),
            "unknown variant `Pending`, expected one of `pending`, `submitted`, `rejected`, "
            "`unknown` at line 1 "
            "column 20");
  EXPECT_EQ(record_outcome<ByStatus>(R"({"counts":{}})"), R"(ok:{"counts":{}})");
  // Debug text shows the enumerator in capitalised form, Submitted, where JSON uses "submitted".
  EXPECT_EQ(debug_text(parse_params<ByStatus>(R"({"counts":{"submitted":7}})")),
            "ByStatus { counts: {Submitted: 7} }");
}

// Reads a record in two steps, text to free-form value and value to record. The inputs are
// well-formed JSON, so the errors seen come from the second step, which knows no line or column.
TEST(Records, ReadFromParsedValueHasNoPosition) {
  auto read = [](std::string_view text) {
    try {
      return to_json(read_from_value<Mixed>(parse(text)));
    } catch (const Error& e) {
      EXPECT_FALSE(e.position().has_value());
      return std::string(e.what());
    }
  };
  EXPECT_EQ(read("{\"name\":\"x\",\"count\":2}"),
            "{\"name\":\"x\",\"tags\":[],\"count\":2,\"note\":null,\"limit\":30000}");
  EXPECT_EQ(read("{\"count\":2}"), "missing field `name`");
  // The number is not named for a string member, but the next check shows that a u32 member does
  // name the value it refuses.
  EXPECT_EQ(read("{\"name\":1.5,\"count\":2}"), "invalid type: number, expected a string");
  EXPECT_EQ(read("{\"name\":\"x\",\"count\":-2}"), "invalid value: integer `-2`, expected u32");
}

struct Numbers {
  double f = 0;
  uint64_t u = 0;
};
// Both members are defaulted, so each input can give just one of them and the other stays 0.
const RecordDesc& record_desc(const Numbers*) {
  static const RecordDesc d = record<Numbers>(
      "Numbers", {field<&Numbers::f>("f", defaulted), field<&Numbers::u>("u", defaulted)});
  return d;
}

// A free-form value keeps -0 and 1e400 as written (a seal over the text depends on it); read as
// numbers, the free-form and the typed readers agree: -0 is the double -0.0 and no integer, 1e400
// is out of range.
TEST(Records, FreeFormAndTypedReadersAgreeOnMinusZeroAndHugeNumbers) {
  // Reads straight from text, so errors carry a position; the second lambda goes through a parsed
  // value and must agree in all but that.
  auto typed = [](std::string_view text) {
    try {
      const Numbers n = parse_params<Numbers>(text);
      // The sign is printed on its own because -0.0 and 0.0 compare equal and only signbit tells
      // them apart. fabs then removes it from the number, so it does not appear twice.
      return fmt::format("f={}{} u={}", std::signbit(n.f) ? "-" : "+", std::fabs(n.f), n.u);
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  auto from_value = [](std::string_view text) {
    try {
      const Numbers n = read_from_value<Numbers>(parse(text));
      return fmt::format("f={}{} u={}", std::signbit(n.f) ? "-" : "+", std::fabs(n.f), n.u);
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  const Value minus_zero = parse("-0");
  EXPECT_EQ(to_string(minus_zero), "-0");
  EXPECT_TRUE(std::signbit(*minus_zero.as_f64()));
  // Neither integer view may succeed, since an integer 0 would lose the sign.
  EXPECT_FALSE(minus_zero.as_i64() || minus_zero.as_u64());
  EXPECT_EQ(typed("{\"f\":-0}"), "f=-0 u=0");
  EXPECT_EQ(from_value("{\"f\":-0}"), "f=-0 u=0");
  EXPECT_EQ(typed("{\"u\":-0}"),
            "invalid type: floating point `-0.0`, expected u64 at line 1 column 7");
  EXPECT_EQ(from_value("{\"u\":-0}"), "invalid type: floating point `-0.0`, expected u64");

  const Value huge = parse("[1e400]");
  EXPECT_EQ(to_string(huge), "[1e400]");
  // The value keeps its text, but asking for a double gives nothing, since 1e400 is beyond the
  // largest finite one.
  EXPECT_FALSE(huge.as_array()->front().as_f64().has_value());
  EXPECT_EQ(parse("-1e400").number_text(), "-1e400");
  EXPECT_EQ(typed("{\"f\":1e400}"), "number out of range at line 1 column 10");
  EXPECT_EQ(from_value("{\"f\":1e400}"), "number out of range");
  // Too small is not an error: 1e-400 underflows to positive zero, unlike 1e400, which is refused.
  EXPECT_EQ(typed("{\"f\":1e-400}"), "f=+0 u=0");
}

// Output follows the table for record members and sorted order for maps and free-form objects,
// whatever the order of filling.
TEST(Records, WriteInTableOrderOmittingEmptyAndRoundTrip) {
  Holder h;
  h.inner.id = "i";
  h.list = {{"a"}, {"b"}};
  // Inserted as z then a, to show that the map writes them sorted.
  h.names = {{"z", Only::One}, {"a", Only::One}};
  h.free = parse("[1e3,{\"b\":true,\"a\":null}]");
  // No "sizes" key is expected, because that member is still unset and its table entry leaves it
  // out when empty. The spelling 1e3 survives as well.
  EXPECT_EQ(to_json(h),
            "{\"inner\":{\"id\":\"i\"},\"list\":[{\"id\":\"a\"},{\"id\":\"b\"}],\"names\":{\"a\":"
            "\"one\",\"z\":\"one\"},"
            "\"free\":[1e3,{\"a\":null,\"b\":true}]}");
  // An optional that holds an empty list is a different state from an unset one; text written from
  // it must read back to the same text.
  h.sizes = std::vector<uint64_t>{};
  EXPECT_EQ(to_json(parse_params<Holder>(to_json(h))), to_json(h));
  AppendRef a{"n", "a", {"k", "v\n", "t"}};
  // The flattened keys appear in the outer object with no wrapper, and the line break in the value
  // is written as an escape.
  EXPECT_EQ(to_json(a),
            "{\"notebookId\":\"n\",\"artifactId\":\"a\",\"refKey\":\"k\",\"refValue\":\"v\\n\","
            "\"refType\":\"t\"}");
  EXPECT_EQ(to_json(parse_params<AppendRef>(to_json(a))), to_json(a));
}

// The debug form is separate from JSON: names are in snake case, optionals appear as Some or None,
// and strings are quoted with escapes.
TEST(Records, DebugText) {
  Mixed m;
  m.name = "a\"b";
  m.tags = {"x"};
  m.note = "n";
  EXPECT_EQ(debug_text(m),
            "Mixed { name: \"a\\\"b\", tags: [\"x\"], count: 0, note: Some(\"n\"), limit: 30000 }");
  Submission s;
  s.header = Header::ApiKey;
  // Member names come from the JSON keys, not from the struct: the C++ member is called header,
  // yet the text says api_key_header, from apiKeyHeader. Likewise "api-key" is shown as ApiKey.
  EXPECT_EQ(
      debug_text(s),
      "Submission { status: Pending, los_application_id: None, api_key_header: Some(ApiKey) }");
  AppendRef a{"n", "a", {"k", "v", "t"}};
  // A flattened part has an empty key, so its name before the colon is empty too, while its own
  // record name is still printed.
  EXPECT_EQ(debug_text(a),
            "AppendArtifactRefParams { notebook_id: \"n\", artifact_id: \"a\", : "
            "ArtifactRefWriteInput { ref_key: "
            "\"k\", ref_value: \"v\", ref_type: \"t\" } }");
}

// A text-or-list choice, read by trying each form on the held value.
struct TextOrList {
  // The form that matched fills its own member and leaves the other empty; nothing else records
  // which one it was.
  std::string text;
  std::vector<std::string> list;
};
// Supplies the functions the table needs for a member type it has no description for. They receive
// untyped pointers, so this kind may be attached only to a member that really is a TextOrList; the
// compiler cannot check the cast.
const Kind& text_or_list_kind() {
  static const Kind k{
      [](Reader& r, void* out) {
        *static_cast<TextOrList*>(out) = read_untagged<TextOrList>(
            r, "TextOrList",
            [](Reader& inner, const Value&) {
              // Throws for anything but a string, and that error is what moves the choice on to
              // the list form.
              return TextOrList{inner.read_string(), {}};
            },
            [](Reader& inner, const Value&) {
              return TextOrList{{}, deserialize_vec_string(inner)};
            });
      },
      [](Writer& w, const void*) { w.null_value(); },
      [](std::string& out, const void*) { out += "TextOrList"; },
      [](const void*) { return false; },
  };
  return k;
}
struct WithChoice {
  TextOrList content;
  bool flag = false;
};
// The third argument of the content field passes the hand-written kind explicitly; the flag needs
// none because bool is already covered.
const RecordDesc& record_desc(const WithChoice*) {
  static const RecordDesc d = record<WithChoice>(
      "WithChoice", {
                        field<&WithChoice::content>("content", required, &text_or_list_kind()),
                        field<&WithChoice::flag>("flag", defaulted),
                    });
  return d;
}

TEST(Records, UntaggedChoiceAndHookErrorsStandAfterTheValue) {
  // The string form matches first, so the list reader is not needed for this input.
  EXPECT_EQ(parse_params<WithChoice>("{\"content\":\"hi\"}").content.text, "hi");
  EXPECT_EQ(parse_params<WithChoice>("{\"content\":[\"a\",\"b\"]}").content.list.size(), 2u);
  auto err = [](std::string_view text) {
    try {
      parse_params<WithChoice>(text);
      return std::string("ok");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  // The choice's verdict is placed past the value, and past the closing brace when it follows.
  EXPECT_EQ(err("{\"content\":[1] }"),
            "data did not match any variant of untagged enum TextOrList at line 1 column 16");
  // The list closes at column 14 in both inputs. Here the next thing read is the comma at column
  // 15; in the input above it is the brace at 16, after a space.
  EXPECT_EQ(err("{\"content\":[1] ,\"flag\":true}"),
            "data did not match any variant of untagged enum TextOrList at line 1 column 15");
  // A syntax error inside the value is the reader's own.
  EXPECT_EQ(err("{\"content\":[1,]}"), "trailing comma at line 1 column 15");
}

// ---- what is checked of the tables themselves -------------------------------------------------

// The compiler counts the members of a struct against its table; nested records, optionals and
// lists are one member each.
struct Nested {
  IdParams inner;
  std::optional<Mixed> maybe;
  std::vector<IdParams> list;
  Value free;
};
// The first number is how many members the table lists and the second how many it leaves out on
// purpose. Their sum must equal the member count, so 4 + 0 and 3 + 1 pass for Nested while 3 + 0
// does not.
static_assert(detail::lists_every_member<Nested, 4, 0>);
static_assert(!detail::lists_every_member<Nested, 3, 0>);
static_assert(detail::lists_every_member<Nested, 3, 1>);
// Member types without a kind are refused when compiled, also inside optionals, lists and maps.
struct NoKind {};
static_assert(HasKind<std::map<std::string, std::optional<std::vector<Mixed>>>>);
// A container has a kind only if its element has one, so a missing kind is found however deep it
// sits.
static_assert(!HasKind<NoKind> && !HasKind<std::vector<NoKind>> && !HasKind<std::optional<NoKind>>);
// float and int32_t are refused as well, so a member has to use one of the number types that have
// a kind, such as double, int64_t or uint32_t.
static_assert(!HasKind<std::map<std::string, NoKind>> && !HasKind<float> && !HasKind<int32_t>);

// A member left out of the table on purpose, counted in it.
struct WithCache {
  std::string id;
  std::string cache;  // filled by the caller, never read or written as JSON
};
const RecordDesc& record_desc(const WithCache*) {
  // Without unlisted<1> the member count would not match the single listed field. Raise the number
  // when another member is deliberately kept out of the JSON.
  static const RecordDesc d =
      record<WithCache>("WithCache", {field<&WithCache::id>("id")}, unlisted<1>);
  return d;
}

struct Pair {
  std::string a;
  std::string b;
};
// Its own ref_key and the one inside RefWrite both use the key refKey, a clash that shows only
// once the part is flattened.
struct OuterRef {
  std::string ref_key;
  RefWrite ref;
};

// Keys are compared while the table is being built, so a clash appears as a std::logic_error on
// first use of the record and not as a wrong read later.
TEST(Records, TablesRefuseARepeatedKeyWhenBuilt) {
  // Takes the table construction as a callable, so that the exception is raised inside the try
  // block. These tables are not static, so each check builds its own.
  auto build = [](auto make) -> std::string {
    try {
      make();
      return "built";
    } catch (const std::logic_error& e) {
      return e.what();
    }
  };
  EXPECT_EQ(build([] {
              record<Pair>("Pair", {field<&Pair::a>("x"), field<&Pair::b>("x")});
            }),
            "record Pair: the key `x` is listed twice");
  // An alias takes part in the comparison like a main key, whichever of the two fields is listed
  // first.
  EXPECT_EQ(build([] {
              record<Pair>("Pair", {field<&Pair::a>("x", {.alias = "y"}), field<&Pair::b>("y")});
            }),
            "record Pair: the key `y` is listed twice");
  // A flattened part reads from the same object: its keys count too.
  EXPECT_EQ(build([] {
              record<OuterRef>("OuterRef", {field<&OuterRef::ref_key>("refKey"),
                                            field<&OuterRef::ref>("", flatten)});
            }),
            "record OuterRef: the key `refKey` is listed twice");
  // The counterpart to the refusals: an alias that clashes with nothing is accepted.
  EXPECT_EQ(build([] {
              record<Pair>("Pair", {field<&Pair::a>("a"), field<&Pair::b>("b", {.alias = "c"})});
            }),
            "built");
  // To the table "cache" is just an unknown key, so its value is skipped and the member stays
  // empty.
  EXPECT_EQ(parse_params<WithCache>("{\"id\":\"i\",\"cache\":\"c\"}").cache, "");
}

// A std::optional member says whether the array form may leave it off; `defaulted` is for a
// real default. A default_none field reads like a defaulted one and may end the array early.
struct Update {
  std::optional<bool> starred;
  std::optional<std::string> accent;
  std::optional<int64_t> order;
};
// The middle member is the one that could be left off, but the `optional` one after it still needs
// its element, so the array form needs all three.
const RecordDesc& record_desc(const Update*) {
  static const RecordDesc d =
      record<Update>("Update", {
                                   field<&Update::starred>("starred", optional),
                                   field<&Update::accent>("accent", default_none),
                                   field<&Update::order>("order", optional),
                               });
  return d;
}

TEST(Records, OptionalMembersSayWhetherTheArrayMayLeaveThemOff) {
  auto build = [](auto make) -> std::string {
    try {
      make();
      return "built";
    } catch (const std::logic_error& e) {
      return e.what();
    }
  };
  // `defaulted` would hide whether the array element is needed, so it is refused for an optional
  // member and the message names the two allowed choices.
  EXPECT_EQ(build([] {
              record<Update>("Update", {field<&Update::starred>("starred", defaulted),
                                        field<&Update::accent>("accent", optional),
                                        field<&Update::order>("order", optional)});
            }),
            "record Update: the field `starred` holds an optional value: declare it optional (its "
            "array element is needed) or default_none (its array element may be left off)");
  // The reverse mistake: default_none on a plain string, which has no empty state to fall back on.
  EXPECT_EQ(build([] {
              record<Pair>("Pair", {field<&Pair::a>("a"), field<&Pair::b>("b", default_none)});
            }),
            "record Pair: the field `b` is default_none but holds no optional value");
  // The minimum is set by the last member that needs its element. That is order at index 2, so it
  // is 3 even though accent alone could be skipped.
  EXPECT_EQ(record_desc(static_cast<const Update*>(nullptr)).array_min, 3u);

  const auto update = record_outcome<Update>;
  // With [true] the reader passes over accent and misses order at index 2, so the message says
  // length 2, the same as for [true,null]. With [] the very first member is missed and the length
  // is 0. A fourth element is refused where it starts, at column 14.
  const Case cases[] = {
      {"[]", update, "invalid length 0, expected struct Update with 3 elements at line 1 column 2"},
      {"[true]", update,
       "invalid length 2, expected struct Update with 3 elements at line 1 column 6"},
      {"[true,null]", update,
       "invalid length 2, expected struct Update with 3 elements at line 1 column 11"},
      {"[true,null,3,4]", update, "trailing characters at line 1 column 14"},
      {"[null,\"a\",null]", update, "ok:{\"starred\":null,\"accent\":\"a\",\"order\":null}"},
      {"{}", update, "ok:{\"starred\":null,\"accent\":null,\"order\":null}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace norva::json::test

namespace norva::json::test {
namespace {

// A tagged choice shaped like a thinking configuration: adaptive (a defaulted field), enabled
// (one required field), disabled (no fields).
struct Adaptive {
  std::string display = "summarized";
};
struct Enabled {
  uint64_t budget_tokens = 0;
};
// Has no table of its own; the null entry in the description below stands for it.
struct Disabled {};
const RecordDesc& record_desc(const Adaptive*) {
  static const RecordDesc d =
      record<Adaptive>("Adaptive", {field<&Adaptive::display>("display", defaulted)});
  return d;
}
const RecordDesc& record_desc(const Enabled*) {
  static const RecordDesc d =
      record<Enabled>("Enabled", {field<&Enabled::budget_tokens>("budgetTokens")});
  return d;
}
// Three orders must agree: the names in the enumeration, the record tables, and the types given to
// read_tagged_variant. "enabled" is second in each, so it selects the second table and variant
// index 1.
const TaggedDesc& thinking_desc() {
  static const TaggedDesc d{
      "InferenceThinkingConfig",
      "type",
      enumeration("InferenceThinkingConfig", {"adaptive", "enabled", "disabled"}),
      {&record_desc(static_cast<const Adaptive*>(nullptr)),
       &record_desc(static_cast<const Enabled*>(nullptr)), nullptr}};
  return d;
}

TEST(Records, InternallyTaggedChoice) {
  auto read = [](std::string_view text) -> std::string {
    try {
      Reader r(text);
      // Returns a variant whose index is the position of the chosen name; the switch below relies
      // on that.
      auto v = read_tagged_variant<Adaptive, Enabled, Disabled>(r, thinking_desc());
      // Reports anything left after the value, which reading the variant alone would not notice.
      r.finish();
      switch (v.index()) {
        case 0: return "adaptive:" + std::get<0>(v).display;
        case 1: return "enabled:" + std::to_string(std::get<1>(v).budget_tokens);
        default: return "disabled";
      }
    } catch (const Error& e) {
      return e.what();
    }
  };
  // The tag may follow the fields it governs, as in the first row. A repeated tag fails right at
  // its key, column 24, while a repeated field of the variant is reported at the closing brace,
  // column 52. In the array form the tag comes first and is not counted: ["enabled",1,2] has
  // length 2. Disabled ignores extra members in an object but refuses extra elements in an array.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"budgetTokens":5,"type":"enabled"})", "enabled:5"},
      {R"({"type":"adaptive"})", "adaptive:summarized"},
      {R"({"type":"disabled","anything":[1]})", "disabled"},
      {R"({"budgetTokens":5})", "missing field `type` at line 1 column 18"},
      {R"({"type":"enabled","type":"enabled"})", "duplicate field `type` at line 1 column 24"},
      {R"({"type":"auto"})",
       "unknown variant `auto`, expected one of `adaptive`, `enabled`, `disabled` at line 1 column "
       "14"},
      {R"({"type":"enabled"})", "missing field `budgetTokens` at line 1 column 18"},
      {R"({"type":"enabled","budgetTokens":1,"budgetTokens":2})",
       "duplicate field `budgetTokens` at line 1 column 52"},
      {R"({"type":7})",
       "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      {R"(["enabled",9])", "enabled:9"},
      {R"(["adaptive"])", "adaptive:summarized"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"(["enabled"])",
       "invalid length 0, expected struct variant InferenceThinkingConfig::Enabled with 1 element "
       "at line 1 column 11"},
      {R"(["enabled",1,2])",
       "invalid length 2, expected 1 element in sequence at line 1 column 15"},
      {R"(["disabled",1])",
       "invalid length 1, expected 0 elements in sequence at line 1 column 14"},
      {R"("enabled")",
       "invalid type: string \"enabled\", expected internally tagged enum InferenceThinkingConfig "
       "at line 1 column 9"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(read(input), expected) << input;
}

}  // namespace
}  // namespace norva::json::test
