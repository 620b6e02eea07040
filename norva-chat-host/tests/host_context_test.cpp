// The host's context-data operations on a real workspace and a real chat (a conversation file in
// the chats folder with staged attachments): the scope and chat refusals, the attached file,
// the preview and import of a table or a reference file, the claim of a role, and the reads over
// the views on the blocking pool.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-chat-host/tests/documents_fixture.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context-data/src/facade.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host {
namespace {

using testing::failure;

// A workspace whose one notebook serves as a chat, with a dispatch runtime attached for the length
// of each test.
class HostContextTest : public ::testing::Test {
 protected:
  // The runtime is attached before the constructor's body opens the kit, and it must be running
  // for the reads that go to the blocking pool.
  HostContextTest() : runtime_(dispatch::attach_runtime()) {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "app").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    // The catalog alone is switched off. The context store stays on, as the imports, claims and
    // reads below work on it.
    o.disable_catalog = true;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);
    // A conversation: a notebook file moved into the chats folder, as chat sessions keep them.
    const notebooks::NotebookSummary made =
        notebooks::NotebooksService(*kit).create("Chat", std::nullopt);
    // The id is kept because the file is named after it in the chats folder.
    chat = made.id;
    // rename() doesn't create folders, so the target has to exist first.
    std::filesystem::create_directories(dir.path() / "app" / "chats");
    // After the move the notebook lies under app/chats instead of the notebooks folder. That place
    // is what lets the host take it for a chat and accept imports from its files.
    std::filesystem::rename(made.db_path, dir.path() / "app" / "chats" / (chat + ".norvanb"));
  }
  // The body runs before the members are destroyed, so the runtime is detached while the kit and
  // the folder still exist.
  ~HostContextTest() override { dispatch::detach_runtime(); }

  // Attaches a file to the chat and answers its id, which the host's operations take as the file
  // id. The chat is found by its id, so this works only after the constructor has moved the file.
  std::string stage(std::string_view name, std::string_view mime, std::string_view content) {
    const std::vector<uint8_t> bytes(content.begin(), content.end());
    return notebooks::create_staged_file(notebooks::bind_notebook_handle(*kit, chat), name, mime,
                                         bytes, std::nullopt, platform::default_env());
  }
  // The scope, when asked for, holds the chat alone, so another notebook id is out of reach.
  std::shared_ptr<KitChatHost> host(bool scoped = false) {
    std::shared_ptr<const chat::ConversationScope> scope;
    if (scoped)
      scope = std::make_shared<chat::ConversationScope>(chat::ConversationScope{chat, {}});
    return std::make_shared<KitChatHost>(kit, nullptr, scope);
  }
  static std::string text(const json::Value& v) { return json::to_string(v); }

  norva::testing::TempDir dir;
  std::shared_ptr<dispatch::Runtime> runtime_;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string chat;
};

// Goes through the refusals from the outside in: the scope, then whether the notebook is a chat,
// then the attached file, then its content.
TEST_F(HostContextTest, ScopesChatsAndAttachedFiles) {
  auto scoped = host(true);
  auto h = host();
  const json::Value args = json::parse(R"({"name":"Rates","keyColumns":["a"]})");
  // The chat is the scope's own notebook and the import is still refused: a scoped conversation
  // may not write to the context store at all. The claim below follows the same rule.
  EXPECT_EQ(failure([&] {
              scoped->service<context_data::ContextHost>().host_import_context_file(chat, "f", args,
                                                                                    {});
            }).second,
            "Importing into the context store is not available in this conversation.");
  EXPECT_EQ(failure([&] {
              scoped->service<context_data::ContextHost>().host_claim_context_role(chat, "s",
                                                                                   "rates", {});
            }).second,
            "Claiming a context role is not available in this conversation.");
  // Reading a file's sheets isn't barred as a whole in a scope, so here the refusal names the
  // notebook that lies outside it.
  EXPECT_EQ(failure([&] {
              scoped->service<context_data::ContextHost>().host_list_file_sheets("other", "f",
                                                                                 json::Value(), {});
            }).second,
            "Notebook \"other\" is not available in this conversation.");

  // Without a scope the next check is whether the notebook is a chat. An unknown id gets that
  // answer and not the "not found" of a notebook lookup.
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_import_context_file("nowhere", "f", args,
                                                                               {});
            }).second,
            "context data can only be imported from a file attached in a chat");
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_list_file_sheets("nowhere", "f",
                                                                            json::Value(), {});
            }).second,
            "context data can only be imported from a file attached in a chat");
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_claim_context_role("nowhere", "s",
                                                                              "rates", {});
            }).second,
            "a context role can only be claimed in a chat");
  // The chat exists now, so the message is about the file.
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_import_context_file(chat, "missing",
                                                                               args, {});
            }).second,
            "no file with id missing is attached in this chat");

  // A staged file whose content is gone.
  const std::string empty = stage("gone.csv", "text/csv", "a\n1\n");
  // Removes the content and leaves the artifact row. The file is therefore still found, and the
  // error differs from the one for an unknown id.
  notebooks::resolve_notebook_ref(*kit, chat).delete_artifact_content(empty);
  EXPECT_EQ(failure([&] {
              // Goes through the scoped host: getting as far as the missing content shows that
              // previewing a file of the scope's own chat is allowed.
              scoped->service<context_data::ContextHost>().host_list_file_sheets(chat, empty,
                                                                                 json::Value(), {});
            }).second,
            "the attached file " + empty + " has no content");
}

// Follows one CSV file from preview to import and to reads over its view, with a PDF as reference
// file beside it. The steps build on each other: later refusals and reads need the sources
// imported before them.
TEST_F(HostContextTest, PreviewAndImportOfAnAttachedFile) {
  auto h = host();
  // The space before 5.1 is there on purpose: the plain preview has to show it and the trim step
  // has to remove it.
  const std::string file = stage("rates.csv", "text/csv", "Term,Rate\n36, 5.1\n60,5.9\n");
  // A null value as options means no steps. The CSV appears as a single sheet named Sheet1, and
  // its total of 2 rows leaves out the header.
  const json::Value plain =
      h->service<context_data::ContextHost>().host_list_file_sheets(chat, file, json::Value(), {});
  // The comparison is on the written text, so it also fixes the order of the keys, which is
  // alphabetical here.
  EXPECT_EQ(
      text(plain),
      R"({"sheetNames":["Sheet1"],"sheets":[{"columns":["Term","Rate"],"headerRow":1,)"
      R"("name":"Sheet1","sampleRows":[{"Rate":" 5.1","Term":"36"},{"Rate":"5.9","Term":"60"}],)"
      R"("suggestedKeyColumns":["Term","Rate"],"totalRows":2}]})");
  const json::Value trimmed = h->service<context_data::ContextHost>().host_list_file_sheets(
      chat, file, json::parse(R"({"steps":[{"op":"trim"}]})"), {});
  // Only " 5.1" has a space to lose, so one cell is changed. The step names no column, which the
  // report shows as an empty string.
  EXPECT_EQ(text(*trimmed.find("sheets")->as_array()->at(0).find("stepReport")),
            R"([{"changed":1,"column":"","examples":[],"op":"trim","unmatched":0}])");
  // Each case fails at a later stage: reading the steps, choosing the sheet, running a step. Steps
  // are counted from 1 in the message, and the texts list what the file does have.
  const std::pair<json::Value, std::string> refused[] = {
      {json::parse(R"({"steps":{}})"),
       "the steps aren't valid: invalid type: map, expected a sequence"},
      {json::parse(R"({"sheetName":"Nope"})"),
       "the file has no sheet named \"Nope\"; its sheets are Sheet1"},
      {json::parse(R"({"steps":[{"op":"fillDown","column":"x"}]})"),
       "Step 1 (fillDown): there is no column \"x\"; the columns are Term, Rate"},
  };
  for (const auto& [options, message] : refused) {
    EXPECT_EQ(failure([&, &options = options] {
                h->service<context_data::ContextHost>().host_list_file_sheets(chat, file, options,
                                                                              {});
              }).second,
              message);
  }

  // The name is given with spaces around it and must be stored as "Rates". The role later gives
  // the view its name, and the trim step cleans the rates that the query reads.
  const json::Value imported = h->service<context_data::ContextHost>().host_import_context_file(
      chat, file,
      json::parse(
          R"({"kind":"table","name":" Rates ","keyColumns":["Term"],"role":"loan-new-report",)"
          R"("steps":[{"op":"trim"}]})"),
      {});
  // Points into `imported`, which therefore has to live until the last use of `outcome` at the end
  // of the test.
  const json::Value* outcome = imported.find("imported");
  // The pointer is followed right after this, so the test has to stop here when the import was
  // refused; the message then shows the whole answer.
  ASSERT_NE(outcome, nullptr) << text(imported);
  EXPECT_EQ(text(*outcome->find("rowsImported")), "2");
  EXPECT_EQ(text(*outcome->find("source")->find("name")), R"("Rates")");
  EXPECT_EQ(text(*outcome->find("source")->find("role")), R"("loan-new-report")");
  // A name already in use is answered as data, with an error text and a status, not thrown.
  // Without a kind the file is taken as a table.
  EXPECT_EQ(text(h->service<context_data::ContextHost>().host_import_context_file(
                chat, file, json::parse(R"({"name":"Rates","keyColumns":["Term"]})"), {})),
            R"({"refused":{"error":"A source named \"Rates\" already exists","status":409}})");
  // Arguments of the wrong type do throw, unlike the refusals of the store.
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_import_context_file(
                  chat, file, json::parse(R"({"name":5})"), {});
            }).second,
            "invalid type: number, expected a string");

  // A reference file: stored whole, its name trimmed; "Blob" is no reference file.
  const std::string letter = stage("letter.pdf", "application/pdf", "%PDF-1.7 letter");
  // A reference file needs no key columns, and a description of spaces alone is stored as an empty
  // one.
  const json::Value blob = h->service<context_data::ContextHost>().host_import_context_file(
      chat, letter, json::parse(R"({"kind":"blob","name":" Letter ","description":"  "})"), {});
  ASSERT_NE(blob.find("imported"), nullptr) << text(blob);
  // No steps run on a reference file, so the answer has no report of them.
  EXPECT_EQ(blob.find("imported")->find("stepReport"), nullptr);
  EXPECT_EQ(text(*blob.find("imported")->find("source")->find("type")), R"("blob")");
  EXPECT_EQ(text(*blob.find("imported")->find("source")->find("description")), R"("")");
  // A name of spaces and a missing name get the same refusal, as the name is trimmed before it is
  // checked.
  for (const char* args : {R"({"kind":"blob","name":"  "})", R"({"kind":"blob"})"}) {
    EXPECT_EQ(text(h->service<context_data::ContextHost>().host_import_context_file(
                  chat, letter, json::parse(args), {})),
              R"({"refused":{"error":"Source name is required","status":400}})");
  }
  // Tables and reference files share one set of names: "Rates" is taken by the table.
  EXPECT_EQ(text(h->service<context_data::ContextHost>().host_import_context_file(
                chat, letter, json::parse(R"({"kind":"blob","name":"Rates"})"), {})),
            R"({"refused":{"error":"A source named \"Rates\" already exists","status":409}})");
  // The kind is compared with its case. "Blob" falls to the table path, which asks for the key
  // columns that a reference file doesn't need.
  EXPECT_EQ(text(h->service<context_data::ContextHost>().host_import_context_file(
                chat, letter, json::parse(R"({"kind":"Blob","name":"L2"})"), {})),
            R"({"refused":{"error":"At least one key column is required","status":400}})");

  // The reads over the views.
  const std::string letter_text = "%PDF-1.7 letter";
  // The bytes come back as they were staged, with the MIME type of the attached file.
  EXPECT_EQ(h->service<context_data::ContextHost>().host_read_context_blob("Letter", {}),
            std::optional(context_data::ReferenceBlob{
                chat::Bytes(letter_text.begin(), letter_text.end()), "application/pdf"}));
  // "Rates" exists but is a table, so there is no reference file of that name to read.
  EXPECT_EQ(h->service<context_data::ContextHost>().host_read_context_blob("Rates", {}),
            std::nullopt);
  // The view is named v_ and the role with its dashes as underscores. The first rate is 5.1
  // without its space, so the steps ran on the stored rows too.
  EXPECT_EQ(text(h->service<context_data::ContextHost>().host_query_context(
                "SELECT Rate FROM v_loan_new_report ORDER BY Term", {}, 10, {})),
            R"([{"Rate":"5.1"},{"Rate":"5.9"}])");
  // The view has two rows and the limit is 1. Going over the limit is an error, so a caller never
  // takes a cut result for the full one.
  EXPECT_EQ(failure([&] {
              h->service<context_data::ContextHost>().host_query_context(
                  "SELECT * FROM v_loan_new_report", {}, 1, {});
            }).second,
            "query returned more than 1 rows; narrow it with a WHERE clause or aggregate");
  const std::vector<json::Value> views =
      h->service<context_data::ContextHost>().host_list_context_sources({});
  // The reference file has no view, so the table is the only entry.
  ASSERT_EQ(views.size(), 1u);
  // The id is made at import, so the expected text takes it from the answer above.
  EXPECT_EQ(text(views[0]),
            R"({"columns":["Term","Rate"],"role":"loan-new-report","skipped":[],"sourceId":)" +
                text(*outcome->find("source")->find("id")) + R"(,"view":"v_loan_new_report"})");
}

// The claims share three sources and change their roles as they go, so each expected answer
// depends on the claims before it.
TEST_F(HostContextTest, ClaimingARole) {
  auto h = host();
  // Works on the same store as the host, so sources made here can be claimed there and the final
  // role can be read back directly.
  context_data::ContextFacade facade(kit->context_store(), kit->env());
  // No role is set, so each source starts without one. The file name and the column are there only
  // to complete the input.
  auto make = [&](std::string name, std::string type = "csv") {
    context_data::ContextSourceCreateInput input;
    input.name = std::move(name);
    input.type = std::move(type);
    input.file_name = "f.csv";
    input.key_columns = {"a"};
    input.column_names = {"a"};
    return facade.create_source(input);
  };
  const context_data::ContextSource rates = make("Rates");
  const context_data::ContextSource prime = make("Prime");
  const context_data::ContextSource letter = make("Letter", "blob");
  // Claims find a source by its id without dashes; the first case below passes the id as stored
  // and finds nothing.
  auto dashless = [](std::string id) {
    std::erase(id, '-');
    return id;
  };
  // Brings answers and error texts into one string, so a single table can hold both kinds of
  // outcome.
  auto claim = [&](const std::string& source, const std::string& role) {
    try {
      return text(
          h->service<context_data::ContextHost>().host_claim_context_role(chat, source, role, {}));
    } catch (const chat::HostError& e) {
      return std::string(e.what());
    }
  };
  // 64 characters is the longest role allowed; the last refused role below adds one more.
  const std::string sixty_four(64, 'r');
  // "Prime" has no role at first, but its view v_prime comes from its name, so "Rates" may not
  // claim `prime`. Once "Prime" holds that role itself, the same claim answers HeldBy. Claiming a
  // role the source already has succeeds again, and the last case moves "Prime" on to another
  // role.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{rates.id, "rates-grid"}, R"("NoTableSource")"},
      {{dashless(letter.id), "letters"}, R"("NoTableSource")"},
      {{"nothing", "rates-grid"}, R"("NoTableSource")"},
      {{dashless(rates.id), "rates-grid"}, R"({"Claimed":"Rates"})"},
      {{dashless(rates.id), "rates-grid"}, R"({"Claimed":"Rates"})"},
      {{dashless(rates.id), "prime"},
       "prime would take the view v_prime from the source \"Prime\", which recipes may read by "
       "that name; rename that source in the Context Data view, or choose another role"},
      {{dashless(prime.id), "prime"}, R"({"Claimed":"Prime"})"},
      {{dashless(rates.id), "prime"}, R"({"HeldBy":"Prime"})"},
      {{dashless(prime.id), sixty_four}, R"({"Claimed":"Prime"})"},
  };
  // Must run in the order of the table, since each claim leaves its role behind for the next.
  for (const auto& [input, answer] : cases) {
    EXPECT_EQ(claim(input.first, input.second), answer) << input.first << " " << input.second;
  }
  // An upper-case letter with a space, a double dash, a dash at either end, a letter outside
  // ASCII, an empty role and one of 65 characters. The message repeats the role as given, so for
  // the empty one it starts with a space.
  for (const std::string& role : std::vector<std::string>{"Refi Rates", "a--b", "-a", "a-",
                                                          "caf\u00e9", "", sixty_four + "r"}) {
    EXPECT_EQ(claim(dashless(rates.id), role),
              role +
                  " is not a role: use lowercase letters and digits joined by -, at most 64 "
                  "characters");
  }
  // "Rates" still holds the role of its last successful claim; neither the refused claims nor the
  // malformed roles changed it.
  EXPECT_EQ(facade.get_source(rates.id)->role, std::optional<std::string>("rates-grid"));
}

}  // namespace
}  // namespace norva::chat_host
