#pragma once
// Reading the members of the exchanges' JSON replies: figures that arrive as numbers or as
// text, ids, the first row of a list, and the texts an exchange explains itself with.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestovan::exchange {

// A reply figure as a real: numbers and texts holding one (blanks and a leading "+"
// allowed); absent otherwise.
std::optional<double> reply_number(const nlohmann::json& value);
// "Or" in the contract tables: missing, null, empty text or a numeric zero count as not
// given (the text "0" is given).
std::optional<double> given_number(const nlohmann::json& object, const char* name);

// A balance figure: reply_number, booleans as 1 and 0; absent for infinities and NaN, which
// no balance is.
std::optional<double> balance_number(const nlohmann::json& value);
// The first of `names` that is present and neither empty text, a numeric zero nor false
// (the text "0" is usable), as a balance figure.
std::optional<double> first_usable_balance(const nlohmann::json& object, std::initializer_list<const char*> names);
// The currency member when it is a non-empty text, else "USDT".
std::string currency_of(const nlohmann::json& object, const char* name);
// The first object of an array; null when there is none.
const nlohmann::json* first_object(const nlohmann::json& array);

// The member, or an empty object when the value is no object or lacks it.
const nlohmann::json& member_or_empty(const nlohmann::json& object, const char* name);
// An id member as text (numbers as written); empty when missing or null.
std::string id_text(const nlohmann::json& object, const char* name);
// The first element of a non-empty array, else an empty object.
nlohmann::json first_row(const nlohmann::json& list);
// The first usable member of `object` among `names` (present and truthy), as text; "" when
// none is.
std::string first_text(const nlohmann::json& object, std::initializer_list<const char*> names);
// The member's non-empty text, else the whole payload as JSON.
std::string reply_text(const nlohmann::json& payload, const char* member);

// Whether the message holds any of the lower-case needles, ignoring ASCII case.
bool contains_lower(std::string_view message, std::initializer_list<std::string_view> needles);

}  // namespace kestovan::exchange
