/*
 * Tells the JSON library how to read, write and debug-print the raw, still unchecked parts of a
 * form document. Each record has a table of its members, and nested records go through
 * nested_kind, which pairs that table with functions taking untyped pointers. Choices, operands
 * and requirements accept two shapes each and have hand-written kinds that remember which shape
 * was read, so that writing gives it back. The KindOf definitions at the end hand these kinds to
 * the library by type. Rules between members are not checked here.
 */
#include "norva-forms/src/raw_schema.hpp"

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/record_untagged.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::forms::raw {

namespace {

using json::Reader;
using json::Writer;

// The labelled shape of a choice: both members required, others ignored.
struct LabelledChoice {
  std::string value;
  std::string label;
};
// The pointer parameter only selects the overload and is not read. The name record_desc makes the
// type usable with json::read, which raw_choice_kind calls.
const json::RecordDesc& record_desc(const LabelledChoice*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<LabelledChoice>("RawChoice", {
                                                    json::field<&LabelledChoice::value>("value"),
                                                    json::field<&LabelledChoice::label>("label"),
                                                }));
  return *d;
}

void write_texts(Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& t : texts) w.string_value(t);
  w.end_array();
}

void debug_texts(std::string& out, const std::vector<std::string>& texts) {
  json::kind_of<std::vector<std::string>>().debug(out, &texts);
}

// A nested record in its object or array form; an array longer than the record is refused after
// its members have been read.
template <class T>
void read_nested(Reader& r, void* out) {
  // The null pointer picks the raw_table overload for T and is not dereferenced.
  const json::RecordDesc& desc = raw_table(static_cast<const T*>(nullptr));
  // Any form other than an array is read directly from `r`. The array form needs the detour below,
  // because its length must be known before the members are read.
  if (r.peek_ws() != '[') return json::detail::read_record(r, desc, out);
  json::Value held = r.read_value();
  json::Array& items = *held.as_array();
  const size_t given = items.size();
  // Surplus elements are cut off so that the record can be read first, and an error in a member is
  // then reported ahead of the wrong length. A group has three members: with five elements given,
  // three are kept and read, and the refusal then says "invalid length 5".
  if (given > desc.fields.size()) items.resize(desc.fields.size());
  // The shortened array is turned back into text so that the ordinary record reader can take it
  // from a second reader.
  const std::string text = json::to_string(held);
  Reader inner = json::detail::value_reader(text);
  json::detail::read_record(inner, desc, out);
  if (given > desc.fields.size()) {
    // Uses `given`, taken before the cut, since `items` no longer has the original length. The
    // failure is raised on the outer reader, which has already consumed the array.
    r.fail_here(fmt::format("invalid length {}, expected fewer elements in array", given));
  }
}

template <class T>
json::Kind nested_kind() {
  // The functions receive bare addresses, so a kind must be used only with objects of its own T.
  // Each looks up the table when it is called, so making a kind does not build the table.
  return json::Kind{
      &read_nested<T>,
      [](Writer& w, const void* in) {
        json::detail::write_record(w, raw_table(static_cast<const T*>(nullptr)), in);
      },
      [](std::string& out, const void* in) {
        json::detail::debug_record(out, raw_table(static_cast<const T*>(nullptr)), in);
      },
      [](const void*) { return false; },
  };
}

}  // namespace

const json::Kind& raw_condition_kind() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. The kinds and tables below follow the same pattern, which keeps them independent of
  // the order in which source files are initialised.
  static const json::Kind k = nested_kind<RawCondition>();
  return k;
}

const json::Kind& raw_binding_kind() {
  static const json::Kind k = nested_kind<RawBinding>();
  return k;
}

const json::Kind& raw_group_kind() {
  static const json::Kind k = nested_kind<RawGroup>();
  return k;
}

const json::Kind& raw_field_kind() {
  static const json::Kind k = nested_kind<RawField>();
  return k;
}

const json::Kind& raw_choice_kind() {
  static const json::Kind k{
      [](Reader& r, void* out) {
        *static_cast<RawChoice*>(out) = json::read_untagged<RawChoice>(
            r, "RawChoice",
            [](Reader& inner, const json::Value&) {
              std::string text = inner.read_string();
              // A plain text fills both value and label: "New" becomes value "New", label "New",
              // with `labelled` false.
              return RawChoice{text, text, false};
            },
            [](Reader& inner, const json::Value&) {
              LabelledChoice c = json::read<LabelledChoice>(inner);
              return RawChoice{std::move(c.value), std::move(c.label), true};
            });
      },
      [](Writer& w, const void* in) {
        const auto& c = *static_cast<const RawChoice*>(in);
        // The flag decides the shape, not a comparison of the texts, so an object whose value and
        // label are equal is written as an object again.
        if (!c.labelled) return w.string_value(c.value);
        w.begin_object();
        w.key("value");
        w.string_value(c.value);
        w.key("label");
        w.string_value(c.label);
        w.end_object();
      },
      [](std::string& out, const void* in) {
        const auto& c = *static_cast<const RawChoice*>(in);
        out += c.labelled ? "Labelled { value: " + json::debug_quoted(c.value) +
                                ", label: " + json::debug_quoted(c.label) + " }"
                          : "Plain(" + json::debug_quoted(c.value) + ")";
      },
      [](const void*) { return false; },
  };
  return k;
}

const json::Kind& raw_operand_kind() {
  static const json::Kind k{
      [](Reader& r, void* out) {
        *static_cast<RawOperand*>(out) = json::read_untagged<RawOperand>(
            r, "RawOperand",
            [](Reader& inner, const json::Value&) {
              // A single text is held as a list of one with `list` false, so later code can go
              // through `values` without asking which shape was written.
              return RawOperand{{inner.read_string()}, false};
            },
            [](Reader& inner, const json::Value&) {
              return RawOperand{json::deserialize_vec_string(inner), true};
            });
      },
      [](Writer& w, const void* in) {
        const auto& o = *static_cast<const RawOperand*>(in);
        // The bare text is written only for exactly one value that was not given as a list. ["a"]
        // therefore stays a list, and an operand with no or several values is written as an array
        // whatever `list` says.
        if (!o.list && o.values.size() == 1) return w.string_value(o.values.front());
        write_texts(w, o.values);
      },
      [](std::string& out, const void* in) {
        const auto& o = *static_cast<const RawOperand*>(in);
        if (!o.list && o.values.size() == 1) {
          out += "One(" + json::debug_quoted(o.values.front()) + ")";
          return;
        }
        out += "Many(";
        debug_texts(out, o.values);
        out += ")";
      },
      [](const void*) { return false; },
  };
  return k;
}

const json::Kind& raw_required_kind() {
  static const json::Kind k{
      [](Reader& r, void* out) {
        *static_cast<RawRequired*>(out) = json::read_untagged<RawRequired>(
            r, "RawRequired",
            [](Reader& inner, const json::Value&) {
              return RawRequired{inner.read_bool(), std::nullopt};
            },
            [](Reader& inner, const json::Value&) {
              // The list form leaves `flag` false, so the presence of `modes` must be tested
              // before the flag. An empty list still sets `modes` and so stays distinct from a
              // plain false.
              return RawRequired{false, json::deserialize_vec_string(inner)};
            });
      },
      [](Writer& w, const void* in) {
        const auto& q = *static_cast<const RawRequired*>(in);
        // A present list wins over the flag; an empty one is written as [] and not as false.
        if (q.modes) return write_texts(w, *q.modes);
        w.bool_value(q.flag);
      },
      [](std::string& out, const void* in) {
        const auto& q = *static_cast<const RawRequired*>(in);
        if (!q.modes) {
          out += q.flag ? "Flag(true)" : "Flag(false)";
          return;
        }
        out += "Modes(";
        debug_texts(out, *q.modes);
        out += ")";
      },
      [](const void*) { return false; },
  };
  return k;
}

// The order of entries is part of the format, since the array form gives members by position:
// first the key, then the operator, then the value. Moving an entry changes the meaning of such
// documents.
const json::RecordDesc& raw_table(const RawCondition*) {
  static const NoDestructor<json::RecordDesc> d(json::record<RawCondition>(
      "RawCondition", {
                          json::field<&RawCondition::key>("key"),
                          json::field<&RawCondition::op>("op"),
                          json::field<&RawCondition::value>("value", json::default_none),
                      }));
  return *d;
}

// Both members are optional here, so a binding that names neither or both can still be read. Which
// of the two is present has to be settled after reading.
const json::RecordDesc& raw_table(const RawBinding*) {
  static const NoDestructor<json::RecordDesc> d(json::record<RawBinding>(
      "RawBinding", {
                        json::field<&RawBinding::record>("record", json::optional),
                        json::field<&RawBinding::tool>("tool", json::optional),
                    }));
  return *d;
}

const json::RecordDesc& raw_table(const RawGroup*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<RawGroup>("RawGroup", {
                                             json::field<&RawGroup::key>("key"),
                                             json::field<&RawGroup::label>("label"),
                                             json::field<&RawGroup::fields>("fields"),
                                         }));
  return *d;
}

// The JSON names "requiredWhen" and "appliesWhen" differ from the member names, so renaming a
// member leaves the format alone while changing the quoted name does not. Entries without an
// option (key, label and type) must be present. A new member belongs at the end, so that array
// forms keep their positions.
const json::RecordDesc& raw_table(const RawField*) {
  using json::default_none;
  using json::defaulted;
  static const NoDestructor<json::RecordDesc> d(json::record<RawField>(
      "RawField", {
                      json::field<&RawField::key>("key"),
                      json::field<&RawField::label>("label"),
                      json::field<&RawField::type>("type"),
                      json::field<&RawField::parent>("parent", default_none),
                      json::field<&RawField::doc>("doc", defaulted),
                      json::field<&RawField::required>("required", defaulted),
                      json::field<&RawField::required_when>("requiredWhen", default_none),
                      json::field<&RawField::choices>("choices", defaulted),
                      json::field<&RawField::max>("max", default_none),
                      json::field<&RawField::positive>("positive", defaulted),
                      json::field<&RawField::whole>("whole", defaulted),
                      json::field<&RawField::unit>("unit", default_none),
                      json::field<&RawField::sensitive>("sensitive", defaulted),
                      json::field<&RawField::hint>("hint", default_none),
                      json::field<&RawField::applies_when>("appliesWhen", default_none),
                  }));
  return *d;
}

// Named record_desc, not raw_table, because the whole document is the outermost record and is not
// read through read_nested. The length handling for arrays there does not apply to it.
const json::RecordDesc& record_desc(const RawSchema*) {
  using json::default_none;
  using json::defaulted;
  static const NoDestructor<json::RecordDesc> d(json::record<RawSchema>(
      "RawSchema", {
                       json::field<&RawSchema::key>("key"),
                       json::field<&RawSchema::version>("version"),
                       json::field<&RawSchema::label>("label", default_none),
                       json::field<&RawSchema::icon>("icon", default_none),
                       json::field<&RawSchema::placements>("placements", defaulted),
                       json::field<&RawSchema::binding>("binding"),
                       json::field<&RawSchema::fixed_input>("fixedInput", defaulted),
                       json::field<&RawSchema::mode_field>("modeField", default_none),
                       json::field<&RawSchema::roles>("roles", defaulted),
                       json::field<&RawSchema::groups>("groups", defaulted),
                       json::field<&RawSchema::fields>("fields"),
                   }));
  return *d;
}

}  // namespace norva::forms::raw

namespace norva::json::detail {

// Each make() returns a copy of the shared kind. A further raw type used as a member needs its own
// line here as well as a kind above.
Kind KindOf<forms::raw::RawChoice>::make() { return forms::raw::raw_choice_kind(); }
Kind KindOf<forms::raw::RawOperand>::make() { return forms::raw::raw_operand_kind(); }
Kind KindOf<forms::raw::RawRequired>::make() { return forms::raw::raw_required_kind(); }
Kind KindOf<forms::raw::RawCondition>::make() { return forms::raw::raw_condition_kind(); }
Kind KindOf<forms::raw::RawBinding>::make() { return forms::raw::raw_binding_kind(); }
Kind KindOf<forms::raw::RawGroup>::make() { return forms::raw::raw_group_kind(); }
Kind KindOf<forms::raw::RawField>::make() { return forms::raw::raw_field_kind(); }

}  // namespace norva::json::detail
