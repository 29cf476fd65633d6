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

// A stand-in for the builder. It keeps the rules that decide where a transfer can go (a tile's
// messages do not overlap, but a message may fill a gap between earlier ones; a tile's receive
// streams follow the last one appended; a paired sender's partner must have finished everything
// placed on it) and leaves out event collisions and alignment, which move a placement a few
// cycles later. A placement costs a search in one ordered list and a constant per receiver.
class Model {
public:
    explicit Model(std::size_t tiles) : sends_(tiles), streams_(tiles), tile_ends_(tiles, 0) {}

    [[nodiscard]] std::uint64_t horizon() const noexcept { return horizon_; }

    // The earliest offset at or after `not_before` at which `form` fits.
    [[nodiscard]] std::uint64_t earliest(const Form& form, std::uint64_t not_before) const {
        const auto after = [](std::uint64_t busy_until, std::uint64_t at_offset_zero) {
            return busy_until > at_offset_zero ? busy_until - at_offset_zero : 0;
        };
        std::uint64_t offset = not_before;
        if (form.transfer.reserved_source) {
            offset = std::max(offset, tile_ends_[*form.transfer.reserved_source]);
        }
        for (const ReceiverSpan& receiver : form.receivers) {
            const Stream& previous = streams_[receiver.tile];
            offset = std::max({offset, after(previous.source_end, receiver.source_start),
                               after(previous.payload_end, receiver.payload_start)});
        }
        // The first gap between the sender's messages that takes this one.
        const std::vector<Interval>& sends = sends_[form.transfer.source];
        const std::uint64_t length = form.payload_end - form.payload_start;
        std::uint64_t start = offset + form.payload_start;
        auto next = std::ranges::partition_point(
            sends, [start](const Interval& busy) { return busy.end <= start; });
        for (; next != sends.end() && next->start < start + length; ++next) {
            start = std::max(start, next->end);
        }
        return start - form.payload_start;
    }

    // Places `form` at `offset`; returns where it ends.
    std::uint64_t place(const Form& form, std::uint64_t offset) {
        std::vector<Interval>& sends = sends_[form.transfer.source];
        const Interval message{offset + form.payload_start, offset + form.payload_end};
        sends.insert(std::ranges::upper_bound(sends, message.start, {}, &Interval::start), message);
        const std::uint64_t sender_end = offset + form.sender_horizon;
        raise(form.transfer.source, sender_end);
        if (form.transfer.reserved_source) {
            raise(*form.transfer.reserved_source, sender_end);
        }
        for (const ReceiverSpan& receiver : form.receivers) {
            streams_[receiver.tile] = Stream{offset + receiver.source_end,
                                             offset + receiver.payload_start + form.transfer.words};
            raise(receiver.tile, offset + receiver.horizon);
        }
        return offset + form.horizon;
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
    struct Stream {
        std::uint64_t source_end = 0;
        std::uint64_t payload_end = 0;
    };

    void raise(std::uint16_t tile, std::uint64_t end) {
        tile_ends_[tile] = std::max(tile_ends_[tile], end);
        horizon_ = std::max(horizon_, end);
    }

    std::vector<std::vector<Interval>> sends_; // per tile, disjoint and ordered by start
    std::vector<Stream> streams_;              // per tile, the stream appended last
    std::vector<std::uint64_t> tile_ends_;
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

// A queue entry of the list scheduler: ordered by key, then rank, then index, a total order, so
// that the result is deterministic.
struct Entry {
    std::uint64_t key = 0;
    std::uint64_t rank = 0;
    std::size_t index = 0;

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
[[nodiscard]] std::vector<std::size_t> list_order(const std::vector<Request>& requests,
                                                  std::size_t tiles,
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
        std::uint64_t key = UNSET;
        for (const Form& form : request.forms) {
            std::uint64_t arrival = UNSET;
            for (const ReceiverSpan& receiver : form.receivers) {
                arrival = std::min<std::uint64_t>(arrival, receiver.source_start);
            }
            key = std::min(key, model.earliest(form, request.not_before) + arrival);
        }
        return Entry{key, ranks[index], index};
    };

    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        queue.push(evaluate(index));
    }
    std::vector<std::size_t> order;
    order.reserve(requests.size());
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
        const Request& request = requests[looked_at[chosen].index];
        const auto [form, offset] = model.best_form(request);
        model.place(request.forms[form], offset);
        order.push_back(looked_at[chosen].index);
    }
    return order;
}

} // namespace

Candidate best_candidate(const std::vector<Request>& requests, std::size_t tiles,
                         const std::vector<std::uint64_t>& tile_terms) {
    const std::vector<std::size_t> longest = longest_first(requests);
    Candidate best = modelled(requests, tiles, list_order(requests, tiles, tile_terms));
    const auto consider = [&](std::vector<std::size_t> order) {
        Candidate candidate = modelled(requests, tiles, std::move(order));
        if (candidate.horizon < best.horizon) {
            best = std::move(candidate);
        }
    };
    consider(longest_tail_first(requests));
    consider(colour_classes(requests, tiles, longest, false));
    consider(colour_classes(requests, tiles, longest, true));
    return best;
}

} // namespace tarnwick::exchange::detail
