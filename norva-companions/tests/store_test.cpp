/*
 * Exercises the companion store across its two halves: a JSON file that lists the companions and
 * marks the active one, and a single vault secret that holds their credentials as an object keyed
 * by companion id. The tests drive adding, removing, activating and reading back, then compare the
 * exact bytes of both halves, since the two have to stay in step. Bad input is covered on each
 * side: an unreadable list loads as empty, while unreadable credentials stop the operation and
 * leave both halves as they were. The record readers and the input check are tested alone, without
 * a workspace.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "norva-companions/src/records.hpp"
#include "norva-companions/src/store.hpp"
#include "norva-credentials-service/tests/support.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"

namespace norva::companions {
namespace {

namespace fs = std::filesystem;
using credentials_service::testing::kit_error_of;
using credentials_service::testing::Workspace;
using sdk::SdkErrorKind;

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened gives an empty
// string, not a failure.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  // The stream does not create folders, so they have to exist before it opens the file.
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next read sees all the bytes.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The optional parts default to absent, so a case spells out only the ones it is about.
NewCompanion new_companion(std::string name, std::string url,
                           std::optional<std::string> key = std::nullopt,
                           std::optional<std::string> access_id = std::nullopt,
                           std::optional<std::string> access_secret = std::nullopt) {
  return NewCompanion{std::move(name), std::move(url), std::move(key), std::move(access_id),
                      std::move(access_secret)};
}

// The text of the companion error that `call` throws.
template <class Call>
std::string companion_text(Call&& call) {
  const sdk::SdkError e = kit_error_of(std::forward<Call>(call));
  // The kind is checked here for every caller, which leaves them only the text to compare.
  EXPECT_EQ(e.kind(), SdkErrorKind::Companion);
  return e.what();
}

// A workspace with its vault, and the companions folder inside it.
class CompanionStore : public ::testing::Test {
 protected:
  // Adding a companion needs a vault: in a workspace where this conversion has not run, it fails
  // with `VaultRequired`.
  void SetUp() override { (void)w_.operations().convert_keychain_to_vault(w_.context()); }

  CompanionPlaces places() { return CompanionPlaces{w_.operations(), w_.env()}; }
  CompanionLocations at() const { return CompanionLocations{"Norva", w_.dir(), dir()}; }
  fs::path dir() const { return w_.dir() / "app" / "companions"; }
  fs::path file() const { return dir() / "companions.json"; }
  // One secret serves all companions, so this returns the whole credentials object as text, or
  // nothing if it was never written.
  std::optional<std::string> secret() {
    return w_.operations().read_secret(w_.context(), kSecretName);
  }
  void put_secret(std::string_view text) {
    w_.operations().write_secret(w_.context(), kSecretName, text);
  }
  // Goes through the loader, so it shows what a reader of the file accepts and not the raw bytes;
  // the tests use `read_file` when the bytes themselves matter.
  std::string list_text() { return companion_list_text(load_companions(file()), false); }

  // Declared before `w_`, which is constructed from it: members are built in this order and
  // destroyed in reverse, so the keychain outlives the workspace.
  platform::MemoryKeychain keychain_;
  Workspace w_{keychain_};
};

// Damage is contained at the smallest level that still reads: a broken file or a wrong outer shape
// gives an empty list, while a broken entry costs only that entry.
TEST_F(CompanionStore, LoadingNeverFailsAndKeepsOnlyWhatReads) {
  const std::string a = R"({"id":"a","name":"A","origin":"https://a.example"})";
  struct Case {
    std::optional<std::string> file;  // none: no file
    std::string listed;
  };
  // The stray `\xff` is not valid UTF-8 and voids the whole file, even after a complete document.
  // When `b` lacks its origin it is dropped, and the active mark that named it becomes null. An
  // entry may also be an array of exactly three: `["i","n","o"]` is kept, while those with two or
  // four elements are dropped. An unknown field such as `more` is ignored, and an active mark of 7
  // becomes null without harming the list.
  const Case cases[] = {
      {std::nullopt, R"({"active":null,"companions":[]})"},
      {"{\"active\":null,\"companions\":[]}\xff", R"({"active":null,"companions":[]})"},
      {"{\"active\":\"a\",\"companions\":[{\"id\":\"a\",\"name\":\"\xff\",\"origin\":\"o\"}]}",
       R"({"active":null,"companions":[]})"},
      {"not json", R"({"active":null,"companions":[]})"},
      {"[" + a + "]", R"({"active":null,"companions":[]})"},
      {R"({"active":"a","companions":null})", R"({"active":null,"companions":[]})"},
      {R"({"active":"b","companions":[)" + a + R"(,{"id":"b","name":"B"}]})",
       R"({"active":null,"companions":[)" + a + "]}"},
      {R"({"companions":[["i","n","o"],["i","n"],["i","n","o","x"],{"id":"j","name":"J","origin":"o","more":1}],"active":"j"})",
       R"({"active":"j","companions":[{"id":"i","name":"n","origin":"o"},{"id":"j","name":"J","origin":"o"}]})"},
      {R"({"active":7,"companions":[)" + a + "]}", R"({"active":null,"companions":[)" + a + "]}"},
  };
  for (const Case& c : cases) {
    // Every case starts without the folder, so the row with no file really has none and no row
    // sees the file of the one before.
    fs::remove_all(dir());
    if (c.file) write_file(file(), *c.file);
    EXPECT_EQ(list_text(), c.listed) << c.file.value_or("(no file)");
  }
  fs::remove_all(dir());
  // The path exists here but cannot be read as a file, which has to give the same empty list as a
  // missing file.
  fs::create_directories(file());  // a folder in the file's place
  EXPECT_EQ(list_text(), R"({"active":null,"companions":[]})");
}

TEST(CompanionRecords, ReadFromParsedValuesWithTheirOwnTexts) {
  // Turns a reader's outcome into one string: the error text, or `read` when nothing was thrown.
  // Parsing happens inside the `try` too, so a malformed literal would show up as its parse error.
  const auto failure = [](std::string_view text, auto read) {
    try {
      read(json::parse(text));
    } catch (const json::Error& e) {
      return std::string(e.what());
    }
    return std::string("read");
  };
  const auto companion = [](const json::Value& v) { (void)read_companion(v); };
  EXPECT_EQ(failure(R"(["i","n"])", companion),
            "invalid length 2, expected struct Companion with 3 elements");
  EXPECT_EQ(failure(R"(["i","n","o","x"])", companion),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(failure(R"({"id":"i","name":"n"})", companion), "missing field `origin`");
  EXPECT_EQ(failure(R"({"id":"i","name":"n","origin":"o","x":1})", companion), "read");

  // Every credential field is optional, so an empty object is valid and leaves all four unset.
  const CompanionCredentials none = read_companion_credentials_value(json::parse("{}"));
  EXPECT_FALSE(none.origin || none.key || none.access_id || none.access_secret);
  const CompanionCredentials some =
      read_companion_credentials_value(json::parse(R"({"key":"k","other":1})"));
  EXPECT_EQ(some.key, "k");
  const auto credentials = [](const json::Value& v) { (void)read_companion_credentials_value(v); };
  // The array form is accepted for credentials as well, with four elements at most.
  EXPECT_EQ(failure(R"(["o","k","i","s"])", credentials), "read");
  EXPECT_EQ(failure(R"(["o","k","i","s","x"])", credentials),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(failure(R"({"key":5})", credentials), "invalid type: number, expected a string");

  // The new companion refuses what it does not know.
  EXPECT_THROW(json::parse_params<NewCompanion>(R"({"name":"n","url":"u","extra":1})"),
               json::Error);
  EXPECT_THROW(json::parse_params<NewCompanion>(R"({"name":"n"})"), json::Error);
  // A null key counts as absent, and the JSON name `accessId` fills `access_id`.
  const NewCompanion read =
      json::parse_params<NewCompanion>(R"({"name":"n","url":"u","key":null,"accessId":"i"})");
  EXPECT_EQ(read.key, std::nullopt);
  EXPECT_EQ(read.access_id, "i");
  // Keys and token parts stay out of debug texts.
  const NewCompanion full{"n", "https://x.example", "k-1", "id-1", "s-1"};
  // The name and address stay readable; a field that is set prints as `***`, whatever its length.
  EXPECT_EQ(json::debug_text(full),
            "NewCompanion { name: \"n\", url: \"https://x.example\", key: \"***\", access_id: "
            "\"***\", access_secret: \"***\" }");
}

TEST_F(CompanionStore, SavesTheExactFormThroughItsTemporaryFile) {
  save_companions(file(), CompanionList{});
  // The saved form is indented by two spaces and has no newline at the end, and an empty list is
  // still written out as `[]`.
  EXPECT_EQ(read_file(file()), "{\n  \"active\": null,\n  \"companions\": []\n}");

  save_companions(file(), CompanionList{{{"a", "A \"q\"", "https://a.example"},
                                         {"b", "B", "http://localhost:8080"}},
                                        "b"});
  EXPECT_EQ(read_file(file()),
            "{\n"
            "  \"active\": \"b\",\n"
            "  \"companions\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"A \\\"q\\\"\",\n"
            "      \"origin\": \"https://a.example\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"b\",\n"
            "      \"name\": \"B\",\n"
            "      \"origin\": \"http://localhost:8080\"\n"
            "    }\n"
            "  ]\n"
            "}");

  // The temporary file names this process: a folder in its place fails the save, with the
  // file left as it was.
  const fs::path tmp = dir() / ("companions.json." + std::to_string(::getpid()) + ".tmp");
  fs::create_directories(tmp);
  // Read just before the failing save. At this point the file holds two companions, so an
  // overwrite with the empty list would be noticed.
  const std::string before = read_file(file());
  const sdk::SdkError e = kit_error_of([&] { save_companions(file(), CompanionList{}); });
  EXPECT_EQ(e.kind(), SdkErrorKind::Io);
  // The error has to name the temporary path, since that is the one that could not be written.
  EXPECT_NE(std::string(e.what()).find(tmp.string()), std::string::npos) << e.what();
  EXPECT_EQ(read_file(file()), before);
}

TEST(CompanionCheck, ChecksInOrderAndTrims) {
  struct Case {
    NewCompanion input;
    std::string outcome;  // the origin and what is kept, or the error
  };
  // Joins the checked fields with `|` and shows an absent one as `-`, so a blank key that was
  // dropped differs from one kept as an empty string.
  const auto outcome = [](const NewCompanion& input) {
    try {
      const CheckedCompanion c = check_companion(input);
      return c.name + "|" + c.origin + "|" + c.key.value_or("-") + "|" + c.access_id.value_or("-") +
             "|" + c.access_secret.value_or("-");
    } catch (const sdk::SdkError& e) {
      return std::string(e.what());
    }
  };
  const std::string long_name(100, 'n');
  const std::string both = "An Access service token needs both its Client ID and its Client Secret";
  // A name of 100 characters is cut to 80. Trimming covers Unicode spaces such as U+3000 and
  // leaves the `Ü` whole. The row with a blank name and the address `nonsense` reports the name,
  // which shows that the name is checked before the address. Blank optional parts count as
  // missing: an id of two spaces beside a secret is half a token, and a blank key beside a full
  // token is a token without a key.
  const Case cases[] = {
      {new_companion(long_name, "https://x.example"),
       std::string(80, 'n') + "|https://x.example|-|-|-"},
      {new_companion("  Ü\u3000", " https://X.example/p "), "Ü|https://x.example|-|-|-"},
      {new_companion("   ", "nonsense"), "A companion needs a name"},
      {new_companion("n", "https://x.example", "k", "id", std::nullopt), both},
      {new_companion("n", "https://x.example", "k", "  ", "secret"), both},
      {new_companion("n", "https://x.example", std::nullopt, "id", "secret"),
       "An Access service token goes with a key"},
      {new_companion("n", "https://x.example", " \t", "id", "secret"),
       "An Access service token goes with a key"},
      {new_companion("n", "http://localhost:3000/app", " k "), "n|http://localhost:3000|k|-|-"},
      {new_companion("n", "https://x.example", "k", " i ", " s "), "n|https://x.example|k|i|s"},
      {new_companion("n", "http://example.com", "k", "i", "s"),
       "A companion address must start with https://"},
      {new_companion("n", "not a url"), "That is not a web address"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.outcome) << c.input.url;
}

TEST_F(CompanionStore, AddsRemovesAndHandsBackTheActiveOne) {
  // With no file there is no active companion, which is an ordinary answer and not an error.
  EXPECT_EQ(read_active_companion(places(), at()), std::nullopt);

  const Companion one = add_companion(
      places(), at(), new_companion(" One ", "https://One.example/x", "k1", "id1", "s1"));
  EXPECT_EQ(one.name, "One");
  EXPECT_EQ(one.origin, "https://one.example");
  // The id is generated, so only its length is checked: 36 characters, as in the hyphenated text
  // of a UUID.
  EXPECT_EQ(one.id.size(), 36u);
  // The key is blank, so the stored credentials of this companion hold nothing but its origin.
  const Companion two =
      add_companion(places(), at(), new_companion("Two", "https://two.example", "  "));
  // The list keeps the order of adding, and adding does not make a companion active.
  EXPECT_EQ(list_text(), R"({"active":null,"companions":[)" + json::to_json(one) + "," +
                             json::to_json(two) + "]}");
  // The origin is stored beside the credentials as well as in the list; reading the active
  // companion later compares the two.
  const std::string one_secret =
      R"(")" + one.id +
      R"(":{"accessId":"id1","accessSecret":"s1","key":"k1","origin":"https://one.example"})";
  const std::string two_secret = R"(")" + two.id + R"(":{"origin":"https://two.example"})";
  // The credentials object is written with its ids in sorted order, not in order of adding. The
  // ids differ on each run, so the expected text has to be put together by comparing them.
  EXPECT_EQ(secret(), one.id < two.id ? "{" + one_secret + "," + two_secret + "}"
                                      : "{" + two_secret + "," + one_secret + "}");
  // No secret reaches the file.
  EXPECT_EQ(read_file(file()).find("s1"), std::string::npos);

  // Takes only the file: marking a companion active changes the list and needs no access to the
  // vault.
  set_active_companion(file(), one.id);
  const std::optional<ActiveCompanion> active = read_active_companion(places(), at());
  ASSERT_TRUE(active);
  EXPECT_EQ(
      active_companion_text(*active),
      R"({"companion":)" + json::to_json(one) +
          R"(,"credentials":{"accessId":"id1","accessSecret":"s1","key":"k1","origin":"https://one.example"}})");

  EXPECT_EQ(companion_text([&] { remove_companion(places(), at(), "nope"); }), "No such companion");
  EXPECT_EQ(companion_text([&] { set_active_companion(file(), "nope"); }), "No such companion");
  // The refused calls must not have moved or cleared the active mark.
  EXPECT_EQ(load_companions(file()).active, one.id);

  remove_companion(places(), at(), two.id);  // another one: the active mark stays
  EXPECT_EQ(load_companions(file()).active, one.id);
  EXPECT_EQ(secret(), "{" + one_secret + "}");
  remove_companion(places(), at(), one.id);  // the active one: cleared
  EXPECT_EQ(list_text(), R"({"active":null,"companions":[]})");
  // Removing the last companion leaves an empty object behind; the secret itself is not deleted.
  EXPECT_EQ(secret(), "{}");

  // Clearing on a missing file creates it.
  fs::remove_all(dir());
  // The folder was removed along with the file, so it has to be created again before the list can
  // be written.
  set_active_companion(file(), std::nullopt);
  EXPECT_EQ(read_file(file()), "{\n  \"active\": null,\n  \"companions\": []\n}");
}

TEST_F(CompanionStore, AnAddPrunesCredentialsOfCompanionsNoLongerListed) {
  // The id `gone` has no entry in the list, which is what makes its credentials a leftover that
  // the next add drops.
  put_secret(R"({"gone":{"key":"old"}})");
  const Companion c = add_companion(places(), at(), new_companion("C", "https://c.example"));
  EXPECT_EQ(secret(), R"({")" + c.id + R"(":{"origin":"https://c.example"}})");
  put_secret("   ");  // blank reads as empty
  remove_companion(places(), at(), c.id);
  // The blank text did not stop the removal, and the secret is written back as a proper empty
  // object.
  EXPECT_EQ(secret(), "{}");
}

// Adding and removing rewrite the whole credentials object, so going ahead without having read it
// would lose the entries of the other companions. Both must fail before either half is touched.
TEST_F(CompanionStore, UnreadableCredentialsChangeNothing) {
  const Companion c = add_companion(places(), at(), new_companion("C", "https://c.example"));
  const std::string file_before = read_file(file());
  const std::string unreadable(kUnreadableCredentials);
  // Valid JSON is not enough: the secret has to be an object, so an array and a string are refused
  // in the same way as text that does not parse.
  for (const std::string_view stored : {"[1]", "not json", "\"text\""}) {
    put_secret(stored);
    EXPECT_EQ(companion_text(
                  [&] { add_companion(places(), at(), new_companion("D", "https://d.example")); }),
              unreadable);
    EXPECT_EQ(companion_text([&] { remove_companion(places(), at(), c.id); }), unreadable);
    EXPECT_EQ(read_file(file()), file_before);
    // The stored text stays byte for byte, so whatever it holds can still be recovered.
    EXPECT_EQ(secret(), stored);
    EXPECT_EQ(read_active_companion(places(), at()), std::nullopt);  // none active
  }
  set_active_companion(file(), c.id);
  // The last stored value, a JSON string, is still in place. Now that a companion is active its
  // credentials are needed, and the same read that returned nothing inside the loop fails.
  EXPECT_EQ(companion_text([&] { (void)read_active_companion(places(), at()); }), unreadable);
}

// Credentials are handed out only for the origin they were saved with. Otherwise an edit to the
// list file alone could send a key to a different address.
TEST_F(CompanionStore, TheActiveCredentialsMustMatchTheListedOrigin) {
  const Companion c = add_companion(places(), at(), new_companion("Cee", "https://c.example", "k"));
  set_active_companion(file(), c.id);
  struct Case {
    std::string stored;
    std::string text;
  };
  const std::string unread = "The credentials for Cee could not be read";
  const std::string mismatch =
      "The address of Cee does not match what was saved; remove it and add it again";
  // The first three rows cannot be read as credentials: no entry for the id, an entry that is a
  // number, and a key of the wrong type. The last two read well but fail the comparison of
  // origins, and an entry that has no origin counts as a mismatch, not as a match by default.
  const Case cases[] = {
      {"{}", unread},
      {R"({")" + c.id + R"(":5})", unread},
      {R"({")" + c.id + R"(":{"key":7}})", unread},
      {R"({")" + c.id + R"(":{"key":"k"}})", mismatch},
      {R"({")" + c.id + R"(":{"key":"k","origin":"https://evil.example"}})", mismatch},
  };
  for (const Case& k : cases) {
    put_secret(k.stored);
    EXPECT_EQ(companion_text([&] { (void)read_active_companion(places(), at()); }), k.text)
        << k.stored;
  }
  // An active id whose companion is gone from the file.
  write_file(file(), R"({"active":"x","companions":[]})");
  EXPECT_EQ(read_active_companion(places(), at()), std::nullopt);
}

// Uses a keychain and workspace of its own, because the fixture's `SetUp` has already given `w_` a
// vault.
TEST_F(CompanionStore, WithoutAVaultWritesFailAndNothingIsWritten) {
  platform::MemoryKeychain keychain;
  Workspace bare(keychain);
  const CompanionPlaces p{bare.operations(), bare.env()};
  const CompanionLocations where{"Norva", bare.dir(), bare.dir() / "c"};
  const sdk::SdkError e =
      kit_error_of([&] { add_companion(p, where, new_companion("C", "https://c.example")); });
  EXPECT_EQ(e.kind(), SdkErrorKind::VaultRequired);
  // The credentials could not be stored, so the companion must not be listed either; a listed one
  // without credentials could not be read back once active.
  EXPECT_FALSE(fs::exists(where.file()));
  EXPECT_EQ(keychain.writes(), 0);
  // The active mark lives only in the file, so clearing it works without a vault.
  set_active_companion(where.file(), std::nullopt);
  EXPECT_EQ(companion_list_text(load_companions(where.file()), false),
            R"({"active":null,"companions":[]})");
}

// An add reads the list and the credentials, extends them and writes them back. If two adds
// overlapped, the later write would drop the entry of the earlier one, in the file, in the secret
// or in both.
TEST_F(CompanionStore, TwoThreadsAddingAtOnceKeepEveryEntry) {
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // `t` is captured by value because the loop changes it and ends its life while the threads
    // still run; the rest is shared by reference and outlives the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        add_companion(places(), at(),
                      new_companion("c" + std::to_string(t) + "-" + std::to_string(i),
                                    "https://c.example", "k"));
    });
  }
  // Both threads must be finished before the list is read, and a thread still joinable when the
  // vector is destroyed would end the program.
  for (std::thread& t : threads) t.join();
  const CompanionList list = load_companions(file());
  // Two threads with eight adds each give 16 entries. They all share one address, so equal origins
  // are not merged.
  ASSERT_EQ(list.companions.size(), 2u * kEach);
  const json::Value stored = json::parse(*secret());
  EXPECT_EQ(stored.as_object()->size(), 2u * kEach);
  // With the sizes equal, finding each listed id among the credentials shows that both halves hold
  // the same set of ids.
  for (const Companion& c : list.companions) EXPECT_TRUE(stored.as_object()->contains(c.id));
}

}  // namespace
}  // namespace norva::companions
