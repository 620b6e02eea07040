// The records of the notebook families read from their examples, and written back.
#include <gtest/gtest.h>

#include <functional>

#include "norva-json/src/record.hpp"
#include "norva-json/tests/record_examples.hpp"
#include "norva-notebooks/src/artifacts/records.hpp"
#include "norva-notebooks/src/records.hpp"

namespace norva::notebooks {
namespace {

using json::testing::params;
using json::testing::reply;

// One example of a record: a reader bound to its record type, the JSON text to read, and the exact
// text that must come out. A new example is one more row in a table.
struct Case {
  // Holds a `params` or `reply` reader for one record type. The function wrapper hides that type,
  // so readers of many records fit in a single array.
  std::function<std::string(std::string_view)> read;
  std::string input;
  // Either `ok:` followed by the record written back as JSON, with defaults filled in, or the
  // message of the error. Messages end with the position: `{}` without its `id` fails at column 2,
  // the closing brace where the missing field is noticed.
  std::string expected;
};

// Covers the notebook, folder, index and catalog parameters and the catalog replies. The rows come
// in groups for one record, usually a good input next to inputs that differ in one point, so that
// the rule for a field can be read from the pair. Several records are also given as arrays, whose
// elements follow the order of the fields. `AppendArtifactRefParams` is one that refuses an array,
// and reports it at column 0.
TEST(NotebookAndArtifactRecords, ReadTheirExamples) {
  // Missing and null are different things for a field with a default: without `timeoutMs` the
  // value is 30000 and without `params` the list is empty, but null is refused for both. A
  // nullable field such as `productId` takes either. In an array, the length in the message is the
  // place of the first required element that is absent, counted from 0. The entry `["k","a","n"]`
  // has three elements but reports 4, because the description at place 3 has a default and the
  // revision at place 4 has none.
  const Case cases[] = {
      {params<CreateNotebookParams>, R"({"name":"Q3"})", R"(ok:{"name":"Q3","productId":null})"},
      {params<CreateNotebookParams>, R"({"name":"Q3","productId":null})",
       R"(ok:{"name":"Q3","productId":null})"},
      {params<CreateNotebookParams>, R"({"productId":"p"})",
       "missing field `name` at line 1 column 17"},
      {params<IdParams>, "{}", "missing field `id` at line 1 column 2"},
      {params<CreateFolderParams>, R"({"name":"Loans"})", R"(ok:{"name":"Loans","parentId":null})"},
      {params<CreateFolderParams>, R"(["Loans"])",
       "invalid length 1, expected struct CreateFolderParams with 2 elements at line 1 column 9"},
      {params<ImportNotebookParams>, R"({"sourcePath":"/tmp/a.norvanb"})",
       "missing field `copy` at line 1 column 31"},
      {params<FolderNotebookParams>, R"({"folderId":"f"})",
       "missing field `notebookId` at line 1 column 16"},
      {params<UpdatePreferenceParams>, R"({"notebookId":"n","update":{"colorAccent":null}})",
       R"(ok:{"notebookId":"n","update":{"isStarred":null,"colorAccent":null,"sortOrder":null}})"},
      {params<UpdatePreferenceParams>,
       R"({"notebookId":"n","update":{"sortOrder":-1,"colorAccent":"red"}})",
       R"(ok:{"notebookId":"n","update":{"isStarred":null,"colorAccent":"red","sortOrder":-1}})"},
      {params<RegisterNotebookPathParams>, R"({"input":["n","/a.norvanb",false]})",
       R"(ok:{"input":{"notebookId":"n","filePath":"/a.norvanb","isExternal":false}})"},
      {params<FolderIdParams>, R"(["f1"])", R"(ok:{"folderId":"f1"})"},
      {params<NotebookDbRawQueryParams>, R"({"notebookId":"n","sql":"select 1"})",
       R"(ok:{"notebookId":"n","sql":"select 1","params":[]})"},
      {params<NotebookDbRawQueryParams>, R"({"notebookId":"n","sql":"s","params":null})",
       "invalid type: null, expected a sequence at line 1 column 41"},
      {params<NotebookDbQueryViewParams>, R"(["n","v","select *"])",
       R"(ok:{"notebookId":"n","viewName":"v","userSql":"select *","params":[]})"},
      {params<NotebookDbQueryViewParams>, R"(["n","v"])",
       "invalid length 2, expected struct NotebookDbQueryViewParams with 4 elements at line 1 "
       "column 9"},
      {params<ScanFoldersParams>, R"({"input":{"folders":[]}})",
       R"(ok:{"input":{"folders":[],"existingNotebookNames":[]}})"},
      {params<ScanFoldersParams>, R"({"input":{}})", "missing field `folders` at line 1 column 11"},
      {params<ScanFoldersParams>,
       R"({"input":{"folders":[{"folderName":"A","files":[{"name":"a","ext":"pdf","sizeBytes":-1}]}]}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 86"},
      {params<ScanFoldersParams>, R"({"input":{"folders":[["A",null,[]]]}})",
       R"(ok:{"input":{"folders":[{"folderName":"A","folderPath":null,"files":[]}],"existingNotebookNames":[]}})"},
      {params<ScanFoldersParams>, R"({"input":{"folders":[["A",[]]]}})",
       "invalid type: sequence, expected a string at line 1 column 26"},
      {params<RegisterNotebookIndexEntryParams>, R"({"input":["n","p","t","/f",true]})",
       R"(ok:{"input":{"notebookId":"n","productId":"p","title":"t","filePath":"/f","isExternal":true}})"},
      {params<AppendArtifactRefParams>,
       R"({"notebookId":"n","artifactId":"a","refKey":"k","refValue":"v","refType":"t"})",
       R"(ok:{"notebookId":"n","artifactId":"a","refKey":"k","refValue":"v","refType":"t"})"},
      {params<AppendArtifactRefParams>, R"(["n","a","k","v","t"])",
       "invalid type: sequence, expected struct AppendArtifactRefParams at line 1 column 0"},
      {params<AppendArtifactRefParams>, R"({"refKey":"k","notebookId":"n"})",
       "missing field `artifactId` at line 1 column 31"},
      {params<SetArtifactRawRefsParams>,
       R"({"notebookId":"n","artifactId":"a","refs":[{"refKey":"k","value":null}]})",
       R"(ok:{"notebookId":"n","artifactId":"a","refs":[{"refKey":"k","value":null}]})"},
      {params<SetArtifactRawRefsParams>,
       R"({"notebookId":"n","artifactId":"a","refs":[{"refKey":"k"}]})",
       "missing field `value` at line 1 column 57"},
      {params<SetArtifactRefValuesParams>,
       R"({"notebookId":"n","artifactId":"a","input":{"refKey":"k","values":[],"refType":"t"}})",
       R"(ok:{"notebookId":"n","artifactId":"a","input":{"refKey":"k","values":[],"refType":"t"}})"},
      {params<SetArtifactRefValuesParams>,
       R"({"notebookId":"n","artifactId":"a","input":{"refKey":"k","values":null,"refType":"t"}})",
       "invalid type: null, expected a sequence at line 1 column 70"},
      {params<ResolveArtifactUrlParams>, R"({"notebookId":"n","url":"norva://a/1"})",
       R"(ok:{"notebookId":"n","url":"norva://a/1"})"},
      {params<FeatureCatalogKeyParams>,
       R"({"accessKey":"k","proxyUrl":"http://hq","norvaApiKey":"s"})",
       R"(ok:{"accessKey":"k","proxyUrl":"http://hq","norvaApiKey":"s","timeoutMs":30000})"},
      {params<FeatureCatalogKeyParams>, R"({"proxyUrl":"http://hq"})",
       "missing field `accessKey` at line 1 column 24"},
      {params<FeatureCatalogKeyParams>, R"({"accessKey":"k","proxyUrl":"http://hq"})",
       "missing field `norvaApiKey` at line 1 column 40"},
      {params<FeatureCatalogKeyParams>,
       R"({"accessKey":"k","proxyUrl":"u","norvaApiKey":"s","timeoutMs":null})",
       "invalid type: null, expected u64 at line 1 column 67"},
      // HQ replies (text input).
      {reply<Listing>, "{}", R"(ok:{"features":[]})"},
      {reply<Listing>, R"({"features":null})",
       "invalid type: null, expected a sequence at line 1 column 16"},
      {reply<Listing>, R"({"features":[["k","a","n"]]})",
       "invalid length 4, expected struct FeatureNotebookCatalogEntry with 10 elements at line 1 "
       "column 26"},
      {reply<Listing>, R"({"features":[["k","a"]]})",
       "invalid length 2, expected struct FeatureNotebookCatalogEntry with 10 elements at line 1 "
       "column 22"},
      {reply<Listing>, R"({"features":[["k","a","n","d","r"]]})",
       R"(ok:{"features":[{"kind":"k","accessKey":"a","name":"n","description":"d","revision":"r",)"
       R"("schemaVersion":"","requiredToolProfile":"","sizeBytes":0,"minAppVersion":"","publishedAt":""}]})"},
      {reply<ResolvedFeatureNotebook>,
       R"({"kind":"k","accessKey":"a","name":"n","revision":"1","downloadUrl":"u","sha256":"s",)"
       R"("plaintextSha256":"p","signature":"g","signerKeyId":"i","contentKey":"c"})",
       R"(ok:{"kind":"k","accessKey":"a","name":"n","description":"","revision":"1","schemaVersion":"",)"
       R"("requiredToolProfile":"","sizeBytes":0,"minAppVersion":"","publishedAt":"","visibility":"",)"
       R"("downloadUrl":"u","sha256":"s","plaintextSha256":"p","signature":"g","signerKeyId":"i","contentKey":"c"})"},
      {reply<ResolvedFeatureNotebook>,
       R"({"name":"n","downloadUrl":"u","plaintextSha256":"p","signature":"g","signerKeyId":"i","contentKey":"c"})",
       "missing field `sha256` at line 1 column 103"},
  };
  // Compares the complete text, so a changed default, key order, message or column makes a row
  // fail. The check does not stop the loop, and the input is printed to show which row it was.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(ArtifactRecords, ReadTheirExamples) {
  // Provenance and status names must match exactly: `Source` with a capital is refused, and the
  // message lists the accepted names. A provenance may also be an object with the name as its key
  // and null as its value; the row with `{"system":null}` gets past it and fails only later, on
  // `refs`. Raw bytes are a list of numbers from 0 to 255, so 256 and a string are both errors. A
  // key given twice is an error even when its first value was null.
  const Case cases[] = {
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"derived","type":"t","mimeType":"m"}})",
       R"(ok:{"notebookId":"n","input":{"id":null,"provenance":"derived","type":"t","mimeType":"m","schemaId":null,"parentId":null,"inputs":[],"createdAt":null,"content":null,"refs":[],"rawRefs":null},"contentBase64":null})"},
      // The content's text is read in place, or decoded where it has escapes.
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"source","type":"t","mimeType":"m"},"contentBase64":"Zm9v"})",
       R"(ok:{"notebookId":"n","input":{"id":null,"provenance":"source","type":"t","mimeType":"m","schemaId":null,"parentId":null,"inputs":[],"createdAt":null,"content":null,"refs":[],"rawRefs":null},"contentBase64":"Zm9v"})"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"source","type":"t","mimeType":"m"},"contentBase64":"Zm\u0039v\/"})",
       R"(ok:{"notebookId":"n","input":{"id":null,"provenance":"source","type":"t","mimeType":"m","schemaId":null,"parentId":null,"inputs":[],"createdAt":null,"content":null,"refs":[],"rawRefs":null},"contentBase64":"Zm9v/"})"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"source","type":"t","mimeType":"m"},"contentBase64":7})",
       "invalid type: integer `7`, expected a string at line 1 column 93"},
      {params<SaveArtifactParams>, R"({"notebookId":"n","input":{"type":"t"}})",
       "missing field `provenance` at line 1 column 38"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"Source","type":"t","mimeType":"m"}})",
       "unknown variant `Source`, expected one of `source`, `derived`, `authored`, `system` at "
       "line 1 column 48"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":null,"type":"t","mimeType":"m"}})",
       "expected value at line 1 column 41"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":{"system":null},"type":"t","mimeType":"m","refs":null}})",
       "invalid type: null, expected a sequence at line 1 column 93"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":[null,"source","t","m"],"contentBase64":"YQ=="})",
       R"(ok:{"notebookId":"n","input":{"id":null,"provenance":"source","type":"t","mimeType":"m","schemaId":null,"parentId":null,"inputs":[],"createdAt":null,"content":null,"refs":[],"rawRefs":null},"contentBase64":"YQ=="})"},
      {params<SaveArtifactParams>, R"({"notebookId":"n","input":[]})",
       "invalid length 1, expected struct SaveArtifactInput with 11 elements at line 1 column 28"},
      {params<SaveArtifactParams>,
       R"({"notebookId":"n","input":{"provenance":"source","type":"t","mimeType":"m","rawRefs":null,"content":[0,255]}})",
       R"(ok:{"notebookId":"n","input":{"id":null,"provenance":"source","type":"t","mimeType":"m","schemaId":null,"parentId":null,"inputs":[],"createdAt":null,"content":[0,255],"refs":[],"rawRefs":null},"contentBase64":null})"},
      {params<ArtifactQueryParams>, R"({"notebookId":"n","query":{}})",
       R"(ok:{"notebookId":"n","query":{"notebookId":null,"provenance":null,"type":null,"parentId":null,"runId":null,"display":null,"page":{"offset":0,"limit":null}}})"},
      {params<ArtifactQueryParams>, R"({"notebookId":"n","query":{"page":null}})",
       "invalid type: null, expected struct Page at line 1 column 38"},
      {params<ArtifactQueryParams>,
       R"({"notebookId":"n","query":{"provenance":null,"page":[5,10]}})",
       R"(ok:{"notebookId":"n","query":{"notebookId":null,"provenance":null,"type":null,"parentId":null,"runId":null,"display":null,"page":{"offset":5,"limit":10}}})"},
      {params<ArtifactQueryParams>, R"({"notebookId":"n","query":["n",null,null,null,null]})",
       R"(ok:{"notebookId":"n","query":{"notebookId":"n","provenance":null,"type":null,"parentId":null,"runId":null,"display":null,"page":{"offset":0,"limit":null}}})"},
      {params<ArtifactQueryParams>, R"({"notebookId":"n","query":["n",null,null,null]})",
       "invalid length 4, expected struct ArtifactQuery with 7 elements at line 1 column 46"},
      {params<ArtifactQueryParams>, R"({"notebookId":"n","query":{"page":{"offset":-1}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 46"},
      {params<UpdateArtifactContentParams>,
       R"({"notebookId":"n","artifactId":"a","content":[256]})",
       "invalid value: integer `256`, expected u8 at line 1 column 49"},
      {params<UpdateArtifactContentParams>,
       R"({"notebookId":"n","artifactId":"a","content":"abc"})",
       R"(invalid type: string "abc", expected a sequence at line 1 column 50)"},
      {params<AppendArtifactRawRefParams>,
       R"({"notebookId":"n","artifactId":"a","refKey":"k","value":null,"value":1})",
       "duplicate field `value` at line 1 column 68"},
      {params<ArtifactIdParams>, R"("n")",
       R"(invalid type: string "n", expected struct ArtifactIdParams at line 1 column 3)"},
      {params<DocumentQueryParams>,
       R"({"notebookId":"n","query":{"status":"ready","fileIds":["f"]}})",
       R"(ok:{"notebookId":"n","query":{"ids":[],"fileIds":["f"],"status":"ready","page":{"offset":0,"limit":null}}})"},
      {params<DocumentQueryParams>, R"({"notebookId":"n","query":{"status":"done"}})",
       "unknown variant `done`, expected one of `pending`, `processing`, `ready`, `error` at line "
       "1 column 42"},
  };
  // The output follows the order of the record's fields and not that of the input: the document
  // query gives `status` before `fileIds` and gets them back the other way round.
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// The accent is an optional inside an optional. The outer one tells whether the key was in the
// request, the inner one whether it held a colour. The written JSON cannot show the difference,
// since a cleared accent and a missing one both come out as null, so this test looks at the parsed
// record itself.
TEST(NotebookRecords, APreferenceUpdateTellsAClearedAccentFromAMissingOne) {
  const auto cleared = json::parse_params<UpdatePreferenceParams>(
      R"({"notebookId":"n","update":{"colorAccent":null}})");
  // The next line reads through the outer optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(cleared.update.color_accent.has_value());
  EXPECT_FALSE(cleared.update.color_accent->has_value());
  // An update without the key leaves the outer optional empty, which a caller can take as "no
  // change" and tell apart from the explicit null above.
  const auto kept = json::parse_params<UpdatePreferenceParams>(R"({"notebookId":"n","update":{}})");
  EXPECT_FALSE(kept.update.color_accent.has_value());
}

TEST(NotebookRecords, ASummaryWritesStatsOnlyWhenItHasThem) {
  // The counts and the workflow flag are left unset to show their defaults in the JSON, 0 and
  // false. The metadata is given as b, then a, because the output must list its keys in sorted
  // order.
  NotebookSummary summary{.id = "n",
                          .name = "N",
                          .status = sdk::PackageStatus::Completed,
                          .created_at = "c",
                          .updated_at = "u",
                          .db_path = "/x.norvanb",
                          .metadata = {{"b", "2"}, {"a", "1"}}};
  // The full text is compared, so it also proves that without stats the key is left out altogether
  // and not written as null.
  EXPECT_EQ(json::to_json(summary),
            R"({"id":"n","name":"N","status":"completed","fileCount":0,"pageCount":0,)"
            R"("processedPages":0,"documentCount":0,"runningWorkflow":false,"createdAt":"c",)"
            R"("updatedAt":"u","dbPath":"/x.norvanb","metadata":{"a":"1","b":"2"}})");
  // Default stats are enough to make the key appear: what counts is that the optional is filled,
  // not that any number in it differs from zero.
  summary.stats = notebook_file::NotebookStats{};
  // Checking only the end of the text works because `stats` is the last key. The three closing
  // braces belong to the usage, the stats and the summary. A last run that never happened is
  // written as null, unlike the counts, which are written as 0.
  EXPECT_TRUE(json::to_json(summary).ends_with(
      R"("stats":{"artifactGroups":[],"runs":0,"lastRunAt":null,"usage":{"bySource":{},)"
      R"("unattributed":{"calls":0,"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,)"
      R"("cacheWriteTokens":0,"images":0},"unattributedRuns":0}}})"));
}

// The debug text must hide the API key, while the JSON form still carries it, as the written-back
// catalog parameters in the first table show. Code that logs such a record therefore has to use
// the debug text and not the JSON.
TEST(Records, SecretsStayOutOfDebugText) {
  // The key has a value that occurs nowhere else in the input, so finding it in the text could
  // only mean that the key was printed.
  const auto p = json::parse_params<FeatureCatalogKeyParams>(
      R"({"accessKey":"k","proxyUrl":"http://hq","norvaApiKey":"hq-secret"})");
  const std::string text = json::debug_text(p);
  EXPECT_EQ(text.find("hq-secret"), std::string::npos) << text;
  // Makes sure the record is really printed, since an empty text would pass the check above. Debug
  // text uses the member name `proxy_url`, not the JSON key `proxyUrl`.
  EXPECT_NE(text.find("proxy_url: \"http://hq\""), std::string::npos) << text;
}

}  // namespace
}  // namespace norva::notebooks
