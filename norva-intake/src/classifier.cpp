/*
 * Turns scanned folders into one inference request and the model's reply into one result per
 * folder. scan_folders gets the registry from the kit and runs classify_folders, which builds the
 * prompt, sends it, joins the reply's text blocks and hands them to read_classifier_reply. A
 * folder's 1-based position is the link between the two directions: it is printed in the prompt
 * and comes back as the entry's index. Below scan_folders, failures travel as the string side of a
 * variant; scan_folders turns that string into an exception.
 */
#include "norva-intake/src/classifier.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-inference/src/provider_id.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::intake {

namespace {

using notebooks::FolderScanResult;
using notebooks::ScanFolderInput;
using notebooks::ScanFoldersInput;
using notebooks::ScanFoldersResult;

constexpr int64_t kMaxTokens = 4096;

// The member names asked for here are the ones record_desc reads, and the four classifications are
// those in kKinds; change them together. An optional member under another name would be lost, and
// an unlisted classification becomes "unknown".
constexpr std::string_view kInstruction =
    "You sort folders of scanned documents for a lender. Each numbered block below is one "
    "folder with its files and their sizes. Answer with one JSON array and nothing else, one "
    "object per folder, with these members: \"index\" (the block's number), \"classification\" "
    "(one of \"loan_notebook\", \"deposit_account\", \"mixed_documents\", \"unknown\"), "
    "\"confidence\" (\"high\", \"medium\" or \"low\"), \"suggestedName\" (a short notebook name "
    "for the folder), \"borrowerName\" and \"loanNumber\" (only when the file names show them, "
    "else null), \"possibleDuplicate\" (the existing notebook name the folder seems to be, else "
    "null) and \"notes\" (one short sentence).";

constexpr std::string_view kKinds[] = {"loan_notebook", "deposit_account", "mixed_documents",
                                       "unknown"};

// The match is exact and case-sensitive, so "Loan_Notebook" comes out as "unknown", as does a
// missing value.
std::string kind_or_unknown(const std::optional<std::string>& kind) {
  if (kind && std::find(std::begin(kKinds), std::end(kKinds), *kind) != std::end(kKinds))
    return *kind;
  return "unknown";
}

// A null raw means the model gave no entry for this folder; the result then keeps the defaults,
// with the folder's own name as the suggestion. Unlike the classification, the confidence is
// passed on as the model wrote it, without a check against the three expected words.
FolderScanResult result_for(const ScanFolderInput& folder, const RawClassification* raw) {
  FolderScanResult out{.folder_name = folder.folder_name,
                       .folder_path = folder.folder_path,
                       .files = folder.files,
                       .classification = "unknown",
                       .confidence = "",
                       .suggested_name = folder.folder_name,
                       .borrower_name = std::nullopt,
                       .loan_number = std::nullopt,
                       .possible_duplicate = std::nullopt,
                       .notes = ""};
  if (raw == nullptr) return out;
  out.classification = kind_or_unknown(raw->classification);
  out.confidence = raw->confidence.value_or("");
  if (raw->suggested_name) out.suggested_name = *raw->suggested_name;
  out.borrower_name = raw->borrower_name;
  out.loan_number = raw->loan_number;
  out.possible_duplicate = raw->possible_duplicate;
  out.notes = raw->notes.value_or("");
  return out;
}

// A plain cast would wrap: 4294967297 tokens would become 1, whereas this gives 4294967295.
uint32_t saturate_u32(uint64_t count) {
  return static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// The pointer parameter is unnamed and unused; its type alone selects this overload. Only index
// lacks a default, since an entry without it could not be matched to a folder. The other members
// may be absent.
const json::RecordDesc& record_desc(const RawClassification*) {
  using json::default_none;
  using json::field;
  static const norva::NoDestructor<json::RecordDesc> d(json::record<RawClassification>(
      "RawClassification",
      {
          field<&RawClassification::index>("index"),
          field<&RawClassification::classification>("classification", default_none),
          field<&RawClassification::confidence>("confidence", default_none),
          field<&RawClassification::suggested_name>("suggestedName", default_none),
          field<&RawClassification::borrower_name>("borrowerName", default_none),
          field<&RawClassification::loan_number>("loanNumber", default_none),
          field<&RawClassification::possible_duplicate>("possibleDuplicate", default_none),
          field<&RawClassification::notes>("notes", default_none),
      }));
  return *d;
}

std::string folder_prompt_line(uint64_t position, const ScanFolderInput& folder) {
  std::string out = fmt::format("[{}] Folder: \"{}\"\n", position, folder.folder_name);
  for (size_t i = 0; i < folder.files.size(); ++i) {
    if (i > 0) out += '\n';
    // nearbyint rounds in the default mode: to nearest, halfway to the even neighbour.
    const double kilobytes =
        std::nearbyint(static_cast<double>(folder.files[i].size_bytes) / 1024.0);
    // 1536 bytes (1.5) and 2560 bytes (2.5) both print as 2KB, and a file of 512 bytes or less
    // prints as 0KB. The value is already whole here, so the format does no further rounding.
    out += fmt::format("  {} ({:.0f}KB)", folder.files[i].name, kilobytes);
  }
  return out;
}

std::string folder_request_text(const ScanFoldersInput& input) {
  std::string out;
  for (size_t i = 0; i < input.folders.size(); ++i) {
    if (i > 0) out += "\n\n";
    // Blocks are numbered from 1, and read_classifier_reply looks entries up with the same i + 1.
    out += folder_prompt_line(i + 1, input.folders[i]);
  }
  out += "\n\nExisting notebooks:";
  if (input.existing_notebook_names.empty()) out += " none";
  for (const std::string& name : input.existing_notebook_names) out += "\n- " + name;
  return out;
}

// Yields exactly one result per input folder, in input order, or a failure text for the whole
// reply.
std::variant<std::vector<FolderScanResult>, std::string> read_classifier_reply(
    std::string_view reply, const ScanFoldersInput& input) {
  // Taking the span from the first '[' to the last ']' drops prose or code fences around the
  // array: 'Here: [{"index":1}] done' is cut to '[{"index":1}]'.
  const size_t first = reply.find('[');
  const size_t last = reply.rfind(']');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first)
    return std::string("no JSON array in response");
  json::Value parsed;
  try {
    parsed = json::parse_text<json::Value>(reply.substr(first, last - first + 1));
  } catch (const std::exception& e) {
    return fmt::format("failed to parse classifier JSON: {}", e.what());
  }
  const json::Array* entries = parsed.as_array();
  if (entries == nullptr) return std::string("classifier JSON must be an array");
  // The first entry of each index in 1..n; others are ignored.
  std::map<uint64_t, RawClassification> by_index;
  for (const json::Value& entry : *entries) {
    RawClassification raw;
    try {
      // One unreadable entry fails the whole reply, even if its index would have been ignored,
      // because the range is checked after the read.
      raw = json::read_from_value<RawClassification>(entry);
    } catch (const std::exception& e) {
      return fmt::format("failed to parse classification entry: {}", e.what());
    }
    // try_emplace keeps the first entry of an index. With 3 folders and entries 2, 2 and 5, the
    // first 2 is kept, 5 is dropped, and folders 1 and 3 get the defaults.
    if (raw.index >= 1 && raw.index <= input.folders.size()) by_index.try_emplace(raw.index, raw);
  }
  std::vector<FolderScanResult> results;
  results.reserve(input.folders.size());
  // Walking the folders and not the entries is what keeps the count and order of the input,
  // whatever order the model answered in.
  for (size_t i = 0; i < input.folders.size(); ++i) {
    const auto found = by_index.find(i + 1);
    results.push_back(
        result_for(input.folders[i], found == by_index.end() ? nullptr : &found->second));
  }
  return results;
}

std::variant<ScanFoldersResult, std::string> classify_folders(
    const inference::InferenceRegistry& registry, std::string_view model,
    const ScanFoldersInput& input) {
  inference::CompleteRequest request;
  request.model = std::string(model);
  request.system = std::string(kInstruction);
  request.messages.emplace_back().content = folder_request_text(input);  // from the user
  request.max_tokens = kMaxTokens;
  request.log_label = "folder-classifier";
  inference::InferenceResponse response;
  // These two types become failure text here; another exception leaves this function, and the
  // lambda in scan_folders turns it into text.
  try {
    response = inference::complete_gated_with_retry(registry, request);
  } catch (const inference::InferenceError& e) {
    return std::string(e.what());
  } catch (const inference::InferenceCancelled& e) {
    return std::string(e.what());
  }
  std::string text;
  // Blocks of other kinds are skipped. The texts are joined with no separator, so an array split
  // over two blocks is whole again before parsing.
  for (const inference::InferenceContentBlock& block : response.content) {
    if (const auto* part = std::get_if<inference::TextBlock>(&block)) text += part->text;
  }
  auto read = read_classifier_reply(text, input);
  if (auto* failure = std::get_if<std::string>(&read)) return std::move(*failure);
  ScanFoldersResult out{std::get<std::vector<FolderScanResult>>(std::move(read)), std::nullopt};
  const inference::InferenceUsage& usage = response.usage;
  // A usage equal to the default-constructed one is treated as not reported, and out.usage stays
  // empty instead of showing zeros.
  if (usage != inference::InferenceUsage{}) {
    out.usage = notebooks::FolderScanUsage{
        saturate_u32(usage.input_tokens), saturate_u32(usage.output_tokens),
        std::string(inference::provider_name(response.provider_id))};
  }
  return out;
}

ScanFoldersResult scan_folders(sdk::NorvaKit& kit, const ScanFoldersInput& input) {
  // The registry takes the kit's state lock only while it reads the kit's settings.
  const inference::InferenceRegistry registry =
      inference_service::InferenceService::for_kit(kit).registry();
  // Capturing by reference works because the outcome is needed below before this function can
  // return, so registry and input outlive the call. Catching here gives unexpected exceptions the
  // same path as ordinary failures: text first, then the WorkflowRun error.
  auto classify = [&registry, &input]() -> std::variant<ScanFoldersResult, std::string> {
    try {
      return classify_folders(registry, kFolderClassifierModel, input);
    } catch (const std::exception& e) {
      return fmt::format("classifier worker thread panicked: {}", e.what());
    }
  };
  // Without a current runtime there is no pool to hand the work to, so the model call blocks the
  // calling thread.
  std::variant<ScanFoldersResult, std::string> outcome =
      dispatch::current_runtime() ? dispatch::run_blocking(classify) : classify();
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    throw sdk::SdkError::with_text(sdk::SdkErrorKind::WorkflowRun,
                                   fmt::format("folder classifier failed: {}", *failure));
  }
  return std::get<ScanFoldersResult>(std::move(outcome));
}

}  // namespace norva::intake
