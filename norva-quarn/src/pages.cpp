#include "norva-quarn/src/pages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <set>

#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/page_content.hpp"
#include "norva-quarn/src/pdf_objects.hpp"

namespace norva::quarn {

uint32_t count_pages(ByteView pdf, const Context& ctx) {
  return open_document_repairing(pdf, ctx, Reading::page_count()).page_count();
}

namespace {

// Entries of the document catalog that a cut keeps: how the document reads and is shown, none of
// which leads to a page. The rest (outlines, named destinations, the structure tree, page labels,
// open actions, attachments...) lead to the whole document and are left out; the form is rebuilt.
constexpr const char* kKeptCatalogEntries[] = {
    "/Version",  "/Extensions", "/Lang",          "/ViewerPreferences", "/PageLayout",
    "/Metadata", "/MarkInfo",   "/OutputIntents", "/OCProperties"};
// Entries of the form dictionary that a cut keeps beside its fields.
constexpr const char* kKeptFormEntries[] = {"/DA", "/DR", "/NeedAppearances", "/Q", "/SigFlags"};
// Entries of the trailer the writer is given (it writes its own /Size in its place).
constexpr const char* kKeptTrailerEntries[] = {"/Size", "/Root", "/Info", "/ID", "/Encrypt"};

bool is_annotation(QPDFObjectHandle d) {
  if (!d.isDictionary()) return false;
  if (d.getKey("/Type").isNameAndEquals("/Annot")) return true;
  return d.getKey("/Subtype").isName() && d.getKey("/Rect").isArray();
}

bool is_form_field(QPDFObjectHandle d) {
  return d.isDictionary() &&
         (d.hasKey("/FT") || (d.hasKey("/T") && (d.hasKey("/Kids") || d.hasKey("/Parent"))));
}

// A page, a node of a page tree or a document catalog: nothing that a kept page reaches may lead
// to one of them but the kept pages themselves. A page that lost its /Type is known by its parent.
bool is_document_part(QPDFObjectHandle d) {
  if (!d.isDictionary()) return false;
  QPDFObjectHandle type = d.getKey("/Type");
  if (type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages") ||
      type.isNameAndEquals("/Catalog"))
    return true;
  QPDFObjectHandle parent = d.getKey("/Parent");
  return parent.isDictionary() && parent.getKey("/Type").isNameAndEquals("/Pages");
}

// Rewrites what the kept pages, the new catalog and the document information reach so that they
// reach nothing else of the document: a reference to a page that is not kept, to a page-tree
// node, to the old catalog, to an annotation no kept page shows or to a form field that holds no
// widget of a kept page becomes null, and a field's kids are cut to those that do.
class Cut {
 public:
  Cut(const std::vector<QPDFObjectHandle>& pages, std::set<QPDFObjGen> own) : own_(std::move(own)) {
    for (const QPDFObjectHandle& page : pages) own_.insert(page.getObjGen());
    for (QPDFObjectHandle page : pages) {
      QPDFObjectHandle annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      for (QPDFObjectHandle annot : annots.aitems()) {
        if (!annot.isIndirect() || !annot.isDictionary()) continue;
        shown_.insert(annot.getObjGen());
        if (!annot.getKey("/Subtype").isNameAndEquals("/Widget")) continue;
        // The widget's field and the fields above it.
        QPDFObjectHandle field = annot;
        for (int depth = 0; depth < limits::kMaxInheritanceDepth; ++depth) {
          field = field.getKey("/Parent");
          if (!field.isIndirect() || !field.isDictionary() || is_document_part(field)) break;
          if (!fields_.insert(field.getObjGen()).second) break;
          if (!field.getKey("/Parent").isDictionary()) roots_.push_back(field);
        }
        if (!annot.getKey("/Parent").isDictionary() && is_form_field(annot))
          roots_.push_back(annot);  // a field that is its own widget
      }
    }
  }

  // The root fields that hold a kept page's widgets, in the order of `listed` (the form's
  // /Fields), then the others.
  std::vector<QPDFObjectHandle> root_fields(QPDFObjectHandle listed) const {
    std::vector<QPDFObjectHandle> out;
    std::set<QPDFObjGen> taken;
    if (listed.isArray()) {
      for (QPDFObjectHandle f : listed.aitems()) {
        if (!f.isIndirect()) continue;
        const bool wanted = std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) {
          return r.getObjGen() == f.getObjGen();
        });
        if (wanted && taken.insert(f.getObjGen()).second) out.push_back(f);
      }
    }
    for (const QPDFObjectHandle& r : roots_)
      if (taken.insert(r.getObjGen()).second) out.push_back(r);
    return out;
  }

  void run(std::vector<QPDFObjectHandle> start) {
    std::deque<QPDFObjectHandle> todo(start.begin(), start.end());
    for (const QPDFObjectHandle& s : start)
      if (s.isIndirect()) seen_.insert(s.getObjGen());
    while (!todo.empty()) {
      QPDFObjectHandle obj = todo.front();
      todo.pop_front();
      visit(obj.isStream() ? obj.getDict() : obj, todo);
    }
  }

 private:
  // Whether a reference from a kept object to `target` stays.
  bool keeps(QPDFObjectHandle target) {
    const QPDFObjGen og = target.getObjGen();
    if (own_.count(og)) return true;
    if (is_annotation(target)) return shown_.count(og) > 0;
    if (is_document_part(target)) return false;
    if (is_form_field(target)) return fields_.count(og) > 0;
    return true;
  }

  void visit(QPDFObjectHandle container, std::deque<QPDFObjectHandle>& todo) {
    auto follow = [&](QPDFObjectHandle item) -> bool {  // false: cut it
      if (item.isIndirect()) {
        if (!keeps(item)) return false;
        if (seen_.insert(item.getObjGen()).second) todo.push_back(item);
      } else if (item.isDictionary() || item.isArray()) {
        todo.push_back(item);
      }
      return true;
    };
    if (container.isDictionary()) {
      const bool field = container.isIndirect() && fields_.count(container.getObjGen()) > 0;
      for (const std::string& key : container.getKeys()) {
        QPDFObjectHandle item = container.getKey(key);
        if (field && key == "/Kids" && item.isArray()) {
          // Only the kids that lead to a kept page's widgets.
          std::vector<QPDFObjectHandle> kids;
          for (QPDFObjectHandle kid : item.aitems()) {
            if (kid.isIndirect() &&
                (fields_.count(kid.getObjGen()) || shown_.count(kid.getObjGen())) && follow(kid))
              kids.push_back(kid);
          }
          container.replaceKey(key, QPDFObjectHandle::newArray(kids));
          continue;
        }
        if (!follow(item)) container.replaceKey(key, QPDFObjectHandle::newNull());
      }
    } else if (container.isArray()) {
      const int n = container.getArrayNItems();
      for (int i = 0; i < n; ++i) {
        if (!follow(container.getArrayItem(i)))
          container.setArrayItem(i, QPDFObjectHandle::newNull());
      }
    }
  }

  std::set<QPDFObjGen> own_;     // the kept pages, the new page tree and catalog
  std::set<QPDFObjGen> shown_;   // annotations of the kept pages
  std::set<QPDFObjGen> fields_;  // form fields above the kept pages' widgets
  std::vector<QPDFObjectHandle> roots_;
  std::set<QPDFObjGen> seen_;
};

// Empties a dictionary.
void clear(QPDFObjectHandle dict) {
  for (const std::string& key : dict.getKeys()) dict.removeKey(key);
}

// Makes the document hold only the kept pages and what they reach: a new catalog and page tree
// over them, the form cut down to their fields, and every way out of them cut (see Cut). The
// catalog and the top of the page tree become the new ones in place (making new objects would
// have the reader look at every object of the file first). A page whose `pruned` entry is false
// keeps its resources as they are.
void keep_only(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages,
               const std::vector<bool>& pruned) {
  for (size_t i = 0; i < pages.size(); ++i) {
    QPDFObjectHandle page = pages[i];
    // The kept pages hang directly under the root of the new tree: give them what they
    // inherited from the nodes in between.
    for (const char* key : {"/MediaBox", "/CropBox", "/Resources", "/Rotate"}) {
      if (page.hasKey(key)) continue;
      QPDFObjectHandle value = inherited_attribute(page, key);
      if (!value.isNull()) page.replaceKey(key, value.isIndirect() ? value : value.shallowCopy());
    }
    // A resource dictionary that several pages share names the other pages' pictures too: the
    // page keeps the fonts and pictures its content uses (when the content can be read).
    if (pruned[i]) QPDFPageObjectHelper(page).removeUnreferencedResources();
  }
  QPDFObjectHandle catalog = pdf.getRoot();
  QPDFObjectHandle tree = catalog.getKey("/Pages");
  QPDFObjectHandle old_root = catalog.shallowCopy();
  QPDFObjectHandle form = old_root.getKey("/AcroForm");
  clear(catalog);
  catalog.replaceKey("/Type", QPDFObjectHandle::newName("/Catalog"));
  for (const char* key : kKeptCatalogEntries)
    if (old_root.hasKey(key)) catalog.replaceKey(key, old_root.getKey(key));
  clear(tree);
  tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  for (QPDFObjectHandle page : pages) page.replaceKey("/Parent", tree);
  tree.replaceKey("/Kids", QPDFObjectHandle::newArray(pages));
  tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
  catalog.replaceKey("/Pages", tree);

  Cut cut(pages, {tree.getObjGen(), catalog.getObjGen()});
  if (form.isDictionary()) {
    std::vector<QPDFObjectHandle> fields = cut.root_fields(form.getKey("/Fields"));
    if (!fields.empty()) {
      QPDFObjectHandle kept = QPDFObjectHandle::newDictionary();
      for (const char* key : kKeptFormEntries)
        if (form.hasKey(key)) kept.replaceKey(key, form.getKey(key));
      kept.replaceKey("/Fields", QPDFObjectHandle::newArray(fields));
      catalog.replaceKey("/AcroForm", kept);
    }
  }

  QPDFObjectHandle trailer = pdf.getTrailer();
  for (const std::string& key : trailer.getKeys()) {
    if (std::none_of(std::begin(kKeptTrailerEntries), std::end(kKeptTrailerEntries),
                     [&](const char* kept) { return key == kept; }))
      trailer.removeKey(key);
  }
  std::vector<QPDFObjectHandle> start{catalog};
  start.insert(start.end(), pages.begin(), pages.end());
  if (trailer.getKey("/Info").isDictionary()) start.push_back(trailer.getKey("/Info"));
  cut.run(std::move(start));
}

}  // namespace

std::vector<uint8_t> split_range(ByteView pdf, uint32_t first_index, uint32_t last_index,
                                 const Context& ctx) {
  // Every object is read first, so that damage anywhere gets the repairs (the writer reads every
  // object in any case).
  Document doc = open_document_repairing(pdf, ctx);
  const uint64_t first = uint64_t{first_index} + 1;
  const uint64_t count = doc.page_count();
  if (count == 0) throw QuarnError::parse("document has zero pages");
  if (first_index >= count)
    throw QuarnError::parse(
        fmt::format("requested startPage={} exceeds source page count {}", first_index, count));
  const uint64_t last = std::max(first, std::min(count, uint64_t{last_index} + 1));
  try {
    std::vector<QPDFObjectHandle> pages;
    // Finding the resources a page uses parses its content and that of its forms: a page whose
    // content passes the limit of what a reader decodes keeps all of them, unread.
    std::vector<bool> pruned;
    ContentMeter meter(doc);
    for (uint64_t n = first; n <= last; ++n) {
      pages.push_back(page_by_number(doc, n));
      pruned.push_back(meter.resources_readable(static_cast<uint32_t>(n)));
    }
    keep_only(*doc.impl().pdf, pages, pruned);
  } catch (const QuarnError&) {
    throw;
  } catch (const std::exception& e) {
    throw QuarnError::parse(reader_error_text(e));
  }
  // What the new catalog does not reach is not written.
  return write_document(doc, HeaderVersion::Kept);
}

}  // namespace norva::quarn
