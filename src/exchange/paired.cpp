/*
 * Plans a multicast to tiles that come in pairs. paired_multicast checks that the receivers form
 * whole pairs that exclude the sender and its partner, builds an ordinary multicast with offset 0,
 * rewrites the sender row's send controls, and then replaces every receiver row. The rows share
 * one epoch: paired_multicast finds the smallest paired time-to-mux over all receivers, and
 * paired_receiver_row shifts every row's timing by that minimum. Each receiver row is built as a
 * set of timed controls, which are sorted, checked and then laid out after an exchange sync.
 */
#include "tarnwick/exchange/paired.hpp"

#include "tarnwick/exchange/multicast.hpp"
#include "tarnwick/exchange/point_to_point.hpp"
#include "tarnwick/exchange/receive_events.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace tarnwick::exchange {

namespace {

// The largest tile selection of an XPIC delay.
constexpr std::uint32_t MAX_XPIC_OPERAND = instruction::form::delay_xpic::C.max();
// Cycles between a row's last receive event and its end.
constexpr std::int64_t PAIRED_ROW_TAIL = 7;

// binary_search needs sorted input; the only caller passes receiver_set after sorting it.
[[nodiscard]] bool contains(std::span<const std::uint16_t> sorted, std::uint16_t tile) noexcept {
    return std::ranges::binary_search(sorted, tile);
}

} // namespace

// Rewrites, in place, every send, send_off and send-control pair whose control names a direction.
// If no word matches, the row is left unchanged and an error is returned.
Status set_sender_control(PlanRow& row, std::uint8_t send_control) noexcept {
    if (send_control < 1 || send_control > instruction::SEND_DIRECTION_MAX) {
        return schedule_error("send control");
    }
    bool replaced = false;
    namespace form = instruction::form;
    for (std::uint32_t& word : row) {
        // A SENDPICP sends payload when its send control names a direction.
        if (instruction::is_send(word)) {
            word = form::send::DIRECTION.replace(word, send_control);
        } else if (instruction::is_send_off(word)) {
            word = form::send_off::DIRECTION.replace(word, send_control);
        } else if (instruction::is_send_control_pair(word) &&
                   (form::send_control_pair::SEND_CONTROL.extract(word) &
                    instruction::SEND_CONTROL_DIRECTIONS) != 0) {
            word = form::send_control_pair::SEND_CONTROL.replace(word, send_control);
        } else {
            continue;
        }
        replaced = true;
    }
    if (!replaced) {
        return schedule_error("sender payload");
    }
    return {};
}

Result<PlanRow> paired_receiver_row(const topology::Topology& topology, std::uint16_t sender_logical,
                                    std::uint16_t receiver_logical, std::uint32_t count,
                                    std::int32_t minimum_double_mux) {
    using namespace instruction;

    const Result<std::uint16_t> sender_tile = topology.physical(sender_logical);
    TARNWICK_PROPAGATE(sender_tile);
    const Result<std::uint16_t> receiver_tile = topology.physical(receiver_logical);
    TARNWICK_PROPAGATE(receiver_tile);
    const std::uint32_t sender = *sender_tile;
    const std::uint32_t receiver = *receiver_tile;

    // Wide arithmetic: the caller's minimum may be any i32, the count any u32.
    const std::int64_t epoch_shift = std::max<std::int64_t>(1 - std::int64_t{minimum_double_mux}, 0);
    const std::int64_t source_event = epoch_shift + topology::paired_time_to_mux(sender, receiver);
    // This can only be negative when the caller's minimum is larger than this pair's own time.
    if (source_event < 0) {
        return schedule_error("paired source timing");
    }
    // Formatting starts 51 cycles plus the receiver's row phase after the source event.
    const std::int64_t format_start =
        source_event + 51 + std::int64_t{topology::row_phase(receiver)};

    struct TimedControl {
        std::int64_t cycles;
        std::uint32_t instruction;
        ReceiveEventKind kind;
    };
    std::vector<TimedControl> controls;
    controls.reserve(5);
    const Result<bool> early = topology.paired_receiver_is_early(receiver_logical, sender_logical);
    TARNWICK_PROPAGATE(early);
    // Only an early receiver drives its own multiplexer: it selects the sender at the source event
    // and returns to neutral count cycles later.
    if (*early) {
        // The selection names the sender, with bit 1 flipped for the upper tile of the pair.
        if (sender > MAX_XPIC_OPERAND) {
            return schedule_error("sender tile operand");
        }
        controls.push_back({source_event,
                            delay_xpic(0, 1, sender ^ topology::physical_pair_bit(receiver)),
                            ReceiveEventKind::PairedSource});
        controls.push_back({source_event + std::int64_t{count}, delay_xpic(0, 1, TILE_MUX_EXCHANGE),
                            ReceiveEventKind::PairedNeutral});
    }
    // Every receiver gets the format, pointer and closing format controls.
    controls.push_back({format_start, delay_pic(0, 1, topology::direction(sender, receiver)),
                        ReceiveEventKind::Format});
    controls.push_back({format_start + 2, delay_pic(0, 0, 0), ReceiveEventKind::Pointer});
    controls.push_back({format_start + std::int64_t{count}, delay_pic(0, 1, 0), ReceiveEventKind::Format});

    // Stable sorting by cycle keeps insertion order for ties, but any tie is then rejected as
    // coincident controls.
    std::ranges::stable_sort(controls, {}, &TimedControl::cycles);
    for (std::size_t index = 1; index < controls.size(); ++index) {
        if (controls[index].cycles == controls[index - 1].cycles) {
            return schedule_error("paired receive coincident controls");
        }
    }
    // The row ends seven cycles after its last control; every cycle must fit the timeline.
    const std::int64_t horizon = controls.back().cycles + PAIRED_ROW_TAIL;
    if (horizon > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        return schedule_error("paired receive horizon overflow");
    }
    std::vector<ReceiveEvent> events;
    events.reserve(controls.size());
    for (const TimedControl& control : controls) {
        // The narrowing is in range: source_event is non-negative, every control comes at or after
        // it, and the horizon was bounded above.
        events.push_back({static_cast<std::uint32_t>(control.cycles), control.instruction, control.kind});
    }
    TARNWICK_PROPAGATE(validate_receive_events(events));

    std::vector<std::uint32_t> words{SYNC_EXCHANGE_INSTRUCTION};
    std::uint32_t cycles = 0;
    // Events are laid out from cycle 0, which is the exchange sync.
    TARNWICK_PROPAGATE(
        append_receive_events(words, cycles, events, static_cast<std::uint32_t>(horizon), false));
    words.push_back(RETURN_INSTRUCTION);
    // A row has fixed capacity; the words it does not use stay zero from row{}.
    if (words.size() > PLAN_ROW_WORDS) {
        return schedule_error("paired receive row capacity");
    }
    PlanRow row{};
    std::ranges::copy(words, row.begin());
    return row;
}

Result<MulticastPlan> paired_multicast(const topology::Topology& topology,
                                       std::uint16_t sender_logical,
                                       std::span<const std::uint16_t> receivers, std::uint32_t count) {
    TARNWICK_PROPAGATE(validate_count(count));
    // Below the paired minimum, the error carries the rejected count.
    if (count < PAIRED_MINIMUM_ITEMS) {
        return fail(ExchangeError::Count{count});
    }
    // An odd or empty list cannot be made of whole pairs.
    if (receivers.empty() || receivers.size() % 2 != 0) {
        return fail(ExchangeError::ReceiverSet{});
    }

    // Every receiver comes with its partner; neither the sender nor its partner receives.
    std::vector<std::uint16_t> receiver_set(receivers.begin(), receivers.end());
    std::ranges::sort(receiver_set);
    // unique returns the range of duplicates after the sort, so any non-empty range means a
    // receiver was repeated.
    const auto duplicates = std::ranges::unique(receiver_set);
    if (!duplicates.empty()) {
        return fail(ExchangeError::ReceiverSet{});
    }
    if (contains(receiver_set, sender_logical)) {
        return fail(ExchangeError::ReceiverSet{});
    }
    const Result<std::uint16_t> sender_partner = topology.paired_logical(sender_logical);
    TARNWICK_PROPAGATE(sender_partner);
    if (contains(receiver_set, *sender_partner)) {
        return fail(ExchangeError::ReceiverSet{});
    }
    // Each receiver's partner must also receive; with distinct receivers this forces whole pairs.
    for (const std::uint16_t receiver : receivers) {
        const Result<std::uint16_t> partner = topology.paired_logical(receiver);
        if (!partner || !contains(receiver_set, *partner)) {
            return fail(ExchangeError::ReceiverSet{});
        }
    }

    // multicast checks the tiles and builds the sender row; its receiver rows come in the same
    // order as receivers and are overwritten below.
    Result<MulticastPlan> plan = multicast(topology, sender_logical, receivers, count, 0);
    TARNWICK_PROPAGATE(plan);
    const Result<std::uint16_t> sender = topology.physical(sender_logical);
    TARNWICK_PROPAGATE(sender);
    const std::uint32_t sender_physical = *sender;

    std::vector<std::uint32_t> receiver_physical;
    receiver_physical.reserve(receivers.size());
    for (const std::uint16_t receiver : receivers) {
        const Result<std::uint16_t> physical = topology.physical(receiver);
        TARNWICK_PROPAGATE(physical);
        receiver_physical.push_back(*physical);
    }

    // A single pair gets the direction toward its first receiver with bit 2 set, so direction 1
    // becomes 5; several pairs get 7.
    const std::uint8_t send_control =
        receivers.size() == 2
            ? static_cast<std::uint8_t>(topology::direction(sender_physical, receiver_physical[0]) | 4u)
            : std::uint8_t{7};
    TARNWICK_PROPAGATE(set_sender_control(plan->sender, send_control));

    // One minimum across all receivers, so every row uses the same epoch shift.
    std::int32_t minimum_double_mux = std::numeric_limits<std::int32_t>::max();
    for (const std::uint32_t physical : receiver_physical) {
        minimum_double_mux =
            std::min(minimum_double_mux, topology::paired_time_to_mux(sender_physical, physical));
    }

    for (std::size_t index = 0; index < receivers.size(); ++index) {
        const Result<PlanRow> row =
            paired_receiver_row(topology, sender_logical, receivers[index], count, minimum_double_mux);
        TARNWICK_PROPAGATE(row);
        // Replaces the multicast row at the same index.
        plan->receivers[index] = *row;
    }
    return plan;
}

} // namespace tarnwick::exchange
