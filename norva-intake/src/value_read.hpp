// Records read from an already parsed JSON value (a stored payload, a job's configuration): the
// record's own reader, except that an array form with more elements than the record has fields
// fails with "invalid length {n}, expected fewer elements in array".
#pragma once

#include <fmt/format.h>

#include <cstddef>

#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"

namespace norva::intake {

template <class T>
T read_value_record(const json::Value& value, size_t fields) {
  if (const json::Array* array = value.as_array(); array && array->size() > fields) {
    throw json::Error(
        json::ErrorKind::Read,
        fmt::format("invalid length {}, expected fewer elements in array", array->size()),
        std::nullopt);
  }
  return json::read_from_value<T>(value);
}

}  // namespace norva::intake
