// The names of the free-form value's types (value.hpp), for the headers that only pass values:
// a header that declares functions taking or returning a json::Value, or holds references or
// pointers to one, includes this instead of value.hpp, and the sources that build, read or copy
// values include value.hpp themselves. A header that holds a value (a member, an optional, a
// list) or uses one in inline code keeps value.hpp. `Value::Object` and `Value::Array` are
// `ValueObject` and `Array` here (nested names cannot be declared ahead).
#pragma once

namespace norva::json {

class Value;
class String;
class Array;
class ValueObject;
struct Member;

}  // namespace norva::json
