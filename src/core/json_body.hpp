#pragma once
// The JSON text of a request body that an exchange receives and that the request is signed
// over: keys in the given order, ", " and ": " as separators, every character outside
// ASCII escaped as \uXXXX (surrogate pairs beyond the basic plane). The signed text must be
// the sent text, so both come from this one function.

#include <string>

#include <nlohmann/json.hpp>

namespace kestovan::core {

std::string json_body_text(const nlohmann::ordered_json& value);

}  // namespace kestovan::core
