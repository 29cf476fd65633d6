#pragma once

// The phase planner: places a whole exchange phase, choosing the order in which its transfers go
// to the phase program builder and, where the caller allows it, the form a transfer is assembled
// in, and measures the result against a lower bound.
//
// The builder is greedy: it places each transfer at its earliest offset, and on every tile a
// receive stream starts only after the stream appended before it, so the order decides how long
// the exchange takes. `plan_phase` tries orders of its own, keeps the one whose phase ends first
// (never later than the caller's order), finishes it and reports its bound:
//
//     std::vector<PhaseTransferRequest> requests = ...;
//     const auto planned = plan_phase(topology, requests, PhasePlanOptions{});
//     if (!planned) { report(planned.error().transfer, planned.error().error); }
//     // planned->transfers feeds verify_phase; planned->programs holds every tile's program.
//
// Every choice is a function of the arguments alone: the same requests give the same phase.

#include "tarnwick/error.hpp"
#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/exchange/verify.hpp"
#include "tarnwick/topology.hpp"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::exchange {

// One transfer of a phase as the caller gives it.
struct PhaseTransferRequest {
    PhysicalTransfer transfer;
    // The receive base the caller arranged for the receiving tile, as `PhysicalTransfer::resolve`
    // takes it.
    std::optional<std::uint32_t> incoming_base;
    // The lowest schedule offset the placement may choose.
    std::uint32_t not_before = 0;

    friend bool operator==(const PhaseTransferRequest&, const PhaseTransferRequest&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseTransferRequest& request);
[[nodiscard]] std::string to_string(const PhaseTransferRequest& request);

enum class PlacementOrder : std::uint8_t {
    // The caller's order, in the forms `resolve` gives: exactly what a builder fed transfer by
    // transfer produces.
    InOrder,
    // An order (and, where allowed, forms) of the planner's choosing, never ending later than
    // InOrder.
    Planned,
};

[[nodiscard]] std::string_view name(PlacementOrder order) noexcept;
std::ostream& operator<<(std::ostream& out, PlacementOrder order);

struct PhasePlanOptions {
    PlacementOrder order = PlacementOrder::Planned;
    // Lets Planned assemble a single-destination 32-bit transfer that `resolve` makes
    // point-to-point (its destination is the receiving tile's incoming base) as a one-receiver
    // multicast instead, as `resolve` without an incoming base does. Both forms send the same words
    // and write them at the destination address, at the same distance from their payload start;
    // the point-to-point form starts 112 - time_to_mux cycles after the phase entry at the
    // earliest, the multicast form as early as the route allows. They differ in the incoming
    // pointer they leave behind: the point-to-point form keeps it relative to the tile's incoming
    // base (its pointer control writes 0), the multicast form sets it to the absolute destination
    // address. That matters to code after the phase that relies on the pointer, such as a
    // following exchange step with `preserve_base_registers`. A transfer with a not_before keeps
    // its form: the offset it names is one of that form.
    bool allow_multicast_form = false;

    friend constexpr bool operator==(const PhasePlanOptions&, const PhasePlanOptions&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhasePlanOptions& options);
[[nodiscard]] std::string to_string(const PhasePlanOptions& options);

// How a transfer was assembled.
enum class TransferForm : std::uint8_t {
    PointToPoint,    // one receiver, selected directly; the pointer stays at the incoming base
    Multicast,       // 32-bit words to one or more receivers, each pointed at its address
    PairedMulticast, // 64-bit items to receiving tile pairs
};

[[nodiscard]] std::string_view name(TransferForm form) noexcept;
std::ostream& operator<<(std::ostream& out, TransferForm form);

// How close a phase comes to what its transfers allow.
struct PhaseBound {
    // Over all tiles, the largest of the payload cycles a tile sends and the payload cycles it
    // receives (one word, or one paired item, a cycle). A paired sender's reserved partner is not
    // counted.
    std::uint32_t bandwidth = 0;
    // No placement of these transfers by the phase program builder, in any order and in any form
    // allowed, ends earlier. The largest of three kinds of term:
    // - lone: a transfer's own horizon, placed at its not_before in its cheapest allowed form;
    // - tile: per tile and direction, the earliest start of its intervals, their total length and
    //   the shortest tail after one of them ends;
    // - conflict: transfers that pairwise share a receiving tile run one after another.
    // Each term is argued where it is computed.
    std::uint32_t lower_bound = 0;
    // The horizon of the placed phase; 0 when nothing was placed.
    std::uint32_t horizon = 0;
    // lower_bound / horizon; 1 for an empty phase, 0 when nothing was placed.
    double efficiency = 0.0;
    // The tile whose term sets lower_bound, the lowest on a tie; absent when a lone transfer or a
    // conflict set sets it alone.
    std::optional<std::uint16_t> critical_tile;

    // The same bound measured against a placed phase's horizon.
    [[nodiscard]] PhaseBound measured(std::uint32_t placed_horizon) const noexcept;

    friend constexpr bool operator==(const PhaseBound&, const PhaseBound&) = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseBound& bound);
[[nodiscard]] std::string to_string(const PhaseBound& bound);

// A placed and finished phase.
struct PlannedPhase {
    // In the caller's transfer order: each resolved transfer with its offset (ready for
    // verify_phase), where it landed, and the form it was assembled in.
    std::vector<PlacedTransfer> transfers;
    std::vector<PhaseTransferTiming> timings;
    std::vector<TransferForm> forms;
    // The caller's indices of the transfers in the order they were placed.
    std::vector<std::size_t> placement_order;
    PhasePrograms programs;
    // Measured against programs.event_cycles.
    PhaseBound bound;

    friend bool operator==(const PlannedPhase&, const PlannedPhase&) = default;
};

std::ostream& operator<<(std::ostream& out, const PlannedPhase& phase);
[[nodiscard]] std::string to_string(const PlannedPhase& phase);

// A failure, with the transfer it belongs to.
struct PlanError {
    // The failing transfer's index in the caller's order; absent when finishing the phase failed.
    std::optional<std::size_t> transfer;
    ExchangeError error;

    friend constexpr bool operator==(const PlanError&, const PlanError&) = default;
};

std::ostream& operator<<(std::ostream& out, const PlanError& error);
[[nodiscard]] std::string to_string(const PlanError& error);

// Places every request on a builder for the topology's tiles and finishes the phase.
//
// InOrder resolves, searches from not_before and appends each request in turn, exactly as a
// caller feeding the builder would, and finishes. Planned compares orders of its own (rounds,
// colour classes, the same with point-to-point transfers last, a list schedule, longest tail
// first) on a model of the builder, places the best for real and, unless that meets the lower
// bound, the caller's order too, and finishes the one that ends first, the caller's on a tie. An
// order that fails is dropped, so Planned may place a phase that InOrder cannot; it fails only
// where InOrder fails, with InOrder's error, whose index is that of the first request InOrder
// cannot resolve or place.
[[nodiscard]] std::expected<PlannedPhase, PlanError>
plan_phase(const topology::Topology& topology, std::span<const PhaseTransferRequest> requests,
           const PhasePlanOptions& options);

// The bandwidth and lower bound of the requests, with the forms `options` allows; horizon and
// efficiency stay unmeasured (see PhaseBound::measured). Fails with the first request that does
// not resolve.
[[nodiscard]] std::expected<PhaseBound, PlanError>
phase_bound(const topology::Topology& topology, std::span<const PhaseTransferRequest> requests,
            const PhasePlanOptions& options = {});

} // namespace tarnwick::exchange
