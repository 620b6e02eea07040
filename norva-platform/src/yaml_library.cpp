// libyaml, bound on the first call of any of its functions: only the plugin importer reads
// YAML. The definitions below take the library's own names (as openssl_library.cpp does); when
// the library cannot be loaded, the parser fails at once with the reason as its problem.
#include <yaml.h>

#include <cstring>
#include <string>

#include "norva-error/src/no_destructor.hpp"
#include "norva-platform/src/dynamic_library.hpp"

namespace norva::platform {
namespace {

struct Yaml {
  decltype(&::yaml_event_delete) yaml_event_delete = nullptr;
  decltype(&::yaml_parser_delete) yaml_parser_delete = nullptr;
  decltype(&::yaml_parser_initialize) yaml_parser_initialize = nullptr;
  decltype(&::yaml_parser_parse) yaml_parser_parse = nullptr;
  decltype(&::yaml_parser_set_input_string) yaml_parser_set_input_string = nullptr;
};

void bind_yaml(const DynamicLibrary& l, Yaml& t, std::string& f) {
  l.bind("yaml_event_delete", t.yaml_event_delete, f);
  l.bind("yaml_parser_delete", t.yaml_parser_delete, f);
  l.bind("yaml_parser_initialize", t.yaml_parser_initialize, f);
  l.bind("yaml_parser_parse", t.yaml_parser_parse, f);
  l.bind("yaml_parser_set_input_string", t.yaml_parser_set_input_string, f);
}

const LazyLibrary<Yaml>& yaml() {
  static const NoDestructor<LazyLibrary<Yaml>> lib("libyaml-0.so.2", bind_yaml);
  return *lib;
}

}  // namespace
}  // namespace norva::platform

using norva::platform::Yaml;
using norva::platform::yaml;

extern "C" {

void yaml_event_delete(yaml_event_t* event) { yaml().call(&Yaml::yaml_event_delete, event); }
void yaml_parser_delete(yaml_parser_t* parser) { yaml().call(&Yaml::yaml_parser_delete, parser); }
int yaml_parser_initialize(yaml_parser_t* parser) {
  if (yaml().table() != nullptr) return yaml().call(&Yaml::yaml_parser_initialize, 0, parser);
  // A parser that reports the failure as its problem, as one that ran out of memory would.
  std::memset(parser, 0, sizeof *parser);
  parser->error = YAML_MEMORY_ERROR;
  parser->problem = yaml().failure().c_str();
  return 0;
}
int yaml_parser_parse(yaml_parser_t* parser, yaml_event_t* event) {
  return yaml().call(&Yaml::yaml_parser_parse, 0, parser, event);
}
void yaml_parser_set_input_string(yaml_parser_t* parser, const unsigned char* input, size_t size) {
  yaml().call(&Yaml::yaml_parser_set_input_string, parser, input, size);
}

}  // extern "C"
