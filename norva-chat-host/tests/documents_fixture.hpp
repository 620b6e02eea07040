// A workspace in a temporary folder (notebook index, catalog and runtime state) with one
// notebook made through the notebooks service, and the artifacts of its documents written
// straight into the notebook file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-processing/src/file_profile.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host::testing {

// The kind and text of the host error that `call` throws; "no failure" when it returns.
inline std::pair<chat::HostErrorKind, std::string> failure(const std::function<void()>& call) {
  // Catches chat::HostError alone; an exception of another type passes through to the test and
  // fails it there.
  try {
    call();
  } catch (const chat::HostError& e) {
    return {e.kind(), e.what()};
  }
  // The no-throw answer carries the kind Failed, which a thrown error may carry too, so a test has
  // to look at the text to tell the two apart.
  return {chat::HostErrorKind::Failed, "no failure"};
}

// One page of a file profile.
inline processing::PageProfile profile_page(uint32_t index, std::string text,
                                            std::optional<std::string> supplement = std::nullopt,
                                            std::string kind = "text") {
  processing::PageProfile p;
  p.page_index = index;
  p.content_type = std::move(kind);
  p.text = std::move(text);
  p.ocr_supplement = std::move(supplement);
  return p;
}

// An artifact as a test describes it, for designated initialisers. Content that is nullopt stores
// a row without content, which differs from an empty string: that stores content of zero bytes.
struct TestArtifact {
  std::string id;
  std::string type;
  std::string mime;
  std::optional<std::string> parent = std::nullopt;
  std::optional<std::string> content = std::nullopt;
  std::vector<std::pair<std::string, std::string>> refs = {};
};

class DocumentsTest : public ::testing::Test {
 protected:
  // The kit has to be open before the notebook is made, since the service works on it. The other
  // helpers take the notebook's id from `nb`.
  DocumentsTest() {
    kit = open_kit();
    nb = notebooks::NotebooksService(*kit).create("Loan file", std::nullopt).id;
  }

  // The folders depend on `dir` alone, so a second call opens another kit on the same workspace,
  // for instance one without the catalog.
  std::shared_ptr<sdk::NorvaKit> open_kit(bool catalog = true) {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "app").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_catalog = !catalog;
    o.disable_context_store = true;
    sdk::KitOpenHooks hooks;
    // Both hooks do nothing, so opening a kit prints no operator lines and starts no logging in
    // the test process.
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }

  // `own` is the conversation's notebook and `others` the further ones it may reach.
  static std::shared_ptr<const chat::ConversationScope> scope_of(std::string own,
                                                                 std::set<std::string> others) {
    return std::make_shared<chat::ConversationScope>(
        chat::ConversationScope{std::move(own), {others.begin(), others.end()}});
  }

  // Without arguments the host has neither scope nor meter. Each call builds a new host on the
  // shared kit, so hosts with different scopes can work on the same notebook in one test.
  std::shared_ptr<KitChatHost> host(std::shared_ptr<const chat::ConversationScope> scope = {},
                                    std::shared_ptr<inference::UsageMeter> meter = {}) {
    return std::make_shared<KitChatHost>(kit, std::move(meter), std::move(scope));
  }

  notebook_file::NotebookDb open() { return notebooks::resolve_notebook_ref(*kit, nb); }

  // Writes the artifact with its content and references; creation times rise with each one.
  void add_artifact(const TestArtifact& a) {
    notebook_file::ArtifactRow row;
    row.id = a.id;
    row.notebook_id = nb;
    row.provenance = "derived";
    row.artifact_type = a.type;
    row.mime_type = a.mime;
    row.parent_id = a.parent;
    // The clock is raised before use, so the first artifact gets 09:30:01 and the second 09:30:02.
    row.created_at = fmt_time(++clock);
    std::vector<notebook_file::NewArtifactRef> refs;
    for (const auto& [key, value] : a.refs) refs.push_back({key, value, "string"});
    std::optional<std::span<const uint8_t>> content;
    if (a.content) {
      // The span borrows the bytes of `a.content` without copying them; `a` outlives the insert
      // below, so the view stays valid.
      content = std::span(reinterpret_cast<const uint8_t*>(a.content->data()), a.content->size());
    }
    // The row, its content and its references go in with one call. Test ids must be unique, as the
    // insert is asked to fail on an existing one.
    open().insert_new_artifact({row, content, refs}, notebook_file::ExistingArtifact::Fail);
  }

  // The staged PDF "{id}:pdf" of a document cut from `file`.
  void add_document(const std::string& id, const std::string& file,
                    std::vector<std::pair<std::string, std::string>> refs,
                    std::optional<std::string> pdf = std::string("%PDF-1.7")) {
    // Passing nullopt as `pdf` gives a staged document whose row exists but has no content.
    add_artifact({.id = id + ":pdf",
                  .type = "staged-pdf",
                  .mime = "application/pdf",
                  .parent = file,
                  .content = std::move(pdf),
                  .refs = std::move(refs)});
  }

  static processing::PageProfile page(uint32_t index, std::string text,
                                      std::optional<std::string> supplement = std::nullopt,
                                      std::string kind = "text") {
    return profile_page(index, std::move(text), std::move(supplement), std::move(kind));
  }
  // The stored profile "{file}:profile" of a file with these pages.
  void add_profile(const std::string& file, std::vector<processing::PageProfile> pages) {
    processing::FileProfile profile;
    profile.page_profiles = std::move(pages);
    add_artifact({.id = file + ":profile",
                  .type = "file-profile",
                  .mime = "application/json",
                  .parent = file,
                  .content = json::to_json(profile)});
  }

  // The seconds are n modulo 60, so 59 gives 09:30:59 and 60 goes back to 09:30:00. Times
  // therefore rise only through the first 59 artifacts of a test.
  static std::string fmt_time(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "2025-01-31T09:30:%02d.000Z", n % 60);
    return buf;
  }

  // Declared before `kit` because members are destroyed in reverse order: the fixture lets go of
  // its kit before the temporary folder is removed.
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string nb;
  int clock = 0;
};

}  // namespace norva::chat_host::testing
