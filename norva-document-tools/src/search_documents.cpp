/*
 * Searches the selected notebook's documents and returns the best passages as JSON. call checks
 * the query, the notebook and its profile, then feeds each listed document that passes the filter
 * to a PageCollector, which fetches the texts from the host and counts what had none.
 * search_result_json ranks the collected pages and writes the hits beside those counts, so that a
 * plain miss can be told from pages that could not be searched. The tool keeps no texts between
 * calls.
 */
#include "norva-document-tools/src/search_documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-document-tools/src/source_documents.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-platform/src/log_line.hpp"

namespace norva::document_tools {

namespace {

// Both numbers are also written out in the description of `limit` in definition(), so a change
// here needs the same change there.
constexpr size_t kDefaultLimit = 8;
constexpr uint64_t kMostLimit = 20;

// A limit that is missing, no number or without an unsigned value gives 8 instead of an error. Any
// other is pulled into range: 0 becomes 1 and 50 becomes 20.
size_t read_limit(const json::Value& input) {
  const json::Value* limit = input.find("limit");
  if (limit == nullptr || !limit->is_number()) return kDefaultLimit;
  const std::optional<uint64_t> value = limit->as_u64();
  if (!value) return kDefaultLimit;
  return static_cast<size_t>(std::clamp<uint64_t>(*value, 1, kMostLimit));
}

// A missing key, a value that is no string and a blank string all give an empty view, so callers
// need a single test. The view points into `input` and must not outlast it.
std::string_view trimmed_string(const json::Value& input, std::string_view key) {
  const json::Value* member = input.find(key);
  if (member == nullptr || !member->is_string()) return {};
  return json::trim_unicode(member->as_string()->view());
}

// The page texts of a staged file: none when it has no stored profile; unreadable when the
// host failed to give them.
struct FilePages {
  // Tells two cases without texts apart: false means the host threw, while true with no texts
  // means that none are stored and the document can still be read as one whole text.
  bool readable = true;
  std::optional<std::vector<std::string>> texts;
};

// Collects the pages of the notebook's documents for one call.
class PageCollector {
 public:
  PageCollector(const chat::ChatContext& context, std::string notebook_id, std::stop_token stop)
      : context_(context), notebook_id_(std::move(notebook_id)), stop_(std::move(stop)) {}

  // The document is counted before anything is fetched, so the count shows whether any passed the
  // filter even if no page comes of it. A file that can't be read adds one page without text,
  // however many pages it has, and the whole text is not tried in its place.
  void add(const notebooks::DocumentSummary& document) {
    ++counts.documents;
    if (document.source_file_id) {
      const FilePages& file = file_pages(*document.source_file_id);
      if (!file.readable) {
        ++counts.pages_without_text;
        return;
      }
      if (file.texts) {
        add_range(document, *file.texts);
        return;
      }
    }
    // Reached by a document with no source file and by one whose file has no stored page texts.
    // Its text becomes a single page without page numbers.
    std::optional<std::string> text =
        context_.service<notebooks::DocumentHost>().host_read_document_text(notebook_id_,
                                                                            document.id, stop_);
    if (!text) {
      ++counts.pages_without_text;
      return;
    }
    add_page(document, std::move(*text), std::nullopt, std::nullopt);
  }

  // Filled by add and read by call after the last document. PageHit::page is a position in this
  // vector, so its order must not change between ranking and writing the results.
  std::vector<SearchPage> pages;
  SearchCounts counts;

 private:
  // Several documents can be page ranges of one staged file, so each file is asked for once and
  // then kept. A failure is kept as well, which means one log line and no second try. The
  // reference stays valid while more files are added, because a std::map does not move its
  // elements.
  const FilePages& file_pages(const std::string& file_id) {
    if (auto found = files_.find(file_id); found != files_.end()) return found->second;
    FilePages file;
    try {
      file.texts =
          context_.service<notebooks::DocumentHost>().host_page_texts(notebook_id_, file_id, stop_);
    } catch (const std::exception& e) {
      platform::log_line(platform::LineLevel::Warn, "norva_document_tools::search",
                         "[search_documents] page text for {} unreadable ({})", file_id,
                         exception_text(e));
      file.readable = false;
    }
    return files_.emplace(file_id, std::move(file)).first->second;
  }

  // start_page and end_page count from 0 and include both ends, while the numbers given out count
  // from 1. Start 4 and end 6 take indices 4, 5 and 6, which become pages 1, 2 and 3 of the
  // document and pages 5, 6 and 7 of the file.
  void add_range(const notebooks::DocumentSummary& document,
                 const std::vector<std::string>& texts) {
    const uint64_t first = document.start_page.value_or(0);
    // Without an end the range runs to the last page of the file. For a file with no pages the
    // subtraction wraps to the largest uint64_t, and the loop's second test stops it at once; the
    // same test cuts off an end_page beyond the file.
    const uint64_t last =
        document.end_page ? *document.end_page : static_cast<uint64_t>(texts.size()) - 1;
    bool any = false;
    for (uint64_t index = first; index <= last && index < texts.size(); ++index) {
      any = true;
      // The text is copied, not moved, since the kept file may serve further documents.
      add_page(document, texts[index], static_cast<uint32_t>(index - first + 1),
               static_cast<uint32_t>(index + 1));
    }
    // A range that meets no page of the file still leaves a trace in the counts, as one page
    // without text.
    if (!any) ++counts.pages_without_text;
  }

  // Blank pages are counted but not collected. In the ranking they would lower the average page
  // length and raise the page total behind idf, and so shift the scores of the real pages.
  void add_page(const notebooks::DocumentSummary& document, std::string text,
                std::optional<uint32_t> page, std::optional<uint32_t> file_page) {
    if (json::is_blank(text)) {
      ++counts.pages_without_text;
      return;
    }
    pages.push_back(SearchPage{document.id, document.name, std::move(text), page, file_page});
  }

  // A reference, so the collector must not outlive the context; call keeps it as a local variable.
  const chat::ChatContext& context_;
  std::string notebook_id_;
  std::stop_token stop_;
  std::map<std::string, FilePages, std::less<>> files_;
};

// Writes null instead of leaving the key out, so each result has the same set of keys.
void optional_number(json::Writer& w, std::optional<uint32_t> value) {
  if (value) {
    w.u64_value(*value);
  } else {
    w.null_value();
  }
}

class SearchDocuments final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    return {"search_documents",
            "Searches the pages of the selected Policy Details notebook (policies, manuals and "
            "other reference documents) for passages about a question, best matches first, "
            "each with its document and page.",
            json::parse(R"({"type":"object","properties":{)"
                        R"("query":{"type":"string","description":)"
                        R"("The words or phrase to look for."},)"
                        R"("documentId":{"type":"string","description":)"
                        R"("Search only this document (an id from list_documents)."},)"
                        R"("limit":{"type":"integer","description":)"
                        R"("How many passages to return, 1 to 20 (default 8)."}},)"
                        R"("required":["query"]})")};
  }

  std::optional<chat::ToolShowcase> showcase() const override {
    return chat::ToolShowcase{"file-text", "teal", "Search a policy or manual",
                              "Find the passages of the institution's policies and manuals that "
                              "answer a question.",
                              "What does our loan policy say about skip payments?"};
  }

  chat::ToolOutput call(json::Value input, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::string query(trimmed_string(input, "query"));
    if (query.empty()) {
      return chat::ToolOutput::plain("A query is required: the words or phrase to look for.");
    }
    // A blank documentId counts as none, and the whole notebook is searched.
    const std::string_view filter = trimmed_string(input, "documentId");
    const size_t limit = read_limit(input);
    const std::optional<notebook_tools::SelectedNotebook> notebook =
        notebook_tools::read_selected_source_notebook(context, stop);
    if (!notebook) return chat::ToolOutput::plain(std::string(kNoNotebookSelectedText));
    if (!context.service<notebooks::DocumentHost>().host_ingest_profile(notebook->id, stop)) {
      return chat::ToolOutput::plain(fmt::format(
          "search_documents only searches Policy Details notebooks, and \"{}\" is not one. Use "
          "list_documents and read_document here.",
          notebook->name));
    }
    PageCollector collector(context, notebook->id, stop);
    for (const notebooks::DocumentSummary& document :
         context.service<notebooks::DocumentHost>().host_list_documents(notebook->id, stop)) {
      // With a filter, only that document's pages are ranked, so idf and average length come from
      // them alone and a passage can score differently than in a search of the whole notebook.
      // Entries with an empty id are not counted either.
      if (document.id.empty() || (!filter.empty() && document.id != filter)) continue;
      collector.add(document);
    }
    // Zero means that nothing reached add: with a filter no listed id was equal to it, without one
    // the list held no document with an id.
    if (collector.counts.documents == 0) {
      return chat::ToolOutput::plain(
          filter.empty() ? fmt::format("\"{}\" has no documents yet.", notebook->name)
                         : fmt::format("No document {} in \"{}\".", filter, notebook->name));
    }
    return chat::ToolOutput::plain(
        search_result_json(query, collector.pages, collector.counts, limit));
  }

 private:
  // One set of one entry naming neither a setting nor a variable: the host's probe reads it as
  // "the catalog holds the product policy-details".
  chat::ToolRequirement requirement_ = chat::CredentialsRequirement{{{chat::CredentialKey{}}}};
};

}  // namespace

// Keys go out in alphabetical order at both levels, the optional ones included.
std::string search_result_json(std::string_view query, std::span<const SearchPage> pages,
                               const SearchCounts& counts, size_t limit) {
  // hit.page indexes this same span further down; ranking a filtered or reordered copy would pair
  // hits with the wrong pages.
  const std::vector<PageHit> hits = rank_pages(pages, read_search_query(query), limit);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  if (hits.empty()) {
    w.key("note");
    w.string_value(counts.pages_without_text == 0
                       ? std::string("Nothing matched. Try other words the document might use.")
                       : fmt::format("Nothing matched, but {} page(s) have no searchable text "
                                     "(likely scanned). Read those documents with read_document "
                                     "before saying the answer is not there.",
                                     counts.pages_without_text));
  }
  // Written even when there are hits, since a better passage may be on a page that had no text to
  // search.
  if (counts.pages_without_text != 0) {
    w.key("pagesWithoutText");
    w.u64_value(counts.pages_without_text);
  }
  w.key("query");
  w.string_value(query);
  w.key("results");
  w.begin_array();
  for (const PageHit& hit : hits) {
    const SearchPage& page = pages[hit.page];
    w.begin_object();
    w.key("documentId");
    w.string_value(page.document_id);
    w.key("fileName");
    w.string_value(page.file_name);
    w.key("filePage");
    optional_number(w, page.file_page);
    w.key("matched");
    w.begin_array();
    for (const std::string& term : hit.matched) w.string_value(term);
    w.end_array();
    w.key("page");
    optional_number(w, page.page);
    w.key("passage");
    // Passages are cut only here, for the hits kept within the limit, and not for every page that
    // matched.
    w.string_value(passage_around(page.text, hit.anchor));
    w.end_object();
  }
  w.end_array();
  w.key("searchedDocuments");
  w.u64_value(counts.documents);
  w.key("searchedPages");
  // Counts only the pages that had text and were ranked; the others are in pagesWithoutText.
  w.u64_value(pages.size());
  w.end_object();
  return out;
}

chat::ToolHandle make_search_documents(chat::ToolVariant) {
  return std::make_shared<SearchDocuments>();
}

}  // namespace norva::document_tools
