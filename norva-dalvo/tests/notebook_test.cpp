// A script's notebook, uploads, artifacts and templates, through the script run on a real
// workspace with the kit's host: the run's notebook and its request payload, the upload list
// and the types it detects, artifacts by type (sealed specs first), and catalog report
// templates rendered whether active or not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-dalvo/tests/vocab_fixture.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

class NotebookModulesTest : public VocabTest {
 protected:
  void save(std::string_view type, std::string_view content) {
    kit_host()->host_create_artifact(
        notebook,
        chat::NewArtifact{
            std::string(type), "application/json", chat::Bytes(content.begin(), content.end()), {}},
        {});
  }
};

TEST_F(NotebookModulesTest, TheRunsNotebookAndItsRequestPayload) {
  recipe::RecipeRunContext named = context();
  named.notebook_name = "Loan 1042";
  testing::RunEnd end = run("[norva.notebook.id(), norva.notebook.name(), notebook_name()]", named);
  EXPECT_EQ(end.value, fmt::format(R"(["{}","Loan 1042","Loan 1042"])", notebook));
  // Without a display name: None, not an empty text.
  EXPECT_EQ(run("[norva.notebook.name(), notebook_id()]").value,
            fmt::format(R"([null,"{}"])", notebook));

  EXPECT_EQ(failure("norva.notebook.request()"), "no uploaded payload named 'application.json'");
  stage("application.json", "application/json",
        R"({"decisionRules": ["DTI under 43%"], "knownValues": {"b": 1, "a": 2}})");
  EXPECT_EQ(
      run("norva.notebook.request()").value,
      R"({"applicationId":null,"decisionRules":["DTI under 43%"],"knownValues":{"a":2,"b":1},)"
      R"("payload":{"decisionRules":["DTI under 43%"],"knownValues":{"a":2,"b":1}},)"
      R"("productKey":null})");
}

TEST_F(NotebookModulesTest, UploadsListEveryFileButThePayloadWithItsDetectedType) {
  EXPECT_EQ(run("norva.notebook.uploads.list()").value, "[]");
  stage("application.json", "application/json", "{}");
  // The payload alone lists as nothing.
  EXPECT_EQ(run("norva.notebook.uploads.list()").value, "[]");

  stage("Application.JSON", "application/json", "{}");
  stage("scan.pdf", "application/pdf", "%PDF-1.7\n");
  stage("odd.pdf", "application/pdfx", "%PDF-1.7\n");  // 16 bytes beginning with the PDF type
  stage("photo.png", "image/png", "png");
  stage("bare", "image", "x");  // 5 bytes: not an image/ type
  stage("rates.csv", "text/csv", "rate\n6.5\n");
  kit_host()->host_create_artifact_from_parts(notebook, "uploaded-file", "image/png",
                                              chat::Bytes{'x'}, {}, {});  // no name at all
  EXPECT_EQ(run("norva.notebook.uploads.list()").value,
            R"([{"filename":"Application.JSON","typeDetected":"application/json"},)"
            R"({"filename":"scan.pdf","typeDetected":"document"},)"
            R"({"filename":"odd.pdf","typeDetected":"application/pdfx"},)"
            R"({"filename":"photo.png","typeDetected":"image"},)"
            R"({"filename":"bare","typeDetected":"image"},)"
            R"({"filename":"rates.csv","typeDetected":"text/csv"}])");
  EXPECT_EQ(run("len(documents())").value, "6");
}

TEST_F(NotebookModulesTest, ArtifactsByTypeSealedSpecFirstThenTheNewestAsJson) {
  save("report", R"({"v": 1})");
  save("report", R"({"v": 2})");
  save("note", "plain prose, not JSON");
  save("count", "42");
  recipe::RecipeRunContext sealed = context();
  auto specs = std::make_shared<json::Value::Object>();
  specs->insert_or_assign("report", json::parse(R"({"sealed": true})"));
  sealed.sealed_specs = specs;

  const std::string script =
      R"([norva.notebook.artifacts.get("report"), norva.notebook.artifacts.get("note"),
          norva.notebook.artifacts.get("count"), norva.notebook.artifacts.get("none"),
          artifact(artifact_type = "report")])";
  EXPECT_EQ(run(script).value, R"([{"v":2},null,42,null,{"v":2}])");
  EXPECT_EQ(run(script, sealed).value, R"([{"sealed":true},null,42,null,{"sealed":true}])");
  EXPECT_EQ(failure("norva.notebook.artifacts.get(1)"),
            "norva.notebook.artifacts.get: for parameter type: got int, want string");
}

TEST_F(NotebookModulesTest, TemplatesRenderWhetherActiveOrNotUnknownOnesAreNoneAndLimitsHold) {
  catalog_rows(
      "INSERT INTO report_templates (template_id, label, content, active, updated_at) VALUES"
      " ('retired', 'Old', 'Dear {{name}}, {{missing}}done.', 0, 't1'),"
      " ('broken', 'Bad', '{{#each}}', 1, 't1');");
  EXPECT_EQ(run(R"([norva.catalog.templates.render("retired", {"name": "Ada <3"}),
                    render_report("nope", {}), render_report(template_id = "retired", ctx = {})])")
                .value,
            R"(["Dear Ada &lt;3, done.",null,"Dear , done."])");
  const std::string broken = failure(R"(norva.catalog.templates.render("broken", {}))");
  EXPECT_NE(broken.find("each"), std::string::npos) << broken;
  // A context without a JSON form fails before the catalog is asked.
  EXPECT_NE(failure("def f():\n    return 1\nnorva.catalog.templates.render(\"nope\", f)"), "");

  // A template that would repeat its blocks 2^25 times ends with the engine's own error.
  std::string endless;
  for (int i = 0; i < 24; ++i) endless = "{{#each @root.a}}" + endless + "{{/each}}";
  catalog_rows(
      "INSERT INTO report_templates (template_id, label, content, active, updated_at) "
      "VALUES ('endless', 'Loop', '" +
      endless + "', 1, 't1');");
  const std::string endless_error =
      failure(R"(norva.catalog.templates.render("endless", {"a": [1, 2]}))");
  EXPECT_NE(endless_error.find("render error at line 1, column 395: the template repeats its "
                               "blocks more than 10000000 times"),
            std::string::npos)
      << endless_error;
}

}  // namespace
}  // namespace norva::dalvo
