// Writes a plugin file for the addon's JavaScript tests, which cannot reach the plugin writer.
//
// Usage: norva-make-plugin OUT.norvapl SPEC_JSON
// SPEC_JSON: {"manifest": {...PluginManifest...}, "grants": [...], "skills": [{"name",
// "description", "body", "refs": [{"path", "content"}]}], "signKeyId": "..."}; with signKeyId the
// file is signed by a key made for this one file, which no build trusts (the file opens as
// unverified).
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "norva-crypto/src/ed25519.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-plugins/src/read.hpp"

namespace {

struct SpecRef {
  std::string path;
  std::string content;
};
// The JSON reader is given this descriptor through the overload on the pointer type; the pointer
// itself is unnamed and not read. It is built on the first call and kept for the life of the
// process, so the returned reference stays valid.
const norva::json::RecordDesc& record_desc(const SpecRef*) {
  using T = SpecRef;
  static const norva::NoDestructor<norva::json::RecordDesc> d(norva::json::record<T>(
      "SpecRef",
      {norva::json::field<&T::path>("path"), norva::json::field<&T::content>("content")}));
  return *d;
}

struct SpecSkill {
  std::string name;
  std::string description;
  std::string body;
  std::vector<SpecRef> refs;
};
const norva::json::RecordDesc& record_desc(const SpecSkill*) {
  using T = SpecSkill;
  // Only body and refs are marked as defaulted, so a skill may leave those two out of the spec.
  static const norva::NoDestructor<norva::json::RecordDesc> d(norva::json::record<T>(
      "SpecSkill",
      {norva::json::field<&T::name>("name"), norva::json::field<&T::description>("description"),
       norva::json::field<&T::body>("body", norva::json::defaulted),
       norva::json::field<&T::refs>("refs", norva::json::defaulted)}));
  return *d;
}

struct Spec {
  norva::plugins::PluginManifest manifest;
  std::vector<std::string> grants;
  std::vector<SpecSkill> skills;
  // Whether the file is signed depends on this being present, not on its text: an empty
  // "signKeyId" still leads to a signer.
  std::optional<std::string> sign_key_id;
};
const norva::json::RecordDesc& record_desc(const Spec*) {
  using T = Spec;
  static const norva::NoDestructor<norva::json::RecordDesc> d(norva::json::record<T>(
      "Spec", {norva::json::field<&T::manifest>("manifest"),
               norva::json::field<&T::grants>("grants", norva::json::defaulted),
               norva::json::field<&T::skills>("skills", norva::json::defaulted),
               norva::json::field<&T::sign_key_id>("signKeyId", norva::json::default_none)}));
  return *d;
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when parsing or writing throws, and 0 once the file
// is written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: norva-make-plugin OUT.norvapl SPEC_JSON\n");
    return 2;
  }
  try {
    Spec spec = norva::json::parse_params<Spec>(argv[2]);
    norva::plugins::PluginContent content;
    content.manifest = std::move(spec.manifest);
    content.grants = std::move(spec.grants);
    // The loops take non-const references because the strings are moved out of the spec, which
    // must not be read for its skills afterwards.
    for (SpecSkill& s : spec.skills) {
      norva::plugins::PluginSkill skill;
      skill.name = std::move(s.name);
      skill.description = std::move(s.description);
      skill.body = std::move(s.body);
      for (SpecRef& ref : s.refs)
        skill.refs.push_back({std::move(ref.path), std::move(ref.content)});
      content.skills.push_back(std::move(skill));
    }
    // Declared outside the branch so that the signer is still alive when the write below takes a
    // pointer to it.
    std::optional<norva::plugins::PublisherSigner> signer;
    if (spec.sign_key_id) {
      // The seed is new on each run, so two runs with the same spec and key id sign with different
      // keys.
      signer = norva::plugins::PublisherSigner{*spec.sign_key_id,
                                               norva::crypto::ed25519_generate_seed()};
    }
    // A null signer leaves the file unsigned. The content is moved in and is spent after this
    // call.
    norva::plugins::write_plugin_file(std::move(content), argv[1], norva::platform::default_env(),
                                      signer ? &*signer : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "norva-make-plugin: %s\n", e.what());
    return 1;
  }
  return 0;
}
