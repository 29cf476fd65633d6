/*
 * Exposes the tile topology to Python through pybind11. It binds a Topology class around a
 * logical-to-physical table, a read-only Route record, a `route` function that fills one in, and
 * the physical-tile functions, which are bound directly. Methods that can fail return a result
 * that `unwrap` turns into the Python error each docstring names. Functions taking an optional
 * topology fall back to the V600 through `topology_or_v600`, which `route` uses to resolve its
 * argument and `__repr__` uses as its point of comparison. A Route is computed once in `route` and
 * is only read afterwards.
 */
#include "tarnwick/topology.hpp"

#include "bindings.hpp"

#include <cstdint>
#include <string>

namespace tarnwick::python {

namespace {

using topology::Topology;

// What `route` tells about two logical tiles.
struct Route {
    // `source` and `destination` are the logical numbers exactly as passed to `route`, and the two
    // `_physical` fields are their table entries. The last four fields are derived from the
    // physical pair alone.
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    std::uint16_t source_physical = 0;
    std::uint16_t destination_physical = 0;
    std::int32_t displacement = 0;
    std::uint32_t direction = 0;
    std::int32_t time_to_mux = 0;
    std::int32_t paired_time_to_mux = 0;
};

// Builds a constructor-like string by concatenation. The uint16 fields go through std::to_string
// after promotion to int, so they print as numbers, not characters.
std::string route_repr(const Route& route) {
    return "Route(source=" + std::to_string(route.source) +
           ", destination=" + std::to_string(route.destination) +
           ", source_physical=" + std::to_string(route.source_physical) +
           ", destination_physical=" + std::to_string(route.destination_physical) +
           ", displacement=" + std::to_string(route.displacement) +
           ", direction=" + std::to_string(route.direction) +
           ", time_to_mux=" + std::to_string(route.time_to_mux) +
           ", paired_time_to_mux=" + std::to_string(route.paired_time_to_mux) + ")";
}

} // namespace

void bind_topology(py::module_& module) {
    using namespace pybind11::literals;

    // Exported as a module attribute, so Python can read the V600 tile count without constructing
    // a topology.
    module.attr("V600_TILE_COUNT") = topology::V600_TILE_COUNT;

    py::class_<Topology>(module, "Topology",
                         R"(The tile layout of a card: the physical number of each logical tile.

Callers name tiles by logical number (0 to tile_count - 1); route timing, instruction operands
and host packets use physical numbers. A V600 physical number reads as bit fields: bits 1..0 the
lane within a group of four, bits 5..2 the raw column group (bit 5 the half of the card), bits
10..6 the row. Tiles whose physical numbers differ only in bit 1 form a pair, which paired 64-bit
transfers use together.

Every function that takes a topology takes it as the keyword argument `topology`, and uses the
V600 when it is None. A Topology is immutable.)")
        .def(py::init([](const py::object& logical_to_physical) {
                 // The Python sequence is converted to uint16 entries by `u16_list_from`, which
                 // also receives the parameter name. The Topology is built from the converted
                 // list.
                 return Topology{u16_list_from(logical_to_physical, "logical_to_physical")};
             }),
             "logical_to_physical"_a,
             R"(A topology from its table: entry l is the physical number of logical tile l.)")
        .def_static("v600", &Topology::v600,
                    R"(The V600: 1,472 tiles, a permutation of the physical numbers 0..1471.

46 consecutive logical tiles (23 pairs) make a block; blocks 2k and 2k + 1 share column
group k, odd blocks run their rows in the opposite order.)")
        .def_property_readonly(
            "logical_to_physical",
            [](const Topology& topology) { return u16_array(topology.logical_to_physical); },
            "The table as a numpy uint16 array (a copy), indexed by logical tile.")
        .def_property_readonly("tile_count", &Topology::tile_count, "The number of tiles.")
        .def("__len__", &Topology::tile_count)
        .def(
            "physical",
            [](const Topology& topology, std::uint16_t logical) {
                // pybind11's conversion to std::uint16_t rejects integers that do not fit, so only
                // values 0..65535 reach `physical`. `unwrap` then returns the tile number or
                // raises the documented Tile error.
                return unwrap(topology.physical(logical));
            },
            "logical"_a,
            R"(The physical number of a logical tile.

Raises ExchangeError Tile(logical) when the tile is not below tile_count.)")
        .def(
            "paired_logical",
            [](const Topology& topology, std::uint16_t logical) {
                // The partner is found by flipping bit 1 of the physical number and looking the
                // result up in the table again, which is why a table without that entry raises.
                return unwrap(topology.paired_logical(logical));
            },
            "logical"_a,
            R"(The logical number of the tile's pair partner (physical number XOR 2).

Raises ExchangeError Tile(logical) when the tile is out of range or has no partner in the
table.)")
        .def(
            "paired_receiver_is_early",
            [](const Topology& topology, std::uint16_t receiver, std::uint16_t sender) {
                // The argument order follows the docstring, receiver before sender, so an error
                // reports the receiver first.
                return unwrap(topology.paired_receiver_is_early(receiver, sender));
            },
            "receiver"_a, "sender"_a,
            R"(Whether a word from `sender` reaches `receiver`'s multiplexer strictly earlier than it
reaches the receiver's pair partner's. Both tiles are logical; the receiver is looked up first,
so an out-of-range receiver is the one reported (ExchangeError Tile).)")
        .def(
            "__eq__", [](const Topology& a, const Topology& b) { return a == b; },
            py::is_operator())
        .def("__repr__", [](const Topology& topology) {
            // The comparison is by value against the default topology that a null pointer selects.
            // Any table equal to the V600's, including one built by hand, therefore prints as
            // `Topology.v600()`.
            if (topology == topology_or_v600(nullptr)) {
                return std::string("Topology.v600()");
            }
            // Other tables print only their size; a 4-tile table gives "Topology(<4 tiles>)".
            return "Topology(<" + std::to_string(topology.tile_count()) + " tiles>)";
        });

    // No constructor is bound, so Python cannot create a Route; every Route comes from `route`,
    // and all of its fields are read-only.
    py::class_<Route>(module, "Route",
                      R"(The route between two logical tiles: see tarnwick.route.)")
        .def_readonly("source", &Route::source, "The sending tile (logical).")
        .def_readonly("destination", &Route::destination, "The receiving tile (logical).")
        .def_readonly("source_physical", &Route::source_physical)
        .def_readonly("destination_physical", &Route::destination_physical)
        .def_readonly("displacement", &Route::displacement,
                      "The signed route displacement; on the V600 within -47..47.")
        .def_readonly(
            "direction", &Route::direction,
            "The send control of a send along the route: 1 for a positive displacement, else 2.")
        .def_readonly("time_to_mux", &Route::time_to_mux,
                      R"(The relative time, in cycles, at which a word from the source reaches the
destination's incoming multiplexer. A sender whose first send issues 112 - time_to_mux cycles
after its sync delivers at cycle 112.)")
        .def_readonly("paired_time_to_mux", &Route::paired_time_to_mux,
                      "The time by which a word has reached both tiles of the destination's pair.")
        .def_property_readonly(
            "same_pair",
            [](const Route& route) {
                // Flips bit 1 of the source's physical number. For example, 52 ^ 2 = 54, so
                // physical tiles 52 and 54 are a pair. Because the XOR always changes the value, a
                // tile is never its own pair.
                return (route.source_physical ^ 2u) == route.destination_physical;
            },
            "Whether the two tiles form a pair.")
        .def("__repr__", &route_repr);

    // Both physical numbers are looked up before anything is derived. A bad source therefore
    // raises before the destination is checked, and the four derived values never see an unchecked
    // tile.
    module.def(
        "route",
        [](std::uint16_t source, std::uint16_t destination, const Topology* given) {
            // A null `given`, which is what Python's None becomes, selects the V600, as the class
            // docstring says.
            const Topology& topology = topology_or_v600(given);
            Route route;
            route.source = source;
            route.destination = destination;
            // `unwrap` raises here for a logical tile outside the topology, ending the call before
            // the Route is returned.
            route.source_physical = unwrap(topology.physical(source));
            route.destination_physical = unwrap(topology.physical(destination));
            route.displacement =
                topology::route_displacement(route.source_physical, route.destination_physical);
            // Follows the displacement's sign. In the docstring example the displacement is 13, so
            // the direction is 1.
            route.direction =
                topology::direction(route.source_physical, route.destination_physical);
            route.time_to_mux =
                topology::time_to_mux(route.source_physical, route.destination_physical);
            route.paired_time_to_mux =
                topology::paired_time_to_mux(route.source_physical, route.destination_physical);
            return route;
        },
        "source"_a, "destination"_a, py::kw_only(), topology_argument(),
        R"(The route from one logical tile to another: their physical numbers, the route
displacement, the send direction and the times to the destination's multiplexer.

    >>> r = tarnwick.route(0, 1286)
    >>> r.destination_physical, r.displacement, r.direction, r.time_to_mux
    (53, 13, 1, -23)

Raises ExchangeError Tile(n) for a tile outside the topology (the V600 unless given).)");

    // These functions are bound without a wrapper. They take physical numbers, or a logical V600
    // number for the first one, with no topology lookup, and they return the C++ results
    // unchanged.
    module.def("v600_logical_to_physical", &topology::v600_logical_to_physical, "logical"_a,
               "The V600 physical number of a logical tile (meaningful below 1472).");
    module.def("route_displacement", &topology::route_displacement, "source"_a, "destination"_a,
               "The signed route displacement between two physical tiles.");
    module.def(
        "direction", &topology::direction, "source"_a, "destination"_a,
        "The send control between two physical tiles: 1 for a positive displacement, else 2.");
    module.def("time_to_mux", &topology::time_to_mux, "source"_a, "destination"_a,
               "The relative time at which a word from physical tile `source` reaches the incoming "
               "multiplexer of physical tile `destination`.");
    module.def(
        "paired_time_to_mux", &topology::paired_time_to_mux, "source"_a, "destination"_a,
        "The time by which a word from physical tile `source` reaches both tiles of the pair "
        "of physical tile `destination`.");
}

} // namespace tarnwick::python
