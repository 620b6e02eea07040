/*
 * Sorts a caught exception into one of the failure kinds, then derives the numeric tag and the
 * caller's text from that kind. The constructors set kind and payload together, so the kind alone
 * tells which payload accessor is non-null.
 */
#include "norva-dispatch/src/facade_reply.hpp"

namespace norva::dispatch {

FacadeError FacadeError::from_exception(const std::exception_ptr& error) {
  try {
    // Rethrowing makes the error current again, which current_exception_text() in the last handler
    // relies on.
    std::rethrow_exception(error);
  } catch (const CallFailure& e) {
    return e.error();
  } catch (const sdk::SdkError& e) {
    return FacadeError(e);
  } catch (const json::Error& e) {
    return FacadeError(e);
  } catch (...) {
    return message(current_exception_text());
  }
}

uint8_t FacadeError::tag() const noexcept {
  switch (kind_) {
    case Kind::Sdk: return sdk_error()->tag();
    case Kind::Json: return kJsonTag;
    case Kind::UnknownMethod: return kUnknownMethodTag;
    case Kind::InvalidParams: return kInvalidParamsTag;
    case Kind::Message: break;
  }
  return kMessageTag;
}

std::string_view FacadeError::text() const noexcept {
  // The view points into this error's payload, so it must not outlive the error.
  if (auto* s = std::get_if<std::string>(&payload_)) return *s;
  return {};
}

std::string FacadeError::rejection_message() const {
  switch (kind_) {
    case Kind::Sdk: return sdk::friendly_sdk_error_message(*sdk_error());
    case Kind::Json: return json_error()->what();
    case Kind::UnknownMethod: return "unknown norva-sdk method: " + std::string(text());
    case Kind::InvalidParams:
    case Kind::Message: break;
  }
  return std::string(text());
}

}  // namespace norva::dispatch
