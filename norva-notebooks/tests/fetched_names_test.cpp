// The staged names of fetched loan documents: "{number}-{slug}.{extension}".
#include <gtest/gtest.h>

#include "norva-notebooks/src/staged/fetched_names.hpp"

namespace norva::notebooks {
namespace {

TEST(FetchedDocumentNames, NumberSlugAndExtension) {
  struct Case {
    size_t position;
    std::optional<std::string> title;
    std::string mime_type;
    std::string name;
  };
  const Case cases[] = {
      {2, "Pay stub (March).pdf", "application/pdf", "03-Pay-stub--March--pdf.pdf"},
      {0, std::nullopt, "application/pdf", "01-document.pdf"},
      {100, "Note", "text/plain", "101-Note.txt"},
      {9, "W2", "image/jpeg", "10-W2.jpg"},
      {0, "scan", "image/png", "01-scan.png"},
      {0, "scan", "image/tiff", "01-scan.tiff"},
      // Only the exact types have their own extension.
      {0, "photo", "image/jpg", "01-photo.txt"},
      {0, "photo", "IMAGE/JPEG", "01-photo.txt"},
      // Nothing but punctuation, or nothing at all, is "document".
      {0, "(--!?)", "application/pdf", "01-document.pdf"},
      {0, "", "application/pdf", "01-document.pdf"},
      {0, "  ", "application/pdf", "01-document.pdf"},
      // Dashes at the ends go, inner runs stay.
      {0, "--a  b--", "application/pdf", "01-a--b.pdf"},
      // Letters and digits of other scripts stay; spaces become dashes.
      {0, "\u0412\u044b\u043f\u0438\u0441\u043a\u0430 \u0431\u0430\u043d\u043a\u0430",
       "application/pdf",
       "01-\u0412\u044b\u043f\u0438\u0441\u043a\u0430-\u0431\u0430\u043d\u043a\u0430.pdf"},
      {0, "\u00e9t\u00e9 \u2167 \u00bd \u0663", "application/pdf",
       "01-\u00e9t\u00e9-\u2167-\u00bd-\u0663.pdf"},
      // Bytes that are not UTF-8 read as U+FFFD, which is neither.
      {0,
       std::string("a\xff"
                   "b",
                   3),
       "application/pdf", "01-a-b.pdf"},
      {0, "\u2014\U0001F600", "application/pdf", "01-document.pdf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fetched_document_name(c.position + 1, c.title, c.mime_type), c.name)
        << c.position << " " << c.title.value_or("(none)") << " " << c.mime_type;
  }
}

TEST(FetchedDocumentNames, TheFileCarriesTheDocumentOver) {
  FetchedDocument document{.mime_type = "application/pdf",
                           .title = "Pay stub",
                           .content = {1, 2, 3},
                           .source = "loan 42"};
  const FetchedDocumentFile file = fetched_document_file(4, document);
  EXPECT_EQ(file.file_name, "05-Pay-stub.pdf");
  EXPECT_EQ(file.mime_type, "application/pdf");
  EXPECT_EQ(file.content, document.content);
  EXPECT_EQ(file.source, "loan 42");
  EXPECT_EQ(file.number, 5u);

  FetchedDocument untitled;
  untitled.mime_type = "x/y";
  const FetchedDocumentFile bare = fetched_document_file(0, untitled);
  EXPECT_EQ(bare.file_name, "01-document.txt");
  EXPECT_EQ(bare.source, std::nullopt);
  EXPECT_TRUE(bare.content.empty());
}

}  // namespace
}  // namespace norva::notebooks
