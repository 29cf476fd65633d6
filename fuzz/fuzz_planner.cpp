// The phase planner: arbitrary requests (tiles, addresses, counts, widths, incoming bases,
// not_before) placed by `plan_phase` in the caller's order and in the planner's, with or without
// the multicast form.
//
// Promises checked: the planner fails only where the caller's order fails, with the same
// transfer index and error; where both place the phase, the planner's ends no later, keeps every
// not_before, changes a form only from point-to-point to multicast and only where allowed, ends no
// earlier than the lower bound (as the caller's order does), reports the bound `phase_bound` gives,
// holds under `verify_phase`, and comes out the same when planned again. Each candidate order held
// to a limit is dropped exactly when its horizon, modelled to the end, exceeds the limit, and the
// candidate chosen is the one with the smallest horizon, the preferred kind on a tie.

#include "exchange/planner_internal.hpp"
#include "fuzz_exchange.hpp"
#include "fuzz_input.hpp"
#include "tarnwick/exchange/planner.hpp"
#include "tarnwick/exchange/verify.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

using namespace tarnwick;
using namespace tarnwick::fuzz;
using exchange::PhasePlanOptions;
using exchange::PhaseTransferRequest;
using exchange::PlacementOrder;
using exchange::TransferForm;
using exchange::TransferWidth;

std::uint32_t address(FuzzInput& in) {
    if (in.chance(80)) {
        return 0x40000 + 8 * in.in_range<std::uint32_t>(0, 0x3000);
    }
    return in.integral<std::uint32_t>();
}

void check_candidates(const std::vector<PhaseTransferRequest>& requests,
                      const PhasePlanOptions& options) {
    using exchange::detail::Candidate;
    using exchange::detail::CandidateKind;
    const auto prepared = exchange::detail::prepare(v600(), requests, options);
    if (prepared.failure || prepared.requests.empty()) {
        return;
    }
    const std::size_t tiles = v600().tile_count();
    const auto terms = exchange::detail::compute_bound(prepared.requests, tiles);
    const auto same = [](const Candidate& left, const Candidate& right) {
        return left.order == right.order && left.forms == right.forms &&
               left.horizon == right.horizon;
    };
    std::optional<Candidate> reference;
    for (const CandidateKind kind :
         {CandidateKind::List, CandidateKind::LongestTail, CandidateKind::Classes,
          CandidateKind::LastClassFirst, CandidateKind::Rounds, CandidateKind::PointToPointLast}) {
        const auto full =
            exchange::detail::candidate(kind, prepared.requests, tiles, terms.tile_terms,
                                        std::numeric_limits<std::uint64_t>::max());
        TARNWICK_FUZZ_CHECK(full.has_value());
        const auto at = exchange::detail::candidate(kind, prepared.requests, tiles,
                                                    terms.tile_terms, full->horizon);
        TARNWICK_FUZZ_CHECK(at && same(*at, *full));
        TARNWICK_FUZZ_CHECK(!exchange::detail::candidate(kind, prepared.requests, tiles,
                                                         terms.tile_terms, full->horizon - 1));
        if (!reference || full->horizon < reference->horizon) {
            reference = full;
        }
    }
    TARNWICK_FUZZ_CHECK(same(
        exchange::detail::best_candidate(prepared.requests, tiles, terms.tile_terms), *reference));
}

PhaseTransferRequest request_of(FuzzInput& in) {
    PhaseTransferRequest request;
    exchange::PhysicalTransfer& transfer = request.transfer;
    const bool paired = !in.chance(80);
    transfer.width = paired ? TransferWidth::Paired64 : TransferWidth::Word32;
    transfer.source = tile(in);
    if (in.chance(95)) {
        transfer.source_addresses.push_back(address(in));
    }
    const std::size_t destinations = in.in_range<std::size_t>(1, 4);
    for (std::size_t i = 0; i < destinations; ++i) {
        const std::uint16_t receiver = tile(in);
        const std::uint32_t receive_address = address(in);
        transfer.destinations.emplace_back(receiver, receive_address);
        if (paired && in.chance(90)) {
            if (const auto partner = v600().paired_logical(receiver)) {
                transfer.destinations.emplace_back(*partner, receive_address);
            }
        }
    }
    if (in.chance(90)) {
        const std::uint32_t items = in.in_range<std::uint32_t>(paired ? 64 : 1, 300);
        transfer.words = paired ? 2 * items : items;
    } else {
        transfer.words = in.integral<std::uint32_t>();
    }
    switch (in.in_range(0, 2)) {
    case 0:
        break;
    case 1:
        request.incoming_base = transfer.destinations.front().second;
        break;
    default:
        request.incoming_base = address(in);
        break;
    }
    request.not_before = in.chance(80) ? 0 : cycles(in);
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const bool multicast_form = in.boolean();
    std::vector<PhaseTransferRequest> requests;
    for (std::size_t count = in.in_range<std::size_t>(1, 10); requests.size() < count;) {
        requests.push_back(request_of(in));
    }

    const PhasePlanOptions planned_options{PlacementOrder::Planned, multicast_form};
    const auto in_order = exchange::plan_phase(v600(), requests, {PlacementOrder::InOrder, false});
    const auto planned = exchange::plan_phase(v600(), requests, planned_options);
    if (!planned) {
        TARNWICK_FUZZ_NOTE("fails");
        TARNWICK_FUZZ_CHECK(!in_order && planned.error() == in_order.error());
        TARNWICK_FUZZ_CHECK(planned.error().transfer.has_value());
        return 0;
    }
    if (!in_order) {
        // The planner's order placed what the caller's could not.
        TARNWICK_FUZZ_NOTE("fails in order only");
        return 0;
    }
    TARNWICK_FUZZ_NOTE(planned->bound.horizon < in_order->bound.horizon ? "planned shorter"
                                                                        : "planned as long");
    TARNWICK_FUZZ_CHECK(planned->bound.horizon <= in_order->bound.horizon);
    TARNWICK_FUZZ_CHECK(in_order->bound.lower_bound <= in_order->bound.horizon);
    TARNWICK_FUZZ_CHECK(planned->bound.lower_bound <= planned->bound.horizon);
    TARNWICK_FUZZ_CHECK(planned->bound.horizon == planned->programs.event_cycles);
    const auto bound = exchange::phase_bound(v600(), requests, planned_options);
    TARNWICK_FUZZ_CHECK(bound && bound->measured(planned->bound.horizon) == planned->bound);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        TARNWICK_FUZZ_CHECK(planned->transfers[index].offset >= requests[index].not_before);
        if (planned->forms[index] != in_order->forms[index]) {
            TARNWICK_FUZZ_NOTE("form changed");
            TARNWICK_FUZZ_CHECK(multicast_form && requests[index].not_before == 0);
            TARNWICK_FUZZ_CHECK(in_order->forms[index] == TransferForm::PointToPoint);
            TARNWICK_FUZZ_CHECK(planned->forms[index] == TransferForm::Multicast);
        }
    }
    const auto verification = exchange::verify_phase(v600(), planned->transfers, planned->programs);
    TARNWICK_FUZZ_CHECK(verification && verification->holds());
    TARNWICK_FUZZ_CHECK(exchange::plan_phase(v600(), requests, planned_options) == planned);
    check_candidates(requests, planned_options);
    return 0;
}
