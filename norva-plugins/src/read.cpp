#include "norva-plugins/src/read.hpp"

namespace norva::plugins {
PluginFile open_plugin_file(const std::filesystem::path&, const TrustedPublisherKeys&) {
  throw PluginError::invalid("not built");
}
PluginSeal write_plugin_file(PluginContent, const std::filesystem::path&, const PublisherSigner*) {
  throw PluginError::invalid("not built");
}
std::string canonical_plugin_body(const MetaRows&, const std::vector<std::string>&,
                                  const std::vector<PluginSkill>&) {
  throw PluginError::invalid("not built");
}
std::string plugin_body_sha256(std::string_view) { throw PluginError::invalid("not built"); }
ScopedReadBudget::ScopedReadBudget(int) : previous_(0) {}
ScopedReadBudget::~ScopedReadBudget() = default;
}  // namespace norva::plugins
