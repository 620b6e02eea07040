// read_document by what the turn's provider can take in a tool result: the document itself for
// Anthropic (and when the provider is not known), its text for a provider whose tool results are
// text alone, never a claim of an attachment that is not there.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-document-tools/src/read_document.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::document_tools {
namespace {

using inference::InferenceProviderId;

// One notebook's documents: their records and their texts (none: the host has no text).
class Documents final : public chat::testing::UnscriptedChatHost,
                        public notebooks::testing::UnscriptedDocumentHost {
 public:
  // The tool is given only a chat host, so the object registers itself as the document host too;
  // otherwise the records below could not be found.
  Documents() { chat::testing::provide_unowned<notebooks::DocumentHost>(*this, *this); }

  struct Entry {
    notebooks::DocumentInfo info;
    std::optional<std::string> text;
  };
  // The transparent comparison lets find() take the string_view ids of the host calls without
  // building a string.
  std::map<std::string, Entry, std::less<>> documents;
  // Ids in the order their text was asked for, so a test can tell whether the tool went to the
  // text at all and how often.
  std::vector<std::string> text_reads;

  // The notebook id is ignored, so these tests say nothing about which notebook the tool looks in.
  std::optional<notebooks::DocumentInfo> host_document_info(std::string_view, std::string_view id,
                                                            std::stop_token) override {
    auto it = documents.find(id);
    if (it == documents.end()) return std::nullopt;
    return it->second.info;
  }
  std::optional<std::string> host_read_document_text(std::string_view, std::string_view id,
                                                     std::stop_token) override {
    // Recorded before the lookup, so asking for a document that has no text, such as "blank",
    // counts as a read too.
    text_reads.emplace_back(id);
    auto it = documents.find(id);
    // An unknown id and a known document without text give the same empty answer.
    return it == documents.end() ? std::nullopt : it->second.text;
  }
};

// Base64 text that stands for `bytes` bytes (a multiple of three: no padding).
std::string base64_of_size(size_t bytes) { return std::string(bytes / 3 * 4, 'A'); }

class ReadDocumentTest : public ::testing::Test {
 protected:
  // The five documents differ in what decides the wording: page count, text length, media type,
  // missing text and size.
  ReadDocumentTest() {
    host.documents["stub"] = {{"Pay stub", "application/pdf", base64_of_size(3000), 1},
                              "Gross pay 2,536.50"};
    // One character over the 60000 that are shown, the smallest excess that brings the truncation
    // notice.
    host.documents["file"] = {{"Loan file", "application/pdf", base64_of_size(3000), 3},
                              std::string(60'001, 'x')};
    // It has no page count, so the expected sentence for it names no pages.
    host.documents["scan"] = {{"License", "image/png", base64_of_size(300), std::nullopt},
                              "DRIVER LICENSE"};
    host.documents["blank"] = {{"Blank", "application/pdf", base64_of_size(300), 2}, std::nullopt};
    // One byte past 20,000,000 and still divisible by three, as base64_of_size needs; it becomes
    // 26,666,668 characters.
    host.documents["huge"] = {{"Huge", "application/pdf", base64_of_size(20'000'001), 900},
                              std::nullopt};
  }

  // An empty provider stands for a turn whose provider is not known.
  chat::ToolOutput read(std::optional<InferenceProviderId> provider, std::string_view id) {
    chat::ChatContext context;
    context.notebook_id = "chat";
    context.pinned_source = "loan";
    context.host = &host;
    context.provider = provider;
    // Doubled braces are format's escape for single ones. The id goes into the JSON unescaped, so
    // it must hold no quotes or backslashes.
    return make_read_document(chat::ToolVariant::Standard)
        ->call(json::parse(fmt::format(R"({{"documentId":"{}"}})", id)), context, {});
  }

  // GoogleTest builds a new fixture for each test, so text_reads starts empty every time.
  Documents host;
};

TEST_F(ReadDocumentTest, AProviderWithTextOnlyToolResultsIsHandedTheTextAndNoAttachment) {
  const std::string note = ". This model reads tool results as text, so the ";
  struct Case {
    InferenceProviderId provider;
    std::string id;
    std::string text;
  };
  // The order matters: the list of text reads checked at the end follows it.
  const std::vector<Case> cases = {
      {InferenceProviderId::Cerebras, "stub",
       "Text taken from the PDF \"Pay stub\" (page 1)" + note +
           "PDF itself is not attached.\n\nGross pay 2,536.50"},
      {InferenceProviderId::Xai, "scan",
       "Text taken from the image \"License\"" + note +
           "image itself is not attached.\n\nDRIVER LICENSE"},
      // The text limit holds as on the text path.
      {InferenceProviderId::AzureFoundry, "file",
       "Text taken from the PDF \"Loan file\" (pages 1\u20133)" + note +
           "PDF itself is not attached.\n\n" + std::string(60'000, 'x') +
           "\n\n[truncated \u2014 document is 60001 characters; first 60000 shown]"},
      {InferenceProviderId::Nebius, "blank",
       "\"Blank\" has no text to read yet, and this model reads tool results as text, so the PDF "
       "itself cannot be shown to it. Process the notebook so its pages are read, or pick "
       "another document from list_documents."},
      {InferenceProviderId::Local, "huge",
       "\"Huge\" is too large to read inline (20 MB) and has no OCR text. Process the notebook "
       "to OCR it, or split the document."},
  };
  for (const Case& c : cases) {
    const chat::ToolOutput out = read(c.provider, c.id);
    // The whole text is compared, so the page wording is covered as well: "page 1" for one page, a
    // range for three and nothing for the image.
    EXPECT_EQ(out.text, c.text) << c.id;
    // Any block here would contradict the sentence saying the document is not attached.
    EXPECT_TRUE(out.blocks.empty()) << c.id;
    EXPECT_EQ(out.text.find("attached above"), std::string::npos) << c.id;
    EXPECT_EQ(out.text.find("inline for direct reading"), std::string::npos) << c.id;
  }
  // Each text is asked for exactly once. That includes "huge", whose refusal says it has no OCR
  // text and so depends on having looked.
  EXPECT_EQ(host.text_reads, (std::vector<std::string>{"stub", "scan", "file", "blank", "huge"}));
}

TEST_F(ReadDocumentTest, AnthropicAndAnUnknownProviderGetTheDocumentItself) {
  for (const std::optional<InferenceProviderId> provider :
       {std::optional(InferenceProviderId::Anthropic), std::optional<InferenceProviderId>()}) {
    const chat::ToolOutput out = read(provider, "stub");
    EXPECT_EQ(out.text, "Sent the PDF of \"Pay stub\" inline for direct reading.");
    // Stops the test before blocks[0] is read from an output that may have none.
    ASSERT_EQ(out.blocks.size(), 2u);
    const auto* document = std::get_if<inference::DocumentBlock>(&out.blocks[0]);
    // get_if gives null when the first block is of another kind, and the checks below dereference
    // it.
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->source.media_type, "application/pdf");
    EXPECT_EQ(document->title, std::optional<std::string>("Pay stub"));
  }
  // Both runs share this host and "stub" does have text, so an empty list proves that neither
  // provider's path asked for it.
  EXPECT_TRUE(host.text_reads.empty());
}

TEST(ToolResultDocuments, OnlyTheAnthropicMessagesInterfaceCarriesThem) {
  // Going through the full provider list means a newly added provider is expected to answer false;
  // one whose tool results do carry documents needs this expectation changed.
  for (const InferenceProviderId provider : inference::kAllProviders) {
    EXPECT_EQ(inference::tool_results_carry_documents(provider),
              provider == InferenceProviderId::Anthropic)
        << inference::provider_name(provider);
  }
}

}  // namespace
}  // namespace norva::document_tools
