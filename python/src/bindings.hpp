#pragma once

// What the parts of the Python module share: how a failed Result becomes a Python exception, and
// how words, tiles and other values cross between Python and the library.
//
// Every function that can run long releases the GIL. It first copies what it reads out of Python
// objects into C++ values (another thread may drop or change the objects meanwhile), works on
// the copies without the GIL, and builds Python objects from the results once it holds the GIL
// again. A C++ exception thrown without the GIL unwinds through the release, which takes the GIL
// back, and reaches the translator of errors.cpp.

#include "tarnwick/emit/error.hpp"
#include "tarnwick/error.hpp"
#include "tarnwick/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::python {

namespace py = pybind11;

// ---- errors (errors.cpp) ------------------------------------------------------------------------

// Thrown by the bindings for a library error; errors.cpp raises the matching Python exception.
struct ExchangeFailure {
    ExchangeError error;
    // For plan_phase: the failing request's index in the caller's order.
    std::optional<std::size_t> transfer;
};

struct CodegenFailure {
    emit::CodegenError error;
};

// A failure of the library or the bindings themselves: tarnwick.InternalError.
struct InternalFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value of a Result, or ExchangeFailure.
template <class T>
T unwrap(Result<T>&& result) {
    if (!result) {
        throw ExchangeFailure{result.error(), std::nullopt};
    }
    if constexpr (!std::is_void_v<T>) {
        return *std::move(result);
    }
}

template <class T>
T unwrap(emit::CodegenResult<T>&& result) {
    if (!result) {
        throw CodegenFailure{std::move(result).error()};
    }
    if constexpr (!std::is_void_v<T>) {
        return *std::move(result);
    }
}

// The Python form of an ExchangeError, built but not raised (CodegenError.exchange holds one).
[[nodiscard]] py::object exchange_error_object(const ExchangeError& error,
                                               std::optional<std::size_t> transfer = std::nullopt);

// ---- values (convert.cpp) -----------------------------------------------------------------------

// The name of a value's type, for messages: "int", "str", "PhysicalTransfer".
[[nodiscard]] std::string type_name(py::handle value);

// An unsigned integer of at most `maximum`; `what` names the value in the TypeError or ValueError.
[[nodiscard]] std::uint64_t unsigned_from(py::handle value, std::uint64_t maximum,
                                          const std::string& what);

template <class T>
[[nodiscard]] T unsigned_as(py::handle value, const std::string& what) {
    return static_cast<T>(unsigned_from(value, std::numeric_limits<T>::max(), what));
}

// 32-bit words from a sequence of integers or a one-dimensional integer array.
[[nodiscard]] std::vector<std::uint32_t> words_from(py::handle words, const std::string& what);

// Tile numbers (or other 16-bit values) from a sequence of integers or an integer array.
[[nodiscard]] std::vector<std::uint16_t> u16_list_from(py::handle values, const std::string& what);

// A new numpy array holding a copy of the values.
[[nodiscard]] py::array_t<std::uint32_t> words_array(std::span<const std::uint32_t> words);
[[nodiscard]] py::array_t<std::uint16_t> u16_array(std::span<const std::uint16_t> values);

// Code bytes (each word little-endian) as a new numpy array of its words.
[[nodiscard]] py::array_t<std::uint32_t> code_words(std::span<const std::uint8_t> bytes);

// Every element of a sequence (not a string) cast to a bound C++ type, copied. A wrong element
// is a TypeError naming `what[index]`.
template <class T>
[[nodiscard]] std::vector<T> list_of(py::handle sequence, const std::string& what);

// A Python list of copies of the values, each cast to its bound Python type.
template <class T>
[[nodiscard]] py::list list_to(const std::vector<T>& values) {
    py::list list;
    for (const T& value : values) {
        list.append(py::cast(value));
    }
    return list;
}

// The iterable elements of a sequence argument; strings and bytes are refused, since a string
// is never a list of values here.
[[nodiscard]] py::list sequence_items(py::handle sequence, const std::string& what);

template <class T>
std::vector<T> list_of(py::handle sequence, const std::string& what) {
    const py::list items = sequence_items(sequence, what);
    std::vector<T> values;
    values.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::handle item = items[i];
        if (!py::isinstance<T>(item)) {
            throw py::type_error(what + "[" + std::to_string(i) + "]: expected " +
                                 py::str(py::type::of<T>().attr("__name__")).cast<std::string>() +
                                 ", got " + type_name(item));
        }
        values.push_back(item.cast<T>());
    }
    return values;
}

// The topology a function was given, or the V600 when it was given None.
[[nodiscard]] const topology::Topology& topology_or_v600(const topology::Topology* topology);

// The keyword argument `topology=None` of every function that takes one.
[[nodiscard]] py::arg_v topology_argument();

// __eq__ (member-wise, the library's comparison) and __repr__ (the library's debug form) of a
// bound value type.
template <class T, class... Options>
py::class_<T, Options...>& value_methods(py::class_<T, Options...>& bound) {
    bound.def(
        "__eq__", [](const T& a, const T& b) { return a == b; }, py::is_operator());
    bound.def("__repr__", [](const T& value) { return to_string(value); });
    return bound;
}

// ---- the parts of the module --------------------------------------------------------------------

void bind_errors();
void bind_topology(py::module_& module);
void bind_exchange(py::module_& module);
void bind_planner(py::module_& module);
void bind_host(py::module_& module);
void bind_decode(py::module_& module);
void bind_program(py::module_& module);
void bind_driver(py::module_& module);

} // namespace tarnwick::python
