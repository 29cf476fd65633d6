#include "exchange/planner_internal.hpp"
#include "tarnwick/exchange/parse/decoder.hpp"
#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/planner.hpp"
#include "tarnwick/exchange/transfer.hpp"
#include "tarnwick/exchange/verify.hpp"
#include "tarnwick/topology.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::exchange {
namespace {

constexpr std::uint16_t V600_TILES = 1472;

const topology::Topology& v600() {
    static const topology::Topology topology = topology::Topology::v600();
    return topology;
}

PhaseTransferRequest word_request(std::uint16_t source, std::vector<TransferEndpoint> destinations,
                                  std::uint32_t words,
                                  std::optional<std::uint32_t> incoming_base = std::nullopt,
                                  std::uint32_t not_before = 0) {
    return PhaseTransferRequest{
        PhysicalTransfer{source, {0x40000}, std::move(destinations), words, TransferWidth::Word32},
        incoming_base, not_before};
}

constexpr PhasePlanOptions IN_ORDER{PlacementOrder::InOrder, false};
constexpr PhasePlanOptions PLANNED{PlacementOrder::Planned, false};
constexpr PhasePlanOptions PLANNED_MULTICAST_FORM{PlacementOrder::Planned, true};

// A random phase: gathers, multicasts, paired transfers, point-to-point transfers into the
// receiver's incoming base and transfers held back by a not_before, over a small pool of tiles
// so that they contend, in a shuffled order.
std::vector<PhaseTransferRequest> random_phase(std::mt19937& random) {
    const auto below = [&random](std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };
    // Whole pairs of distinct tiles, at least eight.
    std::vector<std::uint16_t> pool;
    for (const std::uint32_t count = 8 + below(24); pool.size() < count;) {
        const auto drawn = static_cast<std::uint16_t>(below(V600_TILES));
        if (std::ranges::find(pool, drawn) == pool.end()) {
            pool.push_back(drawn);
            pool.push_back(*v600().paired_logical(drawn));
        }
    }
    const auto tile = [&] { return pool[below(static_cast<std::uint32_t>(pool.size()))]; };
    const auto distinct = [&](std::size_t count, std::vector<std::uint16_t> taken) {
        std::vector<std::uint16_t> tiles;
        while (tiles.size() < count) {
            const std::uint16_t candidate = tile();
            if (std::ranges::find(taken, candidate) == taken.end()) {
                taken.push_back(candidate);
                tiles.push_back(candidate);
            }
        }
        return tiles;
    };
    const auto words = [&] { return below(8) == 0 ? 53 + below(600) : 1 + below(80); };

    std::vector<PhaseTransferRequest> requests;
    for (std::uint32_t group = 0, groups = 2 + below(10); group < groups; ++group) {
        switch (below(5)) {
        case 0: { // a gather into consecutive buffers
            const std::uint16_t target = tile();
            std::uint32_t address = 0x60000;
            const std::uint32_t size = words();
            for (const std::uint16_t source : distinct(2 + below(5), {target})) {
                requests.push_back(word_request(source, {{target, address}}, size));
                address += 4 * size;
            }
            break;
        }
        case 1: { // a multicast
            const std::uint16_t source = tile();
            std::vector<TransferEndpoint> destinations;
            for (const std::uint16_t receiver : distinct(1 + below(5), {source})) {
                destinations.emplace_back(receiver, 0x70000 + 8 * below(256));
            }
            requests.push_back(word_request(source, std::move(destinations), words()));
            break;
        }
        case 2: { // a paired transfer to one or two receiving pairs
            const std::uint16_t source = tile();
            std::vector<std::uint16_t> taken{source, *v600().paired_logical(source)};
            PhysicalTransfer transfer{
                source, {0x40000}, {}, 2 * (64 + below(200)), TransferWidth::Paired64};
            for (std::uint32_t pairs = 1 + below(2); transfer.destinations.size() < 2 * pairs;) {
                const std::uint16_t receiver = tile();
                const std::uint16_t partner = *v600().paired_logical(receiver);
                if (std::ranges::find(taken, receiver) == taken.end() &&
                    std::ranges::find(taken, partner) == taken.end()) {
                    taken.insert(taken.end(), {receiver, partner});
                    transfer.destinations.emplace_back(receiver, 0x50000);
                    transfer.destinations.emplace_back(partner, 0x50000);
                }
            }
            if (transfer.resolve(v600(), std::nullopt)) {
                requests.push_back(PhaseTransferRequest{std::move(transfer), std::nullopt, 0});
            }
            break;
        }
        case 3: { // point-to-point into the receiver's incoming base
            const auto tiles = distinct(2, {});
            requests.push_back(word_request(tiles[0], {{tiles[1], 0x48000}}, words(), 0x48000));
            break;
        }
        default: { // held back, in either form
            const auto tiles = distinct(2, {});
            const bool point = below(2) == 0;
            requests.push_back(word_request(
                tiles[0], {{tiles[1], 0x48000}}, words(),
                point ? std::optional<std::uint32_t>{0x48000} : std::nullopt, 1 + below(600)));
            break;
        }
        }
    }
    std::ranges::shuffle(requests, random);
    return requests;
}

// What a caller feeding the builder transfer by transfer gets.
struct FedPhase {
    std::vector<PlacedTransfer> transfers;
    std::vector<PhaseTransferTiming> timings;
    PhasePrograms programs;
};

FedPhase feed_builder(std::span<const PhaseTransferRequest> requests) {
    FedPhase phase;
    PhaseProgramBuilder builder(V600_TILES);
    for (const PhaseTransferRequest& request : requests) {
        auto transfer = request.transfer.resolve(v600(), request.incoming_base);
        EXPECT_TRUE(transfer.has_value());
        const auto offset = builder.earliest_transfer_offset(*transfer, request.not_before);
        EXPECT_TRUE(offset.has_value());
        auto timing = builder.append_transfer_at(*transfer, *offset);
        EXPECT_TRUE(timing.has_value());
        phase.transfers.push_back(PlacedTransfer{std::move(*transfer), *offset});
        phase.timings.push_back(std::move(*timing));
    }
    auto programs = std::move(builder).finish();
    EXPECT_TRUE(programs.has_value());
    phase.programs = std::move(*programs);
    return phase;
}

TEST(PlanPhase, InOrderIsTheBuilderFedTransferByTransfer) {
    std::mt19937 random(11);
    for (int round = 0; round < 40; ++round) {
        const auto requests = random_phase(random);
        const auto planned = plan_phase(v600(), requests, IN_ORDER);
        ASSERT_TRUE(planned.has_value()) << planned.error();
        const FedPhase fed = feed_builder(requests);
        EXPECT_EQ(planned->transfers, fed.transfers);
        EXPECT_EQ(planned->timings, fed.timings);
        EXPECT_EQ(planned->programs, fed.programs);
        std::vector<std::size_t> identity(requests.size());
        std::iota(identity.begin(), identity.end(), std::size_t{0});
        EXPECT_EQ(planned->placement_order, identity);
        for (std::size_t index = 0; index < requests.size(); ++index) {
            const PhaseTransferRequest& request = requests[index];
            const TransferForm expected =
                request.transfer.width == TransferWidth::Paired64 ? TransferForm::PairedMulticast
                : request.transfer.assembles_point_to_point(request.incoming_base)
                    ? TransferForm::PointToPoint
                    : TransferForm::Multicast;
            EXPECT_EQ(planned->forms[index], expected);
        }
        // InOrder never changes a form, allowed or not.
        EXPECT_EQ(plan_phase(v600(), requests, {PlacementOrder::InOrder, true}), planned);
    }
}

// The planner's promises on random phases of every kind: the phase holds, ends no later than the
// caller's order, keeps every not_before and every form it may not change, and ends no earlier
// than the lower bound; the same requests give the same phase.
TEST(PlanPhase, PlannedPhasesHoldAndNeverEndLater) {
    std::mt19937 random(5);
    int shorter = 0;
    for (int round = 0; round < 120; ++round) {
        const auto requests = random_phase(random);
        const auto in_order = plan_phase(v600(), requests, IN_ORDER);
        ASSERT_TRUE(in_order.has_value()) << in_order.error();
        EXPECT_LE(in_order->bound.lower_bound, in_order->bound.horizon);
        for (const PhasePlanOptions& options : {PLANNED, PLANNED_MULTICAST_FORM}) {
            const auto planned = plan_phase(v600(), requests, options);
            ASSERT_TRUE(planned.has_value()) << planned.error();
            EXPECT_EQ(plan_phase(v600(), requests, options), planned);
            const PhaseBound& bound = planned->bound;
            EXPECT_EQ(bound.horizon, planned->programs.event_cycles);
            EXPECT_LE(bound.horizon, in_order->bound.horizon);
            EXPECT_LE(bound.lower_bound, bound.horizon);
            const auto alone = phase_bound(v600(), requests, options);
            ASSERT_TRUE(alone.has_value()) << alone.error();
            EXPECT_EQ(alone->measured(bound.horizon), bound);
            shorter += bound.horizon < in_order->bound.horizon ? 1 : 0;

            std::vector<std::size_t> order = planned->placement_order;
            std::ranges::sort(order);
            std::vector<std::size_t> identity(requests.size());
            std::iota(identity.begin(), identity.end(), std::size_t{0});
            EXPECT_EQ(order, identity);
            for (std::size_t index = 0; index < requests.size(); ++index) {
                const PhaseTransferRequest& request = requests[index];
                EXPECT_GE(planned->transfers[index].offset, request.not_before);
                if (planned->forms[index] != in_order->forms[index]) {
                    EXPECT_TRUE(options.allow_multicast_form && request.not_before == 0);
                    EXPECT_EQ(in_order->forms[index], TransferForm::PointToPoint);
                    EXPECT_EQ(planned->forms[index], TransferForm::Multicast);
                }
            }
            const auto verification = verify_phase(v600(), planned->transfers, planned->programs);
            ASSERT_TRUE(verification.has_value()) << verification.error();
            EXPECT_TRUE(verification->holds()) << describe(*verification);
        }
    }
    EXPECT_GT(shorter, 60);
}

// Many short transfers among a few tiles, in a random order: every tile sends and receives
// often, so that the list schedule keeps many transfers waiting and looks at them again.
std::vector<PhaseTransferRequest> crowded_phase(std::mt19937& random) {
    std::uniform_int_distribution<std::uint32_t> tile(0, 11);
    std::uniform_int_distribution<std::uint32_t> words(1, 40);
    std::vector<PhaseTransferRequest> requests;
    for (std::uint32_t slot = 0; requests.size() < 150;) {
        const auto from = static_cast<std::uint16_t>(100 * tile(random));
        const auto to = static_cast<std::uint16_t>(100 * tile(random));
        if (from != to) {
            const std::uint32_t size = words(random);
            requests.push_back(word_request(from, {{to, 0x48000 + 4 * 64 * (slot++ % 256)}}, size));
        }
    }
    return requests;
}

// The planner stops a candidate order once the model shows it cannot win. Against every
// candidate modelled to its end: a candidate held to a limit is dropped exactly when its horizon
// exceeds the limit, and the one chosen is the one with the smallest horizon, the preferred kind
// on a tie.
TEST(PlanPhase, CandidatesStopOnlyWhenTheyCannotWin) {
    using detail::CandidateKind;
    constexpr std::array KINDS{CandidateKind::List,    CandidateKind::LongestTail,
                               CandidateKind::Classes, CandidateKind::LastClassFirst,
                               CandidateKind::Rounds,  CandidateKind::PointToPointLast};
    constexpr std::uint64_t UNLIMITED = std::numeric_limits<std::uint64_t>::max();
    const auto same = [](const detail::Candidate& left, const detail::Candidate& right) {
        return left.order == right.order && left.forms == right.forms &&
               left.horizon == right.horizon;
    };
    std::mt19937 random(23);
    for (int round = 0; round < 600; ++round) {
        const auto requests = round % 3 == 0 ? crowded_phase(random) : random_phase(random);
        const auto prepared = detail::prepare(v600(), requests, PLANNED_MULTICAST_FORM);
        ASSERT_FALSE(prepared.failure.has_value());
        const auto terms = detail::compute_bound(prepared.requests, V600_TILES);
        std::optional<detail::Candidate> reference;
        for (const CandidateKind kind : KINDS) {
            const auto full =
                detail::candidate(kind, prepared.requests, V600_TILES, terms.tile_terms, UNLIMITED);
            ASSERT_TRUE(full.has_value());
            for (const std::uint64_t limit :
                 {full->horizon, full->horizon - 1, full->horizon - 1 - full->horizon / 8}) {
                const auto held =
                    detail::candidate(kind, prepared.requests, V600_TILES, terms.tile_terms, limit);
                ASSERT_EQ(held.has_value(), full->horizon <= limit)
                    << "kind " << static_cast<int>(kind) << ", limit " << limit;
                if (held) {
                    EXPECT_TRUE(same(*held, *full));
                }
            }
            if (!reference || full->horizon < reference->horizon) {
                reference = full;
            }
        }
        EXPECT_TRUE(same(detail::best_candidate(prepared.requests, V600_TILES, terms.tile_terms),
                         *reference));
    }
}

// A transfer's timing at offset o is its timing at offset 0 moved o cycles later, whatever the
// tiles already hold: its start, its tail and its horizon alone, which the lower bound uses, never
// shrink. The second stream of each gather continues the first one's buffer and starts where it
// ends, so its pointer control and the first stream's teardown are both dropped.
TEST(PhaseBound, TransferTimingMovesWithItsOffset) {
    const auto shifted = [](PhaseTransferTiming timing, std::uint32_t offset) {
        timing.payload_start += offset;
        timing.payload_end += offset;
        timing.sender_horizon += offset;
        for (auto* cycles : {&timing.receiver_payload_starts, &timing.receiver_payload_ends,
                             &timing.receiver_horizons}) {
            for (std::uint32_t& value : *cycles) {
                value += offset;
            }
        }
        timing.horizon += offset;
        return timing;
    };
    std::mt19937 random(3);
    for (int round = 0; round < 40; ++round) {
        const auto requests = random_phase(random);
        PhaseProgramBuilder builder(V600_TILES);
        const PhaseProgramBuilder empty(V600_TILES);
        for (const PhaseTransferRequest& request : requests) {
            const auto transfer = request.transfer.resolve(v600(), request.incoming_base);
            ASSERT_TRUE(transfer.has_value());
            const auto alone = empty.transfer_timing_at(*transfer, 0);
            const auto offset = builder.earliest_transfer_offset(*transfer, request.not_before);
            ASSERT_TRUE(alone.has_value() && offset.has_value());
            for (const std::uint32_t later : {*offset, *offset + 1, *offset + 977}) {
                EXPECT_EQ(builder.transfer_timing_at(*transfer, later), shifted(*alone, later));
            }
            ASSERT_TRUE(builder.append_transfer_at(*transfer, *offset).has_value());
        }
    }
}

// Phases whose bound is known: which term sets it, and where the planner gets.
TEST(PhaseBound, ShapedPhases) {
    struct Shape {
        std::string_view name;
        std::vector<PhaseTransferRequest> requests;
        std::optional<std::uint16_t> critical_tile;
        double planned_efficiency; // at least
    };
    std::vector<Shape> shapes;
    {
        // Streams of 40 to 72 words into tile 0: its receive term.
        std::vector<PhaseTransferRequest> gather;
        std::uint32_t address = 0x40000;
        for (std::uint32_t stream = 0; stream < 24; ++stream) {
            const std::uint32_t words = 40 + 32 * (stream % 2);
            gather.push_back(
                word_request(static_cast<std::uint16_t>(1 + 61 * stream), {{0, address}}, words));
            address += 4 * words;
        }
        shapes.push_back({"gather", gather, 0, 0.99});
    }
    {
        // Tile 7 sends to 24 tiles: its send term.
        std::vector<PhaseTransferRequest> scatter;
        for (std::uint16_t stream = 0; stream < 24; ++stream) {
            scatter.push_back(
                word_request(7, {{static_cast<std::uint16_t>(100 + 53 * stream), 0x60000}}, 64));
        }
        shapes.push_back({"scatter", scatter, 7, 0.99});
    }
    {
        // Eight tiles multicast to the seven others: the transfers pairwise share receivers, and
        // the conflict term counts all eight, where a tile receives only seven.
        std::vector<PhaseTransferRequest> all_gather;
        for (std::uint16_t from = 0; from < 8; ++from) {
            std::vector<TransferEndpoint> destinations;
            for (std::uint16_t to = 0; to < 8; ++to) {
                if (to != from) {
                    destinations.emplace_back(static_cast<std::uint16_t>(3 + 181 * to),
                                              0x60000 + 256 * from);
                }
            }
            all_gather.push_back(word_request(static_cast<std::uint16_t>(3 + 181 * from),
                                              std::move(destinations), 64));
        }
        shapes.push_back({"all-gather", all_gather, std::nullopt, 0.9});
    }
    {
        // One long transfer: placed alone, it is the phase.
        shapes.push_back(
            {"lone", {word_request(5, {{900, 0x60000}, {901, 0x60000}}, 1000)}, 5, 1.0});
    }
    for (const Shape& shape : shapes) {
        const auto planned = plan_phase(v600(), shape.requests, PLANNED);
        ASSERT_TRUE(planned.has_value()) << shape.name;
        const PhaseBound& bound = planned->bound;
        EXPECT_EQ(bound.critical_tile, shape.critical_tile) << shape.name;
        EXPECT_LE(bound.lower_bound, bound.horizon) << shape.name;
        EXPECT_GE(bound.efficiency, shape.planned_efficiency) << shape.name << ": " << bound;
    }
}

// The conflict terms on phases made of them: multicasts that pairwise share receivers, placed
// in many orders; no order ends before the bound.
TEST(PhaseBound, NoOrderOfOverlappingMulticastsEndsBeforeTheBound) {
    std::mt19937 random(23);
    const auto below = [&random](std::uint32_t bound) {
        return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
    };
    int set_by_conflicts = 0;
    for (int round = 0; round < 30; ++round) {
        std::vector<std::uint16_t> tiles;
        while (tiles.size() < 8 + below(24)) {
            const auto tile = static_cast<std::uint16_t>(below(V600_TILES));
            if (std::ranges::find(tiles, tile) == tiles.end()) {
                tiles.push_back(tile);
            }
        }
        // Each tile multicasts to all the others, or to all but one of them.
        std::vector<PhaseTransferRequest> requests;
        for (const std::uint16_t from : tiles) {
            std::vector<TransferEndpoint> destinations;
            const std::uint16_t left_out = tiles[below(static_cast<std::uint32_t>(tiles.size()))];
            for (const std::uint16_t to : tiles) {
                if (to != from && (to != left_out || below(2) == 0)) {
                    destinations.emplace_back(to, 0x60000 + 4 * below(0x4000));
                }
            }
            requests.push_back(word_request(from, std::move(destinations), 1 + below(40),
                                            std::nullopt, below(8) == 0 ? below(300) : 0));
        }
        const auto bound = phase_bound(v600(), requests);
        ASSERT_TRUE(bound.has_value());
        // No tile sets it: the set of all the multicasts does.
        set_by_conflicts += bound->critical_tile ? 0 : 1;
        for (int order = 0; order < 8; ++order) {
            std::ranges::shuffle(requests, random);
            const auto placed = plan_phase(v600(), requests, IN_ORDER);
            ASSERT_TRUE(placed.has_value());
            EXPECT_LE(bound->lower_bound, placed->bound.horizon) << *bound;
        }
    }
    EXPECT_GE(set_by_conflicts, 4);
}

// Two multicasts into tile 100 and two more that each share a tile with both of them, but not
// with each other: only one of the two may join the first two in a set that takes its turns
// (found by fuzzing, where the set took both and measured a gap between transfers that share no
// tile). Every order ends no earlier than the bound.
TEST(PhaseBound, ConflictSetMembersSharePairwise) {
    std::vector<PhaseTransferRequest> requests{
        word_request(1, {{100, 0x60000}, {201, 0x60000}, {202, 0x60000}}, 300),
        word_request(2, {{100, 0x61000}, {301, 0x60000}, {302, 0x60000}}, 300),
        word_request(3, {{201, 0x62000}, {301, 0x62000}}, 1),
        word_request(4, {{202, 0x62000}, {302, 0x62000}}, 1),
    };
    const auto bound = phase_bound(v600(), requests);
    ASSERT_TRUE(bound.has_value());
    std::ranges::sort(requests, {}, [](const auto& request) { return request.transfer.source; });
    do {
        const auto placed = plan_phase(v600(), requests, IN_ORDER);
        ASSERT_TRUE(placed.has_value());
        EXPECT_LE(bound->lower_bound, placed->bound.horizon);
    } while (std::ranges::next_permutation(requests, {}, [](const auto& request) {
                 return request.transfer.source;
             }).found);
}

// A paired sender's partner is not counted; paired items are.
TEST(PhaseBound, BandwidthCountsItemsOfSendersAndReceivers) {
    const std::vector<PhaseTransferRequest> requests{
        {PhysicalTransfer{0, {0x40000}, {{2, 0x50000}, {3, 0x50000}}, 256, TransferWidth::Paired64},
         std::nullopt, 0},
        word_request(1, {{2, 0x60000}}, 100),
        word_request(9, {{2, 0x61000}}, 10),
    };
    const auto bound = phase_bound(v600(), requests);
    ASSERT_TRUE(bound.has_value());
    EXPECT_EQ(bound->bandwidth, 128u + 100u + 10u);
    EXPECT_EQ(bound->horizon, 0u);
    EXPECT_EQ(bound->efficiency, 0.0);
    const auto empty = plan_phase(v600(), {}, PLANNED);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->bound, (PhaseBound{0, 0, 0, 1.0, std::nullopt}));
    EXPECT_EQ(empty->programs.programs.size(), V600_TILES);
}

// The error of the request InOrder meets first, named by its index in the caller's order, from
// either order and from phase_bound.
TEST(PlanPhase, ErrorsNameTheCallersIndex) {
    std::vector<PhaseTransferRequest> requests;
    for (std::uint16_t tile = 0; tile < 6; ++tile) {
        requests.push_back(
            word_request(tile, {{static_cast<std::uint16_t>(tile + 10), 0x60000}}, 32));
    }
    struct Broken {
        std::size_t index;
        PhaseTransferRequest request;
        ExchangeError error;
    };
    const std::vector<Broken> cases{
        {0, word_request(1, {{1472, 0x60000}}, 8), ExchangeError::ReceiverSet{}},
        {3, word_request(2, {{20, 0x60000}}, 0),
         ExchangeError::Schedule{"unaligned transfer payload"}},
        {5,
         {PhysicalTransfer{4, {}, {{20, 0x60000}}, 8, TransferWidth::Word32}, std::nullopt, 0},
         ExchangeError::Schedule{"missing transfer source address"}},
        {4, word_request(2, {{20, 0x60001}}, 8), ExchangeError::Address{0x60001}},
        // Resolved, but no offset at or after its not_before is left on the timeline.
        {2, word_request(2, {{20, 0x60000}}, 8, std::nullopt, 0xFFFFFFF0u),
         ExchangeError::Schedule{"send offset overflow"}},
    };
    for (const Broken& broken : cases) {
        std::vector<PhaseTransferRequest> phase = requests;
        phase[broken.index] = broken.request;
        const PlanError expected{broken.index, broken.error};
        for (const PhasePlanOptions& options : {IN_ORDER, PLANNED, PLANNED_MULTICAST_FORM}) {
            EXPECT_EQ(plan_phase(v600(), phase, options), std::unexpected(expected))
                << broken.index;
            // phase_bound places nothing: it fails only on a request that does not resolve.
            const auto bound = phase_bound(v600(), phase, options);
            if (broken.request.transfer.resolve(v600(), broken.request.incoming_base)) {
                EXPECT_TRUE(bound.has_value());
            } else {
                EXPECT_EQ(bound, std::unexpected(expected)) << broken.index;
            }
        }
    }
}

// The incoming pointer controls of a tile's program: the cycle at which each takes effect and the
// word address it sets (format controls, selector bit 18, are left out).
std::map<std::uint32_t, std::uint32_t> pointer_controls(std::span<const std::uint32_t> program) {
    using parse::IncomingControlStream;
    using parse::PlanOperation;
    std::map<std::uint32_t, std::uint32_t> controls;
    const auto diagnostic = parse::diagnose_plan_program(program, std::nullopt);
    EXPECT_TRUE(diagnostic.has_value());
    const auto add = [&controls](std::uint32_t cycle, const parse::IncomingControl& control) {
        if (control.stream == IncomingControlStream::Pic && (control.value & (1u << 18)) == 0) {
            controls[cycle] = control.value;
        }
    };
    for (const parse::DecodedPlanInstruction& instruction : diagnostic->instructions) {
        if (const auto* timed = instruction.operation.get_if<PlanOperation::IncomingControl>()) {
            add(instruction.end_cycle, timed->control);
        } else if (const auto* send = instruction.operation.get_if<PlanOperation::Send>()) {
            for (const parse::IncomingControl& carried : send->controls) {
                add(instruction.start_cycle + 1, carried);
            }
        }
    }
    return controls;
}

// Where each stream of a finished phase writes its first item, read from the receiving tiles'
// programs: a stream whose pointer control takes effect as its payload starts writes at the
// control's address (the incoming base for a point-to-point stream, whose control keeps the
// pointer there); any other stream continues where the tile's previous stream stopped. Indexed by
// transfer, then receiver.
std::vector<std::vector<std::uint32_t>>
first_item_addresses(const PlannedPhase& phase, std::span<const PhaseTransferRequest> requests) {
    struct Stream {
        std::uint32_t start;
        std::size_t transfer;
        std::size_t receiver;
    };
    std::map<std::uint16_t, std::vector<Stream>> streams;
    for (std::size_t index = 0; index < phase.transfers.size(); ++index) {
        const auto& receivers = phase.transfers[index].transfer.receivers;
        for (std::size_t receiver = 0; receiver < receivers.size(); ++receiver) {
            streams[receivers[receiver]].push_back(
                {phase.timings[index].receiver_payload_starts[receiver], index, receiver});
        }
    }
    std::vector<std::vector<std::uint32_t>> addresses(phase.transfers.size());
    for (std::size_t index = 0; index < phase.transfers.size(); ++index) {
        addresses[index].resize(phase.transfers[index].transfer.receivers.size());
    }
    for (auto& [tile, tile_streams] : streams) {
        std::ranges::sort(tile_streams, {}, &Stream::start);
        const auto controls = pointer_controls(*phase.programs.programs[tile]);
        std::uint32_t pointer = 0;
        for (const Stream& stream : tile_streams) {
            const ResolvedTransfer& transfer = phase.transfers[stream.transfer].transfer;
            if (const auto control = controls.find(stream.start); control != controls.end()) {
                pointer = phase.forms[stream.transfer] == TransferForm::PointToPoint
                              ? *requests[stream.transfer].incoming_base + 4 * control->second
                              : 4 * control->second;
            }
            addresses[stream.transfer][stream.receiver] = pointer;
            pointer += transfer.words * (transfer.reserved_source ? 8u : 4u);
        }
    }
    return addresses;
}

// An order the planner tries may succeed where the caller's fails: here the first stream into
// tile 7 is held back to the end of the timeline, and nothing can follow it there.
TEST(PlanPhase, PlacesWhatTheCallersOrderCannot) {
    const std::vector<PhaseTransferRequest> requests{
        word_request(5, {{7, 0x60000}}, 1, std::nullopt, 0xFFFFFF00u),
        word_request(6, {{7, 0x61000}}, 400),
    };
    EXPECT_EQ(plan_phase(v600(), requests, IN_ORDER),
              std::unexpected(PlanError{1, ExchangeError::Schedule{"receive offset overflow"}}));
    const auto planned = plan_phase(v600(), requests, PLANNED);
    ASSERT_TRUE(planned.has_value()) << planned.error();
    EXPECT_EQ(planned->placement_order, (std::vector<std::size_t>{1, 0}));
}

// A halo on an 8 x 8 grid, 32 words an edge, whose northern transfers are point-to-point.
std::vector<PhaseTransferRequest> grid_halo() {
    std::vector<PhaseTransferRequest> halo;
    for (std::uint16_t tile = 0; tile < 64; ++tile) {
        const int row = tile / 8;
        const int column = tile % 8;
        const std::pair<int, int> steps[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        for (std::uint32_t side = 0; side < 4; ++side) {
            const int to_row = row + steps[side].first;
            const int to_column = column + steps[side].second;
            if (to_row >= 0 && to_row < 8 && to_column >= 0 && to_column < 8) {
                halo.push_back(word_request(
                    tile,
                    {{static_cast<std::uint16_t>(8 * to_row + to_column), 0x61000 + 128 * side}},
                    32, 0x61000));
            }
        }
    }
    return halo;
}

// A point-to-point transfer starts late; placed before the multicasts into its receiver, it holds
// them up. Planned in its given forms, the halo ends with its lone point-to-point transfer.
TEST(PlanPhase, PointToPointTransfersGoLast) {
    const auto in_order = plan_phase(v600(), grid_halo(), IN_ORDER);
    const auto planned = plan_phase(v600(), grid_halo(), PLANNED);
    ASSERT_TRUE(in_order.has_value() && planned.has_value());
    EXPECT_EQ(planned->bound.horizon, planned->bound.lower_bound);
    EXPECT_GT(in_order->bound.horizon, planned->bound.horizon + 32);
}

// A point-to-point transfer assembled as a one-receiver multicast sends the same words (its
// sender row differs only in its leading delay) and writes them at the same address, in phases
// where its stream may also continue or be continued by the streams around it. It starts up to
// 112 cycles earlier, which is what shortens halo phases.
TEST(PlanPhase, MulticastFormWritesTheSameWordsAtTheSameAddresses) {
    const auto sends = [](const PlanRow& row) {
        std::vector<parse::PlanOperation::Send> found;
        const auto diagnostic = parse::diagnose_plan_program(row, std::nullopt);
        for (const parse::DecodedPlanInstruction& instruction : diagnostic->instructions) {
            if (const auto* send = instruction.operation.get_if<parse::PlanOperation::Send>()) {
                found.push_back(*send);
            }
        }
        return found;
    };
    std::mt19937 random(17);
    int changed = 0;
    for (int round = 0; round < 60; ++round) {
        const auto requests = random_phase(random);
        const auto in_order = plan_phase(v600(), requests, IN_ORDER);
        const auto planned = plan_phase(v600(), requests, PLANNED_MULTICAST_FORM);
        ASSERT_TRUE(in_order.has_value() && planned.has_value());
        const auto expected = first_item_addresses(*in_order, requests);
        EXPECT_EQ(first_item_addresses(*planned, requests), expected);
        for (std::size_t index = 0; index < requests.size(); ++index) {
            const auto& destinations = requests[index].transfer.destinations;
            for (std::size_t receiver = 0; receiver < destinations.size(); ++receiver) {
                EXPECT_EQ(expected[index][receiver], destinations[receiver].second);
            }
            if (planned->forms[index] != in_order->forms[index]) {
                ++changed;
                EXPECT_EQ(sends(planned->transfers[index].transfer.plan.sender),
                          sends(in_order->transfers[index].transfer.plan.sender));
            }
        }
    }
    EXPECT_GT(changed, 50);

    // The multicast form of the point-to-point transfers alone ends earlier, and so does the
    // halo planned with it (232 cycles against 246).
    const auto point = plan_phase(v600(), grid_halo(), PLANNED);
    const auto multicast = plan_phase(v600(), grid_halo(), PLANNED_MULTICAST_FORM);
    ASSERT_TRUE(point.has_value() && multicast.has_value());
    EXPECT_LT(multicast->bound.lower_bound, point->bound.lower_bound);
    EXPECT_LE(multicast->bound.horizon, point->bound.horizon);
}

} // namespace
} // namespace tarnwick::exchange
