#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace gw {

// Texts that describe an answer of unexpected shape in the "unexpected answer, fields {}" and
// "format changed, fields {}" errors. They name members only; no value ever leaves.

// The ASCII letters, digits and "_" of `text`, in order, at most `limit` of them.
std::string ident_chars_cut(std::string_view text, std::size_t limit);

// An object's member names, each reduced by ident_chars_cut (40), then sorted and joined with
// ","; the empty text for an empty object, "none" for anything that is not an object.
std::string object_keys(const nlohmann::json& value);

// The same, but the names keep the object's own (sorted by their full text) order and are not
// sorted again after the reduction.
std::string object_keys_joined(const nlohmann::json& value);

// object_keys of an answer, followed by the keys of its first member (in name order) that is a
// non-empty array of objects (" / name[0]: keys"), or else of its first member that is an
// object (" / name: keys"); "none" for anything that is not an object.
std::string answer_shape(const nlohmann::json& value);

}  // namespace gw
