// Writes the description of every method the addon routes, as JSON, for the command line's
// `methods` command and docs/methods.md: the families and their methods from the addon's family
// tables, the route of each (call, bytes, with-bytes, stream), and the parameter record each
// handler reads, described from its field table (member names, JSON types, presence, defaults,
// whether the array form is accepted).
//
// The family tables name methods and handlers only; which record a handler reads is listed here,
// beside them. The listing is checked against the tables: a routed method missing here, or a
// method listed here that no table routes, stops the build with its name.
//
// Usage: norva-method-catalog OUT.json
#include <boost/pfr/core.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "norva-browser-sessions/src/records.hpp"
#include "norva-catalog/src/records.hpp"
#include "norva-chat-service/src/attach/attach.hpp"
#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-chat-sessions/src/assistants/records.hpp"
#include "norva-chat-sessions/src/records.hpp"
#include "norva-context-data/src/file_records.hpp"
#include "norva-context-data/src/records.hpp"
#include "norva-credentials-service/src/records.hpp"
#include "norva-dispatch/src/family.hpp"
#include "norva-graph-mail/src/records.hpp"
#include "norva-hq-sync/src/families/feature_notebooks.hpp"
#include "norva-hq-sync/src/families/records.hpp"
#include "norva-hq-sync/src/feedback.hpp"
#include "norva-hq-sync/src/readiness/readiness.hpp"
#include "norva-import-zones/src/family.hpp"
#include "norva-inference-service/src/records.hpp"
#include "norva-inference/src/probe.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-intake/src/records.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/records.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-node/src/families.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/processing/segment_methods.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-notebooks/src/staged/records.hpp"
#include "norva-plugins-service/src/records.hpp"
#include "norva-recipe/src/run.hpp"
#include "norva-reports/src/records.hpp"
#include "norva-salesforce/src/records.hpp"
#include "norva-voice/src/records.hpp"
#include "norva-work-queue/src/records.hpp"

namespace norva::node {
namespace {

// Every family of the full system; those the addon does not list are reported as not built.
constexpr std::string_view kSystemFamilies[] = {
    "chat",      "notebooks",      "notebook",  "notebookDb",   "featureNotebooks",
    "artifacts", "stagedFiles",    "documents", "processing",   "catalog",
    "context",   "memory",         "proposals", "runs",         "runMessages",
    "jobs",      "workQueue",      "runtime",   "runtimeState", "config",
    "reports",   "importZones",    "intake",    "hqSync",       "lending",
    "browser",   "voice",          "inference", "sealed",       "connectedSystems",
    "plugins",   "feedback",       "support",   "salesforce",   "graph",
    "updater",   "userAssistants",
};

// The trait answers for the exact type, so const or reference forms must be stripped before
// asking; layout_of does that with remove_cvref_t. Inner exists only in the matching
// specialization, which is why type_text names it inside an if constexpr branch that is discarded
// for other types.
template <class T>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {
  using Inner = X;
};
// Matches a vector with the default allocator. A vector with an allocator of its own gives false
// here and goes on to the later branches of type_text and example.
template <class T>
struct IsVector : std::false_type {};
template <class X>
struct IsVector<std::vector<X>> : std::true_type {
  using Inner = X;
};
// The comparator is a parameter of the specialization, so a map ordered by std::less<> counts as a
// map just like one with the default order. Key and Inner are the two types that type_text spells
// between the braces.
template <class T>
struct IsMap : std::false_type {};
template <class K, class X, class C>
struct IsMap<std::map<K, X, C>> : std::true_type {
  using Key = K;
  using Inner = X;
};

// Words for the catalog's "presence" member. Since for_each_field replaces a flattened record by
// its own fields, "flatten" can reach the output only for a field marked so whose member is not a
// record.
std::string presence_text(json::Presence p) {
  switch (p) {
    case json::Presence::Required: return "required";
    case json::Presence::Optional: return "optional";
    // A member that is left as none when absent reads to the caller as defaulted to null.
    case json::Presence::Defaulted:
    case json::Presence::DefaultNone: return "defaulted";
    case json::Presence::Flatten: return "flatten";
  }
  // Reached only by a value outside the enumerators handled above. The switch has no default
  // label, so compilers that check enum switches can warn when an enumerator is added without a
  // word for it.
  return "required";
}

// MemberLayout holds pointers to functions that take a Describer and return a RecordLayout, while
// both of those types are completed below it. The declarations break that circle.
class Describer;
struct RecordLayout;

// One member of a record as the catalog sees it beside the record's field table: where it sits
// and how its type is described. Taken once per record type, so that the describing itself is
// one piece of code for every record.
struct MemberLayout {
  // Added to the address of an actual record to find this member in it. The result is compared
  // with the address a field's accessor returns, and that comparison is the sole link between the
  // two descriptions of a record.
  size_t offset;  // from the start of the record
  // The member's static type is lost once it is in the vector, so it survives as pointers to
  // functions instantiated for that type. They take the Describer because spelling a type may add
  // records to it.
  std::string (*type_text)(Describer&);
  // Returns finished JSON text, quotes included for a string, so callers must insert it raw.
  // Writing it as a string value would quote it a second time.
  std::string (*example)(Describer&);
  // The member's own layout when it is a record (a flattened one is described in place); null
  // otherwise.
  const RecordLayout& (*record)(void* member);
};

// A record seen from two sides: desc knows keys, presence and aliases, members knows C++ types and
// offsets. Neither is enough alone; for_each_field joins them on a live instance.
struct RecordLayout {
  // The pointer is kept in a static layout, and Describer tells records apart by comparing such
  // addresses. That relies on record_desc giving back one long-lived object for a type, not a
  // fresh one on each call.
  const json::RecordDesc* desc;
  std::vector<MemberLayout> members;  // in declared order
};

// Describes records: their fields with types, and the records their fields name.
class Describer {
 public:
  // The family whose methods are described now.
  void set_family(std::string_view family) { family_ = family; }

  // The record's key in the catalog, its name; its description is kept (once) for the output.
  // Families declare their records apart and some share a name with different fields: the
  // second and later records of a name are keyed by the name and their family's, as in
  // "UpdateParams (lending)".
  template <json::Record T>
  std::string record_name() {
    // The null pointer carries the type T and nothing else; there is no record behind it. The
    // reference must stay valid after this call, since its address is stored in owners_.
    const json::RecordDesc& desc = record_desc(static_cast<const T*>(nullptr));
    std::string key = desc.name;
    // Identity is the description's address, not the name. If one record named IdParams is met
    // first, it keeps "IdParams"; a different one with that name met under memory becomes
    // "IdParams (memory)". The suffix is the family being described at that moment, so the plain
    // name depends on family order, and a suffixed record reached from two families is described
    // under both keys.
    if (auto owner = owners_.find(key); owner != owners_.end() && owner->second != &desc)
      key = desc.name + " (" + family_ + ")";
    // Also ends recursion: a record met again while its own description is being built already has
    // its key here, so the name is returned at once and the nesting stops.
    if (!records_.contains(key)) {
      // Done before the description is built, so that a nested record with the same name but
      // another description finds the name taken and gets a suffix.
      owners_.emplace(key, &desc);
      records_[key] = "";  // a record that names itself is described once
      // Serves two ends: its addresses let fields be matched to members, and the values left by
      // its member initializers become the defaults in the catalog. It makes default construction
      // a requirement for a record listed here.
      T value{};
      // Describing may add nested records to the map in the meantime. That is harmless, as an
      // assignment evaluates its right side first and the entry is looked up afterwards, with no
      // reference held across the call.
      records_[key] = describe_record(layout_of(value), &value, &example_of<T>);
    }
    return key;
  }

  // Complete only once the record function of each method has been called, so the caller reads it
  // after walking the families. The map's order makes the output sorted by key, whatever order the
  // records were met in.
  const std::map<std::string, std::string>& records() const { return records_; }

 private:
  // A static function has a plain pointer type, the same for every M, which a member function
  // template called on an object does not offer. MemberLayout stores its address.
  template <class M>
  static std::string type_text_of(Describer& d) {
    return d.type_text<M>();
  }
  // Fills the example slot of MemberLayout, and record_name also passes it to describe_record,
  // which knows nothing of T itself.
  template <class M>
  static std::string example_of(Describer& d) {
    return d.example<M>();
  }

  // The layout of T's members, taken from `value` (any record of the type) on first use.
  template <class T>
  static const RecordLayout& layout_of(T& value) {
    // One static per T, filled by the first call and returned unchanged afterwards. The captured
    // value is used only while the lambda runs, so the layout stays valid after that record is
    // gone: it keeps offsets, not addresses.
    static const RecordLayout layout = [&value] {
      RecordLayout out{&record_desc(static_cast<const T*>(nullptr)), {}};
      // Boost.PFR walks the members of an aggregate in declared order without their names being
      // listed, so a record that is not a simple aggregate cannot be laid out here. The references
      // it passes point into value, which the offset below depends on.
      boost::pfr::for_each_field(value, [&](auto& member) {
        using M = std::remove_cvref_t<decltype(member)>;
        // Stays null for a member that is not a record, and for_each_field reads that as nothing
        // to descend into.
        const RecordLayout& (*record)(void*) = nullptr;
        if constexpr (json::Record<M>) {
          // The nested layout is not built here but when the pointer is called, which
          // for_each_field does for flattened members. A record held as an ordinary member gets
          // its description through record_name instead.
          record = [](void* p) -> const RecordLayout& { return layout_of(*static_cast<M*>(p)); };
        }
        // offsetof needs a member's name and PFR gives only a reference, so the offset is measured
        // as the distance in bytes between the member and the start of the same record.
        const auto offset = static_cast<size_t>(reinterpret_cast<const char*>(&member) -
                                                reinterpret_cast<const char*>(&value));
        out.members.push_back({offset, &type_text_of<M>, &example_of<M>, record});
      });
      return out;
    }();
    return layout;
  }

  // The first matching branch wins, so order matters: a type convertible to string_view is a
  // string even if a later test would also accept it. The integer tests compare exact types, so a
  // width without a branch, such as int32_t, falls through to "any".
  template <class M>
  std::string type_text() {
    // A text read in place (a view of the parameters) is a string on the wire.
    if constexpr (std::is_same_v<M, std::string> ||
                  std::is_convertible_v<const M&, std::string_view>) {
      return "string";
    } else if constexpr (std::is_same_v<M, bool>) {
      return "boolean";
    } else if constexpr (std::is_same_v<M, uint8_t>) {
      return "u8";
    } else if constexpr (std::is_same_v<M, uint32_t>) {
      return "u32";
    } else if constexpr (std::is_same_v<M, uint64_t>) {
      return "u64";
    } else if constexpr (std::is_same_v<M, int64_t>) {
      return "i64";
    } else if constexpr (std::is_same_v<M, double>) {
      return "number";
    } else if constexpr (std::is_same_v<M, json::Value>) {
      return "any";
    } else if constexpr (IsOptional<M>::value) {
      // An optional of an optional (absent, null or a value) reads as one nullable value.
      std::string inner = type_text<typename IsOptional<M>::Inner>();
      // For optional<optional<uint32_t>> the inner call returns "u32 | null" and the outer one
      // keeps it as it is; without the test it would read "u32 | null | null".
      return inner.ends_with(" | null") ? inner : inner + " | null";
    } else if constexpr (IsVector<M>::value) {
      // Spells the element first, which also describes it in the catalog when it is a record.
      std::string inner = type_text<typename IsVector<M>::Inner>();
      // A space marks a text that "[]" would bind to wrongly. A vector of strings gives
      // "string[]", one of optional strings "(string | null)[]". The test is coarse, so a map
      // element, or a record key carrying a family suffix, is put in brackets too.
      return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    } else if constexpr (IsMap<M>::value) {
      using Key = typename IsMap<M>::Key;
      std::string key = std::is_same_v<Key, std::string> ? "string" : type_text<Key>();
      // Both sides are spelled by the same rules as members, so a map from strings to vectors of
      // uint32_t reads "{string: u32[]}", and a map keyed by an enumeration lists its variants
      // before the colon.
      return "{" + key + ": " + type_text<typename IsMap<M>::Inner>() + "}";
    } else if constexpr (json::Record<M>) {
      // More than a name lookup: the call describes the nested record if its key is new. This is
      // how records that no method names directly reach the catalog, to whatever depth they nest.
      return record_name<M>();
    } else if constexpr (json::Enumeration<M>) {
      return enum_text(enum_desc(static_cast<const M*>(nullptr)));
    } else {
      // A type without a branch is described loosely and does not stop the build, so a new scalar
      // type in a record needs its own branch above to show up with its name.
      return "any";
    }
  }

  // An example value of the type: the first variant of an enumeration, the required members of
  // a record, an empty list or map, and placeholders for scalars.
  template <class M>
  std::string example() {
    // Keeps the same first test as type_text, so a view of the parameters gets a string example to
    // go with its string type.
    if constexpr (std::is_same_v<M, std::string> ||
                  std::is_convertible_v<const M&, std::string_view>) {
      return "\"text\"";
    } else if constexpr (std::is_same_v<M, bool>) {
      // Tested before is_arithmetic_v, which is also true for bool and would give 0 as the example
      // of a boolean.
      return "false";
    } else if constexpr (std::is_arithmetic_v<M>) {
      // Covers every integer width and floating type in one branch, including those that type_text
      // has no name for.
      return "0";
    } else if constexpr (std::is_same_v<M, json::Value>) {
      return "{}";
    } else if constexpr (IsOptional<M>::value) {
      // The inner type is not looked at. With the empty list and map below, this keeps the example
      // finite for a record that holds itself through an optional, a vector or a map.
      return "null";
    } else if constexpr (IsVector<M>::value) {
      return "[]";
    } else if constexpr (IsMap<M>::value) {
      return "{}";
    } else if constexpr (json::Record<M>) {
      // An instance is needed for the addresses alone; its values do not appear, since the example
      // writes placeholders for the members.
      M value{};
      return example_record(layout_of(value), &value);
    } else if constexpr (json::Enumeration<M>) {
      // Needs an enumeration with at least one name, as front() on an empty list is undefined.
      // Quoting goes through the writer so that the text can be inserted raw.
      return fmt_quoted(enum_desc(static_cast<const M*>(nullptr)).names.front());
    } else {
      return "null";
    }
  }

  // Gives the variants as quoted texts in declared order, as in "a" | "b" for two names. The
  // separator has spaces, which is what makes a vector of such an enumeration get its brackets.
  static std::string enum_text(const json::EnumDesc& desc) {
    std::string out;
    for (std::string_view name : desc.names) {
      if (!out.empty()) out += " | ";
      out += fmt_quoted(name);
    }
    return out;
  }

  // Runs a single value through the JSON writer, so a quote or backslash in the text is escaped by
  // the same code as the rest of the output.
  static std::string fmt_quoted(std::string_view text) {
    std::string out;
    json::Writer w(out);
    w.string_value(text);
    return out;
  }

  // Calls `each(field, member, address)` for the fields of the record at `value`, flattened
  // records' fields in place; members are matched to fields by address.
  template <class Each>
  static void for_each_field(const RecordLayout& layout, void* value, Each&& each) {
    // The field table drives the walk, so the output follows its order rather than the order of
    // the C++ members. A record with fields a, a flattened record of b and c, and then d yields a,
    // b, c, d.
    for (const json::FieldDesc& field : layout.desc->fields) {
      // The accessor turns the record's address into the member's, so value must be a live record
      // of the type this layout was taken from; another type would give meaningless addresses.
      void* address = field.access(value);
      for (const MemberLayout& member : layout.members) {
        void* at = static_cast<char*>(value) + member.offset;
        // Only direct members of this layout are compared. A nested record and its own first
        // member can share an address, but the inner one is not in this list and cannot be taken
        // for it. A field that meets no member is passed over without a call.
        if (at != address) continue;
        if (member.record != nullptr && field.options.presence == json::Presence::Flatten) {
          // The member's address becomes the base for the nested layout, whose offsets start at
          // its own beginning. The same callback is passed on, so the caller sees one flat
          // sequence, with addresses that still lie inside the outer record.
          for_each_field(member.record(at), at, each);
          continue;
        }
        // A record that is not flattened arrives here as one field, to be described by its name.
        each(field, member, at);
      }
    }
  }

  // The description of the record at `value`: its options, its fields and an example.
  std::string describe_record(const RecordLayout& layout, void* value,
                              std::string (*example)(Describer&)) {
    // The writer appends to a local text, so descriptions of nested records built during this call
    // go to texts of their own and cannot mix with this one.
    const json::RecordDesc& desc = *layout.desc;
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("strict");
    w.bool_value(desc.strict);
    w.key("arrayForm");
    // Derived, not stored: a record with flattened fields is reported as not accepting the array
    // form, and one without them as accepting it.
    w.bool_value(!desc.has_flatten);
    w.key("fields");
    w.begin_array();
    write_fields(w, layout, value);
    w.end_array();
    w.key("example");
    // The text is JSON already, hence raw. The function comes from the caller because the layout
    // alone does not say which type to make an example of.
    w.raw_value(example(*this));
    w.end_object();
    return out;
  }

  // Writes one object per field into the array the caller has opened, and the caller closes it.
  // The fields of a flattened record become entries of this same array, with no sign of where they
  // came from.
  void write_fields(json::Writer& w, const RecordLayout& layout, void* value) {
    for_each_field(layout, value,
                   [&](const json::FieldDesc& field, const MemberLayout& member, void* at) {
                     w.begin_object();
                     w.key("key");
                     w.string_value(field.key);
                     w.key("type");
                     // For a member that is a record, or holds one, this call also adds that
                     // record to the catalog while the current one is still being written.
                     w.string_value(member.type_text(*this));
                     w.key("presence");
                     w.string_value(presence_text(field.options.presence));
                     // Required and optional fields get no "default" member at all, so a reader
                     // can tell having no default from a default of null.
                     if (field.options.presence == json::Presence::Defaulted ||
                         field.options.presence == json::Presence::DefaultNone) {
                       std::string text;
                       json::Writer dw(text);
                       // Uses the field's own writer on the default-constructed record, so the
                       // default shown is the one its member initializer gives. The result is JSON
                       // text kept inside a string: a member initialized to 50 appears as the
                       // string "50", and a text keeps its own quotes, escaped.
                       field.kind->write(dw, at);
                       w.key("default");
                       w.string_value(text);
                     }
                     if (!field.options.alias.empty()) {
                       w.key("alias");
                       w.string_value(field.options.alias);
                     }
                     w.end_object();
                   });
  }

  // An example of the record at `value`: its required members.
  std::string example_record(const RecordLayout& layout, void* value) {
    // Builds the smallest object that gives a value for each required field. Required fields of a
    // flattened record are written at this level, beside the outer ones, because the walk has
    // already put them in place.
    std::string out;
    json::Writer w(out);
    w.begin_object();
    for_each_field(layout, value,
                   [&](const json::FieldDesc& field, const MemberLayout& member, void*) {
                     // Leaving the others out keeps the example short and also bounds its depth,
                     // since a nested record is entered only through a required member.
                     if (field.options.presence != json::Presence::Required) return;
                     w.key(field.key);
                     // A required member that is a record calls back into this function through
                     // example, with an instance of its own.
                     w.raw_value(member.example(*this));
                   });
    w.end_object();
    return out;
  }

  // From a record's key to its finished JSON description. The text is empty for as long as that
  // record is being described.
  std::map<std::string, std::string> records_;
  // Which description first took each key. It is kept apart from records_, which holds only text
  // and could not tell two records of one name from each other.
  std::map<std::string, const json::RecordDesc*> owners_;
  // Read only when a name is already taken, but it must be right by then, so run sets it before
  // describing a family's methods.
  std::string family_;
};

// Part of a method's identity: the same name can be routed in two ways with different records. The
// enumerators also take part in the ordering of the set of seen pairs in run.
enum class Route { Call, Bytes, WithBytes, Stream };

// The views refer to string literals, so callers may keep them. These words are used both in the
// catalog and in the error messages.
std::string_view route_text(Route route) {
  switch (route) {
    case Route::Call: return "call";
    case Route::Bytes: return "bytes";
    case Route::WithBytes: return "with-bytes";
    case Route::Stream: return "stream";
  }
  // Only a value outside the enumerators gets this far; the return gives the function a result on
  // that path too.
  return "call";
}

// The record a method's handler reads on one route; null for a handler that reads none.
struct MethodParams {
  // Matched in full against the name in a family's table, family prefix included, as in
  // "chat.run".
  std::string_view method;
  Route route;
  // A function rather than a text, so a record is described only when its method is found routed,
  // and under the family being described then. Null is written to the catalog as a JSON null.
  std::string (*record)(Describer&);
};

// Gives the method template record_name the plain function type the table needs. Naming params<T>
// in the table picks the record at compile time; nothing is described until run calls it.
template <json::Record T>
std::string params(Describer& d) {
  return d.record_name<T>();
}

namespace brs = ::norva::browser_sessions;
namespace cat = ::norva::catalog;
namespace chs = ::norva::chat_service;
namespace ctx = ::norva::context_data;
namespace css = ::norva::chat_sessions;
namespace cred = ::norva::credentials_service;
namespace inf = ::norva::inference;
namespace infs = ::norva::inference_service;
namespace hq = ::norva::hq_sync;
namespace zones = ::norva::import_zones;
namespace mem = ::norva::memory;
namespace nb = ::norva::notebooks;
namespace plg = ::norva::plugins_service;
namespace rcp = ::norva::recipe;
namespace rep = ::norva::reports;
namespace vo = ::norva::voice;
namespace gm = ::norva::graph_mail;
namespace sf = ::norva::salesforce;
namespace ik = ::norva::intake;
namespace ld = ::norva::lending;
namespace wq = ::norva::work_queue;
// Short names for the table's rows. A row that spells out the route in full is equal to one that
// uses the short form, as lookups compare the value.
constexpr Route C = Route::Call;
constexpr Route S = Route::Stream;

// The key is the method together with its route. For example, artifacts.updateContent has two
// rows, with UpdateArtifactContentParams for a call and ArtifactIdParams for with-bytes. Row order
// does not affect the output, which follows the family tables, but a second row with the same
// method and route would be hidden by the first. Adding or removing a routed method means changing
// this table too.
const MethodParams kMethodParams[] = {
    {"browser.answerDomain", C, params<brs::AnswerDomain>},
    {"browser.armed", C, params<brs::SessionRef>},
    {"browser.available", C, nullptr},
    {"browser.checkRequest", C, params<brs::CheckRequest>},
    {"browser.download", Route::WithBytes, params<brs::DownloadMeta>},
    {"browser.downloadRefused", C, params<brs::DownloadRefused>},
    {"browser.editRecording", C, params<brs::EditRecording>},
    {"browser.emitRecording", C, params<brs::EmitRecording>},
    {"browser.event", C, params<brs::Event>},
    {"browser.openRecipe", C, params<brs::RecipeRef>},
    {"browser.proposeBuilderFix", C, params<brs::BuilderFix>},
    {"browser.recipeDeclarations", C, params<brs::RecipeRef>},
    {"browser.recordingState", C, params<brs::RecordingRef>},
    {"browser.reply", C, params<brs::Reply>},
    {"browser.saveRecipe", C, params<brs::SaveRecipe>},
    {"browser.saveRecipeEdit", C, params<brs::SaveEdit>},
    {"browser.scriptDeclarations", C, params<brs::ScriptRef>},
    {"browser.scriptToRecording", C, params<brs::NamedScript>},
    {"browser.startRecording", C, params<brs::StartRecording>},
    {"browser.startRecordingFrom", C, params<brs::RecordFrom>},
    {"browser.stopRecording", C, params<brs::StopRecording>},
    {"browser.testRun", C, params<brs::TestRun>},
    {"config.setNorvaToken", C, params<hq::SetNorvaTokenParams>},
    {"config.snapshot", C, nullptr},
    {"config.storageProbe", C, params<hq::StorageProbeParams>},
    {"context.createSource", C, params<ctx::InputParams>},
    {"context.createSourceWithRows", C, params<ctx::CreateWithRowsParams>},
    {"context.deleteRow", C, params<ctx::IdParams>},
    {"context.deleteRowsForSource", C, params<ctx::SourceIdParams>},
    {"context.deleteSource", C, params<ctx::IdParams>},
    {"context.getRow", C, params<ctx::IdParams>},
    {"context.getSource", C, params<ctx::IdParams>},
    {"context.getSourceByName", C, params<ctx::NameParams>},
    {"context.importBlob", C, params<ctx::ImportBlobParams>},
    {"context.importFile", Route::WithBytes, params<ctx::ImportFileParams>},
    {"context.importRows", C, params<ctx::ContextRowsParams>},
    {"context.listRowsForSource", C, params<ctx::SourceIdParams>},
    {"context.listSources", C, nullptr},
    {"context.previewFile", Route::WithBytes, params<ctx::FileParams>},
    {"context.queryByKey", C, params<ctx::QueryByKeyParams>},
    {"context.readBlob", C, params<ctx::IdParams>},
    {"context.redoReplace", C, params<ctx::IdParams>},
    {"context.refreshFromFile", Route::WithBytes, params<ctx::RefreshFileParams>},
    {"context.replaceRows", C, params<ctx::ContextRowsParams>},
    {"context.replaceSource", C, params<ctx::ReplaceSourceParams>},
    {"context.rowCount", C, params<ctx::SourceIdParams>},
    {"context.rowsPage", C, params<ctx::RowsPageParams>},
    {"context.searchRows", C, params<ctx::SearchRowsParams>},
    {"context.sourceHistory", C, params<ctx::IdParams>},
    {"context.undoReplace", C, params<ctx::IdParams>},
    {"context.updateRow", C, params<ctx::UpdateRowParams>},
    {"context.updateSource", C, params<ctx::UpdateSourceParams>},
    {"featureNotebooks.adopt", C, params<nb::NotebookIdParams>},
    {"featureNotebooks.catalog", C, params<nb::HqConnection>},
    {"featureNotebooks.download", Route::Bytes, params<hq::FeatureDownloadParams>},
    {"featureNotebooks.resolve", C, params<nb::FeatureCatalogKeyParams>},
    {"featureNotebooks.import", C, params<hq::ImportFeatureNotebookParams>},
    {"featureNotebooks.list", C, nullptr},
    {"featureNotebooks.remove", C, params<hq::FeatureNotebookIdParams>},
    {"feedback.clear", C, nullptr},
    {"feedback.export", C, nullptr},
    {"feedback.record", C, params<hq::FeedbackEvent>},
    {"feedback.summary", C, nullptr},
    {"importZones.activity", C, nullptr},
    {"importZones.add", C, params<zones::AddImportZoneParams>},
    {"importZones.batchSize", C, nullptr},
    {"importZones.cancel", C, params<zones::RemoveImportZoneParams>},
    {"importZones.list", C, nullptr},
    {"importZones.remove", C, params<zones::RemoveImportZoneParams>},
    {"importZones.setBatchSize", C, params<zones::SetBatchSizeParams>},
    {"hqSync.checkCatalogUrl", C, params<hq::CheckCatalogUrlParams>},
    {"hqSync.health", C, params<hq::HealthParams>},
    {"hqSync.syncConfig", C, params<hq::SyncConfigParams>},
    {"hqSync.syncNow", C, params<hq::SyncNowRequest>},
    {"runtime.readiness", C, params<hq::ReadinessRequest>},
    {"runtime.agentReadiness", C, params<hq::AgentReadinessRequest>},
    {"runtimeState.getState", C, nullptr},
    {"runtimeState.getValue", C, params<hq::GetValueParams>},
    {"runtimeState.pipelineSettings", C, nullptr},
    {"runtimeState.setState", C, params<hq::RuntimeStatePatchParams>},
    {"runtimeState.setValue", C, params<hq::SetValueParams>},
    {"support.inspectRecipe", C, params<hq::InspectRecipeParams>},
    {"support.savedRecipe", C, params<hq::SavedRecipeParams>},
    {"support.submitRecipe", C, params<hq::SubmitRecipeParams>},
    {"support.submitTicket", C, params<hq::SubmitTicketParams>},
    {"support.ticketContext", C, nullptr},
    {"updater.verifyAuthenticode", C, params<hq::VerifyParams>},
    {"plugins.catalog", C, params<::norva::sdk::HqConnection>},
    {"plugins.get", C, params<plg::KeyParams>},
    {"plugins.install", C, params<plg::PathParams>},
    {"plugins.installFromCatalog", C, params<plg::CatalogInstallParams>},
    {"plugins.list", C, nullptr},
    {"plugins.remove", C, params<plg::KeyParams>},
    {"artifacts.allRefs", C, params<nb::NotebookIdParams>},
    {"artifacts.appendRawRef", C, params<nb::AppendArtifactRawRefParams>},
    {"artifacts.appendRef", C, params<nb::AppendArtifactRefParams>},
    {"artifacts.bytes", C, params<nb::ArtifactIdParams>},
    {"artifacts.bytes", Route::Bytes, params<nb::ArtifactIdParams>},
    {"artifacts.delete", C, params<nb::ArtifactIdParams>},
    {"artifacts.get", C, params<nb::ArtifactIdParams>},
    {"artifacts.list", C, params<nb::NotebookIdParams>},
    {"artifacts.query", C, params<nb::ArtifactQueryParams>},
    {"artifacts.refs", C, params<nb::ArtifactIdParams>},
    {"artifacts.resolveUrl", C, params<nb::ResolveArtifactUrlParams>},
    {"artifacts.resolveUrl", Route::Bytes, params<nb::ResolveArtifactUrlParams>},
    {"artifacts.save", C, params<nb::SaveArtifactParams>},
    {"artifacts.setRawRefs", C, params<nb::SetArtifactRawRefsParams>},
    {"artifacts.setRefValues", C, params<nb::SetArtifactRefValuesParams>},
    {"artifacts.setRefs", C, params<nb::SetArtifactRefsParams>},
    {"artifacts.text", C, params<nb::ArtifactIdParams>},
    {"artifacts.updateContent", C, params<nb::UpdateArtifactContentParams>},
    {"artifacts.updateContent", Route::WithBytes, params<nb::ArtifactIdParams>},
    {"artifacts.xlsxSheets", C, params<nb::ArtifactIdParams>},
    {"catalog.getAllSettings", C, nullptr},
    {"catalog.getExtractionSchema", C, params<cat::ExtractionSchemaByIdParams>},
    {"catalog.getInstitutionConfigAnyProduct", C, params<cat::InstitutionIdParams>},
    {"catalog.getInstitutionProductConfig", C, params<cat::InstitutionProductConfigParams>},
    {"catalog.getProductById", C, params<cat::ProductByIdParams>},
    {"catalog.getProductByKey", C, params<cat::ProductByKeyParams>},
    {"catalog.getProductKeyById", C, params<cat::ProductByIdParams>},
    {"catalog.getReportTemplate", C, params<cat::ReportTemplateByIdParams>},
    {"catalog.getSetting", C, params<cat::SettingKeyParams>},
    {"catalog.getTaxonomyById", C, params<cat::TaxonomyByIdParams>},
    {"catalog.getTaxonomyByScope", C, params<cat::TaxonomyByScopeParams>},
    {"catalog.getWorkflowById", C, params<cat::WorkflowByIdParams>},
    {"catalog.getWorkflowByKey", C, params<cat::WorkflowByKeyParams>},
    {"catalog.listAgents", C, nullptr},
    {"catalog.listExtractionSchemas", C, params<cat::ListExtractionSchemasParams>},
    {"catalog.listInstitutionProductConfigs", C, nullptr},
    {"catalog.listProducts", C, nullptr},
    {"catalog.listRecipes", C, nullptr},
    {"catalog.listReportTemplates", C, nullptr},
    {"catalog.listSettings", C, nullptr},
    {"catalog.listTaxonomies", C, nullptr},
    {"catalog.listTaxonomyTerms", C, params<cat::TaxonomyTermsParams>},
    {"catalog.listWorkflows", C, nullptr},
    {"catalog.publishRecipe", C, params<cat::PublishRecipeParams>},
    {"catalog.readRecipeProgram", C, params<cat::RecipeProgramParams>},
    {"catalog.replaceFromReplica", C, params<cat::ReplicaPathParams>},
    {"chat.applyRetention", C, nullptr},
    {"chat.attach", C, params<chs::AttachParams>},
    {"chat.cancel", C, params<chs::SessionIdParams>},
    {"chat.capabilitiesForAgent", C, params<chs::CapabilitiesForAgentParams>},
    {"chat.createSession", C, params<css::CreateChatSessionParams>},
    {"chat.deleteSession", C, params<css::DeleteChatSessionParams>},
    {"chat.deliver", C, params<chs::DeliverParams>},
    {"chat.drain", Route::Stream, params<chs::DrainParams>},
    {"chat.exportSession", C, params<css::ExportChatSessionParams>},
    {"chat.history", C, params<css::ChatHistoryParams>},
    {"chat.importSession", C, params<css::ImportChatSessionParams>},
    {"chat.interactionLog", C, params<chs::SessionIdParams>},
    {"chat.listSessions", C, nullptr},
    {"chat.notebookScope", C, params<chs::SessionIdParams>},
    {"chat.outbox", C, params<chs::SessionIdParams>},
    {"chat.outputStyles", C, nullptr},
    {"chat.quickToolsForAgent", C, params<chs::CapabilitiesForAgentParams>},
    {"chat.renameSession", C, params<css::RenameChatSessionParams>},
    {"chat.requeue", C, params<chs::MessageParams>},
    {"chat.retention", C, nullptr},
    {"chat.runTool", C, params<chs::RunToolParams>},
    {"chat.run", Route::Stream, params<chs::SendChatParams>},
    {"chat.send", C, params<chs::SendChatParams>},
    {"chat.sessionForAgent", C, params<css::SessionForAgentParams>},
    {"chat.setNotebookScope", C, params<chs::SetNotebookScopeParams>},
    {"chat.setRetention", C, params<css::RetentionParams>},
    {"chat.startFresh", C, params<css::ChatHistoryParams>},
    {"chat.toolsForAgent", C, params<chs::CapabilitiesForAgentParams>},
    {"chat.unsend", C, params<chs::MessageParams>},
    {"chat.views", C, params<chs::ViewsParams>},
    {"connectedSystems.call", C, params<cred::CallParams>},
    {"connectedSystems.clear", C, params<cred::KeyParams>},
    {"connectedSystems.list", C, nullptr},
    {"connectedSystems.reset", C, nullptr},
    {"connectedSystems.set", C, params<cred::SetParams>},
    {"connectedSystems.test", C, params<cred::ProviderParams>},
    {"documents.file", C, params<nb::DocumentIdParams>},
    {"documents.get", C, params<nb::DocumentIdParams>},
    {"documents.image", C, params<nb::DocumentImageParams>},
    {"documents.list", C, params<nb::NotebookIdParams>},
    {"documents.pageImages", C, params<nb::DocumentIdParams>},
    {"documents.query", C, params<nb::DocumentQueryParams>},
    {"inference.applyGate", C, params<infs::ApplyGateParams>},
    {"inference.fallbackAnthropic", C, params<infs::FallbackAnthropicParams>},
    {"inference.getProviderApiKey", C, params<infs::ProviderParams>},
    {"inference.getSetting", C, params<inf::SettingKeyParams>},
    {"inference.listSettings", C, nullptr},
    {"inference.mergePolicies", C, params<infs::MergePoliciesParams>},
    {"inference.parsePolicy", C, params<infs::ParsePolicyParams>},
    {"inference.probeAnthropic", C, params<inf::ProbeAnthropicParams>},
    {"inference.resolveProfileModel", C, params<infs::ResolveProfileModelParams>},
    {"memory.confirm", C, params<mem::IdParams>},
    {"memory.consolidate", C, params<mem::ConsolidateParams>},
    {"memory.edit", C, params<mem::EditParams>},
    {"memory.forget", C, params<mem::ForgetParams>},
    {"memory.forgetAll", C, nullptr},
    {"memory.forgetTopic", C, params<mem::IdParams>},
    {"memory.list", C, nullptr},
    {"memory.notices", C, params<mem::SessionParams>},
    {"memory.purge", C, nullptr},
    {"memory.requests", C, nullptr},
    {"memory.setCapture", C, params<mem::CaptureParams>},
    {"memory.setProposals", C, params<mem::CaptureParams>},
    {"memory.status", C, nullptr},
    {"memory.topics", C, nullptr},
    {"memory.undoTopic", C, params<mem::IdParams>},
    {"notebook.close", C, params<nb::NotebookIdParams>},
    {"notebook.delete", C, params<nb::NotebookIdParams>},
    {"notebook.export", C, params<nb::ExportNotebookParams>},
    {"notebook.meta", C, params<nb::NotebookIdParams>},
    {"notebook.metadata", C, params<nb::NotebookIdParams>},
    {"notebook.removeMetadata", C, params<nb::RemoveNotebookMetadataParams>},
    {"notebook.rename", C, params<nb::RenameNotebookParams>},
    {"notebook.saveMeta", C, params<nb::SaveNotebookMetaParams>},
    {"notebook.setMetadata", C, params<nb::SetNotebookMetadataParams>},
    {"notebook.setMetadataEntries", C, params<nb::SetNotebookMetadataEntriesParams>},
    {"notebook.snapshot", C, params<nb::NotebookIdParams>},
    {"notebook.storePath", C, params<nb::NotebookIdParams>},
    {"notebook.updateStatus", C, params<nb::UpdateNotebookStatusParams>},
    {"notebook.usageTotals", C, params<nb::NotebookIdParams>},
    {"notebookDb.listTables", C, params<nb::NotebookIdParams>},
    {"notebookDb.listViews", C, params<nb::NotebookIdParams>},
    {"notebookDb.queryView", C, params<nb::NotebookDbQueryViewParams>},
    {"notebookDb.rawQuery", C, params<nb::NotebookDbRawQueryParams>},
    {"notebooks.addToFolder", C, params<nb::FolderNotebookParams>},
    {"notebooks.closeAll", C, nullptr},
    {"notebooks.create", C, params<nb::CreateNotebookParams>},
    {"notebooks.createFolder", C, params<nb::CreateFolderParams>},
    {"notebooks.deleteFolder", C, params<nb::IdParams>},
    {"notebooks.emptyTrash", C, nullptr},
    {"notebooks.findByFilePath", C, params<nb::FilePathParams>},
    {"notebooks.get", C, params<nb::NotebookIdParams>},
    {"notebooks.getFoldersForNotebook", C, params<nb::NotebookIdParams>},
    {"notebooks.getNotebookPath", C, params<nb::NotebookIdParams>},
    {"notebooks.getNotebookProductId", C, params<nb::NotebookIdParams>},
    {"notebooks.getPreference", C, params<nb::NotebookIdParams>},
    {"notebooks.import", C, params<nb::ImportNotebookParams>},
    {"notebooks.list", C, nullptr},
    {"notebooks.listFolderItems", C, params<nb::FolderIdParams>},
    {"notebooks.listFolders", C, nullptr},
    {"notebooks.listNotebookPaths", C, nullptr},
    {"notebooks.listNotebookProductIds", C, nullptr},
    {"notebooks.listPreferences", C, nullptr},
    {"notebooks.listStarred", C, nullptr},
    {"notebooks.listTrashed", C, nullptr},
    {"notebooks.migrateExisting", C, nullptr},
    {"notebooks.moveFolder", C, params<nb::MoveFolderParams>},
    {"notebooks.registerIndexEntry", C, params<nb::RegisterNotebookIndexEntryParams>},
    {"notebooks.registerNotebookPath", C, params<nb::RegisterNotebookPathParams>},
    {"notebooks.removeFromFolder", C, params<nb::FolderNotebookParams>},
    {"notebooks.removeNotebookPath", C, params<nb::NotebookIdParams>},
    {"notebooks.renameFolder", C, params<nb::RenameFolderParams>},
    {"notebooks.reorderFolders", C, params<nb::ReorderFoldersParams>},
    {"notebooks.restoreNotebook", C, params<nb::NotebookIdParams>},
    {"notebooks.scanFolders", C, params<nb::ScanFoldersParams>},
    {"notebooks.setNotebookProductId", C, params<nb::NotebookProductIdParams>},
    {"notebooks.setNotebookProductIdIfNull", C, params<nb::NotebookProductIdParams>},
    {"notebooks.setStarred", C, params<nb::SetStarredParams>},
    {"notebooks.trashNotebook", C, params<nb::NotebookIdParams>},
    {"notebooks.updatePreference", C, params<nb::UpdatePreferenceParams>},
    {"processing.autoProcess", S, params<nb::AutoProcessParams>},
    {"processing.confirmAllSegments", C, params<nb::NotebookIdParams>},
    {"processing.detectSegments", C, params<nb::NotebookIdParams>},
    {"processing.finalizeSegmentDetection", C, params<nb::SegmentDetectionFinalizeParams>},
    {"processing.isIngesting", C, params<nb::NotebookIdParams>},
    {"processing.pdfPageCount", C, params<nb::PdfPageCountParams>},
    {"processing.preparePendingFiles", C, params<nb::NotebookIdParams>},
    {"processing.prepareSegmentDetection", C, params<nb::SegmentDetectionPrepareParams>},
    {"processing.processNotebook", C, params<nb::NotebookIdParams>},
    {"processing.splitAndStoreSegments", C, params<nb::NotebookIdParams>},
    {"proposals.accept", C, params<mem::AcceptParams>},
    {"proposals.dismiss", C, params<mem::IdParams>},
    {"proposals.draft", C, params<mem::IdParams>},
    {"proposals.list", C, nullptr},
    {"proposals.mine", C, params<mem::ConsolidateParams>},
    {"proposals.removeChip", C, params<mem::IdParams>},
    {"proposals.snooze", C, params<mem::IdParams>},
    {"reports.render", C, params<rep::RenderParams>},
    {"runs.addTokenUsage", C, params<wq::RunTokenUsageParams>},
    {"runs.completeStep", C, params<wq::RunStepParams>},
    {"runs.create", C, params<wq::CreateWorkflowRunParams>},
    {"runs.executeRecipe", Route::Stream, params<rcp::ExecuteRecipeParams>},
    {"runs.failStep", C, params<wq::FailRunStepParams>},
    {"runs.get", C, params<wq::RunIdParams>},
    {"runs.list", C, params<nb::NotebookIdParams>},
    {"runs.llmCalls", C, params<wq::RunIdParams>},
    {"runs.query", C, params<wq::RunQueryParams>},
    {"runs.recordStepLlmCall", C, params<wq::RecordRunStepLlmCallParams>},
    {"runs.startStep", C, params<wq::RunStepParams>},
    {"runs.update", C, params<wq::UpdateWorkflowRunParams>},
    {"runtime.institution", C, nullptr},
    {"runtime.intakeReadiness", C, nullptr},
    {"runtime.pdfRenderer", C, nullptr},
    {"sealed.keep", C, params<cred::KeepParams>},
    {"sealed.reads", C, params<cred::ReadsParams>},
    {"sealed.reveal", C, params<cred::RevealParams>},
    {"stagedFiles.create", C, params<nb::CreateStagedFileParams>},
    {"stagedFiles.create", Route::WithBytes, params<nb::CreateStagedFileParams>},
    {"stagedFiles.delete", C, params<nb::StagedFileIdParams>},
    {"stagedFiles.get", C, params<nb::StagedFileIdParams>},
    {"stagedFiles.list", C, params<nb::NotebookIdParams>},
    {"stagedFiles.replaceContent", C, params<nb::ReplaceContentParams>},
    {"stagedFiles.updateStatus", C, params<nb::UpdateStagedFileStatusParams>},
    {"userAssistants.create", C, params<css::UserAssistantDraft>},
    {"userAssistants.delete", C, params<css::AssistantIdParams>},
    {"userAssistants.get", C, params<css::AssistantIdParams>},
    {"userAssistants.list", C, nullptr},
    {"userAssistants.setIconImage", C, params<css::AssistantIconParams>},
    {"userAssistants.setTheme", C, params<css::AssistantThemeParams>},
    {"userAssistants.update", C, params<css::UpdateAssistantParams>},
    {"graph.getMessage", C, params<gm::GetOptions>},
    {"graph.listMessages", C, params<gm::ListOptions>},
    {"salesforce.listDocuments", C, params<sf::ListOptions>},
    {"salesforce.retrieveDocument", C, params<sf::RetrieveOptions>},
    {"intake.meridianlink", C, params<ik::IntakeParams>},
    {"intake.parseNotification", C, params<ik::ParseParams>},
    {"lending.catalog", C, nullptr},
    {"lending.checkLosSetup", C, params<ld::CheckSetupParams>},
    {"lending.checkRates", C, params<ld::CheckRatesParams>},
    {"lending.getApplication", C, params<ld::SessionParams>},
    {"lending.losSetupForm", C, params<ld::SetupFormParams>},
    {"lending.notebook", C, params<ld::SessionParams>},
    {"lending.prepareSubmission", C, params<ld::SessionParams>},
    {"lending.reconcileAttempt", C, params<ld::ReconcileParams>},
    {"lending.setLosProvider", C, params<ld::LosProviderParams>},
    {"lending.setPostedLosSetup", C, params<ld::SetupParams>},
    {"lending.setPostedRates", C, params<ld::SampleRatesParams>},
    {"lending.setSampleLosSetup", C, params<ld::SetupParams>},
    {"lending.setSampleRates", C, params<ld::SampleRatesParams>},
    {"lending.submit", C, params<ld::SubmitParams>},
    {"lending.testLosSetup", C, params<ld::TestSetupParams>},
    {"lending.updateApplication", C, params<ld::UpdateParams>},
    {"lending.getOpening", C, params<ld::SessionParams>},
    {"lending.prepareOpening", C, params<ld::SessionParams>},
    {"lending.submitOpening", C, params<ld::SubmitParams>},
    {"lending.idCheck", C, params<ld::SessionParams>},
    {"lending.devCompleteIdCheck", C, params<ld::DevIdCheckParams>},
    {"jobs.create", C, params<wq::CreateJobInput>},
    {"jobs.delete", C, params<wq::GetParams>},
    {"jobs.due", C, nullptr},
    {"jobs.get", C, params<wq::GetParams>},
    {"jobs.list", C, nullptr},
    {"jobs.runNow", C, params<wq::RunNowParams>},
    {"jobs.update", C, params<wq::JobUpdateParams>},
    {"runMessages.get", C, params<wq::RunMessageIdParams>},
    {"runMessages.list", C, params<wq::RunMessagesListParams>},
    {"runMessages.save", C, params<wq::SaveRunMessageParams>},
    {"workQueue.dismiss", C, params<wq::GetParams>},
    {"workQueue.dismissQueued", C, params<wq::DismissQueuedParams>},
    {"workQueue.enqueueNotification", C, params<wq::EnqueueParams>},
    {"workQueue.enqueueSync1", C, params<wq::EnqueueSync1Params>},
    {"workQueue.events", C, params<wq::EventsParams>},
    {"workQueue.feed", C, params<wq::FeedParams>},
    {"workQueue.finish", C, params<wq::FinishParams>},
    {"workQueue.get", C, params<wq::GetParams>},
    {"workQueue.list", C, params<wq::ListParams>},
    {"workQueue.requeue", C, params<wq::GetParams>},
    {"workQueue.resolveRoute", C, params<wq::ResolveRouteParams>},
    {"workQueue.run", C, params<wq::GetParams>},
    {"voice.appendAudio", Route::WithBytes, params<vo::LaneParams>},
    {"voice.deletePersona", C, params<vo::PersonaParams>},
    {"voice.dictate", Route::Stream, params<vo::DictateParams>},
    {"voice.endTurn", C, params<vo::SessionParams>},
    {"voice.options", C, nullptr},
    {"voice.personas", C, nullptr},
    {"voice.playbackStats", C, params<vo::PlaybackParams>},
    {"voice.run", Route::Stream, params<vo::RunVoiceParams>},
    {"voice.settings", Route::Stream, params<vo::SettingsParams>},
    {"voice.sendText", C, params<vo::SendTextParams>},
    {"voice.setTurns", C, params<vo::SetTurnsParams>},
    {"voice.startTurn", C, params<vo::SessionParams>},
    {"voice.status", C, nullptr},
    {"voice.stop", C, params<vo::LaneParams>},
    {"voice.usePersona", C, params<vo::PersonaParams>},
};

// A method listed on one route is not found on another, so a new route for an old name needs a row
// of its own. The pointer refers to the constant table and stays valid; null means no row, which
// run counts as an error.
const MethodParams* find_params(std::string_view method, Route route) {
  for (const MethodParams& entry : kMethodParams) {
    if (entry.method == method && entry.route == route) return &entry;
  }
  return nullptr;
}

// Holds a view, not a copy, of the name. The set in run keeps that view to the end, so the family
// tables have to outlive the whole walk.
struct Routed {
  std::string_view method;
  Route route;
};

// The route is not stored in a table entry; it follows from which of the four lists the entry is
// in. A name in two lists gives two results, and the order of the loops is the order of methods
// within a family in the catalog.
std::vector<Routed> routed_methods(const dispatch::FamilyTable& family) {
  std::vector<Routed> out;
  for (const auto& m : family.json) out.push_back({m.name, Route::Call});
  for (const auto& m : family.bytes) out.push_back({m.name, Route::Bytes});
  for (const auto& m : family.with_bytes) out.push_back({m.name, Route::WithBytes});
  for (const auto& m : family.stream) out.push_back({m.name, Route::Stream});
  return out;
}

// Builds the whole document in memory while checking the listing in both directions, and touches
// the file only when both checks pass.
int run(const char* out_path) {
  Describer describer;
  std::string out;
  json::Writer w(out);
  // Views compare by content, so a name from a family table equals the same name in kMethodParams
  // although they are separate texts.
  std::set<std::pair<std::string_view, Route>> seen;
  // Counts mismatches of both kinds. The walk goes on after one, so a single run reports all of
  // them.
  int missing = 0;
  std::set<std::string_view> built;
  w.begin_object();
  w.key("families");
  w.begin_array();
  for (const dispatch::FamilyTable* family : addon_families()) {
    // A null family is not entered in built, so its name appears under "notBuilt" if
    // kSystemFamilies has it. Rows for its methods in kMethodParams would then fail the check at
    // the end.
    if (family == nullptr) continue;
    built.insert(family->name);
    // Has to come before the methods are described, since their records may need this name as a
    // suffix.
    describer.set_family(family->name);
    w.begin_object();
    w.key("name");
    w.string_value(family->name);
    w.key("methods");
    w.begin_array();
    for (const Routed& m : routed_methods(*family)) {
      const MethodParams* entry = find_params(m.method, m.route);
      if (entry == nullptr) {
        // A string_view need not end in a zero byte, so the length is passed as the precision,
        // which printf expects as an int.
        std::fprintf(stderr, "method catalog: %.*s (%.*s) has no parameter entry\n",
                     static_cast<int>(m.method.size()), m.method.data(),
                     static_cast<int>(route_text(m.route).size()), route_text(m.route).data());
        ++missing;
        // Skips ahead before the method's object is opened, which keeps the JSON balanced for the
        // methods that follow.
        continue;
      }
      // Remembers the pair for the reverse check below. Only the methods that were found count, so
      // a mismatch is not reported twice.
      seen.insert({m.method, m.route});
      w.begin_object();
      w.key("name");
      w.string_value(m.method);
      w.key("route");
      w.string_value(route_text(m.route));
      w.key("params");
      if (entry->record == nullptr) {
        w.null_value();
      } else {
        // Writes the record's key, and by the same call has the record described in the describer.
        // The full description comes later under "records", so methods that share a record can
        // refer to one text.
        w.string_value(entry->record(describer));
      }
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("notBuilt");
  w.begin_array();
  for (std::string_view name : kSystemFamilies) {
    // Goes through the fixed list, so the names come in its order. A built family missing from
    // that list is not mentioned here, though its methods are written above.
    if (!built.contains(name)) w.string_value(name);
  }
  w.end_array();
  w.key("records");
  w.begin_object();
  // Placed after the families because the walk over their methods is what fills this map; written
  // earlier, it would be empty.
  for (const auto& [name, description] : describer.records()) {
    w.key(name);
    // Each description is a finished JSON object and goes in raw; as a string value it would
    // become one long escaped text.
    w.raw_value(description);
  }
  w.end_object();
  w.end_object();
  // The reverse direction: finds rows that no family table asked for. A row counts as routed only
  // on its own route, so having the name routed as a call does not cover its bytes row.
  for (const MethodParams& entry : kMethodParams) {
    if (!seen.contains({entry.method, entry.route})) {
      std::fprintf(stderr, "method catalog: %.*s is listed but not routed\n",
                   static_cast<int>(entry.method.size()), entry.method.data());
      ++missing;
    }
  }
  // Leaves before the file is opened, so a failed check keeps the previous catalog as it was, and
  // the nonzero result becomes the exit code that stops the build.
  if (missing != 0) return 1;
  out += '\n';
  // Binary mode keeps the newline as a single byte on Windows too, so the same catalog gives the
  // same bytes on each platform. An existing file is replaced.
  std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
  file << out;
  // Closed before the test because buffered output may fail only when it is flushed here. A failed
  // open also leaves the stream in a failed state, so the one test below covers opening, writing
  // and closing.
  file.close();
  if (!file) {
    std::fprintf(stderr, "method catalog: cannot write %s\n", out_path);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace norva::node

// The exit code tells the cases apart: 0 when the catalog was written, 1 for a mismatch or a file
// that could not be written, and 2 for a wrong number of arguments, in which case nothing is
// built.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: norva-method-catalog OUT.json\n");
    return 2;
  }
  return norva::node::run(argv[1]);
}
