#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace gw::test {

// The value of an outcome that holds a value or an error text; an error fails the test and
// gives a default value.
template <typename Value, typename Outcome>
Value value_of(const Outcome& outcome) {
    if (const auto* error = std::get_if<std::string>(&outcome)) ADD_FAILURE() << *error;
    const auto* value = std::get_if<Value>(&outcome);
    return value ? *value : Value{};
}

// The error text of such an outcome, or a marker that it holds a value.
template <typename Outcome>
std::string error_of(const Outcome& outcome) {
    const auto* error = std::get_if<std::string>(&outcome);
    return error ? *error : "(a value)";
}

}  // namespace gw::test
