/*
 * Turns an ExchangeError from the library into an InputError that points at the description field
 * most likely at fault, states the rule, suggests a remedy, and appends the library's own message
 * through library_form. transfer_fault checks causes in a fixed priority: word-count problems
 * first, even when the library reported another kind, then receiver-set problems, a paired
 * sender's partner, address alignment or range, and the plan's start offset, with a generic
 * message last. host_transfer_fault ignores the error kind. It checks the host transfer's own
 * fields against the constants from the host packet headers and returns on the first that breaks a
 * rule.
 */
#include "explain.hpp"

#include "tarnwick/exchange/host_packet.hpp"
#include "tarnwick/exchange/host_program.hpp"

#include <algorithm>

namespace tarnwick::driver {

namespace {

// The limits a transfer's payload must keep, in 32-bit words.
constexpr std::uint32_t MAX_ITEMS = 4148;     // of one transfer, 32-bit or 64-bit items
// 2 * MIN_PAIRED_ITEMS and 2 * MAX_ITEMS convert these item counts into words for the paired form.
constexpr std::uint32_t MIN_PAIRED_ITEMS = 64; // of a paired transfer

// For paired64 the rule covers 128 to 8296 words (64 to 4148 items). For word32 it covers 1 to
// 4148 words.
std::string words_rule(Width width) {
    return width == Width::Paired64
               ? "a paired64 transfer carries " + thousands(2 * MIN_PAIRED_ITEMS) + " to " +
                     thousands(2 * MAX_ITEMS) + " words (" + thousands(MIN_PAIRED_ITEMS) + " to " +
                     thousands(MAX_ITEMS) + " 64-bit items), an even count"
               : "a transfer carries 1 to " + thousands(MAX_ITEMS) + " words";
}

// Picks the remedy for the first matching cause: zero words, an odd paired count, a paired count
// below 128, or else too many. For example, a paired transfer of 100 words is even but below 128,
// so it is told to send at least 128 words or switch to word32.
InputError words_fault(const TransferDescription& transfer, const std::string& library) {
    const std::string place = transfer.place + ".words";
    const std::string wrote = std::to_string(transfer.words) + " words";
    const bool paired = transfer.width == Width::Paired64;
    std::string fix;
    if (transfer.words == 0) {
        fix = "give the payload size in 32-bit words";
    } else if (paired && transfer.words % 2 != 0) {
        fix = "give an even count: every item is two words";
    } else if (paired && transfer.words < 2 * MIN_PAIRED_ITEMS) {
        fix = "send at least " + thousands(2 * MIN_PAIRED_ITEMS) +
              " words, or use \"width\": \"word32\" for a short payload";
    } else {
        fix = "split the payload into transfers of at most " +
              thousands(paired ? 2 * MAX_ITEMS : MAX_ITEMS) + " words";
    }
    return InputError(place, wrote + ": " + words_rule(transfer.width) + "; " + fix + library);
}

// The field holding `address`, if the description has one.
std::optional<std::pair<std::string, std::string>> find_address(const TransferDescription& transfer,
                                                                std::uint32_t address) {
    // Source addresses are searched before destinations, and the first match is used. A list of
    // length one is reported as .source_address, with no index.
    for (std::size_t k = 0; k < transfer.source_addresses.size(); ++k) {
        if (transfer.source_addresses[k] == address) {
            const std::string field = transfer.source_addresses.size() == 1
                                          ? ".source_address"
                                          : ".source_addresses[" + std::to_string(k) + "]";
            return std::pair{transfer.place + field, std::string("source address")};
        }
    }
    for (const DestinationDescription& destination : transfer.destinations) {
        if (destination.address == address) {
            return std::pair{destination.place + ".address", std::string("receive address")};
        }
    }
    return std::nullopt;
}

// A tile's pair partner differs only in the lowest bit, so 6 pairs with 7 and 7 with 6. The first
// destination whose partner is missing is reported at its tile. If every partner is present, the
// set is rejected as a whole.
InputError paired_set_fault(const TransferDescription& transfer, const std::string& library) {
    for (const DestinationDescription& destination : transfer.destinations) {
        const auto partner = static_cast<std::uint16_t>(destination.tile ^ 1u);
        const bool listed = std::any_of(transfer.destinations.begin(), transfer.destinations.end(),
                                        [&](const auto& d) { return d.tile == partner; });
        if (!listed) {
            return InputError(destination.place + ".tile",
                              "tile " + std::to_string(destination.tile) +
                                  " receives a paired64 transfer without its pair partner, tile " +
                                  std::to_string(partner) +
                                  ": logical tiles 2k and 2k + 1 receive 64-bit items together; "
                                  "add tile " + std::to_string(partner) + " to the destinations" +
                                  library);
        }
    }
    return InputError(transfer.place + ".destinations",
                      "the receiving pairs are not a valid set: each pair once, without the "
                      "sender's own pair; list each receiving pair once" + library);
}

// Looks for a concrete cause in order: no destinations, the sender among them, a repeated tile,
// then the paired rules. Duplicates are found by comparing each destination with earlier ones, so
// the second occurrence is the one reported. With no cause found, the message says the library
// cannot reach the receivers together.
InputError receiver_set_fault(const TransferDescription& transfer, const std::string& library) {
    if (transfer.destinations.empty()) {
        return InputError(transfer.place + ".destinations",
                          "no destinations: a transfer needs at least one receiving tile; add one" +
                              library);
    }
    for (std::size_t i = 0; i < transfer.destinations.size(); ++i) {
        const DestinationDescription& destination = transfer.destinations[i];
        if (destination.tile == transfer.source) {
            return InputError(destination.place + ".tile",
                              "tile " + std::to_string(destination.tile) +
                                  " is the sender: a tile cannot send to itself; remove it or "
                                  "copy the words with a compute step" + library);
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (transfer.destinations[j].tile == destination.tile) {
                return InputError(destination.place + ".tile",
                                  "tile " + std::to_string(destination.tile) +
                                      " is listed twice: a tile receives a transfer once; remove "
                                      "one of the entries" + library);
            }
        }
    }
    if (transfer.width == Width::Paired64) {
        return paired_set_fault(transfer, library);
    }
    return InputError(transfer.place + ".destinations",
                      "the library cannot reach these receivers together in one transfer; split "
                      "the destinations over several transfers" + library);
}

} // namespace

// Appended to every message so the library's own diagnosis stays visible next to the
// description-level explanation.
std::string library_form(const ExchangeError& error) { return " (library: " + to_string(error) + ")"; }

InputError transfer_fault(const TransferDescription& transfer, const ExchangeError& error,
                          std::string_view what) {
    const std::string library = library_form(error);
    const bool paired = transfer.width == Width::Paired64;
    // Zero and odd paired counts are caught here whatever error the library reported, so they
    // always point at the words field.
    if (transfer.words == 0 || (paired && transfer.words % 2 != 0) ||
        error.get_if<ExchangeError::Count>() != nullptr) {
        return words_fault(transfer, library);
    }
    if (error.get_if<ExchangeError::ReceiverSet>() != nullptr) {
        return receiver_set_fault(transfer, library);
    }
    // DuplicateTile goes through the same receiver-set analysis, which finds and reports the
    // repeated destination.
    if (error.get_if<ExchangeError::DuplicateTile>() != nullptr) {
        return receiver_set_fault(transfer, library);
    }
    // A Tile error is explained only when the transfer is paired and the tile is its sender. Any
    // other Tile error falls through to the generic message at the end.
    if (const auto* tile = error.get_if<ExchangeError::Tile>(); tile != nullptr && paired &&
                                                               tile->tile == transfer.source) {
        return InputError(transfer.place + ".source",
                          "tile " + std::to_string(transfer.source) +
                              " sends a paired64 transfer, but its pair partner is not on the "
                              "V600: a paired sender needs its partner; use \"width\": \"word32\"" +
                              library);
    }
    if (const auto* address = error.get_if<ExchangeError::Address>()) {
        // Items are 8 bytes when paired and 4 otherwise. For example, paired address 0x1004 leaves
        // a remainder of 4 and is reported as misaligned. An aligned address is reported as too
        // high, with the limit 0x40000 times the alignment: 0x100000 for word32 and 0x200000 for
        // paired64.
        const std::uint32_t alignment = paired ? 8 : 4;
        const auto found = find_address(transfer, address->address);
        // When no field holds the address, the message points at the transfer itself and calls it
        // just "address".
        const std::string place = found ? found->first : transfer.place;
        const std::string noun = found ? found->second : "address";
        if (address->address % alignment != 0) {
            return InputError(place, noun + " " + hex(address->address) + " is not a multiple of " +
                                         std::to_string(alignment) + ": " +
                                         (paired ? "64-bit items" : "words") + " are sent and received at " +
                                         std::to_string(alignment) + "-byte boundaries; align it" +
                                         library);
        }
        return InputError(place, noun + " " + hex(address->address) +
                                     " is beyond what an exchange instruction can name (below " +
                                     hex(std::uint64_t{0x40000} * alignment) +
                                     "); move the buffer lower" + library);
    }
    // The cycle count and maximum come from the error, and the message points at not_before as the
    // field that sets the start.
    if (const auto* offset = error.get_if<ExchangeError::PlanOffsetRange>()) {
        return InputError(transfer.place + ".not_before",
                          "the transfer would start " + thousands(offset->cycles) +
                              " cycles into the phase, past the " + thousands(offset->maximum) +
                              " its rows can wait; lower not_before or split the phase" + library);
    }
    // Errors without a specific explanation keep the caller's `what` prefix and the library text,
    // placed at the transfer.
    return InputError(transfer.place, std::string(what) + ": " + to_string(error));
}

// Checks run in a fixed order and the first failure is returned. bytes and host_offset are checked
// first, then the tile address, whose rules depend on direction, then the two packet addresses.
InputError host_transfer_fault(const HostTransferDescription& host, const ExchangeError& error) {
    using namespace exchange;
    const std::string library = library_form(error);
    const bool to_tile = host.direction == HostDirection::HostToTile;
    // Summing in 64 bits keeps a buffer near the top of the 32-bit range from wrapping. For
    // example, 0xFFFFFFF0 plus 0x20 bytes gives 0x100000010 rather than 0x10.
    const std::uint64_t end = std::uint64_t{host.tile_address} + host.bytes;
    if (host.bytes == 0 || host.bytes % HOST_SHORT_UNIT_BYTES != 0) {
        return InputError(host.place + ".bytes",
                          std::to_string(host.bytes) + " bytes: a host transfer moves a nonzero "
                          "multiple of 4 bytes; round the size up to whole words" + library);
    }
    if (host.host_offset % HOST_SHORT_UNIT_BYTES != 0) {
        return InputError(host.place + ".host_offset",
                          "host offset " + hex(host.host_offset) +
                              " is not a multiple of 4: packets address host memory in words; "
                              "align it" + library);
    }
    // Only host_to_tile transfers must fall inside the host exchange window and on its granule
    // boundary. Tile-to-host buffers face just the word alignment check below.
    if (to_tile && (host.tile_address < HOST_EXCHANGE_WINDOW_BEGIN ||
                    host.tile_address >= HOST_EXCHANGE_WINDOW_END ||
                    host.tile_address % HOST_EXCHANGE_GRANULE_BYTES != 0)) {
        return InputError(host.place + ".tile_address",
                          "tile address " + hex(host.tile_address) +
                              " is not a 32-byte granule of the host exchange window " +
                              hex(HOST_EXCHANGE_WINDOW_BEGIN) + ".." + hex(HOST_EXCHANGE_WINDOW_END) +
                              ": host packets write only there; move the buffer into the window" +
                              library);
    }
    // The end is exclusive, so a buffer ending exactly at the window end passes.
    if (to_tile && end > HOST_EXCHANGE_WINDOW_END) {
        return InputError(host.place + ".bytes",
                          std::to_string(host.bytes) + " bytes from " + hex(host.tile_address) +
                              " run to " + hex(end) + ", past the end of the host exchange window " +
                              hex(HOST_EXCHANGE_WINDOW_END) + "; move the buffer lower or split "
                              "the transfer" + library);
    }
    if (!to_tile && host.tile_address % 4 != 0) {
        return InputError(host.place + ".tile_address",
                          "tile address " + hex(host.tile_address) +
                              " is not a multiple of 4: packets carry whole words; align it" +
                              library);
    }
    if (host.packet_address % HOST_PACKET_ALIGNMENT != 0) {
        return InputError(host.place + ".packet_address",
                          "packet address " + hex(host.packet_address) +
                              " is not a multiple of 8: packet headers are sent as pairs of "
                              "words; align it" + library);
    }
    if (host.xreq_packet_address % HOST_PACKET_ALIGNMENT != 0) {
        return InputError(host.place + ".xreq_packet_address",
                          "exchange-request packet address " + hex(host.xreq_packet_address) +
                              " is not a multiple of 8; align it" + library);
    }
    // Reached when every field passes these checks, so the message can only point at the host
    // transfer as a whole.
    return InputError(host.place, "the library cannot assemble the host transfer's packets or "
                                  "programs; check its addresses and size against "
                                  "docs/description-format.md" + library);
}

} // namespace tarnwick::driver
