// Values read from JSON keep their blocks in an arena owned by the root; these cases move,
// copy and edit such trees and check that every value stays whole once the others are gone.
// Run under the address sanitizer, they also show that nothing leaks or is freed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::json {
namespace {

// Long enough that neither strings nor keys are held inline.
constexpr const char* kDoc =
    R"({"a long member name":{"items":[1,"a string longer than fourteen",2.5,null],"k":true},)"
    R"("b":["another long string value",{"inner key is long too":-7}],"c":"short"})";

TEST(ArenaValue, MovingANodeOutCopiesItSoItOutlivesItsDocument) {
  Value moved;
  Value copied;
  {
    Value doc = parse(kDoc);
    moved = std::move(doc["a long member name"]);
    copied = doc["b"];
  }
  EXPECT_EQ(to_string(moved), R"({"items":[1,"a string longer than fourteen",2.5,null],"k":true})");
  EXPECT_EQ(to_string(copied), R"(["another long string value",{"inner key is long too":-7}])");
  // A member moved out of its document is copied: the document keeps it as it was.
  Value doc = parse(kDoc);
  Array items = std::move(*doc["a long member name"]["items"].as_array());
  EXPECT_EQ(items.size(), 4u);
  EXPECT_EQ(to_string(doc["a long member name"]),
            R"({"items":[1,"a string longer than fourteen",2.5,null],"k":true})");
}

TEST(ArenaValue, EditsOfAReadDocumentTakeCopiesOfWhatTheyAreGiven) {
  Value doc = parse(kDoc);
  {
    Value heap = Value::object();
    heap["a key that is longer than fourteen"] = "and a value that is long as well";
    heap["n"] = 1.25;
    doc["b"] = std::move(heap);
    Value list = Value::array();
    list.as_array()->push_back(Value("pushed string that is long"));
    doc["new member with a long key"] = list;
  }
  Array& items = *doc["a long member name"]["items"].as_array();
  for (int i = 0; i < 20; ++i) items.push_back(Value(i));  // grows the block several times
  items.insert(items.begin(), Value("first, and long enough to need a block"));
  items.erase(items.begin() + 1);
  doc.as_object()->erase("c");
  doc.as_object()->insert_or_assign(
      "c", Value(std::vector<Value>{Value(1), Value("two, long enough to count")}));
  const std::string text = to_string(doc);
  EXPECT_EQ(
      text.find(
          R"({"a long member name":{"items":["first, and long enough to need a block","a string longer than fourteen",2.5,null,0,1,2,)"),
      0u);
  EXPECT_NE(
      text.find(
          R"("b":{"a key that is longer than fourteen":"and a value that is long as well","n":1.25})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("c":[1,"two, long enough to count"])"), std::string::npos);
  EXPECT_NE(text.find(R"("new member with a long key":["pushed string that is long"])"),
            std::string::npos);
  // Reading the written text back gives the same value.
  EXPECT_EQ(parse(text), doc);
}

TEST(ArenaValue, RootsMoveWholeIntoAndOutOfOtherValues) {
  Value holder = Value::array();
  holder.as_array()->push_back(parse(kDoc));
  holder.as_array()->push_back(parse(R"([{"x":"a value long enough for a block"}])"));
  std::vector<Value> plain;
  for (int i = 0; i < 10; ++i) plain.push_back(parse(R"({"growing vector":["moves its roots"]})"));
  Value back = std::move(holder.as_array()->front());
  holder.as_array()->erase(holder.as_array()->begin());
  EXPECT_EQ(to_string(back), to_string(parse(kDoc)));
  EXPECT_EQ(to_string(holder), R"([[{"x":"a value long enough for a block"}]])");
  EXPECT_EQ(to_string(plain.back()), R"({"growing vector":["moves its roots"]})");
  // Replacing a root drops its arena; replacing it with one of its own members keeps that member.
  Value doc = parse(kDoc);
  doc = std::move(doc["b"]);
  EXPECT_EQ(to_string(doc), R"(["another long string value",{"inner key is long too":-7}])");
  doc = parse(kDoc);
  doc = (*doc["a long member name"]["items"].as_array())[1];
  EXPECT_EQ(to_string(doc), R"("a string longer than fourteen")");
}

TEST(ArenaValue, SwapsAndAssignmentsWithinOneTree) {
  Value doc = parse(kDoc);
  Value outside("a heap string that is long enough");
  std::swap(doc["c"], outside);
  EXPECT_EQ(to_string(doc["c"]), R"("a heap string that is long enough")");
  EXPECT_EQ(to_string(outside), R"("short")");
  // A member assigned from another member of the same tree, and a copy of the whole tree
  // assigned into one of its own members.
  doc["c"] = std::move(doc["b"]);
  doc["a long member name"]["k"] = doc;
  doc["c"] = doc["c"];
  Value& self = doc["c"];
  self = std::move(self);
  EXPECT_EQ(to_string(doc["c"]), R"(["another long string value",{"inner key is long too":-7}])");
  EXPECT_EQ(to_string(doc["b"]), "[]");
  EXPECT_EQ(to_string(doc["a long member name"]["k"]["c"]), to_string(doc["c"]));
  EXPECT_EQ(to_string(doc["a long member name"]["k"]["b"]), "[]");
  // Sorting an array of a read document moves its elements through temporaries.
  Value nums = parse(R"(["delta is long enough","alpha is long enough","charlie is long enough"])");
  Array& a = *nums.as_array();
  std::sort(a.begin(), a.end(),
            [](const Value& x, const Value& y) { return *x.as_string() < *y.as_string(); });
  EXPECT_EQ(to_string(nums),
            R"(["alpha is long enough","charlie is long enough","delta is long enough"])");
}

TEST(ArenaValue, StringsReadAsTextAndAsCStrings) {
  const Value doc = parse(R"(["short","fourteen bytes","a string over fourteen bytes","",)"
                          R"("with \u0000 inside and more"])");
  const Array& a = *doc.as_array();
  EXPECT_EQ(*a[0].as_string(), "short");
  EXPECT_EQ(std::string(a[1].as_string()->c_str()), "fourteen bytes");
  EXPECT_STREQ(a[2].as_string()->c_str(), "a string over fourteen bytes");
  EXPECT_TRUE(a[3].as_string()->empty());
  EXPECT_EQ(a[4].as_string()->size(), 22u);
  const std::string converted = *a[2].as_string();
  EXPECT_EQ(converted, "a string over fourteen bytes");
  // A heap string and a read string compare by their bytes.
  EXPECT_EQ(Value("a string over fourteen bytes"), a[2]);
}

TEST(ArenaValue, MembersOrderByKeyBytesWhateverTheirLengthAndRepeats) {
  // Keys that are prefixes of others, keys ending in NUL characters, keys held inline and keys
  // too long for that, a repeated key: in byte order, the last of a repeated key kept.
  EXPECT_EQ(
      to_string(
          parse(R"({"b\u0000":1,"b":2,"a long key over fourteen":3,"a long key over fourteen!":4,)"
                R"("a":5,"b":6,"abcdefgh":7,"abcdefgh\u0000":8,"abcdefg":9})")),
      R"({"a":5,"a long key over fourteen":3,"a long key over fourteen!":4,"abcdefg":9,"abcdefgh":7,)"
      R"("abcdefgh\u0000":8,"b":6,"b\u0000":1})");
  // The same keys found by lookup, in a read object and in one built in code in the input's
  // order; the near misses are absent from both.
  const std::pair<std::string_view, int> kKeys[] = {
      {std::string_view("b\0", 2), 1},        {"b", 6},      {"a long key over fourteen", 3},
      {"a long key over fourteen!", 4},       {"a", 5},      {"abcdefgh", 7},
      {std::string_view("abcdefgh\0", 9), 8}, {"abcdefg", 9}};
  const Value read =
      parse(R"({"b\u0000":1,"b":2,"a long key over fourteen":3,"a long key over fourteen!":4,)"
            R"("a":5,"b":6,"abcdefgh":7,"abcdefgh\u0000":8,"abcdefg":9})");
  Value built = Value::object();
  for (const auto& [key, number] : kKeys) built.as_object()->insert_or_assign(key, Value(number));
  EXPECT_EQ(to_string(built), to_string(read));
  for (const Value* object : {&read, static_cast<const Value*>(&built)}) {
    for (const auto& [key, number] : kKeys) {
      const Value* found = object->find(key);
      ASSERT_NE(found, nullptr) << key;
      EXPECT_EQ(found->as_u64(), static_cast<uint64_t>(number)) << key;
    }
    for (std::string_view missing :
         {std::string_view(""), std::string_view("b\0\0", 3), std::string_view("abcdefgh\0\0", 10),
          std::string_view("abcdefgi"), std::string_view("a long key over fourteen!!"),
          std::string_view("a long key over fourteeN"), std::string_view("c")}) {
      EXPECT_EQ(object->find(missing), nullptr) << missing;
    }
  }
  // Objects of one shape repeat; one differs from it in a single key, another in a repeat.
  const std::string shape = R"({"f":1,"e":2,"d":3,"c":4,"b":5,"a":6})";
  const Value list =
      parse("[" + shape + "," + shape + R"(,{"f":1,"e":2,"d":3,"c":4,"b":5,"g":6},)" +
            R"({"f":1,"e":2,"d":3,"c":4,"b":5,"b":6},)" + shape + "]");
  const std::string sorted = R"({"a":6,"b":5,"c":4,"d":3,"e":2,"f":1})";
  EXPECT_EQ(to_string(list), "[" + sorted + "," + sorted +
                                 R"(,{"b":5,"c":4,"d":3,"e":2,"f":1,"g":6},)" +
                                 R"({"b":6,"c":4,"d":3,"e":2,"f":1},)" + sorted + "]");
}

TEST(ArenaValue, MembersPutInCodeTakeTheirPlaceByKey) {
  // Keys past the last one go at the end; any other key finds its place or its member. On a
  // heap object and on one read from JSON, whose members live in its arena.
  using namespace std::string_literals;
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b", "c"}, R"({"a":0,"b":1,"c":2})"},
      {{"c", "a", "b"}, R"({"a":1,"b":2,"c":0})"},
      {{"a", "ab", "a"}, R"({"a":2,"ab":1})"},
      {{"ab", "a"}, R"({"a":1,"ab":0})"},
      {{"b", "b"}, R"({"b":1})"},
      {{"a"s, "a\0"s, "a"s}, R"({"a":2,"a\u0000":1})"},
      {{"abc", "ab\0"s, "ab"}, R"({"ab":2,"ab\u0000":1,"abc":0})"},
      {{"a long key over fourteen!", "a long key over fourteen", "b"},
       R"({"a long key over fourteen":1,"a long key over fourteen!":0,"b":2})"},
  };
  // On the heap, in a read document, and in an arena object with room made for fewer members
  // than it gets.
  for (const auto& [keys, text] : cases) {
    for (const int where : {0, 1, 2}) {
      Value object = where == 0   ? Value::object()
                     : where == 1 ? parse("{}")
                                  : Value::object_in_arena();
      if (where == 2) object.as_object()->reserve(2);
      for (size_t i = 0; i < keys.size(); ++i) object[keys[i]] = static_cast<int>(i);
      EXPECT_EQ(to_string(object), text) << keys.front() << " " << where;
    }
  }
}

TEST(ArenaValue, MembersAppendedInKeyOrderWithoutASearch) {
  // Keys in ascending byte order go in after the last, short or long, inline or past the room
  // made; a key that does not go after the last one is refused and leaves the object whole.
  using namespace std::string_literals;
  const std::vector<std::string> keys = {"",
                                         "\0"s,
                                         "a",
                                         "a\0"s,
                                         "a long key over fourteen",
                                         "a long key over fourteen!",
                                         "ab",
                                         "b",
                                         "bcdefghijklmno",
                                         "bcdefghijklmnop",
                                         "c"};
  const std::string text =
      R"({"":0,"\u0000":1,"a":2,"a\u0000":3,"a long key over fourteen":4,)"
      R"("a long key over fourteen!":5,"ab":6,"b":7,"bcdefghijklmno":8,"bcdefghijklmnop":9,"c":10})";
  // The same keys written in the program, their short ones made when it is built.
  const auto append_literals = [](Value::Object& members) {
    members.append<"">() = 0;
    members.append<"\0">() = 1;
    members.append<"a">() = 2;
    members.append<"a\0">() = 3;
    members.append<"a long key over fourteen">() = 4;
    members.append<"a long key over fourteen!">() = 5;
    members.append<"ab">() = 6;
    members.append<"b">() = 7;
    members.append<"bcdefghijklmno">() = 8;
    members.append<"bcdefghijklmnop">() = 9;
    members.append<"c">() = 10;
    EXPECT_THROW(members.append<"c">(), std::logic_error);
    EXPECT_THROW(members.append<"a">(), std::logic_error);
    EXPECT_THROW(members.append<"bcdefghijklmnop">(), std::logic_error);
    EXPECT_THROW(members.append<"">(), std::logic_error);
  };
  // The same keys several at once, each run's first placed after what went before.
  const auto append_runs = [](Value::Object& members) {
    const auto head = members.append_members<"", "\0", "a", "a\0", "a long key over fourteen">();
    head.get<"a">() = 2;
    head.get<"">() = 0;
    head.get<"a long key over fourteen">() = 4;
    head.get<"\0">() = 1;
    head.get<"a\0">() = 3;
    const auto tail = members.append_members<"a long key over fourteen!", "ab", "b">();
    tail.get<"b">() = 7;
    tail.get<"ab">() = 6;
    tail.get<"a long key over fourteen!">() = 5;
    members.append_members<"bcdefghijklmno", "bcdefghijklmnop", "c">().get<"c">() = 10;
    members.find("bcdefghijklmno")->second = 8;
    members.find("bcdefghijklmnop")->second = 9;
    EXPECT_THROW((members.append_members<"c", "d">()), std::logic_error);
    EXPECT_THROW((members.append_members<"a", "z">()), std::logic_error);
    EXPECT_THROW((members.append_members<"bcdefghijklmnop", "d">()), std::logic_error);
  };
  for (const int where : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
    Value object = where % 3 == 0   ? Value::object()
                   : where % 3 == 1 ? parse("{}")
                                    : Value::object_in_arena();
    if (where % 3 == 2) object.as_object()->reserve(3);
    Value::Object& members = *object.as_object();
    if (where < 3) {
      for (size_t i = 0; i < keys.size(); ++i) members.append(keys[i]) = static_cast<int>(i);
      for (const std::string& key : {"c"s, "a"s, "bcdefghijklmnop"s, "a long key over"s, ""s}) {
        EXPECT_THROW(members.append(key), std::logic_error) << key;
      }
    } else if (where < 6) {
      append_literals(members);
    } else {
      append_runs(members);
    }
    EXPECT_EQ(to_string(object), text) << where;
    if (where >= 6) {
      // A run that opens an object with no room, led by a long key.
      Value fresh = where == 6   ? Value::object()
                    : where == 7 ? parse("{}")
                                 : Value::object_in_arena();
      const auto opened = fresh.as_object()->append_members<"a long key over fourteen", "b">();
      opened.get<"b">() = 2;
      EXPECT_EQ(to_string(fresh), R"({"a long key over fourteen":null,"b":2})");
    }
    members.append("d").set_string("after the refusals");
    EXPECT_EQ(members.size(), keys.size() + 1);
    EXPECT_EQ(*members.find("d")->second.as_string(), "after the refusals");
    EXPECT_EQ(Value(object), object);
  }
}

TEST(ArenaValue, ContainersSetInPlaceWithRoom) {
  // A node becomes an empty array or object in its tree over any kind; a heap value and a root
  // become heap containers. What goes in afterwards, within the room or past it, stays whole.
  Value doc =
      parse(R"({"a":"a text longer than fourteen bytes","b":[1,{"c":2}],"d":{"e":1},"f":3})");
  doc["a"].set_array(2).push_back(Value("an element long enough for a block"));
  doc["b"].set_object(0).append("k") = 1;
  Value::Array& grown = doc["d"].set_array(1);
  for (int i = 0; i < 3; ++i) grown.emplace_back().set_object(1).append("i") = i;
  doc["f"].set_object(3);
  EXPECT_EQ(to_string(doc), R"({"a":["an element long enough for a block"],"b":{"k":1},)"
                            R"("d":[{"i":0},{"i":1},{"i":2}],"f":{}})");
  Value heap = Value::array();
  heap.as_array()->push_back(Value("a heap element long enough for a block"));
  heap.set_object(2).append("x").set_string("a heap member long enough for a block");
  Value root = parse(R"({"k":"a root member long enough for a block"})");
  root.set_array(1).emplace_back().set_string("a root element long enough for a block");
  doc = Value();
  EXPECT_EQ(to_string(heap), R"({"x":"a heap member long enough for a block"})");
  EXPECT_EQ(to_string(root), R"(["a root element long enough for a block"])");
}

TEST(ArenaValue, ScalarsSetInPlaceOverAnyKind) {
  Value doc = parse(R"({"a":"a text longer than fourteen bytes","b":[1,2],"c":{"d":1},"e":7})");
  doc["a"] = -5;
  doc["b"] = true;
  doc["c"] = nullptr;
  doc["e"] = std::numeric_limits<uint64_t>::max();
  doc["f"] = false;
  Value other = parse(R"({"g":3})");
  doc["g"] = other["g"];
  doc["h"] = std::move(other["g"]);
  const std::string text =
      R"({"a":-5,"b":true,"c":null,"e":18446744073709551615,"f":false,"g":3,"h":3})";
  EXPECT_EQ(to_string(doc), text);
  const Value copy = doc;
  Value moved = std::move(doc);
  EXPECT_EQ(to_string(copy), text);
  EXPECT_EQ(moved, copy);
  EXPECT_EQ(*moved["a"].as_i64(), -5);
}

TEST(ArenaValue, StringsSetInPlace) {
  // A node takes the text into its tree, short or long, over any kind; a heap value and a root
  // become plain strings; a value may be set to its own text.
  const std::string long_text = "a text longer than fourteen bytes";
  Value doc = parse(R"({"a":null,"b":[1,2],"c":"short","d":{"e":"another long text here"}})");
  doc["a"].set_string("x");
  doc["b"].set_string(long_text);
  doc["c"].set_string(doc["c"].as_string()->view());
  doc["d"].set_string(doc["d"]["e"].as_string()->view());
  EXPECT_EQ(to_string(doc), R"({"a":"x","b":"a text longer than fourteen bytes","c":"short",)"
                            R"("d":"another long text here"})");
  Value moved = std::move(doc["b"]);
  EXPECT_EQ(to_string(doc["b"]), R"("a text longer than fourteen bytes")");
  Value heap = Value::array();
  heap.set_string(long_text);
  Value root = parse(R"({"k":"v"})");
  root.set_string(long_text);
  doc = Value();
  for (const Value* v : {&moved, &heap, &root}) EXPECT_EQ(*v->as_string(), long_text);
}

TEST(ArenaValue, ShortTextsOfEveryLengthKeepTheirBytes) {
  // Texts of 0 to 16 bytes, NUL and bytes above 0x7F among them, as strings set on a heap value,
  // on a node and from the node's own text, as keys appended, and as number texts: each reads
  // back byte for byte and writes as it should.
  using namespace std::string_literals;
  const std::string bytes =
      "A\0\xff\x01"
      "bcdefghijklmnopq"s;
  for (size_t n = 0; n <= 16; ++n) {
    const std::string text = bytes.substr(0, n);
    Value heap;
    heap.set_string(text);
    EXPECT_EQ(heap.as_string()->view(), text) << n;
    Value doc = Value::object_in_arena();
    Value::Object& members = *doc.as_object();
    members.reserve(2);
    Value& node = members.append(text);
    node.set_string("padding before the text");
    node.set_string(text);
    EXPECT_EQ(node.as_string()->view(), text) << n;
    if (n > 0) {
      node.set_string(node.as_string()->view().substr(1));
      EXPECT_EQ(node.as_string()->view(), text.substr(1)) << n;
    }
    EXPECT_EQ(members.begin()->first.view(), text) << n;
    const std::string digits = std::string("12345678901234567").substr(0, std::max<size_t>(n, 1));
    members.append("~").set_number_text(digits);
    EXPECT_EQ(to_string(members.find("~")->second), digits) << n;
  }
}

TEST(ArenaValue, ValuesWithoutBlocksPutIntoATreeBecomeItsNodes) {
  // A scalar, a short text or an empty container of no tree is taken into an arena by its
  // representation; what is put under it afterwards lives in the tree too.
  Value doc = Value::object_in_arena();
  Array& list = *(doc["list"] = Value::array()).as_array();
  for (Value v : {Value(), Value(true), Value(-3), Value("short"), Value::object(), Value::array()})
    list.push_back(std::move(v));
  list[4]["a key that is longer than fourteen"] = "a value long enough for a block";
  list[5].as_array()->push_back(Value("another value long enough for a block"));
  list.push_back(Value::object());
  list[6]["k"] = Value::object();
  list[6]["k"]["j"] = 1;
  const std::string text =
      R"({"list":[null,true,-3,"short",)"
      R"({"a key that is longer than fourteen":"a value long enough for a block"},)"
      R"(["another value long enough for a block"],{"k":{"j":1}}]})";
  Value copy = doc;
  doc = Value();
  EXPECT_EQ(to_string(copy), text);
}

// A compact array of `n` objects whose strings need blocks, marked with `mark`.
std::string entries_text(int n, int mark) {
  std::string text = "[";
  for (int i = 0; i < n; ++i) {
    if (i != 0) text += ',';
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"an entry name long enough, )" +
            std::to_string(mark) + R"("})";
  }
  return text + "]";
}

TEST(ArenaValue, DocumentsReadOneAfterAnotherKeepTheirOwnBlocks) {
  // A dropped document leaves its chunks to the next ones read on the thread: documents kept
  // meanwhile, large (several chunks) and small, stay whole, and so do values built beside them.
  std::vector<std::pair<std::string, Value>> kept;
  for (int round = 0; round < 12; ++round) {
    std::string text = entries_text(round % 4 == 0 ? 20000 : 40 * round, round);
    Value doc = parse(text);
    if (round % 3 == 0) {
      Value built = Value::object_in_arena();
      built["doc"] = doc.as_array()->front();
      std::string built_text = R"({"doc":)" + to_string(doc.as_array()->front()) + "}";
      kept.emplace_back(std::move(text), std::move(doc));
      kept.emplace_back(std::move(built_text), std::move(built));
    }
  }
  for (const auto& [text, doc] : kept) EXPECT_EQ(to_string(doc), text);
}

TEST(ArenaValue, DocumentsReadOnOneThreadAndDroppedOnAnother) {
  // A thread keeps the chunks of the documents it drops until it ends (the leak checker sees
  // them freed); a document read on one thread is dropped on another, whose chunks it joins.
  Value carried;
  std::thread reader([&] {
    for (int round = 0; round < 4; ++round) {
      Value dropped = parse(entries_text(5000, round));
      EXPECT_EQ(dropped.as_array()->size(), 5000u);
    }
    carried = parse(entries_text(5000, 9));
  });
  reader.join();
  EXPECT_EQ(to_string(carried), entries_text(5000, 9));
  carried = Value();
  EXPECT_EQ(to_string(parse(entries_text(3000, 10))), entries_text(3000, 10));
}

}  // namespace
}  // namespace norva::json
