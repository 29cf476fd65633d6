#pragma once

// Internal pieces of the phase planner: the requests resolved and measured once, the lower bound,
// and the candidate orders compared on a model of the builder.

#include "tarnwick/exchange/planner.hpp"
#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/exchange/row_timing.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::exchange::detail {

// A receive event of a stream: the cycle it takes effect and what it sets.
struct EventMark {
    std::uint32_t cycles = 0;
    ReceiveEventKind kind = ReceiveEventKind::OrdinarySource;
};

// One receiver of a transfer placed at offset 0.
struct ReceiverSpan {
    std::uint16_t tile = 0;
    ReceiveMode mode = ReceiveMode::Ordinary;
    // The incoming multiplexer belongs to the stream during [source_start, source_end).
    std::uint32_t source_start = 0;
    std::uint32_t source_end = 0;
    // The incoming pointer takes the stream's items from here on, one a cycle.
    std::uint32_t payload_start = 0;
    // The end of the stream's window, its row's tail included.
    std::uint32_t horizon = 0;
    std::optional<std::uint32_t> pointer_address;
    // The stream's receive events, Form::events[first_event, first_event + event_count).
    std::uint32_t first_event = 0;
    std::uint32_t event_count = 0;
};

// A transfer in one form, and what it does placed at offset 0. At offset o every cycle here is o
// later, whatever the tiles hold already: the builder shifts rows without changing them, and a
// receive window's intervals and horizon come from its row alone (a continuing pointer or a
// dropped teardown only removes events).
struct Form {
    TransferForm form = TransferForm::Multicast;
    ResolvedTransfer transfer;
    // The sender's payload interval and row horizon.
    std::uint32_t payload_start = 0;
    std::uint32_t payload_end = 0;
    std::uint32_t sender_horizon = 0;
    // The largest horizon of the transfer's rows: the sender's and every receive window's.
    std::uint32_t horizon = 0;
    std::vector<ReceiverSpan> receivers;
    std::vector<EventMark> events;
};

// One request, resolved: forms[0] as `resolve` gives it; forms[1], where allowed, the multicast
// form of a point-to-point transfer.
struct Request {
    std::vector<Form> forms;
    std::uint32_t not_before = 0;
};

// The requests resolved and measured in order, up to the first that fails.
struct Prepared {
    std::vector<Request> requests;
    std::optional<PlanError> failure;
};

[[nodiscard]] Prepared prepare(const topology::Topology& topology,
                               std::span<const PhaseTransferRequest> requests,
                               const PhasePlanOptions& options);

// The bound, and per tile the largest of its tile terms (0 for a tile without transfers).
struct BoundTerms {
    PhaseBound bound;
    std::vector<std::uint64_t> tile_terms;
};

[[nodiscard]] BoundTerms compute_bound(const std::vector<Request>& requests, std::size_t tiles);

// An order of the requests with the form chosen for each (indexed by request), and the horizon
// the model predicts for it.
struct Candidate {
    std::vector<std::size_t> order;
    std::vector<std::size_t> forms;
    std::uint64_t horizon = 0;
};

// The planner's candidate orders, in their preference on a tie: the list schedule, longest tail
// first, the colour classes, the same classes last first, the cyclic rounds, the colour classes
// with the point-to-point transfers last.
enum class CandidateKind : std::uint8_t {
    List,
    LongestTail,
    Classes,
    LastClassFirst,
    Rounds,
    PointToPointLast,
};

// The candidate of `kind` on the model, or nothing when its horizon would exceed `limit`: it stops
// as soon as it knows.
[[nodiscard]] std::optional<Candidate>
candidate(CandidateKind kind, const std::vector<Request>& requests, std::size_t tiles,
          const std::vector<std::uint64_t>& tile_terms, std::uint64_t limit);

// The candidate with the smallest predicted horizon, the preferred kind on a tie.
[[nodiscard]] Candidate best_candidate(const std::vector<Request>& requests, std::size_t tiles,
                                       const std::vector<std::uint64_t>& tile_terms);

} // namespace tarnwick::exchange::detail
