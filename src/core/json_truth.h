#pragma once
// The truth of a JSON value: false, null, 0, empty text, empty array and empty
// object are false; everything else (the text "false" too) is true.
#include <nlohmann/json.hpp>

namespace tarnwell::core {

template <class Json>
bool json_truth(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.template get<bool>();
  if (v.is_number()) return v.template get<double>() != 0;
  if (v.is_string()) return !v.template get_ref<const typename Json::string_t&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace tarnwell::core
