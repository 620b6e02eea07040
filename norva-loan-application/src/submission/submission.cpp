#include "norva-loan-application/src/submission/submission.hpp"

#include <fmt/format.h>

#include "norva-loan-application/src/application/requirements.hpp"
#include "norva-loan-application/src/application/update.hpp"
#include "norva-loan-application/src/los/adapter.hpp"

namespace norva::loan_application {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::optional<std::string> check_ssn_digits(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits.push_back(c);
  }
  if (digits.size() != 9 || digits == "000000000") return std::nullopt;
  return digits;
}

std::string mask_ssn(std::string_view text, std::string_view ssn) {
  std::string masked(text);
  if (ssn.size() != 9) return masked;
  const std::string dashed =
      fmt::format("{}-{}-{}", ssn.substr(0, 3), ssn.substr(3, 2), ssn.substr(5, 4));
  replace_all(masked, dashed, "\u2022\u2022\u2022-\u2022\u2022-\u2022\u2022\u2022\u2022");
  replace_all(masked, ssn, "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
  return masked;
}

std::vector<LabeledValue> review_lines(const Application& application,
                                       const forms::FormSchema& schema) {
  std::vector<LabeledValue> lines;
  for (const forms::FormField& definition : schema.fields) {
    const auto field = application.fields.find(definition.key);
    if (field == application.fields.end()) continue;
    lines.push_back({definition.key, definition.label, field->second.value});
  }
  return lines;
}

std::optional<std::string> check_submission_ready(std::string_view notebook_id,
                                                  const Application& application,
                                                  const forms::FormSchema& schema,
                                                  const LosSetup& setup) {
  if (const std::optional<Submission> submission = copy_lending_record(notebook_id, application)) {
    switch (submission->status) {
      case Status::Pending: return "This application is being sent now.";
      case Status::Submitted: return "This application was already submitted.";
      case Status::Unknown:
        return "The last attempt may have reached the loan system. Staff must reconcile it first.";
      case Status::Rejected: break;
    }
  }
  const std::vector<std::string> missing = application_missing_fields(schema, application);
  if (!missing.empty()) return fmt::format("Still missing: {}", fmt::join(missing, ", "));
  if (!is_application_complete(application, schema)) {
    return "Every value must be confirmed, and every document conflict settled.";
  }
  const std::vector<std::string> needed =
      los_adapter(setup.provider).missing_fields(application, schema, setup.values);
  if (!needed.empty())
    return fmt::format("The loan system still needs: {}", fmt::join(needed, ", "));
  return std::nullopt;
}

}  // namespace norva::loan_application
