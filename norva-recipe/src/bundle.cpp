/*
 * Reads a bundle's text into a RecipeBundle and checks the stamp it carries. The text is parsed
 * whole into `document`, from which the plain members are picked, while the steps are decoded in a
 * second pass over the raw text. Reading stores the stamp without comparing it, so a caller that
 * needs the seal checked must call verify_bundle_sha256 afterwards. Members of the wrong type are
 * mostly treated as absent; `requires` and `steps` are the strict ones and throw.
 */
#include "norva-recipe/src/bundle.hpp"

#include <fmt/format.h>

#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-recipe/src/errors.hpp"

namespace norva::recipe {

namespace {

[[noreturn]] void fail_bundle(const std::string& message) {
  throw RecipeError(RecipeErrorKind::Bundle, message);
}

// The steps of the bundle's last top-level `steps` member, decoded from the text itself so that
// a step's repeated key and the decoder's positions are reported as written. `text` is known to
// hold one JSON object.
std::vector<RecipeStep> read_steps(std::string_view text) {
  json::Reader scan(text, json::Input::Text);
  std::string scratch;
  std::string_view key;
  bool first = true;
  // The caller has already found `steps` in the parsed document, so the scan is sure to replace
  // this value.
  size_t at = std::string_view::npos;
  scan.begin_object("a map");
  while (scan.next_key(first, scratch, key)) {
    const bool steps = key == "steps";
    scan.read_colon();
    // Skips white space first, so that the offset taken next is that of the value's first byte.
    scan.peek_ws();
    // A later `steps` overwrites the offset, which matches the parsed document, where the last one
    // wins too. In {"steps":[1],"steps":[2]} it is first 9 and then 21.
    if (steps) at = scan.offset();
    scan.skip_value();
  }
  // Starts at the first byte and is moved forward, instead of reading a cut-out piece, so that its
  // positions count from the start of the bundle.
  json::Reader reader(text, json::Input::Text);
  reader.enter_container();  // the steps sit one level inside the bundle
  while (reader.offset() < at) reader.bump();
  return json::read<std::vector<RecipeStep>>(reader);
}

// A value that is not a string counts as absent and raises no error, so a `mode` of 5 leaves the
// default in place.
std::optional<std::string> string_member(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string()->str();
}

std::optional<inference::InferenceProviderId> read_provider(const json::Value& value) {
  std::string_view name;
  if (const json::String* text = value.as_string()) {
    name = text->view();
  } else if (const json::Value::Object* object = value.as_object()) {
    // The size test must come first: begin() may not be dereferenced on an empty object.
    if (object->size() != 1 || !object->begin()->second.is_null()) return std::nullopt;
    name = object->begin()->first.view();
  } else {
    return std::nullopt;
  }
  return inference::provider_from_name(name);
}

// The match is exact, so "High" leaves the effort unset.
std::optional<inference::EffortLevel> read_effort(const json::Value& value) {
  const json::String* text = value.as_string();
  if (text == nullptr) return std::nullopt;
  using inference::EffortLevel;
  if (*text == "low") return EffortLevel::Low;
  if (*text == "medium") return EffortLevel::Medium;
  if (*text == "high") return EffortLevel::High;
  if (*text == "xhigh") return EffortLevel::Xhigh;
  if (*text == "max") return EffortLevel::Max;
  return std::nullopt;
}

}  // namespace

RecipeBundle read_recipe_bundle(std::string_view text) {
  RecipeBundle bundle;
  try {
    bundle.document = json::parse(text, json::Input::Bytes);
  } catch (const json::Error& e) {
    throw RecipeError(RecipeErrorKind::Bundle, e.what(), std::current_exception());
  }
  // A value that is not an object reads as an object without keys.
  const json::Value empty = json::Value::object();
  const json::Value& doc = bundle.document.is_object() ? bundle.document : empty;

  // Read before the steps, because whether they may be missing depends on the mode.
  if (auto mode = string_member(doc, "mode")) bundle.mode = std::move(*mode);

  if (doc.find("steps") != nullptr) {
    try {
      bundle.steps = read_steps(text);
    } catch (const json::Error& e) {
      throw RecipeError(RecipeErrorKind::Bundle, e.what(), std::current_exception());
    }
  } else if (bundle.mode != "starlark") {
    fail_bundle("recipe bundle has no steps");
  }

  if (const json::Value* requires_value = doc.find("requires")) {
    const json::Array* names = requires_value->as_array();
    if (names == nullptr)
      fail_bundle("recipe bundle `requires` must be a list of capability names");
    for (const json::Value& entry : *names) {
      const json::String* name = entry.as_string();
      if (name == nullptr) fail_bundle("recipe bundle `requires` holds a non-string");
      if (auto capability = recipe_check::parse_recipe_capability(*name)) {
        bundle.requires_capabilities.insert(std::move(*capability));
      } else {
        // Unknown names are kept as written and in order, so that a caller can report them; the
        // reader itself does not reject them.
        bundle.requires_unknown.push_back(name->str());
      }
    }
  }

  if (auto id = string_member(doc, "id")) bundle.id = std::move(*id);
  if (auto name = string_member(doc, "name")) bundle.name = std::move(*name);
  bundle.recipe_key = string_member(doc, "recipeKey");
  bundle.script = string_member(doc, "script");
  if (const json::Value* specs = doc.find("specs"); specs != nullptr && specs->is_object()) {
    // Held as a shared constant object, so copies of the bundle can share one set of specs.
    // Anything but an object leaves the member unset.
    bundle.specs = std::make_shared<const json::Value::Object>(*specs->as_object());
  }
  if (const json::Value* config = doc.find("config")) {
    bundle.config = read_model_choice(*config);
    // Tells a bundle with a `config` that sets nothing, such as {}, from one without the member.
    bundle.has_config = true;
  }
  bundle.sha256 = string_member(doc, "sha256");
  return bundle;
}

void verify_bundle_sha256(const RecipeBundle& bundle) {
  if (!bundle.sha256 || bundle.sha256->empty()) {
    throw RecipeError(RecipeErrorKind::Seal, "recipe bundle has no sha256 to verify");
  }
  // Computed from the parsed document, not from the file's text or the decoded fields: white space
  // between tokens does not matter, and a later change to `bundle.steps` goes unnoticed.
  const std::string computed = catalog::bundle_sha256(bundle.document);
  if (computed == *bundle.sha256) return;
  throw RecipeError(RecipeErrorKind::Seal,
                    fmt::format("recipe bundle sha256 mismatch: stamped {}, computed {}",
                                *bundle.sha256, computed));
}

RecipeModelChoice read_model_choice(const json::Value& config) {
  RecipeModelChoice choice;
  if (!config.is_object()) return choice;
  choice.model = string_member(config, "model");
  if (const json::Value* provider = config.find("inferenceProvider")) {
    choice.inference_provider = read_provider(*provider);
  }
  if (const json::Value* effort = config.find("effort")) choice.effort = read_effort(*effort);
  return choice;
}

}  // namespace norva::recipe
