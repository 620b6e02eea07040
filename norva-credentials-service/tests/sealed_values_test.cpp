/*
 * Checks how sealed values are kept in, read from and removed from real notebook files. The
 * fixture joins a vault that supplies the sealing key, a KeyedValueSealer that asks for that key,
 * and SealedValues, which opens the notebook afresh through a callback. Keeping a value writes one
 * artifact; revealing it finds the newest one of that name, opens it and writes a second artifact
 * that records the reading. The vault must exist before anything is kept, so the fixture's
 * constructor makes it. The last test covers opening a notebook by its registered id.
 */
#include <gtest/gtest.h>

#include <map>

#include "norva-credentials-service/src/error.hpp"
#include "norva-credentials-service/src/notebook_file.hpp"
#include "norva-credentials-service/src/sealed_values.hpp"
#include "norva-credentials-service/tests/support.hpp"

namespace norva::credentials_service {
namespace {

using platform::MemoryKeychain;
using testing::kit_error_of;
using testing::Workspace;

// A notebook whose saves of one kind fail, over a real one.
class FailingSaves final : public SealedNotebook {
 public:
  // Takes ownership of the real notebook. Calls are passed on to it unchanged, apart from saves of
  // failing_kind, which throw.
  FailingSaves(std::unique_ptr<SealedNotebook> inner, std::string failing_kind)
      : inner_(std::move(inner)), failing_kind_(std::move(failing_kind)) {}
  const std::string& id() const override { return inner_->id(); }
  std::vector<NotebookArtifact> find_artifacts(std::string_view kind) override {
    return inner_->find_artifacts(kind);
  }
  std::optional<std::string> read_artifact_text(const NotebookArtifact& a) override {
    return inner_->read_artifact_text(a);
  }
  void save_artifact(std::string_view kind, std::string_view type, std::string_view content,
                     std::span<const ArtifactMetaPair> meta) override {
    // The throw comes before the inner save, so a failed save leaves nothing in the file. It is a
    // plain runtime_error, so the tests can see it turned into a kit error with a fixed sentence.
    if (kind == failing_kind_) throw std::runtime_error("disk full");
    inner_->save_artifact(kind, type, content, meta);
  }
  void delete_artifact(const NotebookArtifact& a) override { inner_->delete_artifact(a); }

 private:
  std::unique_ptr<SealedNotebook> inner_;
  std::string failing_kind_;
};

class SealedValuesTest : public ::testing::Test {
 protected:
  // Converting an empty keychain moves no values but does make the vault, without which the sealer
  // can get no key. The clock is put at kStart (2025-10-09T08:53:20Z) because the tests compare
  // recorded times to the millisecond.
  SealedValuesTest() {
    w.operations().convert_keychain_to_vault(w.context());
    w.env().set_now(testing::kStart);
  }

  // The notebook file of `id`, opened afresh (as every call opens it).
  std::unique_ptr<SealedNotebook> notebook(const std::string& id) {
    // Opening makes the file when it is not there yet, so a test may use nb1 or nb2 without
    // setting it up.
    auto file = std::make_unique<NotebookFileArtifacts>(
        notebook_file::NotebookDb::open(w.dir() / (id + ".norvanb"), w.env()), id, w.env());
    // The setting is looked at on each opening, so a test can turn failing saves on and off
    // between two calls on the same SealedValues.
    if (failing_kind) return std::make_unique<FailingSaves>(std::move(file), *failing_kind);
    return file;
  }
  // The texts of the notebook's artifacts of `kind`, oldest first.
  std::vector<std::string> texts(const std::string& id, std::string_view kind) {
    auto nb = notebook(id);
    std::vector<std::string> out;
    for (const auto& a : nb->find_artifacts(kind)) out.push_back(*nb->read_artifact_text(a));
    return out;
  }
  // Returns the message of the failure after checking that its kind is Sealed. When the call
  // throws nothing, kit_error_of adds a failure and returns an error of another kind, so the check
  // here fails as well.
  std::string sealed_failure(auto&& call) {
    const sdk::SdkError e = kit_error_of(call);
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::Sealed);
    return e.what();
  }
  void keep(const std::string& nb, const std::string& name, const std::string& value) {
    values.keep({nb, name, value});
  }
  std::string reveal(const std::string& nb, const std::string& name, const std::string& by) {
    return values.reveal({nb, name, by});
  }

  // The order of these members matters: w is built over keychain, the sealer's callback reaches
  // into w, and values is given the sealer. Members are destroyed in reverse order, so what is
  // used outlives its user.
  MemoryKeychain keychain;
  Workspace w{keychain};
  std::optional<std::string> failing_kind;
  // The create flag goes straight through to the vault: sealing may make the key, opening may only
  // find it.
  KeyedValueSealer sealer{
      [this](bool create) { return w.operations().sealed_values_key(w.context(), create); },
      w.env()};
  SealedValues values{sealer,
                      [this](std::string_view reference) -> std::unique_ptr<SealedNotebook> {
                        // Two ids are known here. Others fail with the kit's NotebookNotFound,
                        // which reaches the host as a Sealed error reading, for example, "nope is
                        // not a notebook".
                        if (reference != "nb1" && reference != "nb2") {
                          throw sdk::SdkError::with_text(sdk::SdkErrorKind::NotebookNotFound,
                                                         std::string(reference));
                        }
                        return notebook(std::string(reference));
                      },
                      w.env()};
};

TEST(SealedValueNames, FollowTheNameRuleAndKeepTheEnginesNamesFromHosts) {
  // The general rule accepts lending.ssn; it is the host check further down that refuses it. Only
  // the prefix with its dot is reserved, so "lending" and "lendingssn" stay open to hosts.
  for (std::string_view good : {"ssn", "lending.ssn", "a-b_c.9", "lending", "lendingssn"}) {
    EXPECT_NO_THROW(check_sealed_name(good)) << good;
  }
  // One case for each way to break the rule: empty, one letter over the limit of 64, a space, a
  // slash, and a letter that takes two bytes outside ASCII in UTF-8.
  for (std::string bad : {std::string(), std::string(65, 'a'), std::string("tax id"),
                          std::string("lending/ssn"), std::string("caf\xc3\xa9")}) {
    try {
      check_sealed_name(bad);
      // The bare check throws SealedValueError. Called through SealedValues, the same sentence
      // arrives as an SdkError of kind Sealed, as the later tests show.
      ADD_FAILURE() << bad;
    } catch (const SealedValueError& e) {
      EXPECT_STREQ(e.what(), "A sealed value's name is 1 to 64 letters, digits, '-', '_' or '.'.");
    }
  }
  EXPECT_NO_THROW(check_host_sealed_name(std::string(64, 'a')));
  EXPECT_NO_THROW(check_host_sealed_name("lendingssn"));
  try {
    check_host_sealed_name("lending.ssn");
    ADD_FAILURE();
  } catch (const SealedValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Values named lending.\u2026 are kept by the engine itself, not by a host.");
  }
}

TEST_F(SealedValuesTest, KeepsRevealsAndRecordsOnARealNotebook) {
  keep("nb1", "ssn", "123-45-6789");
  const std::vector<std::string> kept = texts("nb1", kSealedValueKind);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].find("123-45-6789"), std::string::npos);
  // The sealed text differs on each run because of its nonce, so only the fixed start and end of
  // the stored JSON can be compared. They pin the order of the members and the null meta of a
  // value kept by a host.
  EXPECT_TRUE(kept[0].starts_with(R"({"schemaVersion":1,"name":"ssn","sealed":"v1:)")) << kept[0];
  EXPECT_TRUE(kept[0].ends_with(R"(","meta":null})"));

  w.env().advance(std::chrono::seconds(10));
  // The reader's name is trimmed before it is recorded: "  Dana  " is stored as "Dana". The time
  // in the record is the start, 08:53:20, plus the ten seconds above.
  EXPECT_EQ(reveal("nb1", "ssn", "  Dana  "), "123-45-6789");
  EXPECT_EQ(texts("nb1", kSealedReadKind),
            std::vector<std::string>{
                R"({"schemaVersion":1,"name":"ssn","by":"Dana","at":"2025-10-09T08:53:30.000Z"})"});
  // The reading carries the value's name and its reader as references.
  notebook_file::NotebookDb db = notebook_file::NotebookDb::open(w.dir() / "nb1.norvanb", w.env());
  // The kind is written out instead of using kSealedReadKind, so a change of the stored name would
  // be noticed; existing notebooks hold the old one.
  const auto reading = db.query_artifacts({.artifact_type = "sealed-read"});
  ASSERT_EQ(reading.size(), 1u);
  const auto refs = db.select_artifact_refs(reading[0].id);
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].ref_key + "=" + refs[0].ref_value, "sealedName=ssn");
  EXPECT_EQ(refs[1].ref_key + "=" + refs[1].ref_value, "by=Dana");

  // Keeping the name again: the newer value counts.
  keep("nb1", "ssn", "987-65-4321");
  EXPECT_EQ(reveal("nb1", "ssn", "Lee"), "987-65-4321");
  // Keeping a name again adds an artifact and does not replace the earlier one, so both stay in
  // the file.
  EXPECT_EQ(texts("nb1", kSealedValueKind).size(), 2u);
}

TEST_F(SealedValuesTest, ReadingsComeOldestFirstAndByName) {
  keep("nb1", "ssn", "1");
  keep("nb1", "acct", "2");
  w.env().advance(std::chrono::seconds(20));
  reveal("nb1", "ssn", "A");
  w.env().advance(std::chrono::seconds(1));
  reveal("nb1", "acct", "B");
  // A reading written later that happened earlier (a copy from elsewhere) sorts by its time.
  const ArtifactMetaPair pairs[] = {{"sealedName", "ssn"}};
  // The member "extra" is not one the reader knows and is ignored. The record is written last but
  // dated 2020, so it must come first in the list below.
  notebook("nb1")->save_artifact(
      kSealedReadKind, "application/json",
      R"({"schemaVersion":1,"name":"ssn","by":"Old","at":"2020-01-01T00:00:00.000Z","extra":1})",
      pairs);

  using R = SealedRead;
  // The times follow from the clock: 08:53:20 plus 20 seconds gives :40 for the first reading, and
  // one second more gives :41 for the second.
  EXPECT_EQ(values.reads({"nb1", std::nullopt}),
            (std::vector<R>{{"ssn", "Old", "2020-01-01T00:00:00.000Z"},
                            {"ssn", "A", "2025-10-09T08:53:40.000Z"},
                            {"acct", "B", "2025-10-09T08:53:41.000Z"}}));
  EXPECT_EQ(values.reads({"nb1", "acct"}),
            (std::vector<R>{{"acct", "B", "2025-10-09T08:53:41.000Z"}}));
  EXPECT_TRUE(values.reads({"nb2", std::nullopt}).empty());
  // A filter that breaks the name rule is an error, so a mistyped name is not taken for one that
  // was never read.
  EXPECT_EQ(sealed_failure([&] {
              values.reads({"nb1", "bad name"});
            }),
            "A sealed value's name is 1 to 64 letters, digits, '-', '_' or '.'.");

  // This record lacks its reader and its time. One such record fails the whole listing and is not
  // skipped, so a list that comes back is never silently short of it.
  notebook("nb1")->save_artifact(kSealedReadKind, "application/json", R"({"name":"ssn"})", pairs);
  EXPECT_EQ(sealed_failure([&] {
              values.reads({"nb1", std::nullopt});
            }),
            "A record of an opening could not be read");
}

TEST_F(SealedValuesTest, ARevealThatFailsShowsNothingAndRecordsNothing) {
  keep("nb1", "ssn", "123");
  // Each case breaks one condition of a reveal: a reader that is blank after trimming, a name not
  // kept, an unknown notebook, a reserved name and a malformed name.
  const struct {
    std::string notebook, name, by, message;
  } cases[] = {
      {"nb1", "ssn", "   ", "Name who the value is shown to"},
      {"nb1", "other", "Dana", "No value is kept as other in this notebook"},
      {"nope", "ssn", "Dana", "nope is not a notebook"},
      {"nb1", "lending.ssn", "Dana",
       "Values named lending.\u2026 are kept by the engine itself, not by a host."},
      {"nb1", "tax id", "Dana",
       "A sealed value's name is 1 to 64 letters, digits, '-', '_' or '.'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(sealed_failure([&] { reveal(c.notebook, c.name, c.by); }), c.message);
  }
  EXPECT_TRUE(texts("nb1", kSealedReadKind).empty());

  // The value is withheld when its opening cannot be recorded.
  failing_kind = std::string(kSealedReadKind);
  // The reading is saved before the value is handed over, so a failed save means that nobody sees
  // the value. The sentence does not pass on the "disk full" of the underlying error.
  EXPECT_EQ(sealed_failure([&] { reveal("nb1", "ssn", "Dana"); }),
            "The opening could not be recorded, so the value is not shown");
  failing_kind = std::string(kSealedValueKind);
  EXPECT_EQ(sealed_failure([&] { keep("nb1", "acct", "1"); }),
            "The sealed value could not be kept");
  failing_kind.reset();
  EXPECT_TRUE(texts("nb1", kSealedReadKind).empty());
  EXPECT_EQ(sealed_failure([&] { keep("nb1", "lending.ssn", "1"); }),
            "Values named lending.\u2026 are kept by the engine itself, not by a host.");
  // Neither the failed save nor the refused name left an artifact behind; the one found is the
  // value kept at the start.
  EXPECT_EQ(texts("nb1", kSealedValueKind).size(), 1u);
}

TEST_F(SealedValuesTest, ForgettingTakesOnlyTheValuesOfTheNamedRequest) {
  // Calls seal_value directly, because the host check would refuse a lending name. The text
  // "v1:sealed" could not be opened, which does no harm here: forgetting compares the name and the
  // meta and does not open the value.
  const auto keep_for = [&](std::string_view name, std::string_view reference) {
    json::Value meta = json::Value::object();
    meta["reference"] = json::Value(std::string(reference));
    seal_value(*notebook("nb1"), name, "v1:sealed", meta);
  };
  keep_for("lending.opening.ssn", "REF1");
  keep_for("lending.opening.ssn", "REF2");
  keep_for("other", "REF1");
  // Both the name and the reference must match. Of the three values the second differs in its
  // reference and the third in its name, so one is removed and the count is 1.
  EXPECT_EQ(forget_sealed_values(*notebook("nb1"), "lending.opening.ssn", "reference", "REF1"), 1u);
  const std::vector<std::string> left = texts("nb1", kSealedValueKind);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_NE(left[0].find("REF2"), std::string::npos);
  EXPECT_NE(left[1].find(R"("name":"other")"), std::string::npos);
  // Forgetting again finds nothing and answers 0, so a repeated request is not an error.
  EXPECT_EQ(forget_sealed_values(*notebook("nb1"), "lending.opening.ssn", "reference", "REF1"), 0u);
}

TEST_F(SealedValuesTest, TheNewestKeptValueDecidesWhatIsRead) {
  keep("nb1", "ssn", "old");
  const ArtifactMetaPair pairs[] = {{"sealedName", "x"}};
  // A newer value of another name is passed over...
  notebook("nb1")->save_artifact(kSealedValueKind, "application/json",
                                 R"({"schemaVersion":1,"name":"x","sealed":"v1:AAAA","meta":null})",
                                 pairs);
  EXPECT_EQ(reveal("nb1", "ssn", "A"), "old");
  // ...but a newer one that does not read fails the read, older good ones notwithstanding.
  notebook("nb1")->save_artifact(kSealedValueKind, "application/json", "not json", pairs);
  // The artifact is tagged with the name x, yet it fails the read of ssn: the tag does not excuse
  // a text that cannot be parsed. Falling back to the older value could show one that has since
  // been replaced.
  EXPECT_EQ(sealed_failure([&] { reveal("nb1", "ssn", "A"); }), "A sealed value could not be read");
}

TEST_F(SealedValuesTest, AValueOpensOnlyInItsNotebookAndUnderItsVaultsKey) {
  keep("nb1", "ssn", "123");
  // The same sealed text kept in another notebook does not open there.
  const ArtifactMetaPair pairs[] = {{"sealedName", "ssn"}};
  // The sealed text is copied byte for byte under the same name, so the notebook is the only thing
  // that differs.
  notebook("nb2")->save_artifact(kSealedValueKind, "application/json",
                                 texts("nb1", kSealedValueKind)[0], pairs);
  EXPECT_EQ(sealed_failure([&] { reveal("nb2", "ssn", "Dana"); }),
            "The sealed value could not be opened: it was sealed under another key, or for "
            "another notebook");
  EXPECT_TRUE(texts("nb2", kSealedReadKind).empty());

  // The vault wiped: no key opens anything, and nothing can be kept.
  ASSERT_TRUE(w.operations().destroy_vault(w.context()));
  EXPECT_EQ(sealed_failure([&] { reveal("nb1", "ssn", "Dana"); }),
            "The sealed value could not be opened: no key seals values on this install");
  // Sealing asks for the key with leave to make it, and without a vault that request throws. The
  // error's own text is carried into the message.
  EXPECT_EQ(sealed_failure([&] { keep("nb1", "acct", "1"); }),
            "The value could not be sealed: Norva vault: no vault in " + w.state().string());

  // A new vault makes a new key, which does not open the values sealed before.
  w.operations().convert_keychain_to_vault(w.context());
  // A new vault has no sealing key until the first value is kept, so the message is still that of
  // a missing key. After the keep below there is a key, the wrong one for the old value, and the
  // message changes.
  EXPECT_EQ(sealed_failure([&] { reveal("nb1", "ssn", "Dana"); }),
            "The sealed value could not be opened: no key seals values on this install");
  keep("nb1", "acct", "1");
  EXPECT_EQ(sealed_failure([&] { reveal("nb1", "ssn", "Dana"); }),
            "The sealed value could not be opened: it was sealed under another key, or for "
            "another notebook");
  EXPECT_EQ(reveal("nb1", "acct", "Dana"), "1");
}

TEST(RegisteredNotebooks, OpenByTheirIdWhileTheirFileExists) {
  MemoryKeychain keychain;
  Workspace w(keychain);
  auto kit = w.kit();
  const auto file = w.dir() / "nb-7.norvanb";
  // Opened only to make the file; the handle is dropped at once.
  notebook_file::NotebookDb::open(file, w.env());
  kit->notebook_index().insert_notebook_without_product("nb-7", file.string(), false);
  EXPECT_EQ(open_registered_notebook(*kit, "nb-7", w.env())->id(), "nb-7");
  EXPECT_EQ(kit_error_of([&] { open_registered_notebook(*kit, "nb-8", w.env()); }).what(),
            std::string("notebook lifecycle error: notebook \"nb-8\" not found"));
  // The index still lists nb-7, but a registered notebook whose file is gone gives the same error
  // as an id that was never registered.
  std::filesystem::remove(file);
  EXPECT_EQ(kit_error_of([&] { open_registered_notebook(*kit, "nb-7", w.env()); }).what(),
            std::string("notebook lifecycle error: notebook \"nb-7\" not found"));
  // The failed opening must not leave a new, empty file in place of the removed one.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace norva::credentials_service
