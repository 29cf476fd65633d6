"""Arbitrary input never gets past the module as anything but a tarnwick error (or a TypeError or
ValueError for an argument the library cannot take at all), and repeated work keeps memory flat."""

import gc
import json
import os
import random

import pytest

import tarnwick
from conftest import EXAMPLES_DIR, SYMBOLS

# Mostly values the library takes, and a share of every kind it refuses.
WORD_COUNTS = [8, 16, 64, 128, 200, 256, 1000, 0, 1, 3, 127, 4096, 1 << 20, (1 << 32) - 1]
ADDRESSES = [0x60000, 0x61000, 0x62000, 0x60004, 0x61040, 0, 4, 0x60002, 0x3FFFC, 0x100000, 0xFFFFFFFC]


def likely(rng, common, rare):
    return rng.choice(common) if rng.random() < 0.9 else rng.choice(rare)


def random_transfer(rng):
    source = likely(rng, range(64), [rng.randrange(1472), 1472, 1479])
    tiles = rng.sample(range(64), rng.choice([1, 1, 1, 2, 3, 8]))
    destinations = [(likely(rng, [tile], [source, 1472, tiles[0]]), likely(rng, ADDRESSES[:5], ADDRESSES[5:]))
                    for tile in tiles]
    transfer = tarnwick.PhysicalTransfer(
        source=source,
        source_addresses=[likely(rng, ADDRESSES[:5], ADDRESSES[5:]) for _ in range(likely(rng, [1], [0, 2]))],
        destinations=destinations,
        words=likely(rng, WORD_COUNTS[:7], WORD_COUNTS[7:]),
        width=rng.choice([tarnwick.TransferWidth.Word32] * 3 + [tarnwick.TransferWidth.Paired64]),
    )
    incoming_base = rng.choice([None, destinations[0][1], 0x61000])
    return transfer, incoming_base


def test_random_transfers_resolve_place_and_verify_or_fail_cleanly():
    rng = random.Random(17)
    outcomes = {"placed": 0, "rejected": 0}
    for phase in range(40):
        builder = tarnwick.PhaseProgramBuilder()
        placed = []
        for _ in range(75):
            transfer, incoming_base = random_transfer(rng)
            try:
                resolved = transfer.resolve(incoming_base=incoming_base)
                offset = builder.earliest_transfer_offset(resolved, rng.choice([0, 0, 5, 1000]))
            except tarnwick.ExchangeError:
                outcomes["rejected"] += 1
                continue
            # An offset the builder offers can be taken.
            builder.append_transfer_at(resolved, offset)
            placed.append(tarnwick.PlacedTransfer(resolved, offset))
        programs = builder.finish()
        report = tarnwick.verify_phase(placed, programs)
        assert report.holds, (phase, str(report), [str(v) for v in report.violations[:3]])
        outcomes["placed"] += len(placed)
    assert min(outcomes.values()) > 500, outcomes


def test_random_phases_plan_or_fail_as_in_order():
    """plan_phase on random requests either places a phase that holds, never ending later than
    the caller's order, or fails where the caller's order fails, with its error."""
    rng = random.Random(19)
    in_order = tarnwick.PhasePlanOptions(order=tarnwick.PlacementOrder.InOrder)
    outcomes = {"planned": 0, "rejected": 0}
    for _ in range(300):
        requests = []
        for _ in range(rng.randrange(1, 12)):
            # Mostly transfers among 16 tiles that resolve, now and then an arbitrary one.
            transfer, incoming_base = random_transfer(rng)
            if rng.random() < 0.9:
                source = rng.randrange(16)
                destinations = [(tile, 0x61000 + 0x100 * source) for tile in rng.sample(range(16), rng.choice([1, 1, 3]))
                                if tile != source] or [((source + 1) % 16, 0x61000)]
                transfer = tarnwick.PhysicalTransfer(source=source, source_addresses=[0x60000],
                                                     destinations=destinations, words=rng.choice([1, 8, 64]))
                incoming_base = rng.choice([None, destinations[0][1]])
            requests.append(tarnwick.PhaseTransferRequest(transfer, incoming_base=incoming_base,
                                                          not_before=rng.choice([0, 0, 0, 40])))
        options = tarnwick.PhasePlanOptions(allow_multicast_form=rng.random() < 0.5)
        try:
            phase = tarnwick.plan_phase(requests, options)
        except tarnwick.ExchangeError as error:
            with pytest.raises(tarnwick.ExchangeError) as raised:
                tarnwick.plan_phase(requests, in_order)
            assert (str(raised.value), raised.value.transfer) == (str(error), error.transfer)
            assert error.transfer is None or 0 <= error.transfer < len(requests)
            outcomes["rejected"] += 1
            continue
        assert tarnwick.verify_phase(phase.transfers, phase.programs).holds
        assert phase.bound.lower_bound <= phase.horizon == phase.bound.horizon
        assert sorted(phase.placement_order) == list(range(len(requests)))
        try:
            assert phase.horizon <= tarnwick.plan_phase(requests, in_order).horizon
        except tarnwick.ExchangeError:
            pass  # the planner dropped an order that fails, the caller's among them
        outcomes["planned"] += 1
    assert min(outcomes.values()) > 50, outcomes


def random_address(rng, pointers):
    if pointers and rng.random() < 0.3:
        return tarnwick.RepeatPointerAddress(rng.randrange(pointers + 1), rng.choice([0, 4, 64, 0xFFFFFFFF]))
    return rng.choice(ADDRESSES)


def random_step(rng, depth, pointers):
    kind = rng.choice(["exchange", "exchange", "compute", "compute", "repeat", "checkpoint"])
    profile = tarnwick.StepProfile(before=rng.choice([None, None, 0x70000, 3]), after=rng.choice([None, 0x70004]))
    if kind == "exchange":
        program = [rng.choice([0x41800003, 0x40A00010, 0x43A00000, rng.getrandbits(32)])
                   for _ in range(rng.randrange(4))]
        if rng.random() < 0.7:
            program.append(0x43A00000)
        patches = []
        if rng.random() < 0.3:
            patches.append(tarnwick.ExchangePatch(
                word_offset=rng.randrange(4),
                values=tarnwick.PlacedExchangeRow(rng.choice(ADDRESSES), [rng.getrandbits(32)] * rng.randrange(5))))
        setup = None
        if rng.random() < 0.2:
            length = rng.randrange(3)
            setup = tarnwick.ExchangeSetupPatch(
                offsets=tarnwick.PlacedExchangeRow(0x4B000, list(range(length))),
                values=tarnwick.PlacedExchangeRow(0x4B100, [0] * rng.randrange(3)))
        return tarnwick.ExchangeStep(
            active=rng.random() < 0.5, incoming_base=rng.choice(ADDRESSES),
            preserve_base_registers=rng.random() < 0.2, incoming_mux=rng.choice([None, 0, 0x640, 0xFFFF]),
            incoming_format=rng.choice([0, 1, 255]), incoming_dcount=rng.choice([None, 1, 1 << 20]),
            sync_in_program=rng.random() < 0.3,
            program=tarnwick.PlacedExchangeRow(rng.choice([0x48000, 0x48002, 0x200000]), program),
            setup_patch=setup, repeat_patches=patches, profile=profile)
    if kind == "compute":
        inputs = [random_address(rng, pointers) for _ in range(rng.randrange(4))]
        return tarnwick.ComputeStep(
            symbol=rng.choice(["gemm", "tarnwick_static_copy_u16", "missing", ""]),
            output_address=random_address(rng, pointers), input_addresses=inputs,
            arguments=[rng.choice([1, 64, 1 << 20]) for _ in range(rng.randrange(6))], profile=profile)
    if kind == "repeat" and depth < 2:
        count = rng.choice([0, 1, 3, 1 << 31])
        iterated = [tarnwick.RepeatPointer(rng.choice(ADDRESSES), rng.choice([0, 64, 0xFFFFFFC0]))
                    for _ in range(rng.randrange(3))]
        body = [random_step(rng, depth + 1, len(iterated)) for _ in range(rng.randrange(4))]
        return tarnwick.RepeatStep(count=count, iterated_pointers=iterated, body=body, profile=profile)
    return tarnwick.CheckpointStep(operation=rng.getrandbits(32), breakpoint=rng.choice([0, 1, 2]), profile=profile)


def test_random_programs_emit_or_fail_cleanly():
    rng = random.Random(23)
    symbols = dict(SYMBOLS, tarnwick_static_copy_u16=0x50018, tarnwick_static_patch_row=0x5001C)
    outcomes = {"emitted": 0, "rejected": 0}
    for _ in range(2000):
        program = tarnwick.TileProgram(tile=rng.randrange(1472),
                                       steps=[random_step(rng, 0, 0) for _ in range(rng.randrange(5))])
        host = tarnwick.HostProgram(inputs=[tarnwick.HostPhase(address=0x49000, active=rng.random() < 0.5,
                                                               run_table=rng.choice([None, 0x4A000]))]
                                    * rng.randrange(2))
        options = tarnwick.CodegenOptions(code_address=rng.choice([0, 0x44000, 0x44002]),
                                          invocations=rng.choice([0, 1, 3]))
        try:
            generated = tarnwick.emit(program, symbols, host, options)
        except tarnwick.CodegenError as error:
            assert error.kind in ("Invalid", "Exchange") and str(error)
            outcomes["rejected"] += 1
            continue
        assert len(generated.bytes) == 4 * len(generated.code) > 0
        addresses = [row.address for row in generated.exchange_rows]
        assert addresses == sorted(set(addresses))
        outcomes["emitted"] += 1
    assert min(outcomes.values()) > 100, outcomes


def test_random_words_decode_or_fail_cleanly():
    rng = random.Random(29)
    for _ in range(3000):
        words = [rng.choice([rng.getrandbits(32), 0xF0000000 | rng.getrandbits(28), 0x40A00000 | rng.getrandbits(19),
                             0x43A00000, 0x41800000 | rng.getrandbits(8)]) for _ in range(rng.randrange(12))]
        try:
            decoded = tarnwick.disasm(words, base=rng.choice([None, 0, 0x48000, 0xFFFFFFFC]))
        except tarnwick.ExchangeError as error:
            assert error.kind == "Schedule"
            continue
        ends = [i.end_cycle for i in decoded.instructions]
        assert decoded.event_cycles == (ends[-1] if ends else 0) and decoded.row_words == len(words)


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_memory_stays_flat_over_repeated_runs():
    description = json.loads((EXAMPLES_DIR / "halo_grid.json").read_text())
    broken = json.loads(json.dumps(description))
    broken["phases"][0]["transfers"][5]["words"] = 0
    requests = [tarnwick.PhysicalTransfer(source=s, source_addresses=[0x60000], destinations=[(d, 0x61000 + 64 * s)],
                                          words=16) for s in range(8) for d in range(8) if s != d]

    def run():
        result = tarnwick.compile(description)
        phase = result.phases[0]
        tarnwick.verify_phase(phase.transfers, phase.programs)
        tarnwick.disasm(phase.programs.program(9), base=0x48000)
        tarnwick.disasm(result.tile(9).code, base=0x44000, kind="code")
        tarnwick.plan_phase(requests)
        tarnwick.plan_tile_to_host(2, 0x60004, 4, 2200)
        for failing in (lambda: tarnwick.compile(broken), lambda: tarnwick.disasm([0xF0000000]),
                        lambda: tarnwick.emit(tarnwick.TileProgram(), {}),
                        lambda: tarnwick.plan_phase(requests + [tarnwick.PhysicalTransfer(
                            source=0, source_addresses=[], destinations=[(1, 0x61000)], words=8)])):
            with pytest.raises(tarnwick.Error):
                failing()

    for _ in range(20):
        run()
    gc.collect()
    before = resident_bytes()
    for _ in range(150):
        run()
    gc.collect()
    grown = resident_bytes() - before
    # The results of one compilation take about 250 KiB: keeping every run's would add some
    # 37 MiB; the run itself leaves well under one.
    assert grown < 8 << 20, f"resident memory grew by {grown / (1 << 20):.1f} MiB"
