// libFuzzer target for the JSON reader: any bytes either read or fail with one json::Error;
// whatever reads writes back to text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

using namespace norva::json;

namespace {

// Edits a read value the ways callers do (moving members out, copying values in, growing and
// shrinking its arrays and objects) and checks each result against a heap copy edited alike.
void edit(const Value& read) {
  Value doc = parse(to_string(read), Input::Text);  // a tree of its own, in its arena
  Value heap = read;                                // the same value, block by block on the heap
  auto same = [&] {
    if (!(doc == heap) || to_string(doc) != to_string(heap)) std::abort();
  };
  if (Array* a = doc.as_array()) {
    Array& h = *heap.as_array();
    if (!a->empty()) {
      Value first = std::move(a->front());
      Value first_heap = std::move(h.front());
      if (!(first == first_heap)) std::abort();
      a->front() = std::move(first);
      h.front() = std::move(first_heap);
      a->push_back((*a)[a->size() / 2]);
      h.push_back(h[h.size() / 2]);
      a->insert(a->begin(), Value(read));
      h.insert(h.begin(), Value(read));
      a->erase(a->end() - 1);
      h.erase(h.end() - 1);
    }
    same();
  }
  if (ValueObject* o = doc.as_object()) {
    ValueObject& h = *heap.as_object();
    if (!o->empty()) {
      const std::string key(o->begin()->first.view());
      // Copied first: adding a member may move the others, as in any sorted vector.
      Value value = (*o)[key];
      Value heap_value = h[key];
      (*o)[key + "+"] = std::move(value);
      h[key + "+"] = std::move(heap_value);
      Value moved = std::move((*o)[key]);
      o->erase(key);
      h.erase(key);
      (*o)["moved"] = std::move(moved);
      h["moved"] = parse(to_string((*o)["moved"]), Input::Text);
    }
    (*o)["copy"] = doc;
    h["copy"] = heap;
    same();
  }
  Value moved_root = std::move(doc);
  doc = Value();
  if (!(moved_root == heap)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (Input form : {Input::Bytes, Input::Text}) {
    try {
      const Value v = parse(input, form);
      const Value again = parse(to_string(v), Input::Text);
      if (!(again == v)) std::abort();
      if (!(parse(to_pretty_string(v), Input::Text) == v)) std::abort();
      edit(v);
    } catch (const Error&) {
    }
  }
  // The skipping scanner and a typed reader over the same bytes.
  try {
    Reader r(input);
    r.skip_value();
    r.finish();
  } catch (const Error&) {
  }
  try {
    parse_params<std::map<std::string, std::optional<std::vector<std::string>>, std::less<>>>(
        input);
  } catch (const Error&) {
  }
  return 0;
}
