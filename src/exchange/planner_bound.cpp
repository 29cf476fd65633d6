// The lower bound of a phase's horizon.
//
// Every term holds for every placement the phase program builder can make, in any order and in
// any allowed form:
//
// - Lone: a placed transfer's rows end `horizon` cycles after its offset (see Form), the phase
//   horizon is the largest horizon of any row placed, and the offset is at least not_before. So
//   no phase ends before not_before plus the horizon of a transfer's cheapest allowed form.
// - Tile, sending: a tile sends one message at a time, so the payload intervals of its messages
//   are disjoint, each as long as its item count and none starting before its own earliest start
//   (not_before plus its payload start at offset 0). The message that ends last therefore ends no
//   earlier than the smallest such start plus the total length, and its transfer ends at least its
//   tail (horizon minus payload end) later: no less than the smallest tail of the tile's messages.
//   The smallest start and the smallest tail are taken separately: they may belong to different
//   transfers, and the smallest start plus tail of one transfer is no bound. The same holds for
//   any subset of the messages, such as those that cannot start before a given cycle.
// - Tile, receiving: a tile takes its streams one after another in the order they were appended;
//   a stream's source interval starts no earlier than the previous stream's ends, and so does its
//   payload interval. The same argument holds for either kind of interval. The source interval of
//   a paired stream's early tile is longer than its items.
// - Conflict: see conflict_term.
//
// Nothing else is assumed: event collisions, alignment and a paired sender's partner only ever
// move a placement later. The planner tests check the bound against every phase they build.

#include "exchange/planner_internal.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace tarnwick::exchange::detail {

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t UNSET = std::numeric_limits<std::uint64_t>::max();

// One of a tile's intervals in one direction, at its earliest: where it can start at the earliest,
// how long it is, and the shortest time from its end to its transfer's end.
struct Interval {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t tail = 0;
};

// The tile term of intervals that run one after another. For any subset of them, the one that
// ends last ends no earlier than the subset's earliest start plus its total length, and its
// transfer ends no earlier than that plus the subset's shortest tail. The subsets tried: those
// starting at or after each start, and those with a tail at least each tail; the whole set is
// among them. Sorts `intervals`.
[[nodiscard]] std::uint64_t sequence_term(std::vector<Interval>& intervals) {
    std::uint64_t best = 0;
    std::uint64_t length = 0;
    std::uint64_t shortest_tail = UNSET;
    std::ranges::sort(intervals, std::greater<>{}, &Interval::start);
    for (const Interval& interval : intervals) {
        length += interval.length;
        shortest_tail = std::min(shortest_tail, interval.tail);
        best = std::max(best, interval.start + length + shortest_tail);
    }
    length = 0;
    std::uint64_t earliest = UNSET;
    std::ranges::sort(intervals, std::greater<>{}, &Interval::tail);
    for (const Interval& interval : intervals) {
        length += interval.length;
        earliest = std::min(earliest, interval.start);
        best = std::max(best, earliest + length + interval.tail);
    }
    return best;
}

// The smallest of `value(form)` over a request's forms.
template <class F>
[[nodiscard]] std::uint64_t cheapest(const Request& request, F value) {
    std::uint64_t best = UNSET;
    for (const Form& form : request.forms) {
        best = std::min<std::uint64_t>(best, value(form));
    }
    return best;
}

[[nodiscard]] bool receives_on(const Request& request, std::uint16_t tile) {
    return std::ranges::any_of(request.forms.front().receivers,
                               [tile](const ReceiverSpan& span) { return span.tile == tile; });
}

// A member's stream on one tile, over the member's allowed forms.
struct StreamSpan {
    std::int64_t earliest_end = 0;
    std::int64_t latest_start = 0;
};

[[nodiscard]] std::optional<StreamSpan> stream_on(const Request& request, std::uint16_t tile) {
    const std::vector<ReceiverSpan>& receivers = request.forms.front().receivers;
    const auto found = std::ranges::find(receivers, tile, &ReceiverSpan::tile);
    if (found == receivers.end()) {
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(found - receivers.begin());
    StreamSpan span{std::numeric_limits<std::int64_t>::max(), 0};
    for (const Form& form : request.forms) {
        span.earliest_end =
            std::min<std::int64_t>(span.earliest_end, form.receivers[index].source_end);
        span.latest_start =
            std::max<std::int64_t>(span.latest_start, form.receivers[index].source_start);
    }
    return span;
}

constexpr std::size_t CONFLICT_MEMBERS = 2048;
constexpr std::size_t CONFLICT_HUBS = 16;

// The transfers received by `busiest`, and every other transfer that shares a receiving tile
// with each member so far (as an all-gather's own multicast of that tile does): a set whose
// members pairwise share a receiving tile. Empty when it would exceed CONFLICT_MEMBERS.
[[nodiscard]] std::vector<std::size_t> conflict_set(const std::vector<Request>& requests,
                                                    std::size_t tiles, std::uint16_t busiest) {
    std::vector<std::size_t> members;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        if (receives_on(requests[index], busiest)) {
            members.push_back(index);
        }
    }
    if (members.size() > CONFLICT_MEMBERS) {
        return {};
    }
    std::vector<bool> marked(tiles, false);
    for (std::size_t index = 0; index < requests.size(); ++index) {
        const std::vector<ReceiverSpan>& receivers = requests[index].forms.front().receivers;
        if (receives_on(requests[index], busiest)) {
            continue;
        }
        for (const ReceiverSpan& span : receivers) {
            marked[span.tile] = true;
        }
        // With every member so far, those added before it included: two added transfers need
        // not share a tile with each other just because each shares one with the rest.
        const bool shares_with_all = std::ranges::all_of(members, [&](std::size_t member) {
            return std::ranges::any_of(
                requests[member].forms.front().receivers,
                [&marked](const ReceiverSpan& span) { return marked[span.tile]; });
        });
        for (const ReceiverSpan& span : receivers) {
            marked[span.tile] = false;
        }
        if (shares_with_all) {
            members.push_back(index);
            if (members.size() > CONFLICT_MEMBERS) {
                return {};
            }
        }
    }
    return members;
}

// The conflict term. Transfers that pairwise share a receiving tile take their turns in the order
// they are appended: when u comes before v and both receive on tile y, v's stream on y starts no
// earlier than u's ends, so v's offset is at least u's plus gap(u, v) = u's source end on y minus
// v's source start on y (both at offset 0), for every tile y they share. Chaining the members in
// append order, the last one's offset is at least the first one's plus the gaps between
// neighbours. Whatever the order, that sum is at least the sum over members of the smallest gap
// into each, less the largest such gap (the first member has no predecessor). So the phase ends
// no earlier than the smallest not_before, plus that sum, plus the smallest member horizon.
//
// A gap is measured on the shared tiles among a few hubs spread over the members' receivers (any
// shared tile gives a valid gap, more of them a larger one), and on all shared tiles where the
// two share no hub.
[[nodiscard]] std::uint64_t conflict_term(const std::vector<Request>& requests, std::size_t tiles,
                                          std::uint16_t busiest) {
    const std::vector<std::size_t> members = conflict_set(requests, tiles, busiest);
    if (members.size() < 2) {
        return 0;
    }
    std::vector<std::size_t> receptions(tiles, 0);
    for (const std::size_t member : members) {
        for (const ReceiverSpan& span : requests[member].forms.front().receivers) {
            ++receptions[span.tile];
        }
    }
    std::vector<std::uint16_t> shared;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        if (receptions[tile] >= 2 && tile != busiest) {
            shared.push_back(static_cast<std::uint16_t>(tile));
        }
    }
    std::vector<std::uint16_t> hubs{busiest};
    const std::size_t picks = std::min(shared.size(), CONFLICT_HUBS - 1);
    for (std::size_t pick = 0; pick < picks; ++pick) {
        hubs.push_back(shared[pick * shared.size() / picks]);
    }
    std::vector<std::optional<StreamSpan>> at_hubs;
    at_hubs.reserve(members.size() * hubs.size());
    for (const std::size_t member : members) {
        for (const std::uint16_t hub : hubs) {
            at_hubs.push_back(stream_on(requests[member], hub));
        }
    }
    const auto at_hub = [&](std::size_t member,
                            std::size_t hub) -> const std::optional<StreamSpan>& {
        return at_hubs[member * hubs.size() + hub];
    };

    constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::min();
    std::int64_t total = 0;
    std::int64_t largest = NONE;
    for (std::size_t v = 0; v < members.size(); ++v) {
        std::int64_t smallest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t u = 0; u < members.size(); ++u) {
            if (u == v) {
                continue;
            }
            std::int64_t gap = NONE;
            for (std::size_t hub = 0; hub < hubs.size(); ++hub) {
                if (at_hub(u, hub) && at_hub(v, hub)) {
                    gap =
                        std::max(gap, at_hub(u, hub)->earliest_end - at_hub(v, hub)->latest_start);
                }
            }
            if (gap == NONE) {
                for (const ReceiverSpan& span : requests[members[u]].forms.front().receivers) {
                    if (const auto to = stream_on(requests[members[v]], span.tile)) {
                        gap =
                            std::max(gap, stream_on(requests[members[u]], span.tile)->earliest_end -
                                              to->latest_start);
                    }
                }
            }
            smallest = std::min(smallest, gap);
        }
        total += smallest;
        largest = std::max(largest, smallest);
    }
    std::vector<std::int64_t> not_before;
    std::vector<std::int64_t> horizon;
    for (const std::size_t member : members) {
        not_before.push_back(requests[member].not_before);
        horizon.push_back(static_cast<std::int64_t>(
            cheapest(requests[member], [](const Form& form) { return form.horizon; })));
    }
    const std::int64_t chained =
        std::ranges::min(not_before) + total - largest + std::ranges::min(horizon);

    // Two hubs y and z that the same members receive on order those members twice, and one
    // order must suit both: with s and t a member's (latest) source starts on y and z and l the
    // shorter of its source intervals there, v after u needs o_v - o_u >= l_u + max(s_u - s_v,
    // t_u - t_v) = l_u + ((s_u - s_v) + (t_u - t_v)) / 2 + |c_u - c_v| / 2 with c = s - t. Along
    // the order the first half telescopes, and the |c| steps add up to at least the range of c.
    // So, doubled to stay in integers: 2 * horizon >= min(2 * not_before + s + t) + 2 * (sum of l
    // less the largest) + (max c - min c) + min(2 * member horizon - s - t).
    std::int64_t paired = 0;
    for (std::size_t y = 0; y < hubs.size(); ++y) {
        for (std::size_t z = y + 1; z < hubs.size(); ++z) {
            constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
            std::int64_t first = MAX;
            std::int64_t last = MAX;
            std::int64_t lengths = 0;
            std::int64_t longest = 0;
            std::int64_t lowest = MAX;
            std::int64_t highest = NONE;
            std::size_t count = 0;
            for (std::size_t m = 0; m < members.size(); ++m) {
                const auto& on_y = at_hub(m, y);
                const auto& on_z = at_hub(m, z);
                if (!on_y || !on_z) {
                    continue;
                }
                const std::int64_t starts = on_y->latest_start + on_z->latest_start;
                const std::int64_t length = std::min(on_y->earliest_end - on_y->latest_start,
                                                     on_z->earliest_end - on_z->latest_start);
                const std::int64_t difference = on_y->latest_start - on_z->latest_start;
                first = std::min(first, 2 * not_before[m] + starts);
                last = std::min(last, 2 * horizon[m] - starts);
                lengths += length;
                longest = std::max(longest, length);
                lowest = std::min(lowest, difference);
                highest = std::max(highest, difference);
                ++count;
            }
            if (count >= 2) {
                paired = std::max(
                    paired, (first + 2 * (lengths - longest) + (highest - lowest) + last) / 2);
            }
        }
    }
    const std::int64_t term = std::max(chained, paired);
    return term > 0 ? static_cast<std::uint64_t>(term) : 0;
}

} // namespace

BoundTerms compute_bound(const std::vector<Request>& requests, std::size_t tiles) {
    // Each tile's messages and streams: (request, receiver index), the message's index past the
    // receivers, grouped by tile.
    constexpr std::uint32_t MESSAGE = std::numeric_limits<std::uint32_t>::max();
    struct Part {
        std::uint32_t request = 0;
        std::uint32_t receiver = MESSAGE;
    };
    std::vector<std::size_t> first(tiles + 1, 0);
    const auto tiles_of = [&requests](auto visit) {
        for (std::size_t index = 0; index < requests.size(); ++index) {
            const Form& given = requests[index].forms.front();
            visit(given.transfer.source, index, MESSAGE);
            for (std::size_t receiver = 0; receiver < given.receivers.size(); ++receiver) {
                visit(given.receivers[receiver].tile, index, static_cast<std::uint32_t>(receiver));
            }
        }
    };
    tiles_of([&first](std::uint16_t tile, std::size_t, std::uint32_t) { ++first[tile + 1]; });
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        first[tile + 1] += first[tile];
    }
    std::vector<Part> parts(first[tiles]);
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    tiles_of([&](std::uint16_t tile, std::size_t request, std::uint32_t receiver) {
        parts[next[tile]++] = Part{static_cast<std::uint32_t>(request), receiver};
    });

    BoundTerms terms;
    terms.tile_terms.assign(tiles, 0);
    std::uint64_t bandwidth = 0;
    std::uint64_t lone = 0;
    std::uint64_t tile_bound = 0;
    std::optional<std::uint16_t> critical;
    std::uint64_t busiest_receive = 0;
    std::optional<std::uint16_t> busiest_receiver;
    for (const Request& request : requests) {
        lone = std::max(lone, std::uint64_t{request.not_before} +
                                  cheapest(request, [](const Form& form) { return form.horizon; }));
    }
    std::vector<Interval> messages;
    std::vector<Interval> sources;
    std::vector<Interval> payloads;
    for (std::size_t tile = 0; tile < tiles; ++tile) {
        messages.clear();
        sources.clear();
        payloads.clear();
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        for (std::size_t at = first[tile]; at < first[tile + 1]; ++at) {
            const Request& request = requests[parts[at].request];
            const std::uint64_t items = request.forms.front().transfer.words;
            const std::uint64_t not_before = request.not_before;
            if (parts[at].receiver == MESSAGE) {
                sent += items;
                messages.push_back(
                    {not_before +
                         cheapest(request, [](const Form& form) { return form.payload_start; }),
                     items, cheapest(request, [](const Form& form) {
                         return form.horizon - form.payload_end;
                     })});
                continue;
            }
            const std::size_t index = parts[at].receiver;
            received += items;
            sources.push_back({not_before + cheapest(request,
                                                     [index](const Form& form) {
                                                         return form.receivers[index].source_start;
                                                     }),
                               cheapest(request,
                                        [index](const Form& form) {
                                            const ReceiverSpan& span = form.receivers[index];
                                            return span.source_end - span.source_start;
                                        }),
                               cheapest(request, [index](const Form& form) {
                                   return form.horizon - form.receivers[index].source_end;
                               })});
            payloads.push_back(
                {not_before + cheapest(request,
                                       [index](const Form& form) {
                                           return form.receivers[index].payload_start;
                                       }),
                 items, cheapest(request, [index, items](const Form& form) {
                     return form.horizon - form.receivers[index].payload_start - items;
                 })});
        }
        bandwidth = std::max({bandwidth, sent, received});
        const std::uint64_t receive = std::max(sequence_term(sources), sequence_term(payloads));
        const std::uint64_t term = std::max(sequence_term(messages), receive);
        terms.tile_terms[tile] = term;
        if (term > tile_bound) {
            tile_bound = term;
            critical = static_cast<std::uint16_t>(tile);
        }
        if (receive > busiest_receive) {
            busiest_receive = receive;
            busiest_receiver = static_cast<std::uint16_t>(tile);
        }
    }
    const std::uint64_t conflict =
        busiest_receiver ? conflict_term(requests, tiles, *busiest_receiver) : 0;
    const std::uint64_t lower = std::max({lone, tile_bound, conflict});
    terms.bound.bandwidth = static_cast<std::uint32_t>(std::min(bandwidth, U32_MAX));
    terms.bound.lower_bound = static_cast<std::uint32_t>(std::min(lower, U32_MAX));
    if (lower > 0 && tile_bound == lower) {
        terms.bound.critical_tile = critical;
    }
    return terms;
}

} // namespace tarnwick::exchange::detail
