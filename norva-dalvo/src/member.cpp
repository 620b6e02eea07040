/*
 * Builds the declarations that script members are registered with, and forwards their failures and
 * call-line lookups to the interpreter.
 */
#include "norva-dalvo/src/member.hpp"

#include "norva-json/src/text.hpp"

namespace norva::dalvo {

// The line feed goes before every line but the first, so "a\nb" is stored as " a\n b" with no line
// feed added at the end.
std::string member_doc(std::string_view doc) {
  std::string out;
  bool first = true;
  for (std::string_view line : json::split_lines(doc)) {
    if (!first) out += '\n';
    first = false;
    out += ' ';
    out += line;
  }
  return out;
}

std::shared_ptr<const starlark::NativeSpec> make_member(std::string name, std::string_view doc,
                                                        std::vector<starlark::ParamSpec> params,
                                                        starlark::NativeCallback callback) {
  // The spec is filled while mutable and returned as a pointer to const, so holders of that
  // pointer cannot alter it through it.
  auto spec = std::make_shared<starlark::NativeSpec>();
  spec->name = std::move(name);
  spec->doc = member_doc(doc);
  spec->params = std::move(params);
  spec->fn = std::move(callback);
  return spec;
}

starlark::ParamSpec required_param(std::string name, starlark::ParamType type) {
  starlark::ParamSpec spec;
  spec.name = std::move(name);
  spec.type = type;
  return spec;
}

// Starts from the required form, so the two differ only in the required flag.
starlark::ParamSpec optional_param(std::string name, starlark::ParamType type) {
  starlark::ParamSpec spec = required_param(std::move(name), type);
  spec.required = false;
  return spec;
}

// Passing by name and being required are independent: a named-only parameter may still be
// mandatory.
starlark::ParamSpec named_only_param(std::string name, starlark::ParamType type, bool required) {
  starlark::ParamSpec spec = required_param(std::move(name), type);
  spec.pass = starlark::ParamPass::NamedOnly;
  spec.required = required;
  return spec;
}

void member_fail(std::string message) { starlark::fail_call(std::move(message)); }

std::optional<uint32_t> member_call_line(starlark::Thread& thread) {
  return starlark::call_site_line(thread);
}

}  // namespace norva::dalvo
