// The planner's candidate orders, compared on a model of the phase program builder.
//
// The builder places each transfer at its earliest offset; on every tile a receive stream comes
// after the stream appended before it and never fills an earlier gap, while a message may fill a
// gap between the tile's earlier messages. The order therefore decides the phase. The planner
// builds a few orders, each good for some shape of phase, predicts each one's horizon on the
// model, and hands the best to the builder.

#include "exchange/planner_internal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <tuple>
#include <utility>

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
    // A model of `requests` on `tiles` tiles, none placed yet.
    Model(const std::vector<Request>& requests, std::size_t tiles) : tiles_(tiles) {
        for (const Request& request : requests) {
            for (std::size_t index = 0; index < request.forms.front().receivers.size(); ++index) {
                Tile& tile = tiles_[request.forms.front().receivers[index].tile];
                tile.items_to_come += request.forms.front().transfer.words;
                for (const Form& form : request.forms) {
                    const ReceiverSpan& receiver = form.receivers[index];
                    const std::uint64_t payload_end = receiver.payload_start + form.transfer.words;
                    tile.shortest_tail = std::min(
                        tile.shortest_tail,
                        receiver.horizon > payload_end ? receiver.horizon - payload_end : 0);
                }
            }
        }
    }

    [[nodiscard]] std::uint64_t horizon() const noexcept { return horizon_; }

    // No order of the requests still to place ends the model's phase before this: on each tile
    // the streams to come follow the last one placed, one item a cycle, and the last of them ends
    // its window at least the tile's shortest tail later.
    [[nodiscard]] std::uint64_t least_final_horizon() const noexcept {
        return std::max(horizon_, least_final_);
    }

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
                     sender.sending, [start](const Interval& busy) { return busy.end <= start; });
                 ;) {
                if (next != sender.sending.end() && next->start < start + length) {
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
        sender.add_message(message);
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
            tile.items_to_come -= form.transfer.words;
            if (tile.items_to_come > 0) {
                least_final_ = std::max(least_final_, tile.stream->payload_end +
                                                          tile.items_to_come + tile.shortest_tail);
            }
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
        // The same, merged where one ends as the next starts: a message, at least one cycle
        // long, fits only in a gap between these, which are found without walking through
        // every message of a long run.
        std::vector<Interval> sending;
        std::vector<Event> events; // ordered by cycles
        std::optional<Stream> stream;
        std::uint64_t end = 0;
        // The items of the streams not placed yet, and the shortest time from a stream's last
        // item to the end of its window among all the tile's streams.
        std::uint64_t items_to_come = 0;
        std::uint64_t shortest_tail = UNSET;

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
        void add_message(Interval message) {
            sends.insert(std::ranges::upper_bound(sends, message.start, {}, &Interval::start),
                         message);
            auto first = std::ranges::upper_bound(sending, message.start, {}, &Interval::start);
            auto last = first;
            if (first != sending.begin() && std::prev(first)->end == message.start) {
                --first;
                message.start = first->start;
            }
            if (last != sending.end() && last->start == message.end) {
                message.end = last->end;
                ++last;
            }
            sending.insert(sending.erase(first, last), message);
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
    std::uint64_t least_final_ = 0;
};

// `order` on the model, each request in the form that ends first; nothing as soon as the model
// shows that its horizon will pass `limit`.
[[nodiscard]] std::optional<Candidate> modelled(const std::vector<Request>& requests,
                                                std::size_t tiles, std::vector<std::size_t> order,
                                                std::uint64_t limit) {
    Model model(requests, tiles);
    std::vector<std::size_t> forms(requests.size(), 0);
    for (const std::size_t index : order) {
        const auto [form, offset] = model.best_form(requests[index]);
        forms[index] = form;
        model.place(requests[index].forms[form], offset);
        if (model.least_final_horizon() > limit) {
            return std::nullopt;
        }
    }
    return Candidate{std::move(order), std::move(forms), model.horizon()};
}

// `items` ordered by `key` of each, equal keys in their given order: a stable sort whose keys are
// computed once each rather than at every comparison.
template <class Key>
[[nodiscard]] std::vector<std::size_t> sorted_by(const std::vector<std::size_t>& items, Key key) {
    std::vector<std::pair<decltype(key(std::size_t{})), std::size_t>> keyed;
    keyed.reserve(items.size());
    for (std::size_t position = 0; position < items.size(); ++position) {
        keyed.emplace_back(key(items[position]), position);
    }
    std::ranges::sort(keyed);
    std::vector<std::size_t> order;
    order.reserve(items.size());
    for (const auto& entry : keyed) {
        order.push_back(items[entry.second]);
    }
    return order;
}

[[nodiscard]] std::vector<std::size_t> given_order(std::size_t count) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

// Longest first; equal lengths by sending tile, then first receiving tile, then the caller's
// order, so that the caller's order matters as little as possible. The colour classes are given
// in this order.
[[nodiscard]] std::vector<std::size_t> longest_first(const std::vector<Request>& requests) {
    return sorted_by(given_order(requests.size()), [&requests](std::size_t index) {
        const ResolvedTransfer& transfer = requests[index].forms.front().transfer;
        return std::tuple(UNSET - transfer.words, transfer.source, transfer.receivers.front());
    });
}

// Longest tail first (a transfer's tail: the time from its sender's payload end to its
// horizon), then longest first: on a tile that is busy throughout, what follows the last message
// decides the end, so it should be the shortest tail.
[[nodiscard]] std::vector<std::size_t> longest_tail_first(const std::vector<Request>& requests) {
    return sorted_by(given_order(requests.size()), [&requests](std::size_t index) {
        const Form& form = requests[index].forms.front();
        return std::tuple(UNSET - (form.horizon - form.payload_end), UNSET - form.transfer.words,
                          form.transfer.source, form.transfer.receivers.front());
    });
}

[[nodiscard]] bool is_point_to_point(const Request& request) {
    return request.forms.front().form == TransferForm::PointToPoint;
}

// Colour classes: a class holds at most one message of each sending tile and one stream of each
// receiving tile, so that its transfers can all run at once, and the classes follow one another.
// Colours are given first fit in `priority` order. A paired sender's partner must be idle when
// the transfer starts, so the partner takes no class below the transfer's afterwards. All-to-all
// in these classes is the round-robin of its tiles. The result gives each request's class.
[[nodiscard]] std::vector<std::size_t> colour_classes(const std::vector<Request>& requests,
                                                      std::size_t tiles,
                                                      const std::vector<std::size_t>& priority) {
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
    return colours;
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
    return sorted_by(priority, [&round](std::size_t index) { return UNSET - round(index); });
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
    // The number of transfers placed at the evaluation.
    std::size_t placed = 0;

    friend bool operator<(const Entry& left, const Entry& right) noexcept {
        return std::tie(left.key, left.rank, left.index) <
               std::tie(right.key, right.rank, right.index);
    }
    friend bool operator>(const Entry& left, const Entry& right) noexcept { return right < left; }
};

// The list scheduler's queue: the entries in a heap, except those it looked at and put back, which
// wait in a short sorted list beside it instead of sifting through the heap again each step.
// Entries leave in the same order either way, since their order is total.
class EntryQueue {
public:
    explicit EntryQueue(std::vector<Entry> entries) : heap_(std::move(entries)) {
        std::ranges::make_heap(heap_, std::greater<>{});
    }

    [[nodiscard]] bool empty() const noexcept { return heap_.empty() && put_back_.empty(); }
    [[nodiscard]] const Entry& top() const {
        return from_put_back() ? put_back_.back() : heap_.front();
    }

    void pop() {
        if (from_put_back()) {
            put_back_.pop_back();
        } else {
            std::ranges::pop_heap(heap_, std::greater<>{});
            heap_.pop_back();
        }
    }

    void push(const Entry& entry) {
        if (put_back_.size() < PUT_BACK) {
            // Ordered from the last to leave to the first.
            put_back_.insert(std::ranges::upper_bound(put_back_, entry, std::greater<>{}), entry);
        } else {
            heap_.push_back(entry);
            std::ranges::push_heap(heap_, std::greater<>{});
        }
    }

private:
    static constexpr std::size_t PUT_BACK = 32;

    [[nodiscard]] bool from_put_back() const {
        return !put_back_.empty() && (heap_.empty() || put_back_.back() < heap_.front());
    }

    std::vector<Entry> heap_;
    std::vector<Entry> put_back_;
};

// List scheduling on the model: next comes a transfer whose stream can reach one of its
// receivers first, preferring, among those within WINDOW cycles of the first, the one on the
// busiest tiles. Keys only grow as tiles fill up, so a queued key is a lower bound of the current
// one; each step looks at up to LOOKAHEAD entries and takes the best of them. An entry none of
// whose tiles took a transfer since its evaluation is still current and is not evaluated again.
// Nothing as soon as the model shows that its horizon will pass `limit`.
[[nodiscard]] std::optional<Candidate> list_schedule(const std::vector<Request>& requests,
                                                     std::size_t tiles,
                                                     const std::vector<std::uint64_t>& tile_terms,
                                                     std::uint64_t limit) {
    constexpr std::uint64_t WINDOW = 64;
    constexpr std::size_t LOOKAHEAD = 8;

    Model model(requests, tiles);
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
    // Per tile, the number of transfers placed when it last took one. A placement reads and
    // changes only its own tiles, which every form of a request shares.
    std::vector<std::size_t> changed(tiles, 0);
    std::size_t placed = 0;
    const auto current = [&](const Entry& entry) {
        const Form& form = requests[entry.index].forms.front();
        const auto after = [&](std::uint16_t tile) { return changed[tile] > entry.placed; };
        if (after(form.transfer.source) ||
            (form.transfer.reserved_source && after(*form.transfer.reserved_source))) {
            return false;
        }
        return std::ranges::none_of(
            form.receivers, [&](const ReceiverSpan& receiver) { return after(receiver.tile); });
    };
    const auto evaluate = [&](std::size_t index) {
        const Request& request = requests[index];
        Entry entry{UNSET, ranks[index], index, 0, 0, placed};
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

    std::vector<Entry> entries;
    entries.reserve(requests.size());
    for (std::size_t index = 0; index < requests.size(); ++index) {
        entries.push_back(evaluate(index));
    }
    EntryQueue queue(std::move(entries));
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
            looked_at.push_back(current(queue.top()) ? queue.top() : evaluate(queue.top().index));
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
        const Form& form = requests[next.index].forms[next.form];
        model.place(form, next.offset);
        if (model.least_final_horizon() > limit) {
            return std::nullopt;
        }
        ++placed;
        changed[form.transfer.source] = placed;
        if (form.transfer.reserved_source) {
            changed[*form.transfer.reserved_source] = placed;
        }
        for (const ReceiverSpan& receiver : form.receivers) {
            changed[receiver.tile] = placed;
        }
        schedule.order.push_back(next.index);
        schedule.forms[next.index] = next.form;
    }
    schedule.horizon = model.horizon();
    return schedule;
}

} // namespace

std::optional<Candidate> candidate(CandidateKind kind, const std::vector<Request>& requests,
                                   std::size_t tiles, const std::vector<std::uint64_t>& tile_terms,
                                   std::uint64_t limit) {
    switch (kind) {
    case CandidateKind::List:
        return list_schedule(requests, tiles, tile_terms, limit);
    case CandidateKind::LongestTail:
        return modelled(requests, tiles, longest_tail_first(requests), limit);
    case CandidateKind::Classes:
    case CandidateKind::LastClassFirst: {
        const std::vector<std::size_t> longest = longest_first(requests);
        const std::vector<std::size_t> colours = colour_classes(requests, tiles, longest);
        const bool last_first = kind == CandidateKind::LastClassFirst;
        return modelled(requests, tiles,
                        sorted_by(longest,
                                  [&colours, last_first](std::size_t index) {
                                      return last_first ? UNSET - colours[index] : colours[index];
                                  }),
                        limit);
    }
    case CandidateKind::PointToPointLast: {
        // A point-to-point transfer starts its payload 112 cycles less its time to the
        // multiplexer into the phase at the earliest, while the others can start at once. Placed
        // first, its late stream holds up every stream appended after it on its receiver; placed
        // after the others, it often still starts at its earliest.
        const std::vector<std::size_t> longest = longest_first(requests);
        const std::vector<std::size_t> colours = colour_classes(requests, tiles, longest);
        return modelled(requests, tiles,
                        sorted_by(longest,
                                  [&requests, &colours](std::size_t index) {
                                      return std::pair(is_point_to_point(requests[index]),
                                                       colours[index]);
                                  }),
                        limit);
    }
    case CandidateKind::Rounds:
        return modelled(requests, tiles, cyclic_rounds(requests, tiles, longest_first(requests)),
                        limit);
    }
    return std::nullopt;
}

Candidate best_candidate(const std::vector<Request>& requests, std::size_t tiles,
                         const std::vector<std::uint64_t>& tile_terms) {
    if (requests.empty()) {
        return Candidate{};
    }
    // Since the model's horizon only grows as transfers are placed, a candidate stops as soon as
    // it can no longer win. The quick and often best ones are tried first, so that the slow ones
    // stop early.
    constexpr std::array TRIED{CandidateKind::Rounds,         CandidateKind::Classes,
                               CandidateKind::LastClassFirst, CandidateKind::LongestTail,
                               CandidateKind::List,           CandidateKind::PointToPointLast};
    // Unless some transfers are point-to-point and some are not, the point-to-point transfers
    // last are the colour classes themselves, which win a tie.
    const auto point_to_point = std::ranges::count_if(requests, is_point_to_point);
    const bool mixed_forms =
        point_to_point > 0 && static_cast<std::size_t>(point_to_point) < requests.size();
    std::optional<Candidate> best;
    CandidateKind best_kind = TRIED.front();
    for (const CandidateKind kind : TRIED) {
        if (kind == CandidateKind::PointToPointLast && !mixed_forms) {
            continue;
        }
        std::uint64_t limit = UNSET;
        if (best) {
            // best->horizon > 0: every transfer ends after its offset.
            limit = kind < best_kind ? best->horizon : best->horizon - 1;
        }
        if (auto tried = candidate(kind, requests, tiles, tile_terms, limit)) {
            best = std::move(tried);
            best_kind = kind;
        }
    }
    return std::move(*best);
}

} // namespace tarnwick::exchange::detail
