"""Phases placed on several threads at once come out as they do alone: the module releases the
GIL only around work on values of its own."""

import concurrent.futures
import json

import tarnwick
from conftest import EXAMPLES, EXAMPLES_DIR


def compiled(description):
    result = tarnwick.compile(description)
    return result.summary, [(tile.code_bytes, tile.rows) for tile in result.tiles]


def all_to_all(tiles, words):
    return [
        tarnwick.PhysicalTransfer(source=s, source_addresses=[0x60000 + 0x1000 * d],
                                  destinations=[(d, 0x80000 + 0x1000 * s)], words=words).resolve()
        for s in tiles for d in tiles if s != d
    ]


def built(transfers):
    builder = tarnwick.PhaseProgramBuilder()
    placed = []
    for transfer in transfers:
        offset = builder.earliest_transfer_offset(transfer)
        builder.append_transfer_at(transfer, offset)
        placed.append(tarnwick.PlacedTransfer(transfer, offset))
    programs = builder.finish()
    return placed, programs, tarnwick.verify_phase(placed, programs)


def test_two_threads_compile_as_one():
    descriptions = [json.loads((EXAMPLES_DIR / f"{name}.json").read_text()) for name in EXAMPLES] * 2
    alone = [compiled(description) for description in descriptions]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        together = list(pool.map(compiled, descriptions))
    assert together == alone


def test_two_threads_build_phases_as_one():
    phases = [all_to_all(range(0, 24), 16), all_to_all(range(100, 124, 2), 64)]
    alone = [built(transfers) for transfers in phases]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        together = list(pool.map(built, phases * 2))
    assert together == alone * 2
    assert all(verification.holds for _, _, verification in alone)


def test_threads_sharing_one_builder_take_turns():
    transfers = all_to_all(range(0, 16), 8)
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
