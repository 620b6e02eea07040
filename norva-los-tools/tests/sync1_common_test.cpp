// The shared pieces of the Sync1 tools as tables: the application id argument, the masks, the
// status badge, the screening comments and the text chosen from a failure's chain.
#include <gtest/gtest.h>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/sync1_common.hpp"

namespace norva::los_tools {
namespace {

// Checks the helpers shared by the Sync1 tools, each with its own table of inputs and expected
// results. Arguments and replies are parsed from JSON text first, so the helpers see the same
// value kinds a tool would pass, including wrong ones. Where the result is itself JSON, compact
// turns it into text for comparison; the badge and the failure messages are compared as strings.
std::string compact(const json::Value& value) {
  std::string out;
  json::Writer(out).value(value);
  return out;
}

TEST(Sync1Common, ApplicationIdArgument) {
  struct Case {
    const char* arguments;
    std::optional<int64_t> want;
  };
  // Integers and decimal strings with at most one sign are accepted. Everything else gives
  // nullopt, with no trimming or rounding: 12.5 does not become 12. The last accepted value is
  // INT64_MAX, and one more is refused both as a number and as a string.
  const Case cases[] = {
      {R"({"application_id":12345})", 12345},
      {R"({"application_id":"12345"})", 12345},
      {R"({"application_id":"+7"})", 7},
      {R"({"application_id":"-3"})", -3},
      {R"({"application_id":"00123"})", 123},
      {R"({"application_id":"9223372036854775807"})", INT64_MAX},
      {R"({"application_id":" 12"})", std::nullopt},
      {R"({"application_id":"12a"})", std::nullopt},
      {R"({"application_id":""})", std::nullopt},
      {R"({"application_id":"-"})", std::nullopt},
      {R"({"application_id":"+-1"})", std::nullopt},
      {R"({"application_id":12.5})", std::nullopt},
      {R"({"application_id":9223372036854775808})", std::nullopt},
      {R"({"application_id":"9223372036854775808"})", std::nullopt},
      {R"({"application_id":null})", std::nullopt},
      {R"({"application_id":[1]})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(application_id_arg(json::parse(c.arguments)), c.want) << c.arguments;
  }
}

TEST(Sync1Common, MasksReachEveryDepthAndNumbers) {
  // The reply mixes nested arrays, objects, numbers and strings too short to reveal four digits.
  // For example, the number 123456789 becomes the string ***-**-6789, while the value 12 keeps no
  // digits at all. Null, true and a blank string stay as they are.
  json::Value reply =
      json::parse(R"({"taxIdentifier":"123-45-6789","socialSecurityNumber":"12",)"
                  R"("applicants":[[{"person":{"socialSecurityNumber":"987654321"}}]],)"
                  R"("co":{"taxIdentifier":123456789,"accountNumber":1234567890},)"
                  R"("accounts":[{"accountNumber":"0012344567"},{"accountNumber":"12"},)"
                  R"({"accountNumber":null},{"taxIdentifier":true},{"taxIdentifier":" "}]})");
  // Both masks change the value in place, one after the other, so the expectation below is their
  // combined result.
  mask_tax_id(reply);
  mask_account_number(reply);
  // Objects are sorted maps: the expectation is parsed too, so only values are compared.
  EXPECT_EQ(
      compact(reply),
      compact(json::parse(
          R"({"taxIdentifier":"***-**-6789","socialSecurityNumber":"***-**-****",)"
          R"("applicants":[[{"person":{"socialSecurityNumber":"***-**-4321"}}]],)"
          "\"co\":{\"taxIdentifier\":\"***-**-6789\",\"accountNumber\":\"\u2022\u2022\u2022\u2022"
          "7890\"},\"accounts\":[{\"accountNumber\":\"\u2022\u2022\u2022\u20224567\"},"
          "{\"accountNumber\":\"\u2022\u2022\u2022\u2022\"},"
          R"({"accountNumber":null},{"taxIdentifier":true},{"taxIdentifier":" "}]})")));
}

TEST(Sync1Common, StatusChipTones) {
  struct Case {
    const char* status;
    const char* background;
    const char* shown;
  };
  // Padding does not stop a status from finding its colour, but the shown text keeps it. An
  // unknown or empty status gets the same grey as closed, and markup characters are escaped.
  const Case cases[] = {
      {" Approved ", "#f0fdf4", " Approved "},
      {"COUNTEROFFER", "#fffbeb", "COUNTEROFFER"},
      {"canceled", "#fef2f2", "canceled"},
      {"cancelled", "#fef2f2", "cancelled"},
      {"closed", "#f4f4f5", "closed"},
      {"<b>", "#f4f4f5", "&lt;b&gt;"},
      {"", "#f4f4f5", ""},
  };
  for (const Case& c : cases) {
    const std::string chip = status_chip(c.status);
    // The closing semicolon makes the whole colour value match, not just its beginning.
    EXPECT_NE(chip.find(std::string("background:") + c.background + ";"), std::string::npos)
        << c.status;
    // Searching from the end of the style attribute to the closing tag pins down the entire shown
    // text, which also makes the empty status a real check.
    EXPECT_NE(chip.find(std::string(";\">") + c.shown + "</span>"), std::string::npos) << chip;
  }
  EXPECT_EQ(
      status_chip("Funded"),
      "<span style=\"display:inline-block;font-size:10px;font-weight:600;padding:2px 7px;"
      "border-radius:999px;background:#f0fdf4;color:#15803d;margin-left:6px;\">Funded</span>");
}

TEST(Sync1Common, ScreeningComments) {
  // The type is compared exactly, so lower-case ofac is skipped, as are a missing type, a numeric
  // type and an element that is not an object. The kept comments stay in their original order.
  const json::Value comments = json::parse(
      R"([{"commentType":"OFAC","n":1},{"commentType":"ofac"},{"commentType":"GENERAL"},)"
      R"({"n":4},{"commentType":7},"x",{"commentType":"MLA","n":6},{"commentType":"FRAUD"}])");
  std::string got;
  for (const json::Value& c : screening_comments(*comments.as_array())) got += compact(c);
  EXPECT_EQ(got,
            R"({"commentType":"OFAC","n":1}{"commentType":"MLA","n":6}{"commentType":"FRAUD"})");
}

TEST(Sync1Common, TextChosenFromTheErrorChain) {
  using connectors::ConnectorError;
  using connectors::MessageError;
  const std::string unavailable =
      "Error: file listing is unavailable \u2014 Sync1 credentials are not configured "
      "(sync1_username / sync1_password and the Sync1 base URL in Connected systems).";
  const std::string other =
      "Error: that application belongs to a different institution, so it cannot be read with "
      "these credentials.";
  struct Case {
    // An exception_ptr keeps the concrete error type and any nested cause, which a copied
    // std::exception would lose.
    std::exception_ptr error;
    const char* operation;
    std::string want;
  };
  // The two not-configured errors differ only in their message, and only the one about credentials
  // gets the unavailable text. A 403 is recognised even when wrapped, and so is the word forbidden
  // in the body of a 404, whatever its case. The wrapped 500 falls through to the general text,
  // which joins the messages of the chain but leaves out the body boom.
  const Case cases[] = {
      {std::make_exception_ptr(ConnectorError::not_configured(
           "sync1", "Sync1 credentials are not configured. Set a user login.")),
       "get_application_files", unavailable},
      {std::make_exception_ptr(
           ConnectorError::not_configured("sync1", "Sync1 is not configured: set sync1_base_url.")),
       "get_application_files",
       "Sync1 get_application_files failed: Sync1 is not configured: set sync1_base_url."},
      {std::make_exception_ptr(
           ConnectorError::http("sync1", "get_application", 403, "", "HTTP 403")),
       "get_application", other},
      {std::make_exception_ptr(ConnectorError::http("sync1", "get_application", 404,
                                                    "Access FORBIDDEN here", "HTTP 404")),
       "get_application", other},
      {std::make_exception_ptr(
           MessageError("wrapped", std::make_exception_ptr(ConnectorError::http(
                                       "sync1", "get_application", 403, "", "HTTP 403")))),
       "get_application", other},
      {std::make_exception_ptr(
           MessageError("outer", std::make_exception_ptr(ConnectorError::http(
                                     "sync1", "get_application", 500, "boom", "HTTP 500")))),
       "get_application", "Sync1 get_application failed: outer: HTTP 500"},
  };
  for (const Case& c : cases) {
    try {
      // Rethrowing gives the helper a live exception through its base class, so it has to find the
      // concrete type and the causes by itself.
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      // The feature name file listing shows up only in the unavailable text; the operation name
      // shows up only in the general one.
      EXPECT_EQ(sync1_failure_text(e, c.operation, "file listing"), c.want) << e.what();
    }
  }
}

}  // namespace
}  // namespace norva::los_tools
