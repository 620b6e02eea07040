/*
 * Pins the texts, numeric tags and diagnostic forms of the kit error and of the store errors it
 * wraps. Small helpers build exception pointers and kit errors, and a table with one row per kit
 * variant feeds the main text test. The remaining tests cover what the table can't show: cause
 * chains that change the user's sentence, factories that refuse a mismatched payload, and debug
 * output in compact and pretty form. Expected strings are written out in full, so a change of
 * wording in the libraries shows up here as a failure. Row order matters in two of the tables,
 * because tests use positions in them as tags or as indexes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "norva-catalog-store/src/error.hpp"
#include "norva-context/src/error.hpp"
#include "norva-json/src/error.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebook-index/src/error.hpp"
#include "norva-runtime-state/src/error.hpp"
#include "norva-sdk/src/core_errors.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sqlite/src/error.hpp"

namespace {

using norva::sdk::ErrorEnvelope;
using norva::sdk::ErrorFields;
using norva::sdk::SdkError;
using norva::sdk::SdkErrorKind;
using norva::sdk::VaultFailure;
using norva::sqlite::SqliteError;
using K = SdkErrorKind;

constexpr const char* kBusySentence =
    "This item is already open in another window or process. Close it there and try again.";
// Shared by two variants, Keychain and KeychainUnavailable. Their display texts differ, but the
// user gets the same advice for both.
constexpr const char* kKeychainSentence =
    "The secure credential store could not be accessed. Check that your OS keychain is unlocked "
    "and try again.";
// Contains the id and path that the tests pass to notebook_not_writable, so those arguments and
// this text have to change together. The three escaped bytes are the UTF-8 form of an em dash; the
// space after them also ends the last hex escape, which would otherwise absorb any hex digit that
// followed.
constexpr const char* kNotWritableText =
    "notebook \"nb-1\" cannot be written: /data/nb-1.norvanb is read-only. A notebook is a "
    "database the app writes to constantly, so it has to live on a folder this account can "
    "write to and that nothing else manages. A folder synced by OneDrive, Dropbox or similar is "
    "the usual cause \xE2\x80\x94 the sync client marks files read-only, or leaves them "
    "online-only. Move the notebooks folder to local disk under Settings, then copy the existing "
    "notebooks across.";

// A stand-in for the notebook database error, which wraps SQLite failures.
class NotebookDbStandIn : public norva::KindedError<int> {
 public:
  // The cause is needed twice, for the message and for the chain. Moving it into the last argument
  // would be wrong, since argument evaluation order is unspecified and cause_display might then
  // read an emptied pointer.
  explicit NotebookDbStandIn(std::exception_ptr cause)
      : KindedError(0, "sqlite error: " + norva::sdk::cause_display(cause), cause) {}
  std::string_view domain() const noexcept override { return "notebook-db"; }
};

// Captures the error under its static type E. Passing a reference to a base class would slice the
// object, and the more specific type could no longer be caught or found in the chain.
template <class E>
std::exception_ptr ptr(E e) {
  return std::make_exception_ptr(std::move(e));
}

std::exception_ptr leaf(const char* text) { return ptr(std::runtime_error(text)); }

// The default text stays "database is locked" whatever the code is. Tests that vary only the code
// therefore show that the decision rests on the code and not on the words.
std::exception_ptr sqlite_error(int code, const char* text = "database is locked") {
  return ptr(SqliteError(code, text));
}

// The variants with fields, made as the components that raise them make them.
SdkError ambiguous_notebook(std::string query, std::vector<std::string> candidates) {
  // The debug form prints fields under these names and in this order, as
  // ShowsVariantNamesAndFields expects, so renaming or reordering them changes visible output.
  return SdkError::with_fields(K::AmbiguousNotebook,
                               ErrorFields{{"query", query}, {"candidates", candidates}});
}
SdkError notebook_already_open(std::string notebook_id) {
  return SdkError::with_fields(K::NotebookAlreadyOpen, ErrorFields{{"notebook_id", notebook_id}});
}
SdkError notebook_not_writable(std::string notebook_id, std::string path,
                               std::exception_ptr cause) {
  // Unlike the other helpers with fields, this one also passes a cause. It stays reachable through
  // the chain, while the display text is made from the id and path alone.
  return SdkError::with_fields(K::NotebookNotWritable,
                               ErrorFields{{"notebook_id", notebook_id}, {"path", path}}, cause);
}
SdkError inference_provider_refused(std::string provider) {
  return SdkError::with_fields(K::InferenceProviderRefused, ErrorFields{{"", provider}});
}
SdkError notebook_token_ceiling(std::string notebook_id, std::string dimension, uint64_t used,
                                uint64_t ceiling) {
  // Both counts stay unsigned 64-bit all the way into the fields. Usage may exceed the ceiling:
  // 100 used against 90 is shown as "100 of 90", with no clamping.
  return SdkError::with_fields(K::NotebookTokenCeiling, ErrorFields{{"notebook_id", notebook_id},
                                                                    {"dimension", dimension},
                                                                    {"used_tokens", used},
                                                                    {"ceiling_tokens", ceiling}});
}

// One expected row for a kit variant. The texts are owned strings, so comparing them with what()
// compares characters and not addresses.
struct TextCase {
  SdkError error;
  // Written as a literal in the hand-made rows, which makes renumbering a variant fail even if the
  // enum and the row order were changed together.
  uint8_t tag;
  std::string display;
  std::string friendly;
};

// Builds one row per variant in tag order: 0 to 31 by hand, 32 to 45 from the loop, then 46 and
// 47, which makes 48 rows. A new variant needs its row at the position equal to its tag.
std::vector<TextCase> every_variant() {
  auto wrap = [](K kind, const char* cause) { return SdkError::wrap(kind, leaf(cause)); };
  auto text = [](K kind, const char* t) { return SdkError::with_text(kind, t); };
  std::vector<TextCase> cases = {
      {wrap(K::Io, "No such file"), 0, "norva-sdk I/O error: No such file", ""},
      {wrap(K::NotebookLifecycle, "x"), 1, "notebook lifecycle error: x", ""},
      {wrap(K::NotebookIndex, "x"), 2, "notebook index error: x", ""},
      {wrap(K::Catalog, "x"), 3, "catalog error: x", ""},
      {wrap(K::Context, "x"), 4, "context store error: x", ""},
      {wrap(K::RuntimeState, "x"), 5, "runtime state error: x", ""},
      {wrap(K::HqSync, "x"), 6, "HQ sync error: x", ""},
      {wrap(K::Support, "ticket refused"), 7, "ticket refused", ""},
      {wrap(K::Processing, "x"), 8, "processing error: x", ""},
      {wrap(K::ProcessingStore, "x"), 9, "processing store error: x", ""},
      {wrap(K::ScanFolders, "x"), 10, "scan folders error: x", ""},
      {wrap(K::Store, "x"), 11, "notebook store error: x", ""},
      {wrap(K::Inference, "x"), 12, "inference error: x", ""},
      {SdkError::contract({"types.invalidPackageStatus", "invalid package status: X"}), 13,
       "contract error types.invalidPackageStatus: invalid package status: X", ""},
      {SdkError::wrap(K::Json,
                      ptr(norva::json::Error(norva::json::ErrorKind::Read, "EOF while parsing",
                                             norva::json::Position{1, 3}))),
       14, "JSON error: EOF while parsing at line 1 column 3", ""},
      {wrap(K::Utf8, "invalid utf-8 sequence"), 15, "UTF-8 error: invalid utf-8 sequence", ""},
      {wrap(K::Keychain, "denied"), 16, "OS keychain error: denied", kKeychainSentence},
      {text(K::KeychainUnavailable, "no session"), 17, "OS keychain unavailable: no session",
       kKeychainSentence},
      {SdkError::vault(leaf("vault tables are not readable: bad"), VaultFailure::Other), 18,
       "Norva vault: vault tables are not readable: bad",
       "The Norva vault refused the request: vault tables are not readable: bad"},
      {SdkError::plain(K::VaultRequired), 19,
       "create the Norva vault before saving connector credentials",
       "Create the Norva vault first. Connector credentials are stored only in the vault."},
      {SdkError::plain(K::CatalogDisabled), 20, "catalog is disabled", ""},
      {SdkError::plain(K::ContextStoreDisabled), 21, "context store is disabled", ""},
      {SdkError::plain(K::RuntimeStateDisabled), 22, "runtime state is disabled", ""},
      {SdkError::plain(K::NotebookIndexDisabled), 23, "notebook index is disabled", ""},
      {text(K::PoisonedLock, "norva-sdk state lock poisoned"), 24, "norva-sdk state lock poisoned",
       ""},
      {text(K::WorkflowNotFound, "intake"), 25, "workflow \"intake\" not found in catalog", ""},
      {text(K::RecipeNotFound, "w2"), 26, "recipe \"w2\" not found in catalog", ""},
      {text(K::WorkflowRun, "step 3"), 27, "workflow run failed: step 3", ""},
      {text(K::NotebookNotFound, "Smith"), 28, "no notebook matched \"Smith\"", ""},
      {ambiguous_notebook("loan", {"A", "B"}), 29,
       "notebook reference \"loan\" is ambiguous; candidates: A, B", ""},
      {notebook_already_open("nb-1"), 30, "notebook \"nb-1\" is already open by another process",
       ""},
      {notebook_not_writable("nb-1", "/data/nb-1.norvanb", sqlite_error(SQLITE_READONLY)), 31,
       kNotWritableText, ""},
  };
  // These kinds carry text that is already complete, so display adds no prefix. The order here has
  // to follow the tags, since each row's index is compared with its tag.
  const K messages[] = {K::FeatureNotebook, K::Automation,      K::UserAssistant, K::ImportZone,
                        K::Companion,       K::Lending,         K::Sealed,        K::SessionBusy,
                        K::Plugin,          K::Feedback,        K::Memory,        K::ChatRetention,
                        K::NotebookScope,   K::ConnectedSystems};
  for (K kind : messages) {
    // The expected tag is taken from the enum itself, so for these rows the real check on
    // numbering is the comparison with the row's index in the test.
    cases.push_back({text(kind, "the producer's own words"), static_cast<uint8_t>(kind),
                     "the producer's own words", ""});
  }
  cases.push_back({inference_provider_refused("azure-foundry"), 46,
                   "the inference policy selects azure-foundry, which this host may not call", ""});
  // The display text gives the figures, while the friendly text leaves them out and tells the user
  // what to do next.
  cases.push_back(
      {notebook_token_ceiling("nb-7", "input", 100, 90), 47,
       "notebook \"nb-7\" reached its permanent token limit (input: 100 of 90); no further model "
       "calls will run for this notebook",
       "This notebook has reached its permanent processing limit and cannot run any further AI "
       "analysis. This is a cost limit, not a processing error. Start a new notebook to "
       "continue."});
  return cases;
}

TEST(SdkErrorTexts, EveryVariantHasItsTagDisplayAndFriendlyText) {
  auto cases = every_variant();
  // Stops the test at once on a count mismatch. With a row missing, each later index would be off
  // by one and bury the real cause under many failures.
  ASSERT_EQ(cases.size(), static_cast<size_t>(norva::sdk::kSdkErrorKindCount));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Adds the variant's name to any failure below, since the index alone would be hard to place
    // in the table.
    SCOPED_TRACE(std::string(norva::sdk::sdk_error_kind_name(c.error.kind())));
    // Tags must run from 0 without gaps or duplicates, because each has to equal its row's index.
    // The next check compares the same tag with the value recorded in the row.
    EXPECT_EQ(c.error.tag(), i);
    EXPECT_EQ(c.error.tag(), c.tag);
    EXPECT_EQ(c.error.what(), c.display);
    // An empty expectation means the user sees the display text.
    EXPECT_EQ(friendly_sdk_error_message(c.error), c.friendly.empty() ? c.display : c.friendly);
  }
}

TEST(SdkErrorTexts, AmbiguousNotebookJoinsCandidatesInOrder) {
  // With no candidates the sentence still ends in "candidates: " including the trailing space;
  // nothing is dropped or replaced.
  EXPECT_STREQ(ambiguous_notebook("loan", {}).what(),
               "notebook reference \"loan\" is ambiguous; candidates: ");
  // The names are deliberately unsorted, so sorting them before joining would fail this check.
  EXPECT_STREQ(ambiguous_notebook("q", {"Zed", "Alpha", "Mid"}).what(),
               "notebook reference \"q\" is ambiguous; candidates: Zed, Alpha, Mid");
}

TEST(SdkErrorTexts, TokenCeilingShowsFullWidthNumbersWithoutSeparators) {
  // UINT64_MAX is 18446744073709551615. Passing through a signed 64-bit type would typically turn
  // it into -1, and a floating-point type would lose digits.
  auto e = notebook_token_ceiling("n", "output", UINT64_MAX, 1000000);
  EXPECT_STREQ(e.what(),
               "notebook \"n\" reached its permanent token limit (output: 18446744073709551615 of "
               "1000000); no further model calls will run for this notebook");
}

TEST(SdkErrorTexts, VaultSentencesDependOnTheVaultFailure) {
  // The third argument is what follows the fixed sentence. The cause says "no usable wrapping-key
  // store: gone", yet the user sees only "gone".
  auto tpm = SdkError::vault(leaf("no usable wrapping-key store: gone"),
                             VaultFailure::TpmUnavailable, "gone");
  EXPECT_EQ(friendly_sdk_error_message(tpm),
            "This computer has no usable login keychain, so the Norva vault cannot be created "
            "here. gone");
  // For Locked, and for KeyLost below, the sentence is fixed and the cause's "x" does not appear.
  // VaultFailure::Other differs: its row in the variant table repeats the cause's text.
  EXPECT_EQ(friendly_sdk_error_message(SdkError::vault(leaf("x"), VaultFailure::Locked)),
            "The TPM is temporarily locked after repeated failed attempts and will recover on "
            "its own. Try again later.");
  EXPECT_EQ(friendly_sdk_error_message(SdkError::vault(leaf("x"), VaultFailure::KeyLost)),
            "The Norva vault can no longer be opened: the key that protected it is gone (the "
            "login keychain was reset, or this is a different computer or macOS user). Delete "
            "the vault and create it again, then re-enter your connector credentials.");
}

// The busy sentence is decided by the SQLite result code anywhere in the cause chain.
TEST(SdkErrorTexts, BusyOrLockedAnywhereInTheChainGivesTheAlreadyOpenSentence) {
  using norva::sdk::NotebookLifecycleError;
  // Pairs a SQLite result code with whether it should produce the busy sentence; the name only
  // labels failures.
  struct Case {
    const char* name;
    int code;
    bool busy;
  };
  // SQLITE_BUSY_SNAPSHOT is the extended code 517, which is 5 + 2 * 256. Its low byte is 5,
  // SQLITE_BUSY, so a comparison against the full value alone would miss it. The last two codes
  // are the negative cases.
  const Case codes[] = {{"busy", SQLITE_BUSY, true},
                        {"busy snapshot", SQLITE_BUSY_SNAPSHOT, true},
                        {"locked", SQLITE_LOCKED, true},
                        {"read-only", SQLITE_READONLY, false},
                        {"corrupt", SQLITE_CORRUPT, false}};
  for (const auto& c : codes) {
    SCOPED_TRACE(c.name);
    // Both kit errors below share this one database error, so any difference between them comes
    // from the depth of wrapping. Even the read-only and corrupt cases carry the words "database
    // is locked" and must still not count as busy.
    auto db = ptr(NotebookDbStandIn(sqlite_error(c.code)));
    // One level: the kit's notebook store error around the database error.
    auto store = SdkError::wrap(K::Store, db);
    // Three levels: kit error -> lifecycle error -> database error -> SQLite error.
    auto deep = SdkError::wrap(K::NotebookLifecycle, ptr(NotebookLifecycleError::store(db)));
    // Each layer puts its prefix before the text of its cause, so the outermost wording comes
    // first and SQLite's own message last.
    EXPECT_STREQ(
        deep.what(),
        "notebook lifecycle error: notebook store error: sqlite error: database is locked");
    // When the code isn't busy, each error falls back to its own display text, which differs
    // between the shallow and the deep one.
    for (const SdkError* e : {&store, &deep}) {
      EXPECT_EQ(friendly_sdk_error_message(*e), c.busy ? kBusySentence : e->what());
    }
  }
}

TEST(SdkErrorTexts, BusyCauseDoesNotOverrideTheVariantsWithTheirOwnText) {
  // The same cause is given to two variants whose own advice must win. Under a kind such as Store
  // or Context it would produce the busy sentence instead.
  auto busy = sqlite_error(SQLITE_BUSY);
  auto not_writable = notebook_not_writable("nb-1", "/data/nb-1.norvanb", busy);
  EXPECT_EQ(friendly_sdk_error_message(not_writable), kNotWritableText);
  EXPECT_EQ(friendly_sdk_error_message(SdkError::wrap(K::Keychain, busy)), kKeychainSentence);
  // The cause is kept, though not shown.
  EXPECT_NE(norva::find_in_chain<SqliteError>(not_writable), nullptr);
}

TEST(SdkErrorTexts, BusyIsFoundThroughStandardNestedExceptionsToo) {
  try {
    try {
      throw SqliteError(SQLITE_LOCKED, "database table is locked");
    } catch (...) {
      // Has to run inside the handler, because it captures the exception being handled. What it
      // throws is both a runtime_error and a std::nested_exception, so the SQLite error is
      // reachable only by following the nested link; the outer text doesn't mention it.
      std::throw_with_nested(std::runtime_error("outer step failed"));
    }
  } catch (...) {
    // current_exception is valid only while the handler is active, so the kit error is built here
    // and not after the try block.
    auto e = SdkError::wrap(K::Context, std::current_exception());
    EXPECT_EQ(friendly_sdk_error_message(e), kBusySentence);
  }
}

// Each factory is given a kind whose payload has another shape: Contract needs its code and
// message, Io and Store wrap a cause, and Sealed carries text. The refusal is a
// std::invalid_argument, not a kit error, so it can't be mistaken for a reported failure.
TEST(SdkErrorTexts, FactoriesRefuseAPayloadTheVariantDoesNotHave) {
  EXPECT_THROW(SdkError::wrap(K::Contract, leaf("x")), std::invalid_argument);
  EXPECT_THROW(SdkError::with_text(K::Io, "x"), std::invalid_argument);
  EXPECT_THROW(SdkError::plain(K::Sealed), std::invalid_argument);
  EXPECT_THROW(SdkError::with_fields(K::Store, {}), std::invalid_argument);
}

TEST(SdkErrorDebug, ShowsVariantNamesAndFields) {
  EXPECT_EQ(debug_sdk_error(SdkError::plain(K::CatalogDisabled)), "CatalogDisabled");
  // Text payloads are quoted and their inner quotes escaped, so the end of a payload stays
  // unambiguous in a log.
  EXPECT_EQ(debug_sdk_error(SdkError::with_text(K::Sealed, "no \"key\"")),
            "Sealed(\"no \\\"key\\\"\")");
  EXPECT_EQ(debug_sdk_error(ambiguous_notebook("loan", {"A", "B"})),
            "AmbiguousNotebook { query: \"loan\", candidates: [\"A\", \"B\"] }");
  EXPECT_EQ(debug_sdk_error(notebook_token_ceiling("n", "input", 100, 90)),
            "NotebookTokenCeiling { notebook_id: \"n\", dimension: \"input\", used_tokens: 100, "
            "ceiling_tokens: 90 }");
  // Both numbers are 5 because plain SQLITE_BUSY has no extended part. The snapshot row in the
  // next test shows them apart, as 5 and 517.
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::Store, sqlite_error(SQLITE_BUSY, "busy"))),
            "Store(SqliteError { code: 5, extended_code: 5, message: \"busy\" })");
}

// The five store errors in their diagnostic forms, compact and pretty, alone and inside the kit
// error that wraps each.
TEST(StoreErrorDebug, EachVariantInItsForm) {
  namespace ni = norva::notebook_index;
  namespace cat = norva::catalog;
  namespace ctx = norva::context;
  namespace rs = norva::runtime_state;
  namespace nf = norva::notebook_file;
  const SqliteError readonly(SQLITE_READONLY, "attempt to write a readonly database");
  const SqliteError snapshot(SQLITE_BUSY_SNAPSHOT, "database is locked");
  // Several of these factories take the source error twice, once by type and once as an exception
  // pointer for the chain. Both arguments should describe the same error, which is why the sources
  // are named variables.
  const norva::sqlite::MigrationError migration(readonly, ptr(readonly));
  const std::string readonly_form =
      "SqliteError { code: 8, extended_code: 8, message: \"attempt to write a readonly "
      "database\" }";
  const ni::NotebookIndexMigrationError baseline =
      ni::NotebookIndexMigrationError::incompatible_drizzle_baseline(3);
  const norva::json::Error json_error(norva::json::ErrorKind::Read, "expected value",
                                      norva::json::Position{1, 1});
  // The error kind appears as its number, 0 for Read, and the position isn't a field of its own:
  // it is already part of the message.
  const std::string json_form = "json { kind: 0, message: \"expected value at line 1 column 1\" }";
  // Kept in a variable because it is wrapped by a catalog error in the table and its display text
  // is checked again after the loop.
  const cat::WorkflowConfigError invalid_config =
      cat::WorkflowConfigError::invalid_config("wf-1", json_error, ptr(json_error));

  // Holding an exception pointer lets errors of unrelated classes share one table; their types
  // come back when the pointer is rethrown.
  struct Case {
    std::exception_ptr error;
    std::string compact;
  };
  // Checks after the loop pick rows by number: 0, 1, 7, 8 and 16. Add new rows at the end, or
  // update those indexes, since an insertion would make them wrap a different store's error.
  const Case cases[] = {
      {ptr(rs::RuntimeStateError::invalid_install_id()), "InvalidInstallId"},
      {ptr(ni::NotebookIndexError::notebook_not_found("nb-1")), "NotebookNotFound(\"nb-1\")"},
      {ptr(ni::NotebookIndexError::notebook_already_registered("nb-1")),
       "NotebookAlreadyRegistered(\"nb-1\")"},
      {ptr(ni::NotebookIndexError::product_id_conflict("nb-1", "p1", "p2")),
       "ProductIdConflict { notebook_id: \"nb-1\", existing: \"p1\", requested: \"p2\" }"},
      {ptr(ni::NotebookIndexError::migration(baseline, ptr(baseline))),
       "Migration(IncompatibleDrizzleBaseline { found: 3 })"},
      {ptr(ni::NotebookIndexError::folder_move_refused("f1", "f2")),
       "FolderMoveRefused { folder_id: \"f1\", parent_id: \"f2\" }"},
      {ptr(cat::CatalogStoreError::sqlite(snapshot, ptr(snapshot))),
       "Sqlite(SqliteError { code: 5, extended_code: 517, message: \"database is locked\" })"},
      {ptr(cat::CatalogStoreError::migration(
           cat::CatalogMigrationError::incompatible_drizzle_baseline(0),
           ptr(cat::CatalogMigrationError::incompatible_drizzle_baseline(0)))),
       "Migration(IncompatibleDrizzleBaseline { found: 0 })"},
      {ptr(ctx::ContextStoreError::nothing_to_move("undo")),
       "NothingToMove { direction: \"undo\" }"},
      {ptr(ctx::ContextStoreError::role_taken("rates", "src-1")),
       "RoleTaken { role: \"rates\", held_by: \"src-1\" }"},
      {ptr(ctx::ContextStoreError::name_held_by_tabular("loans")),
       "NameHeldByTabular { name: \"loans\" }"},
      {ptr(ctx::ContextStoreError::query("no \"x\" here\n")), "Query(\"no \\\"x\\\" here\\n\")"},
      {ptr(ctx::ContextStoreError::view_takeover("taken")), "ViewTakeover(\"taken\")"},
      {ptr(ctx::ContextStoreError::migration(
           ctx::ContextMigrationError(readonly, ptr(readonly)),
           ptr(ctx::ContextMigrationError(readonly, ptr(readonly))))),
       "Migration(Sqlite(" + readonly_form + "))"},
      {ptr(rs::RuntimeStateError::migration(migration, ptr(migration))),
       "Migration(Sqlite(" + readonly_form + "))"},
      {ptr(rs::RuntimeStateError::random_source("no entropy")), "RandomSource(\"no entropy\")"},
      {ptr(nf::NotebookDbError::not_writable("/n/a.norvanb", ptr(migration))),
       "NotWritable { path: \"/n/a.norvanb\", cause: Sqlite(" + readonly_form + ") }"},
      {ptr(nf::NotebookDbError::workflow_run_missing("run-1")), "WorkflowRunMissing(\"run-1\")"},
      {ptr(nf::NotebookDbError::raw_query_params("bad")), "RawQueryParams(\"bad\")"},
      {ptr(nf::NotebookDbError::invalid_artifact_url("x:")), "InvalidArtifactUrl(\"x:\")"},
      {ptr(nf::NotebookDbError::raw_query_limit("too many rows")),
       "RawQueryLimit(\"too many rows\")"},
      {ptr(nf::NotebookDbError::invalid_text("bad utf-8")), "InvalidText(\"bad utf-8\")"},
      {ptr(cat::CatalogStoreError::workflow_source(invalid_config, ptr(invalid_config))),
       "WorkflowSource(InvalidConfig { workflow_id: \"wf-1\", source: " + json_form + " })"},
      {ptr(cat::WorkflowConfigError::invalid_output_contract("wf-2", json_error, ptr(json_error))),
       "InvalidOutputContract { workflow_id: \"wf-2\", source: " + json_form + " }"},
  };
  for (const Case& c : cases) {
    try {
      // Rethrowing always throws, so the comparison can't be skipped silently: an error not
      // derived from norva::Error leaves the loop and fails the test.
      std::rethrow_exception(c.error);
    } catch (const norva::Error& e) {
      EXPECT_EQ(e.debug_text(), c.compact);
    }
  }

  // The kit error around each store shows the store error's own form.
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::NotebookIndex, cases[1].error)),
            "NotebookIndex(NotebookNotFound(\"nb-1\"))");
  // Row 7 is itself a wrapper, so three names nest here: the kit kind, the store variant and the
  // migration variant.
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::Catalog, cases[7].error)),
            "Catalog(Migration(IncompatibleDrizzleBaseline { found: 0 }))");
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::Context, cases[8].error)),
            "Context(NothingToMove { direction: \"undo\" })");
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::RuntimeState, cases[0].error)),
            "RuntimeState(InvalidInstallId)");
  // Two plain C strings would be compared by address in EXPECT_EQ, so the expected side is built
  // as a std::string.
  EXPECT_EQ(invalid_config.what(),
            std::string("workflow wf-1 has invalid workflow config JSON: ") + json_error.what());
  // Row 16 received its migration error only as an exception pointer, yet the full form is
  // printed, so the cause's type is recovered from the pointer. The cause appears as
  // "Sqlite(...)", with no Migration name around it.
  EXPECT_EQ(debug_sdk_error(SdkError::wrap(K::Store, cases[16].error)),
            "Store(NotWritable { path: \"/n/a.norvanb\", cause: Sqlite(" + readonly_form + ") })");

  // The pretty form: one payload or field a line, nested values indented once more.
  EXPECT_EQ(ni::NotebookIndexError::product_id_conflict("nb-1", "p1", "p2").debug_text(true),
            "ProductIdConflict {\n"
            "    notebook_id: \"nb-1\",\n"
            "    existing: \"p1\",\n"
            "    requested: \"p2\",\n"
            "}");
  // Nesting adds four spaces a level, so the SQLite fields sit at twelve. Unlike the compact form,
  // the pretty form also puts a comma after the last entry.
  EXPECT_EQ(nf::NotebookDbError::not_writable("/n", ptr(migration)).debug_text(true),
            "NotWritable {\n"
            "    path: \"/n\",\n"
            "    cause: Sqlite(\n"
            "        SqliteError {\n"
            "            code: 8,\n"
            "            extended_code: 8,\n"
            "            message: \"attempt to write a readonly database\",\n"
            "        },\n"
            "    ),\n"
            "}");
  EXPECT_EQ(ni::NotebookIndexError::notebook_not_found("nb-1").debug_text(true),
            "NotebookNotFound(\n    \"nb-1\",\n)");
  // A variant without a payload looks the same in both forms, with no brackets or line breaks.
  EXPECT_EQ(rs::RuntimeStateError::invalid_install_id().debug_text(true), "InvalidInstallId");
}

// The kit core's own wrapped error types.
TEST(CoreErrorTexts, EachVariantHasItsText) {
  using namespace norva::sdk;
  // Owned strings are needed because what() points into a temporary error that is gone by the time
  // the loop compares the rows.
  struct Case {
    std::string got;
    std::string want;
  };
  // Apart from the I/O row, these texts don't name the lifecycle layer; the kit error adds
  // "notebook lifecycle error: " when it wraps one. A file without metadata and an unsafe id share
  // the prefix "invalid .norvanb file: " and differ only in what follows.
  const Case cases[] = {
      {NotebookLifecycleError::io(leaf("denied")).what(), "notebook lifecycle I/O error: denied"},
      {NotebookLifecycleError::store(leaf("x")).what(), "notebook store error: x"},
      {NotebookLifecycleError::registry(leaf("x")).what(), "notebook registry error: x"},
      {NotebookLifecycleError::file_not_found("a.pdf").what(), "file not found: a.pdf"},
      {NotebookLifecycleError::notebook_not_found("nb").what(), "notebook \"nb\" not found"},
      {NotebookLifecycleError::invalid_notebook_file("/n/a.norvanb").what(),
       "invalid .norvanb file: no notebook metadata found (/n/a.norvanb)"},
      {NotebookLifecycleError::invalid_notebook_status("/n/a.norvanb", "bad").what(),
       "invalid notebook status in /n/a.norvanb: bad"},
      {NotebookLifecycleError::unsafe_notebook_id("../x", "escapes its folder").what(),
       "invalid .norvanb file: its notebook id ../x escapes its folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
