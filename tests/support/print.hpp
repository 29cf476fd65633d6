#pragma once

// GoogleTest prints a Result as its value or its error, rather than as the bytes of the object.

#include "tarnwick/error.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <type_traits>

namespace tarnwick {

template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
    if (!result) {
        *out << "error " << result.error();
    } else if constexpr (std::is_void_v<T>) {
        *out << "success";
    } else {
        *out << ::testing::PrintToString(*result);
    }
}

} // namespace tarnwick
