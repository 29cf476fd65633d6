// The planner's candidate orders, compared on a model of the phase program builder.
//
// The builder places each transfer at its earliest offset; on every tile a receive stream comes
// after the stream appended before it and never fills an earlier gap, while a message may fill a
// gap between the tile's earlier messages. The order therefore decides the phase. The planner
// builds a few orders, each good for some shape of phase, predicts each one's horizon on the
// model, and hands the best to the builder.

#include "exchange/planner_internal.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <tuple>

namespace tarnwick::exchange::detail {

namespace {

constexpr std::uint64_t UNSET = std::numeric_limits<std::uint64_t>::max();

// A stand-in for the builder that keeps its placement rules and leaves out what costs it most
// (the trial encodings): a tile's messages do not overlap, but a message may fill a gap between
// earlier ones; a tile's receive streams follow the last one appended; a paired sender's partner
// must have finished everything placed on it; two receive controls of one kind never share a
// cycle, and none falls on a message's first payload cycle or the cycle after it. Left out are
// alignment failures, which move a placement a cycle or so later. A placement costs a few
// searches in ordered lists per tile.
class Model {
public:
    explicit Model(std::size_t tiles) : tiles_(tiles) {}

    [[nodiscard]] std::uint64_t horizon() const noexcept { return horizon_; }

    // The earliest offset at or after `not_before` at which `form` fits.
    [[nodiscard]] std::uint64_t earliest(const Form& form, std::uint64_t not_before) const {
        const auto after = [](std::uint64_t busy_until, std::uint64_t at_offset_zero) {
            return busy_until > at_offset_zero ? busy_until - at_offset_zero : 0;
        };
        std::uint64_t offset = not_before;
        if (form.transfer.reserved_source) {
            offset = std::max(offset, tiles_[*form.transfer.reserved_source].end);
        }
        for (const ReceiverSpan& receiver : form.receivers) {
            if (const auto& previous = tiles_[receiver.tile].stream) {
                offset = std::max({offset, after(previous->source_end, receiver.source_start),
                                   after(previous->payload_end, receiver.payload_start)});
            }
        }
        const Tile& sender = tiles_[form.transfer.source];
        const std::uint64_t length = form.payload_end - form.payload_start;
        for (;; ++offset) {
            // The first gap between the sender's messages that takes this one, at a start that
            // carries no receive control.
            std::uint64_t start = offset + form.payload_start;
            for (auto next = std::ranges::partition_point(
                     sender.sends, [start](const Interval& busy) { return busy.end <= start; });
                 ;) {
                if (next != sender.sends.end() && next->start < start + length) {
                    start = std::max(start, next->end);
                    ++next;
                } else if (sender.has_event(start) || sender.has_event(start + 1)) {
                    ++start;
                } else {
                    break;
                }
            }
            offset = start - form.payload_start;
            const bool blocked =
                std::ranges::any_of(form.receivers, [&](const ReceiverSpan& receiver) {
                    return blocks(form, receiver, offset);
                });
            if (!blocked) {
                return offset;
            }
        }
    }

    void place(const Form& form, std::uint64_t offset) {
        Tile& sender = tiles_[form.transfer.source];
        const Interval message{offset + form.payload_start, offset + form.payload_end};
        sender.sends.insert(
            std::ranges::upper_bound(sender.sends, message.start, {}, &Interval::start), message);
        const std::uint64_t sender_end = offset + form.sender_horizon;
        raise(form.transfer.source, sender_end);
        if (form.transfer.reserved_source) {
            raise(*form.transfer.reserved_source, sender_end);
        }
        for (const ReceiverSpan& receiver : form.receivers) {
            Tile& tile = tiles_[receiver.tile];
            const bool continues = carries_pointer(tile, receiver);
            if (tile.stream && tile.stream->ordinary && receiver.mode == ReceiveMode::Ordinary &&
                tile.stream->source_end == offset + receiver.source_start) {
                // The multiplexer switches straight from the previous source to this one.
                tile.erase_neutral(tile.stream->source_end);
            }
            for (const EventMark& event : events_of(form, receiver)) {
                if (!(continues && event.kind == ReceiveEventKind::Pointer)) {
                    tile.insert_event(Event{offset + event.cycles, event.kind});
                }
            }
            std::optional<std::uint64_t> next_address;
            if (receiver.pointer_address) {
                const std::uint64_t item_bytes = receiver.mode == ReceiveMode::Paired64 ? 8 : 4;
                next_address = *receiver.pointer_address + item_bytes * form.transfer.words;
            }
            tile.stream = Stream{offset + receiver.source_end,
                                 offset + receiver.payload_start + form.transfer.words,
                                 receiver.mode == ReceiveMode::Ordinary, next_address};
            raise(receiver.tile, offset + receiver.horizon);
        }
    }

    // The form of `request` that would end first here, and its offset.
    [[nodiscard]] std::pair<std::size_t, std::uint64_t> best_form(const Request& request) const {
        std::size_t chosen = 0;
        std::uint64_t chosen_offset = 0;
        std::uint64_t chosen_end = UNSET;
        for (std::size_t index = 0; index < request.forms.size(); ++index) {
            const Form& form = request.forms[index];
            const std::uint64_t offset = earliest(form, request.not_before);
            if (offset + form.horizon < chosen_end) {
                chosen = index;
                chosen_offset = offset;
                chosen_end = offset + form.horizon;
            }
        }
        return {chosen, chosen_offset};
    }

private:
    struct Interval {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };
    struct Event {
        std::uint64_t cycles = 0;
        ReceiveEventKind kind = ReceiveEventKind::OrdinarySource;
    };
    struct Stream {
        std::uint64_t source_end = 0;
        std::uint64_t payload_end = 0;
        bool ordinary = true;
        std::optional<std::uint64_t> next_address;
    };
    struct Tile {
        std::vector<Interval> sends; // disjoint, ordered by start
        std::vector<Event> events;   // ordered by cycles
        std::optional<Stream> stream;
        std::uint64_t end = 0;

        [[nodiscard]] auto events_at(std::uint64_t cycles) const {
            return std::ranges::equal_range(events, cycles, {}, &Event::cycles);
        }
        [[nodiscard]] bool has_event(std::uint64_t cycles) const {
            return !events_at(cycles).empty();
        }
        // Whether a message starts at `cycles` or the cycle before.
        [[nodiscard]] bool starts_message_near(std::uint64_t cycles) const {
            const auto next =
                std::ranges::lower_bound(sends, cycles == 0 ? 0 : cycles - 1, {}, &Interval::start);
            return next != sends.end() && next->start <= cycles;
        }
        void insert_event(Event event) {
            events.insert(std::ranges::upper_bound(events, event.cycles, {}, &Event::cycles),
                          event);
        }
        void erase_neutral(std::uint64_t cycles) {
            const auto found = events_at(cycles);
            const auto neutral =
                std::ranges::find(found, ReceiveEventKind::OrdinaryNeutral, &Event::kind);
            if (neutral != found.end()) {
                events.erase(events.begin() + (neutral - events.begin()));
            }
        }
    };

    [[nodiscard]] static std::span<const EventMark> events_of(const Form& form,
                                                              const ReceiverSpan& receiver) {
        return std::span<const EventMark>(form.events)
            .subspan(receiver.first_event, receiver.event_count);
    }

    // Whether the stream continues where the tile's incoming pointer already is, so that its
    // pointer control is dropped.
    [[nodiscard]] static bool carries_pointer(const Tile& tile, const ReceiverSpan& receiver) {
        if (receiver.mode != ReceiveMode::Ordinary || !tile.stream || !tile.stream->ordinary) {
            return false;
        }
        const std::optional<std::uint64_t> address =
            receiver.pointer_address ? std::optional<std::uint64_t>(*receiver.pointer_address)
                                     : std::nullopt;
        return tile.stream->next_address == address;
    }

    // Whether a receive control of the stream at `offset` collides with one on its tile or falls
    // on a message start there.
    [[nodiscard]] bool blocks(const Form& form, const ReceiverSpan& receiver,
                              std::uint64_t offset) const {
        const Tile& tile = tiles_[receiver.tile];
        const bool continues = carries_pointer(tile, receiver);
        const bool replaces_neutral =
            tile.stream && tile.stream->source_end == offset + receiver.source_start;
        return std::ranges::any_of(events_of(form, receiver), [&](const EventMark& mark) {
            if (continues && mark.kind == ReceiveEventKind::Pointer) {
                return false;
            }
            const std::uint64_t cycles = offset + mark.cycles;
            const bool collides =
                std::ranges::any_of(tile.events_at(cycles), [&](const Event& existing) {
                    if (is_xpic(existing.kind) != is_xpic(mark.kind)) {
                        return false;
                    }
                    return !(replaces_neutral && mark.kind == ReceiveEventKind::OrdinarySource &&
                             existing.kind == ReceiveEventKind::OrdinaryNeutral);
                });
            return collides || tile.starts_message_near(cycles);
        });
    }

    void raise(std::uint16_t tile, std::uint64_t end) {
        tiles_[tile].end = std::max(tiles_[tile].end, end);
        horizon_ = std::max(horizon_, end);
    }

    std::vector<Tile> tiles_;
    std::uint64_t horizon_ = 0;
};

// `order` on the model, each request in the form that ends first.
[[nodiscard]] Candidate modelled(const std::vector<Request>& requests, std::size_t tiles,
                                 std::vector<std::size_t> order) {
    Model model(tiles);
    std::vector<std::size_t> forms(requests.size(), 0);
    for (const std::size_t index : order) {
        const auto [form, offset] = model.best_form(requests[index]);
        forms[index] = form;
        model.place(requests[index].forms[form], offset);
    }
    return Candidate{std::move(order), std::move(forms), model.horizon()};
}

// Longest first; equal lengths by sending tile, then first receiving tile, then the caller's
// order, so that the caller's order matters as little as possible. The colour classes are given
// in this order.
[[nodiscard]] std::vector<std::size_t> longest_first(const std::vector<Request>& requests) {
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&requests](std::size_t index) {
        const ResolvedTransfer& transfer = requests[index].forms.front().transfer;
        return std::tuple(UNSET - transfer.words, transfer.source, transfer.receivers.front());
    };
    std::ranges::stable_sort(order, std::less<>{}, key);
    return order;
}

// Longest tail first (a transfer's tail: the time from its sender's payload end to its
// horizon), then longest first: on a tile that is busy throughout, what follows the last message
// decides the end, so it should be the shortest tail.
[[nodiscard]] std::vector<std::size_t> longest_tail_first(const std::vector<Request>& requests) {
    std::vector<std::size_t> order(requests.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&requests](std::size_t index) {
        const Form& form = requests[index].forms.front();
        return std::tuple(UNSET - (form.horizon - form.payload_end), UNSET - form.transfer.words,
                          form.transfer.source, form.transfer.receivers.front());
    };
    std::ranges::stable_sort(order, std::less<>{}, key);
    return order;
}

// Colour classes: a class holds at most one message of each sending tile and one stream of each
// receiving tile, so that its transfers can all run at once, and the classes follow one another.
// Colours are given first fit in `priority` order. A paired sender's partner must be idle when
// the transfer starts, so the partner takes no class below the transfer's afterwards. All-to-all
// in these classes is the round-robin of its tiles.
[[nodiscard]] std::vector<std::size_t> colour_classes(const std::vector<Request>& requests,
                                                      std::size_t tiles,
                                                      const std::vector<std::size_t>& priority,
                                                      bool last_class_first) {
    // Per tile, one bit per class it already takes part in.
    using Classes = std::vector<std::uint64_t>;
    std::vector<Classes> sending(tiles);
    std::vector<Classes> receiving(tiles);
    std::vector<std::size_t> lowest(tiles, 0); // the lowest class a tile may still take
    const auto taken = [](const Classes& classes, std::size_t lowest_class, std::size_t word) {
        const std::uint64_t bits = word < classes.size() ? classes[word] : 0;
        const std::size_t first = 64 * word;
        if (lowest_class >= first + 64) {
            return ~std::uint64_t{0};
        }
        const std::uint64_t below =
            lowest_class <= first ? 0 : (std::uint64_t{1} << (lowest_class - first)) - 1;
        return bits | below;
    };
    const auto take = [](Classes& classes, std::size_t colour) {
        if (classes.size() <= colour / 64) {
            classes.resize(colour / 64 + 1, 0);
        }
        classes[colour / 64] |= std::uint64_t{1} << (colour % 64);
    };
    std::vector<std::size_t> colours(requests.size(), 0);
    for (const std::size_t index : priority) {
        const Form& form = requests[index].forms.front();
        const std::uint16_t source = form.transfer.source;
        for (std::size_t word = 0;; ++word) {
            std::uint64_t busy = taken(sending[source], lowest[source], word);
            for (const ReceiverSpan& receiver : form.receivers) {
                busy |= taken(receiving[receiver.tile], lowest[receiver.tile], word);
            }
            if (busy == ~std::uint64_t{0}) {
                continue;
            }
            const std::size_t colour = 64 * word + static_cast<std::size_t>(std::countr_one(busy));
            colours[index] = colour;
            take(sending[source], colour);
            for (const ReceiverSpan& receiver : form.receivers) {
                take(receiving[receiver.tile], colour);
            }
            if (form.transfer.reserved_source) {
                std::size_t& partner = lowest[*form.transfer.reserved_source];
                partner = std::max(partner, colour);
            }
            break;
        }
    }
    std::vector<std::size_t> order = priority;
    if (last_class_first) {
        std::ranges::stable_sort(order, std::greater<>{},
                                 [&colours](std::size_t index) { return colours[index]; });
    } else {
        std::ranges::stable_sort(order, std::less<>{},
                                 [&colours](std::size_t index) { return colours[index]; });
    }
    return order;
}

// Cyclic rounds, the last first: with the tiles that take part numbered 0 to n - 1 in order, a
// transfer from tile i to tile j (its first receiver) belongs to round (j - i) mod n. A round holds
// at most one message of each sending tile and one stream of each receiving tile, and a tile's
// successive rounds bring it streams from neighbouring tiles, whose routes take similar times:
// all-to-all in these rounds is the round-robin, each receiving tile's stream following the last
// with little gap.
[[nodiscard]] std::vector<std::size_t> cyclic_rounds(const std::vector<Request>& requests,
                                                     std::size_t tiles,
                                                     const std::vector<std::size_t>& priority) {
    std::vector<std::size_t> number(tiles, 0);
    std::vector<bool> taking_part(tiles, false);
    for (const Request& request : requests) {
        const Form& form = request.forms.front();
        taking_part[form.transfer.source] = true;
        for (const ReceiverSpan& receiver : form.receivers) {
            taking_part[receiver.tile] = true;
        }
    }
    std::size_t count = 0;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        if (taking_part[tile]) {
            number[tile] = count++;
        }
    }
    const auto round = [&](std::size_t index) {
        const Form& form = requests[index].forms.front();
        return (number[form.receivers.front().tile] + count - number[form.transfer.source]) % count;
    };
    std::vector<std::size_t> order = priority;
    std::ranges::stable_sort(order, std::greater<>{}, round);
    return order;
}

// A queue entry of the list scheduler: ordered by key, then rank, then index, a total order, so
// that the result is deterministic.
struct Entry {
    std::uint64_t key = 0;
    std::uint64_t rank = 0;
    std::size_t index = 0;
    // The form that would end first, and its offset, as of the evaluation.
    std::size_t form = 0;
    std::uint64_t offset = 0;

    friend bool operator<(const Entry& left, const Entry& right) noexcept {
        return std::tie(left.key, left.rank, left.index) <
               std::tie(right.key, right.rank, right.index);
    }
    friend bool operator>(const Entry& left, const Entry& right) noexcept { return right < left; }
};

// List scheduling on the model: next comes a transfer whose stream can reach one of its
// receivers first, preferring, among those within WINDOW cycles of the first, the one on the
// busiest tiles. Keys only grow as tiles fill up, so a queued key is a lower bound of the current
// one; each step looks at up to LOOKAHEAD entries and takes the best of them.
[[nodiscard]] Candidate list_schedule(const std::vector<Request>& requests, std::size_t tiles,
                                      const std::vector<std::uint64_t>& tile_terms) {
    constexpr std::uint64_t WINDOW = 64;
    constexpr std::size_t LOOKAHEAD = 8;

    Model model(tiles);
    std::vector<std::uint64_t> ranks;
    ranks.reserve(requests.size());
    for (const Request& request : requests) {
        const Form& given = request.forms.front();
        std::uint64_t busiest = tile_terms[given.transfer.source];
        for (const ReceiverSpan& receiver : given.receivers) {
            busiest = std::max(busiest, tile_terms[receiver.tile]);
        }
        ranks.push_back(UNSET - busiest);
    }
    const auto evaluate = [&](std::size_t index) {
        const Request& request = requests[index];
        Entry entry{UNSET, ranks[index], index, 0, 0};
        std::uint64_t first_end = UNSET;
        for (std::size_t form_index = 0; form_index < request.forms.size(); ++form_index) {
            const Form& form = request.forms[form_index];
            const std::uint64_t offset = model.earliest(form, request.not_before);
            std::uint64_t arrival = UNSET;
            for (const ReceiverSpan& receiver : form.receivers) {
                arrival = std::min<std::uint64_t>(arrival, receiver.source_start);
            }
            entry.key = std::min(entry.key, offset + arrival);
            if (offset + form.horizon < first_end) {
                first_end = offset + form.horizon;
                entry.form = form_index;
                entry.offset = offset;
            }
        }
        return entry;
    };

    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        queue.push(evaluate(index));
    }
    Candidate schedule{{}, std::vector<std::size_t>(requests.size(), 0), 0};
    schedule.order.reserve(requests.size());
    std::vector<Entry> looked_at;
    while (!queue.empty()) {
        looked_at.clear();
        std::size_t first = 0;
        while (!queue.empty() && looked_at.size() < LOOKAHEAD) {
            if (!looked_at.empty() && queue.top().key > looked_at[first].key + WINDOW) {
                break;
            }
            looked_at.push_back(evaluate(queue.top().index));
            queue.pop();
            if (looked_at.back() < looked_at[first]) {
                first = looked_at.size() - 1;
            }
        }
        std::size_t chosen = first;
        for (std::size_t index = 0; index < looked_at.size(); ++index) {
            const Entry& entry = looked_at[index];
            if (entry.key <= looked_at[first].key + WINDOW &&
                std::tie(entry.rank, entry.key, entry.index) < std::tie(looked_at[chosen].rank,
                                                                        looked_at[chosen].key,
                                                                        looked_at[chosen].index)) {
                chosen = index;
            }
        }
        for (std::size_t index = 0; index < looked_at.size(); ++index) {
            if (index != chosen) {
                queue.push(looked_at[index]);
            }
        }
        const Entry& next = looked_at[chosen];
        model.place(requests[next.index].forms[next.form], next.offset);
        schedule.order.push_back(next.index);
        schedule.forms[next.index] = next.form;
    }
    schedule.horizon = model.horizon();
    return schedule;
}

} // namespace

Candidate best_candidate(const std::vector<Request>& requests, std::size_t tiles,
                         const std::vector<std::uint64_t>& tile_terms) {
    const std::vector<std::size_t> longest = longest_first(requests);
    Candidate best = list_schedule(requests, tiles, tile_terms);
    const auto consider = [&](std::vector<std::size_t> order) {
        Candidate candidate = modelled(requests, tiles, std::move(order));
        if (candidate.horizon < best.horizon) {
            best = std::move(candidate);
        }
    };
    consider(longest_tail_first(requests));
    consider(colour_classes(requests, tiles, longest, false));
    consider(colour_classes(requests, tiles, longest, true));
    consider(cyclic_rounds(requests, tiles, longest));
    return best;
}

} // namespace tarnwick::exchange::detail
