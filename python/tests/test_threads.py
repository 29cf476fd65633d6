"""Phases placed on several threads at once come out as they do alone: the module releases the
GIL only around work on values of its own."""

import concurrent.futures
import json
import sys
import threading

import pytest

import tarnwick
from conftest import EXAMPLES, EXAMPLES_DIR


def compiled(description):
    result = tarnwick.compile(description)
    return result.summary, [(tile.code_bytes, tile.rows) for tile in result.tiles]


def all_to_all(tiles, words):
    return [
        tarnwick.PhysicalTransfer(source=s, source_addresses=[0x60000 + 0x1000 * d],
                                  destinations=[(d, 0x80000 + 0x1000 * s)], words=words)
        for s in tiles for d in tiles if s != d
    ]


def planned(requests):
    phase = tarnwick.plan_phase(requests)
    return phase, tarnwick.verify_phase(phase.transfers, phase.programs)


def test_two_threads_compile_as_one():
    descriptions = [json.loads((EXAMPLES_DIR / f"{name}.json").read_text()) for name in EXAMPLES] * 2
    alone = [compiled(description) for description in descriptions]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        together = list(pool.map(compiled, descriptions))
    assert together == alone


def test_two_threads_plan_phases_as_one():
    phases = [all_to_all(range(0, 24), 16), all_to_all(range(100, 124, 2), 64)]
    alone = [planned(requests) for requests in phases]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        together = list(pool.map(planned, phases * 2))
    assert together == alone * 2
    assert all(verification.holds for _, verification in alone)


def test_threads_sharing_one_builder_take_turns():
    transfers = [transfer.resolve() for transfer in all_to_all(range(0, 16), 8)]
    builder = tarnwick.PhaseProgramBuilder()

    def place(share):
        placed = []
        for transfer in share:
            while True:
                offset = builder.earliest_transfer_offset(transfer)
                try:
                    builder.append_transfer_at(transfer, offset)
                    break
                except tarnwick.ExchangeError:
                    pass  # another thread took the place between the search and the append
            placed.append(tarnwick.PlacedTransfer(transfer, offset))
        return placed

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        placed = [p for share in pool.map(place, [transfers[i::4] for i in range(4)]) for p in share]
    assert len(placed) == len(transfers)
    assert tarnwick.verify_phase(placed, builder.finish()).holds


def all_to_all_description(tiles, words):
    transfers = [{"source": s, "source_address": 0x60000 + 4 * words * d,
                  "destinations": [{"tile": d, "address": 0x70000 + 4 * words * s}], "words": words}
                 for s in range(tiles) for d in range(tiles) if s != d]
    return {
        "topology": "V600",
        "symbols": {"tarnwick_static_worker_barrier": 0x40000, "tarnwick_static_complete": 0x40004},
        "options": {"code_address": 0x44000},
        "phases": [{"name": "all", "program_address": 0x48000, "transfers": transfers}],
        "tiles": [{"tile_range": [0, tiles - 1], "steps": [{"kind": "exchange", "phase": "all"}]}],
    }


def runs_beside(work):
    """Whether the main thread gets to run Python while `work` runs on another thread.

    With a switch interval of a thousand seconds, a thread that holds the GIL keeps it until it
    lets it go: the main thread, woken when the worker has started, runs while the worker is
    still inside `work` only if `work` released the GIL.
    """
    interval = sys.getswitchinterval()
    started, state = threading.Event(), {"inside": False, "seen": None}

    def worker():
        started.set()
        state["inside"] = True
        work()
        state["inside"] = False

    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        state["seen"] = state["inside"]
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    return state["seen"]


LONG_DESCRIPTION = all_to_all_description(64, 16)  # 4,032 transfers: a compilation of some 0.2 s
LONG_PHASE = all_to_all(range(64), 16)


@pytest.mark.parametrize(
    "work, releases",
    [
        (lambda: tarnwick.compile(LONG_DESCRIPTION), True),
        (lambda: tarnwick.plan_phase(LONG_PHASE), True),
        (lambda: sum(range(10**7)), False),  # Python code holds the GIL: the probe tells them apart
    ],
)
def test_long_work_releases_the_gil(work, releases):
    assert runs_beside(work) is releases
