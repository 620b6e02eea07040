#include "norva-quarn/src/pdfium.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-quarn/src/diagnostics.hpp"
#include "norva-quarn/src/error.hpp"
#include "norva-quarn/src/limits.hpp"
#include "norva-quarn/src/text_util.hpp"

namespace norva::quarn {

// ---- the C interface we call, declared from the library's documented ABI -------------------

namespace {

using Doc = void*;
using Page = void*;
using TextPage = void*;
using Bitmap = void*;
using Form = void*;
using Annot = void*;

struct SizeF {  // FS_SIZEF
  float width;
  float height;
};

// The two structures PDFium calls back through keep PDFium's member names, as do the functions
// of the binding below.
struct FileWrite {  // FPDF_FILEWRITE
  int version;
  // NOLINTNEXTLINE(readability-identifier-naming)
  int (*WriteBlock)(FileWrite* self, const void* data, unsigned long size);
};

struct Pause {  // IFSDK_PAUSE
  int version;
  // NOLINTNEXTLINE(readability-identifier-naming)
  int (*NeedToPauseNow)(Pause* self);
  void* user;
};

constexpr int kBitmapBgrx = 3;                   // FPDFBitmap_BGRx
constexpr int kFlagAnnotations = 0x01;           // FPDF_ANNOT
constexpr int kFlagReverseByteOrder = 0x10;      // FPDF_REVERSE_BYTE_ORDER: RGB instead of BGR
constexpr int kRenderToBeContinued = 1;          // FPDF_RENDER_TOBECONTINUED
constexpr int kRenderDone = 2;                   // FPDF_RENDER_DONE
constexpr unsigned long kSaveNoIncremental = 2;  // FPDF_NO_INCREMENTAL
constexpr int kAnnotWidget = 20;                 // FPDF_ANNOT_WIDGET
constexpr int kFieldComboBox = 4;                // FPDF_FORMFIELD_COMBOBOX
constexpr int kFieldListBox = 5;                 // FPDF_FORMFIELD_LISTBOX
constexpr int kFieldText = 6;                    // FPDF_FORMFIELD_TEXTFIELD

// One process-wide lock for every call into PDFium, and the number of live handles of each
// loaded library (the library is initialised while that number is above zero).
std::mutex& library_lock() {
  static NoDestructor<std::mutex> lock;
  return *lock;
}
std::map<void*, int>& live_handles() {
  static NoDestructor<std::map<void*, int>> counts;
  return *counts;
}

const char* last_error_text(unsigned long code) {
  switch (code) {
    case 0: return "no error";
    case 2: return "file not found or could not be opened";
    case 3: return "file not in PDF format or corrupted";
    case 4: return "password required or incorrect password";
    case 5: return "unsupported security scheme";
    case 6: return "page not found or content error";
    default: return "unknown error";
  }
}

}  // namespace

struct PdfiumHandle::Binding {
  void* dl = nullptr;
  std::string library;

  // PDFium's functions under their own names, less the prefix of their group (FPDF_, FORM_ ...).
  // NOLINTBEGIN(readability-identifier-naming)
  void (*InitLibrary)();
  void (*DestroyLibrary)();
  unsigned long (*GetLastError)();
  Doc (*LoadMemDocument64)(const void*, size_t, const char*);
  void (*CloseDocument)(Doc);
  int (*GetPageCount)(Doc);
  int (*SaveAsCopy)(Doc, FileWrite*, unsigned long);
  Page (*LoadPage)(Doc, int);
  void (*ClosePage)(Page);
  TextPage (*TextLoadPage)(Page);
  void (*TextClosePage)(TextPage);
  int (*TextCountChars)(TextPage);
  int (*TextGetText)(TextPage, int, int, unsigned short*);
  Bitmap (*BitmapCreateEx)(int, int, int, void*, int);
  int (*BitmapFillRect)(Bitmap, int, int, int, int, unsigned long);
  void (*BitmapDestroy)(Bitmap);
  int (*RenderStart)(Bitmap, Page, int, int, int, int, int, int, Pause*);
  int (*RenderContinue)(Page, Pause*);
  void (*RenderClose)(Page);
  int (*GetPageSizeByIndexF)(Doc, int, SizeF*);
  Form (*InitFormFillEnvironment)(Doc, void*);
  void (*ExitFormFillEnvironment)(Form);
  void (*OnAfterLoadPage)(Page, Form);
  void (*OnBeforeClosePage)(Page, Form);
  void (*FFLDraw)(Form, Bitmap, Page, int, int, int, int, int, int);
  int (*GetAnnotCount)(Page);
  Annot (*GetAnnot)(Page, int);
  void (*CloseAnnot)(Annot);
  int (*AnnotGetSubtype)(Annot);
  int (*AnnotGetFormFieldType)(Form, Annot);
  unsigned long (*AnnotGetFormFieldName)(Form, Annot, unsigned short*, unsigned long);
  unsigned long (*AnnotGetFormFieldValue)(Form, Annot, unsigned short*, unsigned long);
  // NOLINTEND(readability-identifier-naming)

  // Calls `fn` under the process-wide lock.
  template <class F, class... Args>
  auto call(F fn, Args... args) const {
    std::lock_guard guard(library_lock());
    return fn(args...);
  }
};

namespace {

template <class Fn>
bool resolve(void* dl, const char* name, Fn& out, std::string& missing) {
  void* sym = dlsym(dl, name);
  if (sym == nullptr) {
    if (missing.empty()) missing = fmt::format("undefined symbol {}", name);
    return false;
  }
  out = reinterpret_cast<Fn>(sym);
  return true;
}

// Opens `path` with the dynamic loader and resolves every function; the loader's or the
// missing function's text on failure.
std::unique_ptr<PdfiumHandle::Binding> bind_library(const std::string& path, std::string& error) {
  dlerror();
  // Local scope and lazy binding. The image stays mapped after the last handle, so that no
  // thread-local state of the library outlives its code. (A later search by bare name then finds
  // this library among those already loaded, as the loader matches loaded objects first.)
  void* dl = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (dl == nullptr) {
    const char* why = dlerror();
    error = why ? why : "the library could not be loaded";
    return nullptr;
  }
  auto b = std::make_unique<PdfiumHandle::Binding>();
  b->dl = dl;
  b->library = path;
  std::string missing;
  bool ok = resolve(dl, "FPDF_InitLibrary", b->InitLibrary, missing);
  ok &= resolve(dl, "FPDF_DestroyLibrary", b->DestroyLibrary, missing);
  ok &= resolve(dl, "FPDF_GetLastError", b->GetLastError, missing);
  ok &= resolve(dl, "FPDF_LoadMemDocument64", b->LoadMemDocument64, missing);
  ok &= resolve(dl, "FPDF_CloseDocument", b->CloseDocument, missing);
  ok &= resolve(dl, "FPDF_GetPageCount", b->GetPageCount, missing);
  ok &= resolve(dl, "FPDF_SaveAsCopy", b->SaveAsCopy, missing);
  ok &= resolve(dl, "FPDF_LoadPage", b->LoadPage, missing);
  ok &= resolve(dl, "FPDF_ClosePage", b->ClosePage, missing);
  ok &= resolve(dl, "FPDFText_LoadPage", b->TextLoadPage, missing);
  ok &= resolve(dl, "FPDFText_ClosePage", b->TextClosePage, missing);
  ok &= resolve(dl, "FPDFText_CountChars", b->TextCountChars, missing);
  ok &= resolve(dl, "FPDFText_GetText", b->TextGetText, missing);
  ok &= resolve(dl, "FPDFBitmap_CreateEx", b->BitmapCreateEx, missing);
  ok &= resolve(dl, "FPDFBitmap_FillRect", b->BitmapFillRect, missing);
  ok &= resolve(dl, "FPDFBitmap_Destroy", b->BitmapDestroy, missing);
  ok &= resolve(dl, "FPDF_RenderPageBitmap_Start", b->RenderStart, missing);
  ok &= resolve(dl, "FPDF_RenderPage_Continue", b->RenderContinue, missing);
  ok &= resolve(dl, "FPDF_RenderPage_Close", b->RenderClose, missing);
  ok &= resolve(dl, "FPDF_GetPageSizeByIndexF", b->GetPageSizeByIndexF, missing);
  ok &= resolve(dl, "FPDFDOC_InitFormFillEnvironment", b->InitFormFillEnvironment, missing);
  ok &= resolve(dl, "FPDFDOC_ExitFormFillEnvironment", b->ExitFormFillEnvironment, missing);
  ok &= resolve(dl, "FORM_OnAfterLoadPage", b->OnAfterLoadPage, missing);
  ok &= resolve(dl, "FORM_OnBeforeClosePage", b->OnBeforeClosePage, missing);
  ok &= resolve(dl, "FPDF_FFLDraw", b->FFLDraw, missing);
  ok &= resolve(dl, "FPDFPage_GetAnnotCount", b->GetAnnotCount, missing);
  ok &= resolve(dl, "FPDFPage_GetAnnot", b->GetAnnot, missing);
  ok &= resolve(dl, "FPDFPage_CloseAnnot", b->CloseAnnot, missing);
  ok &= resolve(dl, "FPDFAnnot_GetSubtype", b->AnnotGetSubtype, missing);
  ok &= resolve(dl, "FPDFAnnot_GetFormFieldType", b->AnnotGetFormFieldType, missing);
  ok &= resolve(dl, "FPDFAnnot_GetFormFieldName", b->AnnotGetFormFieldName, missing);
  ok &= resolve(dl, "FPDFAnnot_GetFormFieldValue", b->AnnotGetFormFieldValue, missing);
  if (!ok) {
    error = missing;
    dlclose(dl);
    return nullptr;
  }
  return b;
}

bool is_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

std::string join(const std::string& dir, const char* name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

const char* pdfium_file_name() noexcept {
#if defined(__APPLE__)
  return "libpdfium.dylib";
#else
  return "libpdfium.so";
#endif
}

PdfiumSearch pdfium_candidates(const platform::Environment& vars,
                               const std::optional<std::string>& module_dir) {
  PdfiumSearch search;
  auto add = [&](const std::string& path) {
    if (is_absolute(path)) {
      search.candidates.push_back(path);
    } else {
      search.refused.push_back(fmt::format("{} (not an absolute path)", path));
    }
  };
  const std::optional<std::string> dir = vars.get("NORVA_PDFIUM_LIB_DIR");
  if (vars.get("NORVA_PDFIUM_LIB_DIR_ONLY")) {
    search.system_search = false;
    if (dir) add(join(*dir, pdfium_file_name()));
    return search;
  }
  if (const std::optional<std::string> path = vars.get("NORVA_PDFIUM_LIB_PATH")) add(*path);
  if (dir) add(join(*dir, pdfium_file_name()));
  if (module_dir && !module_dir->empty()) add(join(*module_dir, pdfium_file_name()));
  return search;
}

std::optional<std::string> module_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&module_directory), &info) == 0 || info.dli_fname == nullptr)
    return std::nullopt;
  std::string file = info.dli_fname;
#if defined(__linux__)
  // For the main program the loader reports the name it was started by, which may be relative
  // to a working directory long since left: ask the kernel for the real file instead.
  if (!is_absolute(file) && file == program_invocation_name) {
    std::error_code ec;
    file = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) return std::nullopt;
  }
#endif
  if (!is_absolute(file)) return std::nullopt;
  return std::filesystem::path(file).parent_path().string();
}

// ---- handles -------------------------------------------------------------------------------

PdfiumHandle::PdfiumHandle(std::unique_ptr<Binding> binding) : binding_(std::move(binding)) {
  std::lock_guard guard(library_lock());
  if (live_handles()[binding_->dl]++ == 0) binding_->InitLibrary();
}

PdfiumHandle::PdfiumHandle(PdfiumHandle&& other) noexcept = default;

PdfiumHandle::~PdfiumHandle() {
  if (!binding_) return;
  {
    std::lock_guard guard(library_lock());
    auto it = live_handles().find(binding_->dl);
    if (--it->second == 0) {
      binding_->DestroyLibrary();
      live_handles().erase(it);
    }
  }
  dlclose(binding_->dl);
}

const std::string& PdfiumHandle::library() const noexcept { return binding_->library; }

PdfiumHandle load_pdfium(const Context& ctx) {
  const PdfiumSearch search =
      pdfium_candidates(ctx.vars(), ctx.module_dir ? ctx.module_dir : module_directory());
  std::string last_failure;
  for (const std::string& refused : search.refused) {
    last_failure = refused;
    debug_line(ctx, "bind failed " + refused);
  }
  for (const std::string& path : search.candidates) {
    std::string error;
    if (auto binding = bind_library(path, error)) {
      debug_line(ctx, "bound " + path);
      log_debug("pdfium bound", "library", path);
      return PdfiumHandle(std::move(binding));
    }
    last_failure = fmt::format("{} ({})", path, error);
    debug_line(ctx, fmt::format("bind failed {} ({})", path, error));
  }
  if (!search.system_search) {
    if (last_failure.empty()) last_failure = "NORVA_PDFIUM_LIB_DIR is unset";
    notice(fmt::format("[quarn/pdfium] bundled library failed to load; not trying others ({})",
                       last_failure));
    log_warn("bundled pdfium failed to load; not trying others", "detail", last_failure);
    throw QuarnError::process("PDF engine unavailable");
  }
  std::string error;
  if (auto binding = bind_library(pdfium_file_name(), error)) {
    binding->library = "system library";
    debug_line(ctx, "bound system library");
    log_debug("pdfium bound from the system library search");
    return PdfiumHandle(std::move(binding));
  }
  if (last_failure.empty()) last_failure = "no candidate paths succeeded";
  debug_line(ctx, fmt::format("system library bind failed ({}); {}", error, last_failure));
  throw QuarnError::process("PDF engine unavailable");
}

// ---- documents -----------------------------------------------------------------------------

namespace {

using Binding = PdfiumHandle::Binding;

// A bitmap of PDFium, destroyed (under the lock) with this object.
class Held {
 public:
  using Close = void (*Binding::*)(void*);
  Held(const Binding& b, void* object, Close close) : b_(b), object_(object), close_(close) {}
  ~Held() {
    if (object_) b_.call(b_.*close_, object_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void* get() const { return object_; }

 private:
  const Binding& b_;
  void* object_;
  Close close_;
};

// A loaded page, closed (under the lock) with this object. With a form environment the page is
// announced to it after loading and withdrawn before closing.
class LoadedPage {
 public:
  LoadedPage(const Binding& b, void* doc, Form form, int index) : b_(b), form_(form) {
    std::lock_guard guard(library_lock());
    page_ = b.LoadPage(doc, index);
    if (page_ && form_) b.OnAfterLoadPage(page_, form_);
  }
  ~LoadedPage() {
    if (!page_) return;
    std::lock_guard guard(library_lock());
    if (form_) b_.OnBeforeClosePage(page_, form_);
    b_.ClosePage(page_);
  }
  LoadedPage(const LoadedPage&) = delete;
  LoadedPage& operator=(const LoadedPage&) = delete;
  Page get() const { return page_; }

 private:
  const Binding& b_;
  Form form_;
  Page page_ = nullptr;
};

// A text the library writes as UTF-16LE with a terminating NUL into a caller's buffer, asking
// for the length first. Called under the lock.
std::string field_text(unsigned long (*get)(Form, Annot, unsigned short*, unsigned long), Form form,
                       Annot annot) {
  const unsigned long bytes = get(form, annot, nullptr, 0);
  if (bytes <= 2) return {};
  std::vector<uint16_t> units((bytes + 1) / 2);
  get(form, annot, reinterpret_cast<unsigned short*>(units.data()), units.size() * 2);
  units.pop_back();
  return utf8_from_utf16(units);
}

// The values of the page's text fields, combo boxes and list boxes in annotation order, each
// field once. Called under the lock.
std::vector<std::string> field_values(const Binding& b, Form form, Page page) {
  std::vector<std::string> values;
  std::set<std::string> seen;
  const int count = b.GetAnnotCount(page);
  for (int i = 0; i < count; ++i) {
    Annot annot = b.GetAnnot(page, i);
    if (annot == nullptr) continue;
    if (b.AnnotGetSubtype(annot) == kAnnotWidget) {
      const int type = b.AnnotGetFormFieldType(form, annot);
      if (type == kFieldText || type == kFieldComboBox || type == kFieldListBox) {
        const std::string name = field_text(b.AnnotGetFormFieldName, form, annot);
        if (name.empty() || seen.insert(name).second) {
          std::string value = field_text(b.AnnotGetFormFieldValue, form, annot);
          if (!value.empty()) values.push_back(std::move(value));
        }
      }
    }
    b.CloseAnnot(annot);
  }
  return values;
}

struct DeadlinePause {
  Pause pause;  // first member: PDFium sees only this
  const Context* ctx;
  std::chrono::steady_clock::time_point deadline;

  static int need_to_pause(Pause* self) {
    auto* p = reinterpret_cast<DeadlinePause*>(self);
    return p->ctx->clock().monotonic_now() >= p->deadline ? 1 : 0;
  }
};

struct ByteSink {
  FileWrite base;  // first member: PDFium sees only this
  std::vector<uint8_t>* out;

  static int write_block(FileWrite* self, const void* data, unsigned long size) {
    auto* sink = reinterpret_cast<ByteSink*>(self);
    const auto* bytes = static_cast<const uint8_t*>(data);
    sink->out->insert(sink->out->end(), bytes, bytes + size);
    return 1;
  }
};

}  // namespace

// FPDF_FORMFILLINFO of version 1 with every callback left null, which the library then does
// without; room is kept beyond the members that version has.
struct PdfiumDocument::FormInfo {
  int version = 1;
  void* members[32] = {};
};

PdfiumDocument::PdfiumDocument(const PdfiumHandle& handle, std::span<const uint8_t> bytes,
                               FormFill forms)
    : binding_(&handle.binding()) {
  open(bytes, forms);
}

PdfiumDocument::PdfiumDocument(const PdfiumHandle& handle, std::vector<uint8_t> owned,
                               FormFill forms)
    : binding_(&handle.binding()), owned_(std::move(owned)) {
  open(owned_, forms);
}

void PdfiumDocument::open(std::span<const uint8_t> bytes, FormFill forms) {
  constexpr unsigned long kPasswordError = 4;  // FPDF_ERR_PASSWORD
  const Binding& b = *binding_;
  std::lock_guard guard(library_lock());
  doc_ = b.LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  if (doc_ == nullptr) {
    const unsigned long code = b.GetLastError();
    throw PdfiumFailure(last_error_text(code), code == kPasswordError);
  }
  if (forms == FormFill::On) {
    form_info_ = std::make_unique<FormInfo>();
    form_ = b.InitFormFillEnvironment(doc_, form_info_.get());
  }
}

PdfiumDocument::PdfiumDocument(PdfiumDocument&& other) noexcept
    : binding_(other.binding_),
      owned_(std::move(other.owned_)),
      doc_(std::exchange(other.doc_, nullptr)),
      form_info_(std::move(other.form_info_)),
      form_(std::exchange(other.form_, nullptr)) {}

PdfiumDocument::~PdfiumDocument() {
  if (!doc_) return;
  std::lock_guard guard(library_lock());
  if (form_) binding_->ExitFormFillEnvironment(form_);
  binding_->CloseDocument(doc_);
}

int PdfiumDocument::page_count() const { return binding_->call(binding_->GetPageCount, doc_); }

std::optional<PageSizePt> PdfiumDocument::page_size(int index) const {
  const Binding& b = *binding_;
  SizeF size{};
  if (!b.call(b.GetPageSizeByIndexF, doc_, index, &size)) return std::nullopt;
  return PageSizePt{size.width, size.height};
}

std::string PdfiumDocument::page_text(int index) const {
  const Binding& b = *binding_;
  const LoadedPage page(b, doc_, form_, index);
  if (!page.get()) return {};
  std::vector<uint16_t> units;
  std::vector<std::string> values;
  {
    std::lock_guard guard(library_lock());
    void* text = b.TextLoadPage(page.get());
    if (text == nullptr) return {};
    const int count = b.TextCountChars(text);
    if (count > 0) {
      units.resize(static_cast<size_t>(count) + 1);
      const int written = b.TextGetText(text, 0, count, units.data());
      // The count includes the terminating NUL.
      units.resize(written > 0 ? static_cast<size_t>(written) - 1 : 0);
    }
    b.TextClosePage(text);
    if (form_) values = field_values(b, form_, page.get());
  }
  std::string out = utf8_from_utf16(units);
  // Lines end as PDFium ends them in the page text.
  for (const std::string& value : values) {
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += value;
  }
  return out;
}

Pixels PdfiumDocument::render(int index, int width, int height, const Context& ctx) const {
  RenderMemory memory;
  render(index, width, height, ctx, memory);
  return std::move(memory.picture);
}

void PdfiumDocument::render(int index, int width, int height, const Context& ctx,
                            RenderMemory& memory) const {
  const Binding& b = *binding_;
  const LoadedPage page(b, doc_, form_, index);
  if (!page.get()) throw PdfiumFailure(fmt::format("page {} did not load", index + 1));
  // PDFium draws into our memory: 32 bits a pixel, the fourth byte unused, rows back to back.
  const size_t w = static_cast<size_t>(width);
  const size_t h = static_cast<size_t>(height);
  const size_t stride = w * 4;
  auto no_bitmap = [&] {
    return PdfiumFailure(
        fmt::format("a bitmap of {} x {} pixels could not be made", width, height));
  };
  if (width <= 0 || height <= 0 || stride > size_t{2147483647}) throw no_bitmap();
  try {
    memory.bitmap.resize(stride * h);
    memory.picture.data.resize(w * h * 3);
  } catch (const std::bad_alloc&) {
    throw no_bitmap();
  }
  const Held bitmap(b,
                    b.call(b.BitmapCreateEx, width, height, kBitmapBgrx, memory.bitmap.data(),
                           static_cast<int>(stride)),
                    &Binding::BitmapDestroy);
  if (!bitmap.get()) throw no_bitmap();
  DeadlinePause pause{{1, &DeadlinePause::need_to_pause, nullptr},
                      &ctx,
                      ctx.clock().monotonic_now() + limits::kRenderDeadline};
  int status;
  {
    std::lock_guard guard(library_lock());
    // The page is drawn over white: PDFium paints what the page shows and nothing else.
    b.BitmapFillRect(bitmap.get(), 0, 0, width, height, 0xFFFFFFFFul);
    status = b.RenderStart(bitmap.get(), page.get(), 0, 0, width, height, 0,
                           kFlagAnnotations | kFlagReverseByteOrder, &pause.pause);
    // Only the deadline pauses a render; a paused render is abandoned.
    b.RenderClose(page.get());
    // Form fields are drawn over the finished page.
    if (status == kRenderDone && form_)
      b.FFLDraw(form_, bitmap.get(), page.get(), 0, 0, width, height, 0,
                kFlagAnnotations | kFlagReverseByteOrder);
  }
  if (status == kRenderToBeContinued)
    throw PdfiumFailure(
        fmt::format("rendering took longer than {} s", limits::kRenderDeadline.count()));
  if (status != kRenderDone) throw PdfiumFailure("the page did not render");
  Pixels& px = memory.picture;
  px.width = static_cast<uint32_t>(width);
  px.height = static_cast<uint32_t>(height);
  px.bands = 3;
  // The bitmap is ours alone: copy it out without holding the lock.
  const uint8_t* in = memory.bitmap.data();
  uint8_t* out = px.data.data();
  for (size_t i = 0, n = w * h; i < n; ++i, in += 4, out += 3) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}

std::vector<uint8_t> PdfiumDocument::save_copy() const {
  const Binding& b = *binding_;
  std::vector<uint8_t> out;
  ByteSink sink{{1, &ByteSink::write_block}, &out};
  std::lock_guard guard(library_lock());
  if (!b.SaveAsCopy(doc_, &sink.base, kSaveNoIncremental))
    throw PdfiumFailure(last_error_text(b.GetLastError()));
  return out;
}

}  // namespace norva::quarn
