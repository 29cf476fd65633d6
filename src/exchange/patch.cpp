/*
 * Rewrites the address and timing fields of fixed-size plan rows of exchange instruction words.
 * Each address is a byte address, checked for alignment and range and scaled to the unit of the
 * field that holds it. The row scans step over a SENDPICP's first word and its payload as one
 * two-word instruction, so a payload is never read as an instruction. The patches change the first
 * matching instruction, while the normalizing copy zeroes every address field it finds.
 */
#include "tarnwick/exchange/patch.hpp"

#include "tarnwick/exchange/timeline.hpp"
#include "tarnwick/instruction.hpp"

#include <algorithm>

namespace tarnwick::exchange {

namespace {

namespace form = instruction::form;
using instruction::is_send;
using instruction::is_send_control;
using instruction::is_send_control_pair;

// The source field of a send and of a SENDPICP first word, the pointer operand of a PIC delay and
// of a SENDPICP payload: the fields that hold addresses.
constexpr instruction::Field SEND_SOURCE = form::send::BASE_WORD;
constexpr instruction::Field PAIR_SOURCE = form::send_control_pair::SOURCE_WORD_ADDRESS;
constexpr instruction::Field PIC_POINTER = form::delay_pic::C;
constexpr instruction::Field PAYLOAD_POINTER = form::send_control_pair_payload::PIC_OPERAND;
static_assert(SEND_SOURCE == PAIR_SOURCE && PIC_POINTER == PAYLOAD_POINTER,
              "one address check serves both forms of each field");

// A PIC delay with B equal to 0 carries a pointer in C; only these delays are patched or zeroed.
[[nodiscard]] constexpr bool is_pointer_pic_delay(std::uint32_t word) noexcept {
    return instruction::is_delay_pic(word) && form::delay_pic::B.extract(word) == 0;
}

// A SENDPICP whose PIC control is a pointer, whose payload holds an address.
[[nodiscard]] constexpr bool has_pointer_payload(std::uint32_t word) noexcept {
    // Reads the flag from any word, so callers check is_send_control_pair first.
    return form::send_control_pair::PIC_FLAG.extract(word) == 0;
}

[[nodiscard]] constexpr std::uint32_t pair_send_control(std::uint32_t word) noexcept {
    return form::send_control_pair::SEND_CONTROL.extract(word);
}

} // namespace

Status patch_sender_address(PlanRow& row, std::uint32_t byte_address) noexcept {
    // Only the first plain send is patched; a row with none fails with the address in the error.
    const auto send = std::ranges::find_if(row, is_send);
    if (send == row.end()) {
        return fail(ExchangeError::Address{byte_address});
    }
    return patch_sender_instruction(*send, byte_address);
}

Status patch_sender_instruction(std::uint32_t& instruction, std::uint32_t byte_address) noexcept {
    const bool send = is_send(instruction);
    // A SENDPICP with send control 0 transmits nothing, so it has no source to patch.
    if (!send && !(is_send_control_pair(instruction) && pair_send_control(instruction) != 0)) {
        return fail(ExchangeError::Address{byte_address});
    }
    const std::uint32_t send_control =
        send ? form::send::DIRECTION.extract(instruction) : pair_send_control(instruction);
    // Wide items make the field count 8-byte units: byte address 64 stores 8 when wide and 16 when
    // not, and 12 fails when wide since 12 % 8 is 4.
    const std::uint32_t item_bytes =
        (send_control & instruction::SEND_CONTROL_WIDE_ITEMS) != 0 ? 8u : 4u;
    if (byte_address % item_bytes != 0 || !SEND_SOURCE.fits(byte_address / item_bytes)) {
        return fail(ExchangeError::Address{byte_address});
    }
    instruction = SEND_SOURCE.replace(instruction, byte_address / item_bytes);
    return {};
}

Status patch_receiver_address(PlanRow& row, std::uint32_t byte_address) noexcept {
    // The address is checked before the scan, so a bad address fails even on a row with no
    // pointer.
    if (byte_address % 4 != 0 || !PIC_POINTER.fits(byte_address / 4)) {
        return fail(ExchangeError::Address{byte_address});
    }
    const std::uint32_t word_address = byte_address / 4;
    std::size_t cursor = 0;
    while (cursor < row.size()) {
        const std::uint32_t word = row[cursor];
        if (is_send_control_pair(word)) {
            if (has_pointer_payload(word)) {
                // A pointer SENDPICP in the last word has no payload to patch.
                if (cursor + 1 >= row.size()) {
                    return schedule_error("truncated SENDPICP payload");
                }
                std::uint32_t& payload = row[cursor + 1];
                payload = PAYLOAD_POINTER.replace(payload, word_address);
                return {};
            }
            cursor += 2;
        } else if (is_pointer_pic_delay(word)) {
            row[cursor] = PIC_POINTER.replace(word, word_address);
            return {};
        } else {
            cursor += 1;
        }
    }
    return fail(ExchangeError::Address{byte_address});
}

Result<PlanRow> finalize_point_receiver(const PlanRow& row, std::uint16_t source_physical) noexcept {
    // Word 0 holds the index, counted after that word is dropped: with row[0] = 3, finished[3] is
    // row[4]. The copy leaves the last word zero, so the index must stay below PLAN_ROW_WORDS - 1.
    const std::uint32_t patch_index = row[0];
    if (patch_index >= PLAN_ROW_WORDS - 1 || !form::delay_xpic::C.fits(source_physical)) {
        return schedule_error("point receiver patch index");
    }
    PlanRow finished{};
    std::copy(row.begin() + 1, row.end(), finished.begin());
    std::uint32_t& selection = finished[patch_index];
    selection = form::delay_xpic::C.replace(selection, source_physical);
    return finished;
}

Status offset_plan(PlanRow& row, std::uint32_t cycles) noexcept {
    // A zero offset leaves the row as it is, without checking its shape.
    if (cycles == 0) {
        return {};
    }
    if (row[0] != instruction::SYNC_EXCHANGE_INSTRUCTION) {
        return schedule_error("plan offset entry");
    }
    const auto return_word = std::ranges::find(row, instruction::RETURN_INSTRUCTION);
    if (return_word == row.end()) {
        return schedule_error("plan offset return");
    }
    const auto end = static_cast<std::size_t>(return_word - row.begin());
    // Only the words after the return are free for the inserted delays.
    const std::size_t available = PLAN_ROW_WORDS - 1 - end;
    // Rounds up: cycles = 2 * MAXIMUM_DELAY_ADVANCE + 5 needs three delays.
    const std::uint32_t delay_count =
        cycles / MAXIMUM_DELAY_ADVANCE + (cycles % MAXIMUM_DELAY_ADVANCE != 0 ? 1u : 0u);
    if (delay_count > available) {
        // At most seven free words, so the maximum stays far below the u32 range.
        const auto maximum = static_cast<std::uint32_t>(available) * MAXIMUM_DELAY_ADVANCE;
        return fail(ExchangeError::PlanOffsetRange{cycles, maximum});
    }
    // Words 1..end (the return included) move up by delay_count places.
    std::copy_backward(row.begin() + 1, row.begin() + static_cast<std::ptrdiff_t>(end + 1),
                       row.begin() + static_cast<std::ptrdiff_t>(end + 1 + delay_count));
    std::uint32_t remaining = cycles;
    for (std::size_t slot = 1; slot <= delay_count; ++slot) {
        // Every chunk is full but the last: MAXIMUM_DELAY_ADVANCE twice, then 5, in that example;
        // each delay word is built from its chunk minus one.
        const std::uint32_t chunk = std::min(remaining, MAXIMUM_DELAY_ADVANCE);
        row[slot] = instruction::delay(chunk - 1u);
        remaining -= chunk;
    }
    return {};
}

std::vector<std::uint32_t> normalized_exchange_address_words(std::span<const std::uint32_t> row) {
    // The copy comes back with every address field zeroed, so rows that differ only in their
    // addresses compare equal.
    std::vector<std::uint32_t> words(row.begin(), row.end());
    std::size_t cursor = 0;
    while (cursor < words.size()) {
        std::uint32_t& word = words[cursor];
        if (is_send_control_pair(word)) {
            if (pair_send_control(word) != 0) {
                word = PAIR_SOURCE.replace(word, 0);
            }
            // A pointer payload cut off by the end of the row is skipped, not read past the end.
            if (has_pointer_payload(word) && cursor + 1 < words.size()) {
                words[cursor + 1] = PAYLOAD_POINTER.replace(words[cursor + 1], 0);
            }
            cursor += 2;
            continue;
        }
        if (is_send(word)) {
            word = SEND_SOURCE.replace(word, 0);
        } else if (is_send_control(word) &&
                   form::send_control::SELECTOR.extract(word) == form::send_control::PIC_SELECTOR) {
            // A SENDPIC carrying a pointer control.
            word = form::send_control::OPERAND.replace(word, 0);
        } else if (is_pointer_pic_delay(word)) {
            word = PIC_POINTER.replace(word, 0);
        }
        cursor += 1;
    }
    return words;
}

} // namespace tarnwick::exchange
