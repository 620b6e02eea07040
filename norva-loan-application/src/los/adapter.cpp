/*
 * Turns a loan-origination provider's name into its adapter and vets what reaches it. A setup
 * passes through version, shape and provider checks before the chosen adapter judges its values.
 * The remaining helpers read application numbers and field texts strictly, giving none or an error
 * instead of a partly read value, and build a made-up application for tests. The only state is an
 * immutable list of names, so calls need no order beyond checking a name before los_adapter is
 * asked for it.
 */
#include "norva-loan-application/src/los/adapter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/los/fineract/adapter.hpp"
#include "norva-loan-application/src/los/staff_adapter.hpp"
#include "norva-loan-application/src/los/sync1.hpp"

namespace norva::loan_application {

// A new provider needs a branch here and an entry in los_provider_names, which feeds the error
// text of check_los_provider. Matching is exact: "Sync1" finds nothing.
const LosAdapter* find_los_adapter(std::string_view provider) noexcept {
  if (provider == kStaffProvider) return &staff_adapter();
  if (provider == kSync1Provider) return &sync1_adapter();
  if (provider == kFineractProvider) return &fineract_adapter();
  return nullptr;
}

const LosAdapter& los_adapter(std::string_view provider) {
  const LosAdapter* adapter = find_los_adapter(provider);
  if (adapter == nullptr) std::abort();  // callers check names first
  return *adapter;
}

// The list is never destroyed, so the reference stays usable even while the process is shutting
// down.
const std::vector<std::string_view>& los_provider_names() {
  static const NoDestructor<std::vector<std::string_view>> names(
      std::vector<std::string_view>{kSync1Provider, kFineractProvider, kStaffProvider});
  return *names;
}

// Looks at the provider name only; the setup's values are left to check_los_provider.
SharedLosSetup check_los_name(SharedLosSetup setup) {
  if (setup == nullptr || find_los_adapter(setup->provider) != nullptr) return setup;
  throw LendingError(fmt::format("{} is not a loan origination system this build can submit to.",
                                 setup->provider));
}

json::Value read_setup_values(const json::Value& setup) {
  // Work is done on a copy because the version is erased below and the caller's setup must stay
  // intact.
  json::Value copy = setup;
  if (!copy.is_object()) return copy;
  const json::Value* version = copy.find("version");
  // A setup without a version is accepted as it stands. One with version 2 is refused with "The
  // LOS setup is version 2; this build reads version 1."
  if (version == nullptr) return copy;
  if (version->as_u64() != 1u) {
    throw LendingError(fmt::format("The LOS setup is version {}; this build reads version {}.",
                                   json::to_string(*version), 1));
  }
  // Erasing ends the life of what `version` points to, so the pointer must not be used after this.
  copy.as_object()->erase("version");
  return copy;
}

// Expected failures come back as text instead of being thrown: LendingError from the version step
// and json::Error from the shape step are caught, and other exceptions pass on.
std::vector<std::string> check_los_provider(const json::Value& setup) {
  json::Value values;
  try {
    values = read_setup_values(setup);
  } catch (const LendingError& e) {
    return {e.message()};
  }
  LosSetup read;
  try {
    read = read_input_value<LosSetup>(values);
  } catch (const json::Error& e) {
    return {fmt::format("An LOS setup is {{\"provider\": \u2026, \"values\": {{\u2026}}}}: {}.",
                        e.reason())};
  }
  // The adapter's list is returned unchanged, so an empty one means the setup is usable.
  if (const LosAdapter* adapter = find_los_adapter(read.provider)) {
    return adapter->check_setup(read.values);
  }
  return {fmt::format("{} is not a loan origination system this build can submit to ({}).",
                      read.provider, fmt::join(los_provider_names(), ", "))};
}

uint64_t read_application_number(std::string_view text, std::string_view failure) {
  std::string_view digits = text;
  // Only one sign is dropped: "+42" reads as 42, while "++42" fails because a plus is left among
  // the digits.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  uint64_t number = 0;
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  // from_chars reports overflow through `ec`: 18446744073709551615 is accepted,
  // 18446744073709551616 is not. Empty text also ends in the failure branch.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (!all_digits || ec != std::errc() || end != digits.data() + digits.size()) {
    // The detailed reason is thrown and caught at once because throw_with_nested attaches the
    // exception being handled, and so has to run inside a handler.
    try {
      throw LendingError(
          fmt::format("{} is not a whole number of at most 64 bits", json::debug_quoted(text)));
    } catch (const LendingError&) {
      std::throw_with_nested(LendingError(std::string(failure)));
    }
  }
  return number;
}

void check_offered_loan_type(std::string_view loan_type) {
  // The choices come from the lending form itself, so a kind added there is accepted here without
  // a change.
  const std::vector<std::string> offered = lending_field_choices("collateral");
  if (std::find(offered.begin(), offered.end(), loan_type) == offered.end()) {
    throw LendingError(fmt::format("{} is not a kind of loan the application offers ({}).",
                                   loan_type, fmt::join(offered, ", ")));
  }
}

// Does not check `loan_type`; check_offered_loan_type is the function that does.
Application test_applicant(std::string_view loan_type) {
  Application application;
  for (const auto& [key, value] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"intent", "apply"},
           {"collateral", loan_type},
           {"amount", "1000"},
           {"termMonths", "12"},
           {"legalName", "Test Applicant"},
           {"dateOfBirth", "1980-01-01"},
           {"phone", "5555550100"},
           {"email", "test.applicant@example.com"}}) {
    // Values are stored as text, numbers included, so the test application is read through the
    // same field readers as a real one. The copy also frees it from the caller's `loan_type`
    // buffer.
    Field field;
    field.value = std::string(value);
    field.source = "applicant";
    field.confirmed = true;
    application.fields.insert_or_assign(std::string(key), std::move(field));
  }
  return application;
}

std::optional<std::string_view> application_field_view(const Application& application,
                                                       std::string_view key) {
  // An absent field and one of white space alone look the same to callers. A value of "  1000 "
  // gives "1000", as a view into the stored field that must not outlive it or a change to it.
  const auto field = application.fields.find(key);
  if (field == application.fields.end()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(field->second.value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> application_field_text(const Application& application,
                                                  std::string_view key) {
  const std::optional<std::string_view> text = application_field_view(application, key);
  // Copies the view, so the result may outlive the application.
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<double> application_field_number(const Application& application,
                                               std::string_view key) {
  const std::optional<std::string_view> text = application_field_view(application, key);
  // Absent, blank and unreadable values all give none, so a caller that must tell them apart has
  // to look at the text as well.
  if (!text) return std::nullopt;
  return field_value_number(*text);
}

// Does no trimming itself, so the caller passes trimmed text. Infinity and NaN are turned into
// none, which lets callers calculate with the result without testing for them.
std::optional<double> field_value_number(std::string_view trimmed) {
  const std::optional<double> number = forms::read_decimal(trimmed);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace norva::loan_application
