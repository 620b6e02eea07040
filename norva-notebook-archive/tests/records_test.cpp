// The archive job's records and its destination check.
#include <gtest/gtest.h>

#include "norva-json/src/error.hpp"
#include "norva-notebook-archive/src/destination.hpp"
#include "norva-notebook-archive/src/records.hpp"

namespace norva::notebook_archive {
namespace {

// The message of a failed read, or "read" when it read.
template <class F>
std::string failure_of(F read) {
  // Only json::Error is turned into text; any other exception leaves the helper and fails the
  // calling test. The value that read() returns is dropped.
  try {
    read();
    return "read";
  } catch (const json::Error& e) {
    return e.what();
  }
}

// Pins the tolerant side of the config reader first (defaults, unknown keys, out-of-the-ordinary
// numbers, the array form), then the inputs it must refuse.
TEST(ArchiveRecords, ConfigReading) {
  const ArchiveConfig empty = read_archive_config("{}");
  EXPECT_EQ(empty.account_url, "");
  EXPECT_EQ(empty.container, "");
  EXPECT_EQ(empty.quiet_minutes, 10);
  // The unknown key "other" is skipped whatever its value, and an explicit 0 is kept rather than
  // replaced by the default of 10.
  const ArchiveConfig read = read_archive_config(
      R"({"accountUrl":"https://a.example","container":"c1","quietMinutes":0,"other":[1]})");
  EXPECT_EQ(read.account_url, "https://a.example");
  EXPECT_EQ(read.container, "c1");
  EXPECT_EQ(read.quiet_minutes, 0);
  // The reader applies no range to the minutes: 5000 and -3 come back as given.
  EXPECT_EQ(read_archive_config(R"({"quietMinutes":5000})").quiet_minutes, 5000);
  EXPECT_EQ(read_archive_config(R"({"quietMinutes":-3})").quiet_minutes, -3);
  // A config may also be an array, read by position as account URL, container, quiet minutes. An
  // empty array leaves all defaults, and in the next line the third element, 7, becomes the
  // minutes.
  EXPECT_EQ(read_archive_config("[]").quiet_minutes, 10);
  EXPECT_EQ(read_archive_config(R"(["u","c",7])").quiet_minutes, 7);
  // Each text must fail with a message that contains message_part. The number must be written as
  // an integer: 1e3 is refused although its value is 1000, and the twenty-digit number is too
  // large for an i64.
  const struct {
    std::string_view text;
    std::string_view message_part;
  } refused[] = {
      {R"({"quietMinutes":2.5})", "invalid number"},
      {R"({"quietMinutes":1e3})", "invalid number"},
      {R"({"quietMinutes":"30"})", "invalid type: string \"30\", expected i64"},
      {R"({"quietMinutes":null})", "i64"},
      {R"({"container":5})", "a string"},
      {R"({"quietMinutes":99999999999999999999})", "invalid number"},
      {R"(["https://a.example","c1",10,"x"])",
       "invalid length 4, expected fewer elements in array"},
      {R"("text")", "struct ArchiveConfig"},
  };
  // A text that is wrongly accepted yields "read", which contains none of the expected parts, so
  // it fails here too.
  for (const auto& c : refused) {
    const std::string message = failure_of([&] { read_archive_config(c.text); });
    EXPECT_NE(message.find(c.message_part), std::string::npos) << c.text << ": " << message;
  }
}

// The maps are compared as whole written strings, so a change of key order, field order or spacing
// fails the test.
TEST(ArchiveRecords, MapsReadAndWrite) {
  // Keys ascending, a repeated key keeping its last value, a missing heldAtMs read as 0.
  const HeldMap held =
      read_held_map(R"({"nb-b":{"modified":"2","reason":"r2"},"nb-a":{"modified":"1",)"
                    R"("reason":"r1","heldAtMs":5},"nb-b":{"reason":"r3","modified":"3"}})");
  // The second "nb-b" replaces the first entirely: it has no heldAtMs, so 0 is written. Its fields
  // came as reason, modified but go out in the fixed order modified, reason, heldAtMs.
  EXPECT_EQ(write_held_map(held), R"({"nb-a":{"modified":"1","reason":"r1","heldAtMs":5},)"
                                  R"("nb-b":{"modified":"3","reason":"r3","heldAtMs":0}})");
  // Position 0 means that the message starts with this text; whatever follows it is left open.
  EXPECT_EQ(failure_of([] {
              read_held_map(R"({"nb":{"modified":"1"}})");
            }).find("missing field `reason`"),
            0u);

  // The fields arrive in a different order from the one they are written in, which shows that
  // reading goes by name.
  const ArchivedMap archived = read_archived_map(
      R"({"nb":{"archivedAt":"2026-03-01T10:00:00Z","blob":"nb/ab.norvanb","sha256":"ab",)"
      R"("modified":"17"}})");
  EXPECT_EQ(write_archived_map(archived),
            R"({"nb":{"modified":"17","sha256":"ab","blob":"nb/ab.norvanb",)"
            R"("archivedAt":"2026-03-01T10:00:00Z"}})");
  // An entry without archivedAt makes the whole map unreadable.
  EXPECT_NE(
      failure_of([] { read_archived_map(R"({"nb":{"modified":"1","sha256":"a","blob":"b"}})"); }),
      "read");
  // Unlike the config, this map has no array form, so even an empty array is refused.
  EXPECT_NE(failure_of([] { read_archived_map("[]"); }), "read");
  EXPECT_EQ(archived_key("j1"), "job:j1:archived");
  EXPECT_EQ(held_key("j1"), "job:j1:archive-held");
}

// Runs accepted and refused destinations through one table and compares the exact text of either
// outcome.
TEST(ArchiveDestination, ContainerAndAccountUrl) {
  // The refusal starts with the container name in backticks, so this shared tail begins with a
  // space.
  const std::string invalid_container =
      " is not a valid container name: 3-63 lowercase letters, digits and single hyphens";
  const std::string sas =
      "the storage account URL must not carry a SAS token or credentials; access comes from the "
      "Microsoft 365 sign-in";
  // Covers trimming of outer spaces and trailing slashes, the length limit from both sides (63
  // accepted, 64 refused), and plain http, which is accepted for the loopback hosts but refused
  // for example.net. A loopback host does not excuse another scheme: ftp is refused there as well.
  const struct {
    std::string_view url;
    std::string container;
    std::string answer;  // the container URL, or the refusal
  } cases[] = {
      {" https://acct.blob.core.windows.net ", " notebooks ",
       "https://acct.blob.core.windows.net/notebooks"},
      {"https://acct.blob.core.windows.net/base//", "abc",
       "https://acct.blob.core.windows.net/base/abc"},
      {"http://127.0.0.1:10000/devstoreaccount1", "abc",
       "http://127.0.0.1:10000/devstoreaccount1/abc"},
      {"http://localhost:10000", "abc", "http://localhost:10000/abc"},
      {"http://[::1]:10000", "abc", "http://[::1]:10000/abc"},
      {"https://a.example", std::string(63, 'a'), "https://a.example/" + std::string(63, 'a')},
      {"https://a.example", std::string(64, 'a'),
       "`" + std::string(64, 'a') + "`" + invalid_container},
      {"https://a.example", "ab--c", "`ab--c`" + invalid_container},
      {"https://a.example", "-abc", "`-abc`" + invalid_container},
      {"https://a.example", "abc-", "`abc-`" + invalid_container},
      {"https://a.example", "Abc", "`Abc`" + invalid_container},
      {"https://a.example", "ab", "`ab`" + invalid_container},
      {"not a url", "abc",
       "`not a url` is not a storage account URL, e.g. https://<account>.blob.core.windows.net"},
      {"http://example.net", "abc",
       "the storage account URL must use https, got `http://example.net`"},
      {"ftp://127.0.0.1", "abc", "the storage account URL must use https, got `ftp://127.0.0.1`"},
      {"https://acct.blob.core.windows.net/?sv=2023&sig=x", "abc", sas},
      {"https://user@acct.blob.core.windows.net", "abc", sas},
      {"https://:pw@acct.blob.core.windows.net", "abc", sas},
  };
  for (const auto& c : cases) {
    const auto checked = check_archive_container_name(c.url, c.container);
    // The string alternative holds the container URL and DestinationRefusal holds the reason; both
    // are reduced to one string for the comparison.
    const std::string answer = std::holds_alternative<std::string>(checked)
                                   ? std::get<std::string>(checked)
                                   : std::get<DestinationRefusal>(checked).message;
    EXPECT_EQ(answer, c.answer) << c.url << " " << c.container;
  }
}

}  // namespace
}  // namespace norva::notebook_archive
