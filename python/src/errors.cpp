/*
 * Turns the C++ exceptions that escape bound calls into instances of the Python exception classes
 * fetched by name from tarnwick._errors. translate rethrows the pending exception and tries the
 * library's failure types first. It builds each Python exception from the error's rendered text,
 * its kind name, an optional message and its fields, then sets that instance as the raised error.
 * exchange_error_object is also used by other binding code, and bind_errors must run at module
 * setup so the translator is in place before any translated call.
 */
#include "bindings.hpp"
#include "tarnwick/driver/json_reader.hpp"

#include <new>
#include <string>
#include <type_traits>
#include <variant>

namespace tarnwick::python {

namespace {

// The exception classes live in tarnwick/_errors.py, where they are documented.
py::object error_class(const char* name) {
    // The import runs on every lookup; Python's module cache turns repeat imports into a
    // dictionary lookup rather than a reload.
    return py::module_::import("tarnwick._errors").attr(name);
}

void raise(const char* class_name, const py::object& instance) {
    // Setting the error indicator and returning normally tells pybind11 the exception was
    // translated, so no later translator sees it.
    PyErr_SetObject(error_class(class_name).ptr(), instance.ptr());
}

// The variant's values by name.
py::dict exchange_error_fields(const ExchangeError& error) {
    py::dict fields;
    // Only one alternative is active, so at most one branch fills the dict; an alternative not
    // matched here leaves it empty.
    std::visit(
        [&](const auto& value) {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, ExchangeError::Tile>) {
                fields["tile"] = value.tile;
            } else if constexpr (std::is_same_v<V, ExchangeError::Count>) {
                fields["count"] = value.count;
            } else if constexpr (std::is_same_v<V, ExchangeError::Schedule>) {
                // Building the str from data and size keeps messages that are not null-terminated
                // intact.
                const std::string_view message = value.message;
                fields["message"] = py::str(message.data(), message.size());
            } else if constexpr (std::is_same_v<V, ExchangeError::PlanOffsetRange>) {
                fields["cycles"] = value.cycles;
                fields["maximum"] = value.maximum;
            } else if constexpr (std::is_same_v<V, ExchangeError::Address>) {
                fields["address"] = value.address;
            }
        },
        error.value());
    return fields;
}

py::object optional_message(std::string_view message, bool present) {
    return present ? py::object(py::str(message.data(), message.size())) : py::object(py::none());
}

void raise_codegen_error(const emit::CodegenError& error) {
    const ExchangeError* exchange = error.exchange();
    py::object message = py::none();
    if (exchange == nullptr) {
        // Without an exchange error, the codegen error's own message is used. With one, only a
        // Schedule error contributes its message, and every other kind leaves None.
        message = optional_message(error.message(), true);
    } else if (const auto* schedule = exchange->get_if<ExchangeError::Schedule>()) {
        message = optional_message(schedule->message, true);
    }
    const std::string_view kind = error.name();
    // The Python constructor takes, in order, the rendered text, the kind name, the message or
    // None, and the nested ExchangeError instance or None.
    raise("CodegenError",
          error_class("CodegenError")(to_string(error), py::str(kind.data(), kind.size()), message,
                                      exchange ? exchange_error_object(*exchange) : py::none()));
}

// Tried before pybind11's own translator: the library's errors, the driver's input faults, and
// every other C++ exception as InternalError. pybind11's own exceptions (type_error and the like)
// and std::bad_alloc are passed on to pybind11, which raises their Python counterparts.
void translate(std::exception_ptr pointer) {
    // Clause order matters: every library type is caught before the std::exception fallback.
    // pybind11's exceptions and std::bad_alloc are rethrown ahead of it so they do not become
    // InternalError. A thrown value that is not a std::exception escapes this function and reaches
    // pybind11's other translators.
    try {
        std::rethrow_exception(pointer);
    } catch (const ExchangeFailure& failure) {
        raise("ExchangeError", exchange_error_object(failure.error, failure.transfer));
    } catch (const CodegenFailure& failure) {
        raise_codegen_error(failure.error);
    } catch (const driver::InputError& error) {
        raise("InputError", error_class("InputError")(error.place(), error.message()));
    } catch (const InternalFailure& error) {
        raise("InternalError", error_class("InternalError")(error.what()));
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        raise("InternalError",
              error_class("InternalError")(std::string("unexpected failure: ") + error.what()));
    }
}

} // namespace

// Only a Schedule error carries a message. transfer, when present, becomes a Python int, and None
// otherwise.
py::object exchange_error_object(const ExchangeError& error, std::optional<std::size_t> transfer) {
    const auto* schedule = error.get_if<ExchangeError::Schedule>();
    const std::string_view kind = error.name();
    return error_class("ExchangeError")(
        to_string(error), py::str(kind.data(), kind.size()),
        schedule ? optional_message(schedule->message, true) : py::object(py::none()),
        exchange_error_fields(error),
        transfer ? py::object(py::int_(*transfer)) : py::object(py::none()));
}

void bind_errors() {
    // pybind11 tries registered translators newest first, so this one runs before pybind11's
    // built-in translation.
    py::register_exception_translator(translate);
}

} // namespace tarnwick::python
