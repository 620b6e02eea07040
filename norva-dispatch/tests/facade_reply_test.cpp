/*
 * Checks what a finished call looks like from outside: its tag number, its failure kind and the
 * exact text it is rejected with. Failures are built through the factories of FacadeError or, in
 * the last test, from a thrown object of some type, and are then read back from the reply or the
 * error itself. Errors of the JSON reader come from a real failed parse, so their expected text is
 * whatever the reader says and is not spelled out here.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sqlite/src/error.hpp"

namespace {

using norva::dispatch::FacadeError;
using norva::dispatch::FacadeReply;
using norva::sdk::SdkError;
using norva::sdk::SdkErrorKind;

// Returns the reader's error by value, so a test can wrap it, throw it again or ask for its text.
// The input must be malformed, like "[1,": text that parses ends in the logic_error below, which
// fails the test.
norva::json::Error parse_error(std::string_view text) {
  try {
    norva::json::parse(text);
  } catch (const norva::json::Error& e) {
    return e;
  }
  throw std::logic_error("the text parsed");
}

TEST(FacadeReply, SuccessCarriesTheJsonTextWithTag52) {
  FacadeReply reply = FacadeReply::success("null");
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.tag(), 52);
  EXPECT_EQ(reply.json(), "null");
  EXPECT_EQ(std::move(reply).json(), "null");
}

TEST(FacadeReply, EachFailureHasItsTagAndTheTextJavaScriptReceives) {
  // The cause matters to the text: wrapped as a Store error, this busy database must give the
  // advice about another window and not "database is locked".
  auto busy =
      std::make_exception_ptr(norva::sqlite::SqliteError(SQLITE_BUSY, "database is locked"));
  struct Case {
    FacadeError error;
    FacadeError::Kind kind;
    int tag;
    std::string rejection;
  };
  // An Sdk failure's tag depends on which kit error it holds (20, 11, 47 and 0 here), while the
  // other four kinds have one fixed tag each, 48 to 51, just below the 52 of success.
  const Case cases[] = {
      // A kit error keeps its own tag and shows its user-facing text.
      {FacadeError(SdkError::plain(SdkErrorKind::CatalogDisabled)), FacadeError::Kind::Sdk, 20,
       "catalog is disabled"},
      {FacadeError(SdkError::wrap(SdkErrorKind::Store, busy)), FacadeError::Kind::Sdk, 11,
       "This item is already open in another window or process. Close it there and try again."},
      {FacadeError(SdkError::with_fields(SdkErrorKind::NotebookTokenCeiling,
                                         {{"notebook_id", std::string("n")},
                                          {"dimension", std::string("input")},
                                          {"used_tokens", uint64_t{2}},
                                          {"ceiling_tokens", uint64_t{1}}})),
       FacadeError::Kind::Sdk, 47,
       "This notebook has reached its permanent processing limit and cannot run any further AI "
       "analysis. This is a cost limit, not a processing error. Start a new notebook to "
       "continue."},
      {FacadeError(SdkError::wrap(SdkErrorKind::Io,
                                  std::make_exception_ptr(std::runtime_error("No such file")))),
       FacadeError::Kind::Sdk, 0, "norva-sdk I/O error: No such file"},
      {FacadeError(parse_error("{\"id\": ")), FacadeError::Kind::Json, 48,
       parse_error("{\"id\": ").what()},
      {FacadeError::unknown_method("nope.x"), FacadeError::Kind::UnknownMethod, 49,
       "unknown norva-sdk method: nope.x"},
      {FacadeError::unknown_method(""), FacadeError::Kind::UnknownMethod, 49,
       "unknown norva-sdk method: "},
      {FacadeError::invalid_params("bytes is not valid base64"), FacadeError::Kind::InvalidParams,
       50, "bytes is not valid base64"},
      {FacadeError::message("engine stopped"), FacadeError::Kind::Message, 51, "engine stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rejection);
    // This form compiles only while a FacadeError converts to a FacadeReply implicitly.
    FacadeReply reply = c.error;
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind(), c.kind);
    EXPECT_EQ(reply.tag(), c.tag);
    EXPECT_EQ(reply.error().rejection_message(), c.rejection);
  }
}

TEST(FacadeReply, UnknownMethodKeepsTheWholeMethodName) {
  auto error = FacadeError::unknown_method("documents.get.extra");
  // text() is the bare name; the "unknown norva-sdk method: " prefix belongs to
  // rejection_message() alone.
  EXPECT_EQ(error.text(), "documents.get.extra");
  EXPECT_EQ(error.sdk_error(), nullptr);
}

TEST(FacadeReply, CaughtExceptionsBecomeTheMatchingFailure) {
  // The argument's static type becomes the type of the exception, so the same helper serves error
  // classes and a plain int.
  auto from = [](auto e) { return FacadeError::from_exception(std::make_exception_ptr(e)); };

  FacadeError sdk = from(SdkError::with_text(SdkErrorKind::Sealed, "sealed secret missing"));
  EXPECT_EQ(sdk.kind(), FacadeError::Kind::Sdk);
  // Fatal on null, because the next check dereferences the pointer.
  ASSERT_NE(sdk.sdk_error(), nullptr);
  EXPECT_EQ(sdk.sdk_error()->kind(), SdkErrorKind::Sealed);
  EXPECT_EQ(sdk.tag(), 38);

  FacadeError json = from(parse_error("[1,"));
  EXPECT_EQ(json.kind(), FacadeError::Kind::Json);
  ASSERT_NE(json.json_error(), nullptr);
  EXPECT_EQ(json.rejection_message(), parse_error("[1,").what());

  // Anything that is not one of the system's errors is a fault of the program, reported as
  // such, the same way the addon reports it.
  FacadeError other = from(std::runtime_error("pdf engine failed: bad xref"));
  EXPECT_EQ(other.kind(), FacadeError::Kind::Message);
  EXPECT_EQ(other.rejection_message(), "internal error: pdf engine failed: bad xref");

  // An int has no what() to quote, so a fixed text stands in its place.
  FacadeError unknown = from(42);
  EXPECT_EQ(unknown.kind(), FacadeError::Kind::Message);
  EXPECT_EQ(unknown.rejection_message(), "internal error: unknown exception");
}

}  // namespace
