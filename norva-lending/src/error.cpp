/*
 * Turns failures into the kit's Lending error. The translator rethrows the stored exception so
 * that the order of the catch clauses can sort it: kit errors come first and yield nullopt, so
 * they are not wrapped again as a std::exception.
 */
#include "norva-lending/src/error.hpp"

#include "norva-error/src/error.hpp"

namespace norva::lending {

sdk::SdkError lending_error(const std::exception& failure) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Lending, norva::chain_text(failure));
}

sdk::SdkError lending_error(std::string message) {
  return sdk::SdkError::with_text(sdk::SdkErrorKind::Lending, std::move(message));
}

std::optional<sdk::SdkError> translate_lending_error(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const sdk::SdkError&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    return lending_error(e);
  } catch (...) {
  }
  return std::nullopt;
}

std::string failure_text(const std::exception_ptr& error) { return norva::chain_text(error); }

}  // namespace norva::lending
