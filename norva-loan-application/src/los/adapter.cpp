#include "norva-loan-application/src/los/adapter.hpp"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "norva-error/src/no_destructor.hpp"
#include "norva-forms/src/field_format.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/staff_adapter.hpp"
#include "norva-loan-application/src/los/sync1.hpp"

namespace norva::loan_application {

namespace {

// An adapter whose system this build does not reach yet: its setup is checked and refused, and
// every other operation fails with the same text, so nothing pretends to reach the system.
class NotBuiltAdapter final : public LosAdapter {
 public:
  explicit NotBuiltAdapter(std::string_view provider)
      : name_(provider),
        text_(fmt::format("The {} adapter is not built into this addon yet.", provider)) {}

  std::string_view name() const override { return name_; }
  json::Value setup_options(LosGateway&, std::stop_token) const override { fail(); }
  std::vector<std::string> check_setup(const json::Value&) const override { return {text_}; }
  bool offers_collateral(const json::Value&, std::string_view) const override { return false; }
  std::vector<std::string> missing_fields(const Application&, const forms::FormSchema&,
                                          const json::Value&) const override {
    fail();
  }
  json::Value build_payload(const Application&, const json::Value&,
                            std::string_view) const override {
    fail();
  }
  void test(chat::ChatHost&, std::stop_token) const override { fail(); }
  json::Value test_payload(const json::Value&, std::string_view, std::string_view) const override {
    fail();
  }
  void redact_payload(json::Value&, std::optional<std::string_view>) const override { fail(); }
  json::Value submit(LosGateway&, const json::Value&, std::stop_token) const override { fail(); }
  std::optional<std::string> read_application_id(const json::Value&) const override { fail(); }
  std::string submitted_message(const json::Value&) const override { fail(); }
  bool is_rejection(const std::exception_ptr&) const override { fail(); }
  ExistingApplication find_existing(LosGateway&, std::string_view, std::string_view,
                                    std::optional<std::string_view>,
                                    std::stop_token) const override {
    fail();
  }
  json::Value status(LosGateway&, std::string_view, std::string_view,
                     std::stop_token) const override {
    fail();
  }

 private:
  [[noreturn]] void fail() const { throw LendingError(text_); }

  std::string_view name_;
  std::string text_;
};

const NotBuiltAdapter& fineract_adapter() {
  static const NoDestructor<NotBuiltAdapter> adapter(kFineractProvider);
  return *adapter;
}

}  // namespace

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

const std::vector<std::string_view>& los_provider_names() {
  static const NoDestructor<std::vector<std::string_view>> names(
      std::vector<std::string_view>{kSync1Provider, kFineractProvider, kStaffProvider});
  return *names;
}

SharedLosSetup check_los_name(SharedLosSetup setup) {
  if (setup == nullptr || find_los_adapter(setup->provider) != nullptr) return setup;
  throw LendingError(fmt::format("{} is not a loan origination system this build can submit to.",
                                 setup->provider));
}

json::Value read_setup_values(const json::Value& setup) {
  json::Value copy = setup;
  if (!copy.is_object()) return copy;
  const json::Value* version = copy.find("version");
  if (version == nullptr) return copy;
  if (version->as_u64() != 1u) {
    throw LendingError(fmt::format("The LOS setup is version {}; this build reads version {}.",
                                   json::to_string(*version), 1));
  }
  copy.as_object()->erase("version");
  return copy;
}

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
  if (const LosAdapter* adapter = find_los_adapter(read.provider)) {
    return adapter->check_setup(read.values);
  }
  return {fmt::format("{} is not a loan origination system this build can submit to ({}).",
                      read.provider, fmt::join(los_provider_names(), ", "))};
}

std::optional<std::string> application_field_text(const Application& application,
                                                  std::string_view key) {
  const auto field = application.fields.find(key);
  if (field == application.fields.end()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(field->second.value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<double> application_field_number(const Application& application,
                                               std::string_view key) {
  const std::optional<std::string> text = application_field_text(application, key);
  if (!text) return std::nullopt;
  const std::optional<double> number = forms::read_decimal(*text);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace norva::loan_application
