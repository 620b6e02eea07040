// How a notebook file's failure met while resolving a reference becomes the kit error.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/tests/registry_fixture.hpp"

namespace norva::notebooks {
namespace {

using notebook_file::NotebookDbError;
using sdk::SdkErrorKind;

// The failure as resolution meets it: the registry's Store error around the store's error.
std::exception_ptr as_registry_failure(const NotebookDbError& store_error) {
  try {
    try {
      throw store_error;
    } catch (const NotebookDbError&) {
      throw NotebookLifecycleError::store(std::current_exception());
    }
  } catch (...) {
    return std::current_exception();
  }
}

std::exception_ptr sqlite_failure(int code, const char* message) {
  return std::make_exception_ptr(sqlite::SqliteError(code, message));
}

TEST(NotebookStoreFailure, MapsToNotWritableAlreadyOpenOrStore) {
  const struct {
    NotebookDbError error;
    SdkErrorKind kind;
    std::string text;
  } cases[] = {
      {NotebookDbError::not_writable("/nb/a.norvanb", sqlite_failure(SQLITE_READONLY, "readonly")),
       SdkErrorKind::NotebookNotWritable,
       "notebook \"ref\" cannot be written: /nb/a.norvanb is read-only."},
      {NotebookDbError::sqlite(sqlite::SqliteError(SQLITE_BUSY, "database is locked"),
                               sqlite_failure(SQLITE_BUSY, "database is locked")),
       SdkErrorKind::NotebookAlreadyOpen, "notebook \"ref\" is already open by another process"},
      {NotebookDbError::sqlite(sqlite::SqliteError(SQLITE_CORRUPT, "malformed"),
                               sqlite_failure(SQLITE_CORRUPT, "malformed")),
       SdkErrorKind::Store, "notebook store error: storage error: malformed"},
  };
  for (const auto& c : cases) {
    const sdk::SdkError mapped = map_notebook_store_failure("ref", as_registry_failure(c.error));
    EXPECT_EQ(mapped.kind(), c.kind) << c.text;
    EXPECT_TRUE(std::string(mapped.what()).starts_with(c.text)) << mapped.what();
  }
}

using testing::RegistryTest;

TEST_F(RegistryTest, ABareNotebookFileIsNamedByItsIdAndStaysOutOfTheIndex) {
  const NotebookSummary made = create_notebook_file(dir.path() / "chats", "Chat", env);
  EXPECT_EQ(made.db_path, (dir.path() / "chats" / (made.id + ".norvanb")).string());
  EXPECT_EQ(NotebookRegistry(dir.path() / "chats", nullptr, platform::default_env())
                .open_notebook(made.id)
                ->name,
            "Chat");
  EXPECT_TRUE(index->select_notebook_storage().empty());
}

}  // namespace
}  // namespace norva::notebooks
