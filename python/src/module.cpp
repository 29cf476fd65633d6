// The extension module tarnwick._tarnwick; the package tarnwick (python/tarnwick/__init__.py)
// exports its names.

#include "bindings.hpp"
#include "tarnwick/version.hpp"

PYBIND11_MODULE(_tarnwick, module) {
    namespace python = tarnwick::python;
    module.doc() = "The library's operations; import them from the package tarnwick.";
    module.attr("__version__") = tarnwick::version_string;
    // Classes and functions carry the name of the package that exports them, as their
    // documentation and pickles name them.
    module.attr("__name__") = "tarnwick";
    python::bind_errors();
    python::bind_topology(module);
    python::bind_exchange(module);
    python::bind_planner(module);
    python::bind_host(module);
    python::bind_decode(module);
    python::bind_program(module);
    python::bind_driver(module);
    module.attr("__name__") = "tarnwick._tarnwick";
}
