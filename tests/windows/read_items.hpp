#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "windows/tray_items.hpp"

namespace gw::test {

// The items of a list the reader must accept; a refusal fails the test and gives no items.
inline TrayItems read_ok(const nlohmann::json& items) {
    auto read = deserialize_tray_items(items);
    if (auto* error = std::get_if<TrayItemsError>(&read)) {
        ADD_FAILURE() << error->message;
        return {};
    }
    return std::get<TrayItems>(read);
}

}  // namespace gw::test
