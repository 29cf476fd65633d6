"""An all-to-all exchange among 64 tiles, built in Python, planned, verified and drawn.

Every tile of logical tiles 0..63 sends a block of 16 words to every other one: 4,032 transfers.
Tile s sends its block for tile d from 0x60000 + 64 d and tile d receives it at 0x70000 + 64 s.
The phase is placed twice: in the order the transfers are listed (what a builder fed one
transfer after another makes) and in the order the planner chooses. Both are checked
independently against the machine model, and the efficiency of each (the lower bound of the
phase over its horizon) is printed. The planned phase is drawn as a timeline.

    PYTHONPATH=build/python python3 examples/python/all_to_all.py [PNG]

writes the timeline to PNG (default all_to_all.png in the current directory).
"""

import sys

import tarnwick
import tarnwick.plot

TILES = range(64)
WORDS = 16
SEND_BASE = 0x60000
RECEIVE_BASE = 0x70000


def transfers():
    return [
        tarnwick.PhysicalTransfer(source=source, source_addresses=[SEND_BASE + 4 * WORDS * destination],
                                  destinations=[(destination, RECEIVE_BASE + 4 * WORDS * source)], words=WORDS)
        for source in TILES
        for destination in TILES
        if destination != source
    ]


def report(label, phase):
    verification = tarnwick.verify_phase(phase.transfers, phase.programs)
    if not verification.holds:
        raise SystemExit(f"{label}: {verification}")
    bound = phase.bound
    print(f"{label:15} horizon {bound.horizon:5} cycles, lower bound {bound.lower_bound} cycles, "
          f"efficiency {bound.efficiency:.1%} ({verification})")


def main(picture):
    requests = transfers()
    in_order = tarnwick.plan_phase(requests, tarnwick.PhasePlanOptions(order=tarnwick.PlacementOrder.InOrder))
    planned = tarnwick.plan_phase(requests)
    print(f"all-to-all among {len(TILES)} tiles: {len(requests)} transfers of {WORDS} words, "
          f"{in_order.bound.bandwidth} cycles of payload on the busiest tile")
    report("caller's order", in_order)
    report("planned", planned)

    figure = tarnwick.plot.phase_timeline(planned)
    figure.suptitle(f"all-to-all among {len(TILES)} tiles, planned: efficiency {planned.bound.efficiency:.1%}")
    figure.savefig(picture, dpi=100)
    print(f"wrote the timeline to {picture}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "all_to_all.png")
