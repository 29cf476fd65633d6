/*
 * Plans one exchange phase. Each request is resolved against the topology and measured at offset 0
 * into one or two candidate forms, and is then placed transfer by transfer on a
 * PhaseProgramBuilder at the earliest offset it allows. prepare does the resolving and measuring,
 * and compute_bound and best_candidate turn the measured forms into a lower bound and a planned
 * order with a form per request. An Attempt owns one builder and records each request's offset,
 * timing and form as it is placed; its finish, callable only on an rvalue, turns the builder into
 * programs. plan_phase weighs the planned attempt against the caller's order and finishes the
 * shorter one, while phase_bound stops after the bound.
 */
#include "tarnwick/exchange/planner.hpp"

#include "exchange/planner_internal.hpp"
#include "tarnwick/debug.hpp"
#include "tarnwick/exchange/row_timing.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <ostream>
#include <utility>

namespace tarnwick::exchange {

namespace detail {

namespace {

// A transfer with a reserved source is paired whatever `point` says; otherwise `point`, taken from
// how the request assembles, picks point-to-point or multicast.
[[nodiscard]] TransferForm form_of(const ResolvedTransfer& transfer, bool point) noexcept {
    if (transfer.reserved_source) {
        return TransferForm::PairedMulticast;
    }
    return point ? TransferForm::PointToPoint : TransferForm::Multicast;
}

// The transfer in `kind`, measured at offset 0 as the builder measures it.
[[nodiscard]] Result<Form> measured_form(TransferForm kind, ResolvedTransfer transfer) {
    // The sender row fixes the payload span and starts the form's horizon; each receiver below can
    // only raise it.
    const auto sender = sender_row_timing(transfer.plan.sender, 0);
    TARNWICK_PROPAGATE(sender);
    Form form{.form = kind,
              .transfer = {},
              .payload_start = sender->start_cycles,
              .payload_end = sender->end_cycles,
              .sender_horizon = sender->horizon_cycles,
              .horizon = sender->horizon_cycles,
              .receivers = {},
              .events = {}};
    // Each receiver's events go onto the one flat `events` list, and its span keeps where its run
    // starts and how long it is; for example, receivers with 3 and then 2 events get first_event 0
    // and 3.
    form.receivers.reserve(transfer.receivers.size());
    for (std::size_t index = 0; index < transfer.receivers.size(); ++index) {
        // The receive row and its window are both measured at offset 0, the window for the
        // transfer's word count with std::nullopt as its last argument; plan.receivers and
        // receivers are read with the same index.
        const auto base = receive_row_timing(transfer.plan.receivers[index], 0);
        TARNWICK_PROPAGATE(base);
        const auto window = scheduled_receive_window(*base, 0, transfer.words, std::nullopt);
        TARNWICK_PROPAGATE(window);
        form.receivers.push_back(
            ReceiverSpan{.tile = transfer.receivers[index],
                         .mode = base->mode,
                         .source_start = window->source_start,
                         .source_end = window->source_end,
                         .payload_start = window->payload_start,
                         .horizon = window->horizon,
                         .pointer_address = window->pointer_address,
                         .first_event = static_cast<std::uint32_t>(form.events.size()),
                         .event_count = static_cast<std::uint32_t>(window->events.size())});
        for (const ReceiveEvent& event : window->events) {
            form.events.push_back(EventMark{event.cycles, event.kind});
        }
        form.horizon = std::max(form.horizon, window->horizon);
    }
    // The transfer is moved in last, after every read of it above; a failing row returns before
    // this, so no partial form is ever built.
    form.transfer = std::move(transfer);
    return form;
}

} // namespace

// Resolves and measures each request in order. On the first failure it records that request's
// index and error and returns at once, so `requests` then holds exactly the requests before it,
// which plan_phase relies on.
Prepared prepare(const topology::Topology& topology, std::span<const PhaseTransferRequest> requests,
                 const PhasePlanOptions& options) {
    Prepared prepared;
    prepared.requests.reserve(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const PhaseTransferRequest& request = requests[index];
        // `point` is asked with the request's incoming base, the same base the resolve below uses.
        const bool point = request.transfer.assembles_point_to_point(request.incoming_base);
        auto resolved = request.transfer.resolve(topology, request.incoming_base);
        if (!resolved) {
            prepared.failure = PlanError{index, resolved.error()};
            return prepared;
        }
        auto form = measured_form(form_of(*resolved, point), std::move(*resolved));
        if (!form) {
            prepared.failure = PlanError{index, form.error()};
            return prepared;
        }
        // Form 0 is always the request's own form, and it is the one place_in_order and the
        // fallback paths use.
        Request entry{{std::move(*form)}, request.not_before};
        // A transfer with a not_before keeps its form: the offset it names is one of that form.
        if (options.order == PlacementOrder::Planned && options.allow_multicast_form && point &&
            request.not_before == 0) {
            // The multicast alternative resolves without the incoming base; if it fails to resolve
            // or to measure, the request keeps its single form and no error is raised.
            if (auto multicast = request.transfer.resolve(topology, std::nullopt)) {
                if (auto measured = measured_form(TransferForm::Multicast, std::move(*multicast))) {
                    entry.forms.push_back(std::move(*measured));
                }
            }
        }
        prepared.requests.push_back(std::move(entry));
    }
    return prepared;
}

} // namespace detail

namespace {

using detail::Candidate;
using detail::Prepared;
using detail::Request;

using Placed = std::expected<void, PlanError>;

// Logical tile numbers are 16-bit: the tiles a phase can name.
[[nodiscard]] std::size_t phase_tiles(const topology::Topology& topology) noexcept {
    // Capped at 65536, the count of tiles a 16-bit tile number can address.
    return std::min<std::size_t>(topology.tile_count(),
                                 std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1);
}

// One placement of the phase, on a builder of its own.
class Attempt {
public:
    // The builder is sized by the tile count clamped to the uint16 maximum. offsets_, timings_ and
    // forms_ are indexed by request, not by placement order, so a request not yet placed keeps
    // offset 0 and form 0.
    Attempt(const topology::Topology& topology, std::size_t requests)
        : builder_(static_cast<std::uint16_t>(std::min<std::size_t>(
              topology.tile_count(), std::numeric_limits<std::uint16_t>::max()))),
          offsets_(requests, 0), timings_(requests), forms_(requests, 0) {
        order_.reserve(requests);
    }

    // The horizon so far: the largest horizon of any transfer placed.
    [[nodiscard]] std::uint32_t horizon() const noexcept { return horizon_; }

    // Places request `index` in its form `form` at its earliest offset from its not_before.
    [[nodiscard]] Placed place(const std::vector<Request>& requests, std::size_t index,
                               std::size_t form) {
        // The offset is searched from not_before and the transfer is appended there straight away,
        // with no other append on this builder in between.
        const ResolvedTransfer& transfer = requests[index].forms[form].transfer;
        const auto offset = builder_.earliest_transfer_offset(transfer, requests[index].not_before);
        // Either failure carries the request's index; the free place() then propagates it and
        // drops the whole attempt, so the builder is never used after a failed step.
        if (!offset) {
            return std::unexpected(PlanError{index, offset.error()});
        }
        auto timing = builder_.append_transfer_at(transfer, *offset);
        if (!timing) {
            return std::unexpected(PlanError{index, timing.error()});
        }
        // The largest timing horizon over the placed transfers, which plan_phase compares against
        // the lower bound and against the other attempt.
        horizon_ = std::max(horizon_, timing->horizon);
        offsets_[index] = *offset;
        timings_[index] = std::move(*timing);
        forms_[index] = form;
        order_.push_back(index);
        return {};
    }

    // Finishes the phase, measured against `bound`.
    [[nodiscard]] std::expected<PlannedPhase, PlanError>
    finish(const std::vector<Request>& requests, const PhaseBound& bound) && {
        // Consumes the builder, which is why finish runs only on an rvalue Attempt. A builder
        // failure belongs to no single transfer, hence the empty index.
        auto programs = std::move(builder_).finish();
        if (!programs) {
            return std::unexpected(PlanError{std::nullopt, programs.error()});
        }
        PlannedPhase phase;
        phase.transfers.reserve(requests.size());
        phase.forms.reserve(requests.size());
        // Walks every request and expects each one to have been placed. transfers and forms come
        // out in request order, while placement_order keeps the order in which they went in.
        for (std::size_t index = 0; index < requests.size(); ++index) {
            const detail::Form& form = requests[index].forms[forms_[index]];
            phase.transfers.push_back(PlacedTransfer{form.transfer, offsets_[index]});
            phase.forms.push_back(form.form);
        }
        phase.timings = std::move(timings_);
        phase.placement_order = std::move(order_);
        // The bound is rescored against the programs' event_cycles, not against the attempt's
        // horizon_.
        phase.bound = bound.measured(programs->event_cycles);
        phase.programs = std::move(*programs);
        return phase;
    }

private:
    PhaseProgramBuilder builder_;
    std::vector<std::uint32_t> offsets_;
    std::vector<PhaseTransferTiming> timings_;
    std::vector<std::size_t> forms_;
    std::vector<std::size_t> order_;
    std::uint32_t horizon_ = 0;
};

// The requests in `order`, each in its form `forms[index]`.
[[nodiscard]] std::expected<Attempt, PlanError> place(const topology::Topology& topology,
                                                      const std::vector<Request>& requests,
                                                      std::span<const std::size_t> order,
                                                      std::span<const std::size_t> forms) {
    // Stops at the first request that fails to place, returning its error. `forms` is indexed by
    // request, not by position in `order`.
    Attempt attempt(topology, requests.size());
    for (const std::size_t index : order) {
        TARNWICK_PROPAGATE(attempt.place(requests, index, forms[index]));
    }
    return attempt;
}

// The first `count` requests in the caller's order, in the forms `resolve` gave them.
[[nodiscard]] std::expected<Attempt, PlanError> place_in_order(const topology::Topology& topology,
                                                               const std::vector<Request>& requests,
                                                               std::size_t count) {
    // The order is 0 to count-1 and every request takes form 0; count is smaller than
    // requests.size() when prepare stopped early.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return place(topology, requests, order, std::vector<std::size_t>(requests.size(), 0));
}

} // namespace

// Keeps the other fields and fills in the placed horizon. Efficiency is lower_bound over that
// horizon, so 800 over 1000 gives 0.8, and a zero horizon counts as 1.0 instead of dividing by
// zero.
PhaseBound PhaseBound::measured(std::uint32_t placed_horizon) const noexcept {
    PhaseBound result = *this;
    result.horizon = placed_horizon;
    result.efficiency = placed_horizon == 0 ? 1.0
                                            : static_cast<double>(lower_bound) /
                                                  static_cast<double>(placed_horizon);
    return result;
}

std::expected<PlannedPhase, PlanError> plan_phase(const topology::Topology& topology,
                                                  std::span<const PhaseTransferRequest> requests,
                                                  const PhasePlanOptions& options) {
    const Prepared prepared = detail::prepare(topology, requests, options);
    if (prepared.failure) {
        // InOrder fails at this request unless it fails at an earlier one.
        TARNWICK_PROPAGATE(place_in_order(topology, prepared.requests, prepared.requests.size()));
        // This is reached only if every request before the failing one placed, so the reported
        // error is the failing request's resolve or measure error.
        return std::unexpected(*prepared.failure);
    }
    const std::vector<Request>& resolved = prepared.requests;
    // The bound is taken over the resolved requests on at most 65536 tiles; its tile_terms feed
    // the planner's choice of order and forms.
    const detail::BoundTerms terms = detail::compute_bound(resolved, phase_tiles(topology));

    std::optional<Attempt> planned;
    if (options.order == PlacementOrder::Planned) {
        const Candidate best =
            detail::best_candidate(resolved, phase_tiles(topology), terms.tile_terms);
        // A planned order that fails to place is dropped without its error, and the caller's order
        // then decides the result.
        if (auto placed = place(topology, resolved, best.order, best.forms)) {
            planned = std::move(*placed);
        }
    }
    // The caller's order too, unless the planner's phase already meets the lower bound; the
    // shorter phase is kept, the caller's on a tie.
    std::optional<std::expected<Attempt, PlanError>> in_order;
    // Places the caller's order at most once and caches the attempt or its error, so the
    // comparison and the fallback below share one result.
    const auto caller_order = [&]() -> std::expected<Attempt, PlanError>& {
        if (!in_order) {
            in_order = place_in_order(topology, resolved, resolved.size());
        }
        return *in_order;
    };
    // A planned horizon equal to the lower bound cannot be beaten, so the caller's order is
    // skipped. With lower_bound 900, a planned 900 is kept directly, while a planned 1000 against
    // a caller's 1000 yields to the caller's.
    if (!planned || planned->horizon() > terms.bound.lower_bound) {
        const auto& placed = caller_order();
        if (planned && placed && placed->horizon() <= planned->horizon()) {
            planned.reset();
        }
    }
    if (planned) {
        // If finishing the planned attempt fails, that error is also dropped and the caller's
        // order is finished instead.
        if (auto finished = std::move(*planned).finish(resolved, terms.bound)) {
            return finished;
        }
    }
    // Either no planned attempt was kept or it failed to finish, so the caller's order gives the
    // result or the error.
    auto& placed = caller_order();
    if (!placed) {
        return std::unexpected(placed.error());
    }
    return std::move(*placed).finish(resolved, terms.bound);
}

// Computes the same bound plan_phase measures against, without placing anything; a prepare failure
// is returned as it is.
std::expected<PhaseBound, PlanError> phase_bound(const topology::Topology& topology,
                                                 std::span<const PhaseTransferRequest> requests,
                                                 const PhasePlanOptions& options) {
    const Prepared prepared = detail::prepare(topology, requests, options);
    if (prepared.failure) {
        return std::unexpected(*prepared.failure);
    }
    return detail::compute_bound(prepared.requests, phase_tiles(topology)).bound;
}

// A value outside the enum falls through the switch to a placeholder name.
std::string_view name(PlacementOrder order) noexcept {
    switch (order) {
    case PlacementOrder::InOrder:
        return "InOrder";
    case PlacementOrder::Planned:
        return "Planned";
    }
    return "PlacementOrder(?)";
}

std::ostream& operator<<(std::ostream& out, PlacementOrder order) {
    return out << name(order);
}

// As with PlacementOrder, an unknown value prints as a placeholder name.
std::string_view name(TransferForm form) noexcept {
    switch (form) {
    case TransferForm::PointToPoint:
        return "PointToPoint";
    case TransferForm::Multicast:
        return "Multicast";
    case TransferForm::PairedMulticast:
        return "PairedMulticast";
    }
    return "TransferForm(?)";
}

std::ostream& operator<<(std::ostream& out, TransferForm form) {
    return out << name(form);
}

std::ostream& operator<<(std::ostream& out, const PhaseTransferRequest& request) {
    debug::Struct(out, "PhaseTransferRequest")
        .field("transfer", request.transfer)
        .field("incoming_base", request.incoming_base)
        .field("not_before", request.not_before)
        .finish();
    return out;
}

std::string to_string(const PhaseTransferRequest& request) {
    return debug::to_string(request);
}

std::ostream& operator<<(std::ostream& out, const PhasePlanOptions& options) {
    debug::Struct(out, "PhasePlanOptions")
        .field("order", options.order)
        .field("allow_multicast_form", options.allow_multicast_form)
        .finish();
    return out;
}

std::string to_string(const PhasePlanOptions& options) {
    return debug::to_string(options);
}

std::ostream& operator<<(std::ostream& out, const PhaseBound& bound) {
    debug::Struct(out, "PhaseBound")
        .field("bandwidth", bound.bandwidth)
        .field("lower_bound", bound.lower_bound)
        .field("horizon", bound.horizon)
        .field("efficiency", bound.efficiency)
        .field("critical_tile", bound.critical_tile)
        .finish();
    return out;
}

std::string to_string(const PhaseBound& bound) {
    return debug::to_string(bound);
}

// placement_order is printed apart from transfers because transfers are listed in request order.
std::ostream& operator<<(std::ostream& out, const PlannedPhase& phase) {
    debug::Struct(out, "PlannedPhase")
        .field("transfers", phase.transfers)
        .field("timings", phase.timings)
        .field("forms", phase.forms)
        .field("placement_order", phase.placement_order)
        .field("programs", phase.programs)
        .field("bound", phase.bound)
        .finish();
    return out;
}

std::string to_string(const PlannedPhase& phase) {
    return debug::to_string(phase);
}

// `transfer` is the failing request's index, and it is empty when the failure came from finishing
// the builder.
std::ostream& operator<<(std::ostream& out, const PlanError& error) {
    debug::Struct(out, "PlanError")
        .field("transfer", error.transfer)
        .field("error", error.error)
        .finish();
    return out;
}

std::string to_string(const PlanError& error) {
    return debug::to_string(error);
}

} // namespace tarnwick::exchange
