/*
 * Appends delay instruction words so that an event cycle counter reaches a target cycle. Each
 * delay word advances by its encoded value plus one, up to MAXIMUM_DELAY_ADVANCE cycles. The
 * aligned variant also makes the final word count even or odd as asked, adding one word when
 * needed. Both reject a target behind the counter and leave the counter on the target.
 */
#include "tarnwick/exchange/timeline.hpp"

namespace tarnwick::exchange {

Status append_plain_delay(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                          std::uint32_t target_cycles) {
    if (target_cycles < event_cycles) {
        return schedule_error("plan delay order");
    }
    // Full delay words, then the rest: a gap across much of the timeline takes thousands.
    const std::uint32_t remaining = target_cycles - event_cycles;
    // With remaining = 2 * MAXIMUM_DELAY_ADVANCE + 5, this writes two full words and then one
    // delay(4) for the rest.
    words.insert(words.end(), remaining / MAXIMUM_DELAY_ADVANCE,
                 instruction::delay(MAXIMUM_DELAY_ADVANCE - 1u));
    if (const std::uint32_t rest = remaining % MAXIMUM_DELAY_ADVANCE; rest != 0) {
        words.push_back(instruction::delay(rest - 1u));
    }
    event_cycles = target_cycles;
    return {};
}

Status append_plain_delay_aligned(std::vector<std::uint32_t>& words, std::uint32_t& event_cycles,
                                  std::uint32_t target_cycles, std::uint32_t word_parity) {
    if (target_cycles < event_cycles) {
        return schedule_error("plan delay order");
    }
    // Only an even or an odd word count can be asked for; any other parity could never be met.
    if (word_parity > 1) {
        return schedule_error("SENDPICP instruction alignment");
    }
    const std::uint32_t distance = target_cycles - event_cycles;
    const auto current_parity = static_cast<std::uint32_t>(words.size() % 2);
    if (distance == 0) {
        if (current_parity != word_parity) {
            return schedule_error("SENDPICP instruction alignment");
        }
        return {};
    }
    // Ceiling division gives the fewest words that can cover the distance.
    const std::uint32_t minimum_words =
        distance / MAXIMUM_DELAY_ADVANCE + (distance % MAXIMUM_DELAY_ADVANCE != 0 ? 1u : 0u);
    std::uint32_t delay_words = minimum_words;
    if ((current_parity + minimum_words) % 2 != word_parity) {
        ++delay_words;
    }
    // Each word advances at least one cycle, so a one-cycle gap has no room for an extra parity
    // word.
    if (delay_words > distance) {
        return schedule_error("SENDPICP instruction alignment");
    }
    std::uint32_t remaining = distance;
    for (std::uint32_t remaining_words = delay_words; remaining_words > 0; --remaining_words) {
        // One cycle is held back for each word still to come, so no later word is left with zero.
        // With distance 3 in two words, the first takes 2 and the last takes 1 (when the maximum
        // is at least 2).
        const std::uint32_t spare = remaining - (remaining_words - 1u);
        const std::uint32_t chunk = spare < MAXIMUM_DELAY_ADVANCE ? spare : MAXIMUM_DELAY_ADVANCE;
        words.push_back(instruction::delay(chunk - 1u));
        event_cycles += chunk;
        remaining -= chunk;
    }
    return {};
}

} // namespace tarnwick::exchange
