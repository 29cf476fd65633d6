/*
 * Exposes the exchange-phase planner to Python: the request and option classes that go in, the
 * placed phase and its bound that come out, and the two entry points plan_phase and phase_bound.
 * Both entry points run through on_requests. It turns the Python requests into C++ values with
 * requests_from, fills in missing options, takes the topology table from topology_or_v600, then
 * releases the GIL and runs the planner operation. A failed result is thrown as an ExchangeFailure
 * carrying the failing request's index. Every Python object is read before the GIL is released, so
 * the planner works only on C++ data.
 */
#include "tarnwick/exchange/planner.hpp"

#include "bindings.hpp"

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::python {

namespace {

using exchange::PhaseBound;
using exchange::PhasePlanOptions;
using exchange::PhaseTransferRequest;
using exchange::PlacementOrder;
using exchange::PlannedPhase;
using exchange::TransferForm;

// The requests of a phase: PhaseTransferRequests, or PhysicalTransfers taken as requests without a
// receive base or a lowest offset.
std::vector<PhaseTransferRequest> requests_from(const py::handle requests) {
    // sequence_items yields the items as a list, labelled requests for conversion errors. An empty
    // sequence gives an empty phase, which this code passes on without a check.
    const py::list items = sequence_items(requests, "requests");
    std::vector<PhaseTransferRequest> result;
    result.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const py::handle item = items[i];
        // Each item is tested against the two accepted classes in turn. Casting by value puts a
        // C++ copy into the vector, so the planner no longer depends on the Python objects.
        if (py::isinstance<PhaseTransferRequest>(item)) {
            result.push_back(item.cast<PhaseTransferRequest>());
        } else if (py::isinstance<exchange::PhysicalTransfer>(item)) {
            // A bare PhysicalTransfer gets the same values as the PhaseTransferRequest constructor
            // defaults below (no incoming base, not_before 0), so t and PhaseTransferRequest(t)
            // plan alike.
            result.push_back(
                PhaseTransferRequest{.transfer = item.cast<exchange::PhysicalTransfer>(),
                                     .incoming_base = std::nullopt,
                                     .not_before = 0});
        } else {
            // The message names the position and type, for example requests[3] ... got str. The
            // TypeError leaves before the planner runs.
            throw py::type_error("requests[" + std::to_string(i) +
                                 "]: expected a PhaseTransferRequest or a PhysicalTransfer, got " +
                                 type_name(item));
        }
    }
    return result;
}

// Runs a planner operation on the requests without the GIL; its PlanError becomes an
// ExchangeError with the failing request's index.
template <class Operation>
auto on_requests(const py::object& requests, const PhasePlanOptions* given,
                 const topology::Topology* topology, Operation operation) {
    // This conversion reads Python objects, so it must finish here while the GIL is still held. A
    // conversion error escapes before the release.
    const std::vector<PhaseTransferRequest> phase = requests_from(requests);
    // Python None arrives as a null pointer and falls back to a value-initialized
    // PhasePlanOptions. A given object is copied into the local.
    const PhasePlanOptions options = given != nullptr ? *given : PhasePlanOptions{};
    const topology::Topology& table = topology_or_v600(topology);
    // The GIL stays free to the end of the function, so the operation must not touch Python. On a
    // throw, the guard's destructor reacquires the GIL during unwinding, before pybind11
    // translates the ExchangeFailure.
    const py::gil_scoped_release release;
    // The span is a view of phase, which lives until the function returns, so the operation can
    // read the requests for its whole run.
    auto result = operation(table, std::span<const PhaseTransferRequest>(phase), options);
    // A failed result carries the planner's error and the index of the failing request.
    // ExchangeFailure takes both; the docstrings expose the index as .transfer, which is None when
    // finishing the phase failed.
    if (!result) {
        throw ExchangeFailure{result.error().error, result.error().transfer};
    }
    // Moving the value out hands the planned phase, with every tile's program, to the caller
    // without a further copy.
    return *std::move(result);
}

} // namespace

// The enums and classes are registered before the two functions whose defaults and signatures
// refer to them.
void bind_planner(py::module_& module) {
    using namespace pybind11::literals;

    // This enum must be registered before PhasePlanOptions, because that constructor uses
    // PlacementOrder.Planned as a default argument, and pybind11 converts defaults when the
    // constructor is defined.
    py::enum_<PlacementOrder>(module, "PlacementOrder",
                              "The order in which plan_phase places a phase's transfers.")
        .value("InOrder", PlacementOrder::InOrder,
               "the caller's order, in the forms resolve gives: what a builder fed transfer by "
               "transfer makes")
        .value("Planned", PlacementOrder::Planned,
               "an order (and, where allowed, forms) of the planner's choosing, never ending later "
               "than InOrder");

    // TransferForm values appear only in PlannedPhase.forms; no function in this file takes one.
    py::enum_<TransferForm>(module, "TransferForm", "How a transfer was assembled.")
        .value("PointToPoint", TransferForm::PointToPoint,
               "one receiver, selected directly; its pointer stays at the incoming base")
        .value("Multicast", TransferForm::Multicast,
               "32-bit words to one or more receivers, each pointed at its address")
        .value("PairedMulticast", TransferForm::PairedMulticast,
               "64-bit items to receiving tile pairs");

    auto request = py::class_<PhaseTransferRequest>(
        module, "PhaseTransferRequest", "One transfer of a phase as plan_phase takes it.");
    // Only transfer may be passed positionally. py::kw_only makes incoming_base and not_before
    // keyword-only, for example PhaseTransferRequest(t, incoming_base=0x70000).
    request
        .def(py::init([](exchange::PhysicalTransfer transfer,
                         std::optional<std::uint32_t> incoming_base, std::uint32_t not_before) {
                 return PhaseTransferRequest{.transfer = std::move(transfer),
                                             .incoming_base = incoming_base,
                                             .not_before = not_before};
             }),
             "transfer"_a, py::kw_only(), "incoming_base"_a = py::none(), "not_before"_a = 0,
             R"(transfer: the PhysicalTransfer.
incoming_base: the receive base the caller arranged for the receiving tile, as
    PhysicalTransfer.resolve takes it.
not_before: the lowest schedule offset the placement may choose.)")
        .def_readonly("transfer", &PhaseTransferRequest::transfer)
        .def_readonly("incoming_base", &PhaseTransferRequest::incoming_base)
        .def_readonly("not_before", &PhaseTransferRequest::not_before);
    value_methods(request);

    auto options = py::class_<PhasePlanOptions>(module, "PhasePlanOptions",
                                                "How plan_phase may place a phase.");
    // Both fields are keyword-only and default to Planned and False, so PhasePlanOptions() lets
    // the planner choose the order and keeps every transfer's form.
    options
        .def(py::init([](PlacementOrder order, bool allow_multicast_form) {
                 return PhasePlanOptions{.order = order,
                                         .allow_multicast_form = allow_multicast_form};
             }),
             py::kw_only(), "order"_a = PlacementOrder::Planned, "allow_multicast_form"_a = false,
             R"(order: PlacementOrder.Planned (the default) or PlacementOrder.InOrder.
allow_multicast_form: let Planned assemble a single-destination Word32 transfer that resolve
    makes point-to-point (its destination is the receiving tile's incoming base) as a
    one-receiver multicast instead. Both write the same words at the same place; the multicast
    form may start earlier but leaves the receiver's incoming pointer at the absolute address
    rather than relative to its base, which matters to code after the phase that relies on the
    pointer. A transfer with a not_before keeps its form.)")
        .def_readonly("order", &PhasePlanOptions::order)
        .def_readonly("allow_multicast_form", &PhasePlanOptions::allow_multicast_form);
    value_methods(options);

    auto bound = py::class_<PhaseBound>(
        module, "PhaseBound", "How close a placed phase comes to what its transfers allow.");
    // efficiency is lower_bound over horizon: a phase with a lower bound of 900 cycles placed at
    // horizon 1000 reports 0.9. A PhaseBound from phase_bound stays unmeasured until measured() is
    // given a horizon.
    bound
        .def_readonly(
            "bandwidth", &PhaseBound::bandwidth,
            "Over all tiles, the largest of the payload cycles a tile sends and those it receives.")
        .def_readonly(
            "lower_bound", &PhaseBound::lower_bound,
            R"(No placement of these transfers by the phase builder, in any order and any allowed form,
ends earlier: the largest of each transfer's own horizon, per-tile terms (the earliest start of
its intervals, their total length, the shortest tail after one of them) and sets of transfers
that share a receiving tile.)")
        .def_readonly("horizon", &PhaseBound::horizon,
                      "The horizon of the placed phase; 0 when nothing was placed.")
        .def_readonly("efficiency", &PhaseBound::efficiency,
                      "lower_bound / horizon: 1 for an empty phase, 0 when nothing was placed.")
        .def_readonly("critical_tile", &PhaseBound::critical_tile,
                      "The tile whose term sets the lower bound (the lowest on a tie), or None.")
        .def("measured", &PhaseBound::measured, "placed_horizon"_a,
             "The same bound measured against a placed phase's horizon.");
    value_methods(bound);

    auto planned = py::class_<PlannedPhase>(
        module, "PlannedPhase",
        R"(A phase placed by plan_phase and finished. Lists are in the caller's transfer order;
transfers feeds verify_phase, programs holds every tile's program.)");
    // The list properties convert the C++ vectors with list_to on each access. Entry i of
    // transfers, timings and forms belongs to request i, while a placement_order of [2, 0, 1]
    // means request 2 was placed first, then 0, then 1.
    planned
        .def_property_readonly(
            "transfers", [](const PlannedPhase& p) { return list_to(p.transfers); },
            "Each transfer resolved, with the offset it was placed at (PlacedTransfer).")
        .def_property_readonly(
            "timings", [](const PlannedPhase& p) { return list_to(p.timings); },
            "Where each transfer landed (PhaseTransferTiming).")
        .def_property_readonly(
            "forms", [](const PlannedPhase& p) { return list_to(p.forms); },
            "How each transfer was assembled (TransferForm).")
        .def_property_readonly(
            "placement_order", [](const PlannedPhase& p) { return py::cast(p.placement_order); },
            "The caller's indices of the transfers in the order they were placed.")
        .def_readonly("programs", &PlannedPhase::programs,
                      "Every tile's program and horizon (PhasePrograms).")
        .def_property_readonly(
            "horizon", [](const PlannedPhase& p) { return p.programs.event_cycles; },
            "The phase horizon in cycles.")
        .def_readonly("bound", &PlannedPhase::bound,
                      "The phase's PhaseBound, measured against its horizon.")
        .def("__repr__", [](const PlannedPhase& p) {
            // std::to_string prints the efficiency with six decimals, so 0.9 shows as 0.900000.
            return "<PlannedPhase: " + std::to_string(p.transfers.size()) + " transfers, horizon " +
                   std::to_string(p.programs.event_cycles) + " cycles, efficiency " +
                   std::to_string(p.bound.efficiency) + ">";
        });
    // Equality compares the whole C++ PlannedPhase. py::is_operator makes a comparison with
    // another type return NotImplemented instead of raising a TypeError.
    planned.def(
        "__eq__", [](const PlannedPhase& a, const PlannedPhase& b) { return a == b; },
        py::is_operator());

    // options may be passed positionally or left as None. topology is keyword-only, with the
    // argument spec from topology_argument().
    module.def(
        "plan_phase",
        [](const py::object& requests, const PhasePlanOptions* options,
           const topology::Topology* topology) {
            // The generic lambda forwards the table, span and options that on_requests builds to
            // exchange::plan_phase, in that order.
            return on_requests(requests, options, topology, [](const auto&... arguments) {
                return exchange::plan_phase(arguments...);
            });
        },
        "requests"_a, "options"_a = py::none(), py::kw_only(), topology_argument(),
        R"(Places a whole exchange phase and finishes it: a PlannedPhase.

requests: the phase's transfers, each a PhaseTransferRequest, or a PhysicalTransfer for one
    without a receive base or a lowest offset.
options: PhasePlanOptions; by default the planner chooses the order (PlacementOrder.Planned)
    and keeps every transfer's form.

The builder places each transfer at its earliest offset, and on every tile a receive stream
starts only after the one appended before it, so the order decides how long the exchange takes.
InOrder resolves and places the requests in the caller's order, exactly as a caller feeding a
PhaseProgramBuilder would. Planned tries orders of its own and keeps the one whose phase ends
first, the caller's order included, so it never ends later. Either way the result's bound says
how close the phase comes to what its transfers allow (bound.efficiency), and every choice is a
function of the arguments alone.

    requests = [tarnwick.PhysicalTransfer(source=s, source_addresses=[0x60000],
                                          destinations=[(d, 0x70000 + 0x100 * s)], words=64)
                for s in range(16) for d in range(16) if s != d]
    planned = tarnwick.plan_phase(requests)
    assert tarnwick.verify_phase(planned.transfers, planned.programs).holds
    print(planned.bound.efficiency)

Raises ExchangeError where placing the requests in the caller's order fails (Planned fails
only there too), with .transfer the index of the first request that cannot be resolved or
placed (None when finishing the phase failed). Releases the GIL.)");

    // phase_bound shares on_requests with plan_phase, so it takes the same request forms, option
    // defaults, GIL release and error index, but places nothing. Its lower_bound is compared with
    // a PlannedPhase through measured(horizon).
    module.def(
        "phase_bound",
        [](const py::object& requests, const PhasePlanOptions* options,
           const topology::Topology* topology) {
            return on_requests(requests, options, topology, [](const auto&... arguments) {
                return exchange::phase_bound(arguments...);
            });
        },
        "requests"_a, "options"_a = py::none(), py::kw_only(), topology_argument(),
        R"(The bandwidth and lower bound of a phase's requests, with the forms `options` allows,
without placing them: a PhaseBound whose horizon and efficiency are unmeasured (see
PhaseBound.measured). Raises ExchangeError, with .transfer, for the first request that does not
resolve. Releases the GIL.)");
}

} // namespace tarnwick::python
