#include "norva-dalvo/src/bridges/legacy.hpp"

#include <string>
#include <utility>

#include "norva-dalvo/src/member.hpp"
#include "norva-error/src/no_destructor.hpp"

namespace norva::dalvo {

namespace {

namespace sl = starlark;

// A global of one required argument `input` that runs the built-in tool of its own name.
std::shared_ptr<const sl::NativeSpec> tool_global(std::string name, std::string_view doc) {
  std::string tool = name;
  return make_member(std::move(name), doc, {required_param("input")},
                     [tool = std::move(tool)](sl::Thread& thread, const sl::Arguments& args) {
                       return member_primitive_shim(thread, tool, args[0]);
                     });
}

MemberTable build_legacy_globals() {
  return {
      tool_global("read_payload", "Older name of `norva.notebook.request()`."),
      tool_global("derive_extraction", "Older name of `norva.seeing.derive(request)`."),
      tool_global("extract", "Older name of `norva.seeing.extract(spec)`."),
      tool_global("assemble", "Older name of `norva.seeing.assemble(result)`."),
      tool_global("llm", "Older name of `norva.thinking.ask(input)`."),
      tool_global("connect", "Older form of `norva.connectors.<provider>.<operation>(params)`."),
  };
}

}  // namespace

const MemberTable& legacy_globals() {
  static const NoDestructor<MemberTable> globals(build_legacy_globals());
  return *globals;
}

void add_legacy_globals(sl::Module& module) {
  for (const auto& global : legacy_globals()) {
    module.set(global->name, sl::new_native(module.heap(), global));
  }
}

}  // namespace norva::dalvo
