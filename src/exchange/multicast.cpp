#include "tarnwick/exchange/multicast.hpp"

#include "tarnwick/exchange/point_to_point.hpp"
#include "tarnwick/instruction.hpp"
#include "tarnwick/log.hpp"
#include "exchange/row_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace tarnwick::exchange {

using detail::MAX_PIC_DELAY_FIELD;
using detail::RowWriter;
using detail::SEND_WORDS;

namespace {

// The largest tile selection of an XPIC delay.
constexpr std::uint32_t MAX_XPIC_OPERAND = instruction::form::delay_xpic::C.max();

// A PIC delay lasting n + 1 cycles that points at the default receive address.
[[nodiscard]] constexpr std::uint32_t default_pointer(std::uint32_t n) noexcept {
    return instruction::delay_pic(n, 0, MULTICAST_DEFAULT_POINTER);
}

// Receiver lists up to this long are checked for repeats against their earlier entries, which
// needs no tile-sized bitmap, and keep their arrivals on the stack; longer ones mark the tiles
// they have seen in a bitmap and keep their arrivals in a vector.
constexpr std::size_t SHORT_RECEIVER_LIST = 32;

// A receiver's physical number and its time_to_mux from the sender.
struct ReceiverArrival {
    std::uint32_t physical;
    std::int32_t mux;
};

// Whether every receiver is a valid tile, distinct from the sender and from every earlier one.
[[nodiscard]] bool distinct_valid_receivers(const topology::Topology& topology,
                                            std::uint16_t sender_logical,
                                            std::span<const std::uint16_t> receiver_logical) {
    if (receiver_logical.size() <= SHORT_RECEIVER_LIST) {
        for (std::size_t index = 0; index < receiver_logical.size(); ++index) {
            const std::uint16_t receiver = receiver_logical[index];
            const std::span<const std::uint16_t> earlier = receiver_logical.first(index);
            if (!topology.physical(receiver) || receiver == sender_logical ||
                std::ranges::find(earlier, receiver) != earlier.end()) {
                return false;
            }
        }
        return true;
    }
    std::vector<bool> used(topology.tile_count(), false);
    used[sender_logical] = true;
    for (const std::uint16_t receiver : receiver_logical) {
        if (!topology.physical(receiver) || used[receiver]) {
            return false;
        }
        used[receiver] = true;
    }
    return true;
}

} // namespace

Result<MulticastPlan> multicast(const topology::Topology& topology, std::uint16_t sender_logical,
                                std::span<const std::uint16_t> receiver_logical, std::uint32_t count,
                                std::uint32_t schedule_offset) {
    using namespace instruction;

    TARNWICK_PROPAGATE(validate_count(count));
    const Result<std::uint16_t> sender = topology.physical(sender_logical);
    TARNWICK_PROPAGATE(sender);
    const std::uint32_t source_physical = *sender;

    if (receiver_logical.empty() ||
        !distinct_valid_receivers(topology, sender_logical, receiver_logical)) {
        return fail(ExchangeError::ReceiverSet{});
    }
    // Each receiver's physical number and arrival time, kept on the stack for short lists.
    std::array<ReceiverArrival, SHORT_RECEIVER_LIST> short_arrivals;
    std::vector<ReceiverArrival> long_arrivals;
    std::span<ReceiverArrival> arrivals;
    if (receiver_logical.size() <= short_arrivals.size()) {
        arrivals = std::span(short_arrivals).first(receiver_logical.size());
    } else {
        long_arrivals.resize(receiver_logical.size());
        arrivals = long_arrivals;
    }
    std::int32_t minimum_mux = std::numeric_limits<std::int32_t>::max();
    for (std::size_t index = 0; index < receiver_logical.size(); ++index) {
        const std::uint32_t physical = *topology.physical(receiver_logical[index]);
        arrivals[index] = {physical, topology::time_to_mux(source_physical, physical)};
        minimum_mux = std::min(minimum_mux, arrivals[index].mux);
    }

    // The earliest start that gives every receiver a non-negative receive cycle, then the offset.
    const std::int64_t natural_start = std::max<std::int64_t>(0, -std::int64_t{minimum_mux});
    const std::int64_t start = natural_start + std::int64_t{schedule_offset};
    if (start >= MULTICAST_CYCLE_LIMIT) {
        return schedule_error("multicast start cycle");
    }
    // The first send issues `start` cycles after the sync.
    const std::int64_t sender_delay = start - 1;

    // The receiver rows select the sender by its physical number and point their PIC delays up
    // to receiver_phase + 51 cycles ahead: both must fit their fields.
    if (source_physical > MAX_XPIC_OPERAND) {
        return schedule_error("sender tile operand");
    }

    RowWriter sender_row;
    sender_row.push(SYNC_EXCHANGE_INSTRUCTION);
    if (sender_delay >= 0) {
        sender_row.push(delay(static_cast<std::uint32_t>(sender_delay)));
    }
    const std::uint32_t send_direction =
        arrivals.size() == 1 ? topology::direction(source_physical, arrivals.front().physical) : 3u;
    const Result<std::uint32_t> first_send =
        encode_send(std::min(count, SEND_WORDS) - 1u, send_direction, 0);
    TARNWICK_PROPAGATE(first_send);
    sender_row.push(*first_send);
    if (count > SEND_WORDS) {
        sender_row.push(send_off(count - (SEND_WORDS + 1u), send_direction, 0));
    }
    // Pads the sender row to at least six cycles.
    const std::int64_t trailing_delay = std::int64_t{4} - sender_delay - std::int64_t{count};
    if (trailing_delay >= 0) {
        sender_row.push(delay(static_cast<std::uint32_t>(trailing_delay)));
    }
    sender_row.push(RETURN_INSTRUCTION);

    MulticastPlan plan{sender_row.row(), {}};
    plan.receivers.reserve(arrivals.size());
    for (const auto [physical, mux] : arrivals) {
        const std::int64_t receive_cycle = start + mux;
        if (receive_cycle < 0 || receive_cycle >= MULTICAST_CYCLE_LIMIT) {
            return schedule_error("multicast receive cycle");
        }
        const std::uint32_t receiver_phase = topology::row_phase(physical);
        if (receiver_phase + 51u > MAX_PIC_DELAY_FIELD) {
            return schedule_error("receiver phase");
        }
        // The multiplexer selects the sender at S = receive_cycle + 1; the other controls follow
        // at the distances of the point-to-point receiver row, and the receive always ends with
        // the neutral selection.
        RowWriter row;
        row.push(SYNC_EXCHANGE_INSTRUCTION);
        row.push(delay_xpic(static_cast<std::uint32_t>(receive_cycle), 0, source_physical));
        if (count <= 51) {
            row.push(delay_xpic(count - 1u, 0, TILE_MUX_EXCHANGE));
            row.push(default_pointer(51u - count + receiver_phase));
            row.push(delay(count + 4u));
        } else if (count == 52) {
            row.push(default_pointer(receiver_phase + 50u));
            row.push(delay_xpic(0, 0, TILE_MUX_EXCHANGE));
            row.push(delay(56));
        } else {
            row.push(default_pointer(receiver_phase + 51u));
            row.push(delay_xpic(count - 53u, 0, TILE_MUX_EXCHANGE));
            row.push(delay(56));
        }
        row.push(RETURN_INSTRUCTION);
        plan.receivers.push_back(row.row());
    }

    log::debug_event(log::EXCHANGE_TARGET, "assembled multicast exchange",
                     log::field("sender_logical", sender_logical),
                     log::field("receiver_logical", receiver_logical), log::field("count", count),
                     log::field("schedule_offset", schedule_offset));
    return plan;
}

} // namespace tarnwick::exchange
