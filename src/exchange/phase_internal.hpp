#pragma once

// The phase program builder's private state: an index of every tile's schedule, and the placement
// of the transfer last searched or tried, with the rows it measured and the encodings its trial
// proved, so that appending it at the proven offset takes them as they are.

#include "tarnwick/exchange/phase.hpp"
#include "tarnwick/exchange/row_timing.hpp"
#include "tarnwick/exchange/transfer.hpp"

#include "exchange/schedule_index.hpp"
#include "exchange/small_block_arena.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarnwick::exchange::detail {

// One receiver of a transfer being placed: its tile, its row measured at offset 0, and its window
// at the offset last asked for.
struct ReceiverPlacement {
    std::size_t tile = 0;
    ReceiveRowTiming base;
    std::optional<std::uint32_t> searched; // the offset its search last returned
    std::optional<std::uint32_t> window_offset;
    ScheduledReceiverWindow window;
    // The receiver's trial at `tried`, made as soon as its search returned that offset, while its
    // tile is at hand: its outcome, the receive stream the window leaves on the tile (once the
    // trial got as far as the encoding), and how the tile's encoding changes (in the pool).
    std::optional<std::uint32_t> tried;
    Status trial;
    ReceiveStream stream;
    EncodingSplice splice;
};

// A transfer being placed, measured once.
struct Placement {
    ResolvedTransfer transfer;
    // The receivers measured so far, in the transfer's order: the first `measured`. The room of
    // earlier transfers' receivers is kept for the next.
    std::vector<ReceiverPlacement> receiver_room;
    std::size_t measured = 0;
    // The offset a trial proved, for the builder at `version`, and what the trials encoded: the
    // source tile's splice here, each receiver's with the receiver.
    std::optional<std::uint32_t> proven_offset;
    std::uint64_t version = 0;
    TrialPool pool;
    EncodingSplice source_splice;

    [[nodiscard]] std::span<ReceiverPlacement> receivers() noexcept {
        return std::span(receiver_room).first(measured);
    }
};

struct PhaseIndex {
    static constexpr std::uint32_t NO_SLOT = UINT32_MAX;

    explicit PhaseIndex(std::size_t tile_count) : slots(tile_count, NO_SLOT) {
        indexes.reserve(tile_count);
    }
    // A copy's indexes keep their lists on the heap; the tiles it indexes later use its arena.
    PhaseIndex(const PhaseIndex& other)
        : slots(other.slots), indexes(other.indexes), version(other.version) {}

    // The index of a tile, or nothing for a tile that has taken no placement (which is empty).
    [[nodiscard]] const ScheduleIndex* find(std::size_t tile) const noexcept {
        return slots[tile] == NO_SLOT ? nullptr : &indexes[slots[tile]];
    }
    // The index of a tile, made if it has none; this may move the indexes of other tiles.
    [[nodiscard]] ScheduleIndex& make(std::size_t tile) {
        if (slots[tile] == NO_SLOT) {
            slots[tile] = static_cast<std::uint32_t>(indexes.size());
            indexes.emplace_back(&arena);
        }
        return indexes[slots[tile]];
    }

    // The memory of the indexes' lists; it outlives them.
    SmallBlockArena arena;
    // Per tile, the position of its index among `indexes`: only tiles that took a placement have
    // one, so that a builder of a small phase is small to make and to copy.
    std::vector<std::uint32_t> slots;
    std::vector<ScheduleIndex> indexes;
    // Counts the appends, so that a proven placement is known to be still proven.
    std::uint64_t version = 0;
    // The last proven placement. The searches are const and may run on several threads at once:
    // the one that takes `placement_in_use` keeps its placement here, the others their own.
    Placement placement;
    std::atomic_flag placement_in_use;
    // Scratch of append_transfer_at: per tile, the number of the last change of a transfer that
    // it takes.
    std::vector<std::uint32_t> last_change;
};

} // namespace tarnwick::exchange::detail
