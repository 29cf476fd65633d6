/*
 * Turns Python integers, sequences and numpy arrays into the library's unsigned values and word
 * lists, and turns library values back into numpy arrays. A single integer goes through
 * unsigned_from, which takes any object with __index__ except bool and checks it against a
 * maximum. A sequence is first collected into a list by sequence_items, and then each element goes
 * through unsigned_from. A numpy array is taken whole: it is copied directly when its dtype is
 * already the target type, and otherwise each element is range-checked. Each error names the
 * argument and, for an element, its index.
 */
#include "bindings.hpp"

#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

namespace tarnwick::python {

namespace {

std::string range_text(std::uint64_t maximum) {
    return "an integer from 0 to " + std::to_string(maximum);
}

// Reads the array as Element (int64 or uint64), with forcecast widening narrower integer dtypes,
// and checks each value against 0..maximum before narrowing it to T; for a uint16 target, an int64
// value of 70000 raises "what[i]: expected an integer from 0 to 65535, got 70000".
template <class Element, class T>
void append_checked(const py::array& array, std::uint64_t maximum, const std::string& what,
                    std::vector<T>& values) {
    const auto checked =
        py::array_t<Element, py::array::c_style | py::array::forcecast>::ensure(array);
    const Element* data = checked.data();
    const auto size = static_cast<std::size_t>(checked.size());
    values.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const Element value = data[i];
        bool negative = false;
        // Only signed Element types can hold a negative value, so the test is compiled only for
        // them.
        if constexpr (std::is_signed_v<Element>) {
            negative = value < 0;
        }
        if (negative || static_cast<std::uint64_t>(value) > maximum) {
            throw py::value_error(what + "[" + std::to_string(i) + "]: expected " +
                                  range_text(maximum) + ", got " + std::to_string(value));
        }
        values.push_back(static_cast<T>(value));
    }
}

// Unsigned values of type T from an integer array or a sequence of integers.
template <class T>
std::vector<T> unsigned_list(py::handle source, const std::string& what) {
    constexpr std::uint64_t maximum = std::numeric_limits<T>::max();
    std::vector<T> values;
    if (py::isinstance<py::array>(source)) {
        const auto array = py::reinterpret_borrow<py::array>(source);
        if (array.ndim() != 1) {
            throw py::value_error(what + ": expected a one-dimensional array, got " +
                                  std::to_string(array.ndim()) + " dimensions");
        }
        const char kind = array.dtype().kind();
        // An exact dtype match needs no per-element check, because every value of T is in range;
        // ensure with c_style yields a contiguous array, so one memcpy covers it.
        if (array.dtype().is(py::dtype::of<T>())) {
            const auto exact =
                py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(array);
            values.resize(static_cast<std::size_t>(exact.size()));
            // Skips memcpy for an empty array, whose data pointer may be null.
            if (!values.empty()) {
                std::memcpy(values.data(), exact.data(), values.size() * sizeof(T));
            }
        } else if (kind == 'u') {
            // Any other unsigned or signed integer dtype is widened to 64 bits before the check,
            // so an out-of-range value is never truncated first; bool, float and object dtypes
            // reach the TypeError.
            append_checked<std::uint64_t>(array, maximum, what, values);
        } else if (kind == 'i') {
            append_checked<std::int64_t>(array, maximum, what, values);
        } else {
            throw py::type_error(what + ": expected an array of integers, got dtype " +
                                 py::str(array.dtype()).cast<std::string>());
        }
        return values;
    }
    // Any other iterable is gathered into a list first, so a generator is consumed exactly once;
    // each element is checked under an indexed name such as "words[3]".
    const py::list items = sequence_items(source, what);
    values.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        values.push_back(
            static_cast<T>(unsigned_from(items[i], maximum, what + "[" + std::to_string(i) + "]")));
    }
    return values;
}

} // namespace

std::string type_name(py::handle value) {
    return py::str(py::type::of(value).attr("__name__")).cast<std::string>();
}

std::uint64_t unsigned_from(py::handle value, std::uint64_t maximum, const std::string& what) {
    // bool has __index__ but is refused, so True is not taken as 1; numpy integer scalars pass the
    // index check.
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(what + ": expected an integer, got " + type_name(value));
    }
    // PyNumber_Index returns a new reference, hence reinterpret_steal; a null result means Python
    // has already set the error, which is rethrown unchanged.
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) {
        throw py::error_already_set();
    }
    // A value past long long sets overflow instead of raising, and is then reported as out of
    // range; because -1 is also a valid result, PyErr_Occurred tells a real failure apart.
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (signed_value == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    // With maximum 0xFFFFFFFF, the value 2**32 fails the last test and raises "expected an integer
    // from 0 to 4294967295, got 4294967296".
    if (overflow != 0 || signed_value < 0 ||
        static_cast<unsigned long long>(signed_value) > maximum) {
        throw py::value_error(what + ": expected " + range_text(maximum) + ", got " +
                              py::str(number).cast<std::string>());
    }
    return static_cast<std::uint64_t>(signed_value);
}

py::list sequence_items(py::handle sequence, const std::string& what) {
    // str and bytes are iterable, so they must be refused explicitly before the iterable test.
    if (py::isinstance<py::str>(sequence) || py::isinstance<py::bytes>(sequence) ||
        !py::isinstance<py::iterable>(sequence)) {
        throw py::type_error(what + ": expected a sequence, got " + type_name(sequence));
    }
    py::list items;
    for (const py::handle item : sequence) {
        items.append(item);
    }
    return items;
}

std::vector<std::uint32_t> words_from(py::handle words, const std::string& what) {
    return unsigned_list<std::uint32_t>(words, what);
}

std::vector<std::uint16_t> u16_list_from(py::handle values, const std::string& what) {
    return unsigned_list<std::uint16_t>(values, what);
}

py::array_t<std::uint32_t> words_array(std::span<const std::uint32_t> words) {
    return py::array_t<std::uint32_t>(static_cast<py::ssize_t>(words.size()), words.data());
}

py::array_t<std::uint16_t> u16_array(std::span<const std::uint16_t> values) {
    return py::array_t<std::uint16_t>(static_cast<py::ssize_t>(values.size()), values.data());
}

py::array_t<std::uint32_t> code_words(std::span<const std::uint8_t> bytes) {
    // Trailing bytes beyond a multiple of 4 are dropped (10 bytes give 2 words); each word is
    // assembled little-endian, so bytes 01 02 03 04 give 0x04030201.
    py::array_t<std::uint32_t> words(static_cast<py::ssize_t>(bytes.size() / 4));
    for (py::ssize_t i = 0; i < words.size(); ++i) {
        const auto at = static_cast<std::size_t>(4 * i);
        words.mutable_at(i) = static_cast<std::uint32_t>(bytes[at]) |
                              static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                              static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                              static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }
    return words;
}

const topology::Topology& topology_or_v600(const topology::Topology* topology) {
    // Built once, on the first call given None, and shared by every later call; the returned
    // reference stays valid after the call.
    static const topology::Topology v600 = topology::Topology::v600();
    return topology != nullptr ? *topology : v600;
}

py::arg_v topology_argument() {
    return py::arg("topology") = py::none();
}

} // namespace tarnwick::python
