// Downloading a file from Sync1 on a real workspace: the web app served over https by the fake
// Sync1 with a test authority, the file brought into the run's notebook by the kit's own import (a
// staged file with its source label and the documents made from it), and the intake's download of
// the same file.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/loan_system/sync1/files.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-connectors/testing/kit_connector_host.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/artifacts/documents.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-processing/tests/pdf_objects.hpp"

namespace norva::connectors {
namespace {

std::filesystem::path with_pki(const norva::testing::TempDir& dir) {
  chat_host::testing::write_test_pki(dir.path());
  return dir.path();
}

// A workspace with the catalog, whose taxonomies the notebook's automatic processing reads, and
// one notebook.
class Sync1DownloadTest : public ::testing::Test {
 protected:
  Sync1DownloadTest() {
    connectors.use_real_http(chat_host::load_extra_ca_bundle(
        platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (pki.path() / "ca.pem").string()}}));
    connectors.settings = {{"sync1_base_url", fake.base_url()},
                           {"sync1_web_url", fake.web_url() + "/"},
                           {"sync1_username", "ann"},
                           {"sync1_password", "pw"}};
    context.run_id = notebook_id;
  }

  std::string download(std::string_view args) {
    return json::to_string(
        find_connector("sync1")->call(host, context, "download_file", json::parse(args), {}));
  }

  notebook_file::NotebookDb open() {
    return notebooks::resolve_notebook_ref(notebooks::bind_notebook_handle(*kit, notebook_id));
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = notebooks::testing::open_test_kit(dir.path(), true);
  std::string notebook_id = notebooks::NotebooksService(*kit).create("Loan file", std::nullopt).id;
  norva::testing::TempDir pki;
  testing::FakeSync1 fake{{.pki_dir = with_pki(pki)}};
  testing::TestConnectorHost connectors;
  std::shared_ptr<chat::ChatHost> kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
  testing::KitBackedConnectorHost host{kit_host->service<ConnectorHost>(), connectors};
  ConnectorContext context = chat_connector_caller(notebook_id);
};

TEST_F(Sync1DownloadTest, APdfLandsInTheRunsNotebookAsAStagedFileWithItsDocuments) {
  const std::vector<uint8_t> pdf = test_pdfs::pdf_of_pages(1);
  fake.set_file("12345", "7", std::string(pdf.begin(), pdf.end()));
  const json::Value result = json::parse(download(
      R"({"application_id": 12345, "file_id": "7", "file_name": "../../etc/report.pdf"})"));

  notebook_file::NotebookDb db = open();
  const std::vector<notebooks::NotebookDocument> documents =
      notebooks::list_staged_pdfs(db, notebook_id);
  ASSERT_EQ(documents.size(), 1u);
  const std::string file_id = documents[0].file_id.value_or("");
  json::Value::Object expected;
  expected.insert_or_assign("applicationId", json::Value("12345"));
  expected.insert_or_assign("documentIds", json::parse(R"([")" + documents[0].id + R"("])"));
  expected.insert_or_assign("file", json::Value(file_id));
  expected.insert_or_assign("fileName", json::Value("report.pdf"));
  expected.insert_or_assign("mimeType", json::Value("application/pdf"));
  expected.insert_or_assign("sha256", json::Value(crypto::sha256_hex(pdf)));
  expected.insert_or_assign("sizeBytes", json::Value(static_cast<unsigned long long>(pdf.size())));
  expected.insert_or_assign("sync1FileId", json::Value("7"));
  EXPECT_EQ(json::to_string(result), json::to_string(json::Value(std::move(expected))));

  // The staged file holds the bytes under the listed name, with its source label.
  const std::optional<chat::ArtifactContent> staged =
      kit_host->host_get_artifact(notebook_id, file_id, {});
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(staged->content, pdf);
  const chat::ArtifactRefs refs = kit_host->host_artifact_refs(notebook_id, file_id, {});
  EXPECT_NE(std::find(refs.begin(), refs.end(),
                      chat::ArtifactRef{"source_ref", "sync1:application=12345/file=7"}),
            refs.end());

  // The web app got the API's token; the API itself saw only the sign-in.
  const std::vector<testing::FakeRequest> web = fake.web_requests();
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].target, "/api/applications/12345/files/7?includeDeleted=false");
  EXPECT_EQ(fake.sign_ins(), 1u);
  EXPECT_TRUE(fake.calls().empty());

  // The intake's download of the same file: the bytes and the label, nothing imported.
  const Sync1FetchedFile fetched =
      download_sync1_file(host, "12345", "7", std::string("Pay stub.PDF"), std::nullopt, {});
  EXPECT_EQ(fetched.file_name, "Pay stub.PDF");
  EXPECT_EQ(fetched.content_type, "application/pdf");
  EXPECT_EQ(fetched.source, "sync1:application=12345/file=7");
  EXPECT_EQ(fetched.bytes, pdf);
  EXPECT_EQ(notebooks::list_staged_pdfs(db, notebook_id).size(), 1u);
}

TEST_F(Sync1DownloadTest, RefusalsOverTheWebApp) {
  // No run notebook: refused before any request.
  context.run_id.clear();
  EXPECT_EQ(testing::failure_text([&] { download(R"({"application_id": 1, "file_id": 2})"); }),
            "connect(download_file): needs a recipe run in a notebook to bring the file into.");
  EXPECT_TRUE(fake.requests().empty());
  context.run_id = notebook_id;

  fake.set_web_reply("1", "2", {403, ""});
  EXPECT_EQ(testing::failure_text([&] { download(R"({"application_id": 1, "file_id": 2})"); }),
            "Sync1's web app refused the download (403). Its host (" + fake.web_url() +
                ") has its own IP allowlist; ask Sync1 to allow this machine's address there too.");
  fake.set_web_reply("1", "3", {200, "<!DOCTYPE html><html>sign in</html>"});
  EXPECT_EQ(testing::failure_text([&] { download(R"({"application_id": 1, "file_id": 3})"); }),
            "Sync1 answered file 3 on application 1 with a web page or error instead of the file.");
  EXPECT_EQ(testing::failure_text([&] { download(R"({"application_id": 1, "file_id": 4})"); }),
            "Sync1 has no file 4 on application 1.");
  notebook_file::NotebookDb db = open();
  EXPECT_TRUE(notebooks::list_staged_pdfs(db, notebook_id).empty());

  // Without the test authority the web app's certificate is not trusted.
  connectors.use_real_http(chat_host::ExtraCaBundle{});
  fake.set_file("1", "5", "%PDF-1.4 x");
  EXPECT_NE(testing::failure_text([&] { download(R"({"application_id": 1, "file_id": 5})"); }),
            "(no failure)");
  EXPECT_EQ(fake.web_requests().size(), 3u);
}

}  // namespace
}  // namespace norva::connectors
