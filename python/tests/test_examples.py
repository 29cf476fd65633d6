"""The package gives the C++ results on every example: the golden outputs of the tarnwick tool
(tests/tools/golden/<example>/), and the phases that the bare library builds from the same
transfers."""

import hashlib
import json

import pytest

import tarnwick
from conftest import EXAMPLES, EXAMPLES_DIR, GOLDEN_DIR


def golden_code_hashes(name):
    hashes = {}
    for line in (GOLDEN_DIR / name / "code.sha256").read_text().splitlines():
        digest, path = line.split()
        hashes[path] = digest
    return hashes


def golden_rows(name):
    rows = {}
    for line in (GOLDEN_DIR / name / "rows.txt").read_text().splitlines():
        if line.startswith("#"):
            continue
        tile, address, *words = line.split()
        rows.setdefault(int(tile), []).append((int(address, 16), [int(word, 16) for word in words]))
    return rows


def golden_summary(name):
    return json.loads((GOLDEN_DIR / name / "summary.json").read_text())


def code_file(tile):
    return f"tiles/tile-{tile:04d}.code"


FORM_NAMES = {
    tarnwick.TransferForm.PointToPoint: "point_to_point",
    tarnwick.TransferForm.Multicast: "multicast",
    tarnwick.TransferForm.PairedMulticast: "paired_multicast",
}


@pytest.fixture(scope="module", params=EXAMPLES)
def example(request):
    name = request.param
    return name, tarnwick.compile(EXAMPLES_DIR / f"{name}.json")


def test_code_and_rows_equal_the_tools(example):
    name, result = example
    hashes = golden_code_hashes(name)
    assert {code_file(tile.tile) for tile in result.tiles} == set(hashes)
    rows = golden_rows(name)
    for tile in result.tiles:
        assert hashlib.sha256(tile.code_bytes).hexdigest() == hashes[code_file(tile.tile)], tile
        assert tile.code.astype("<u4").tobytes() == tile.code_bytes
        assert [(row.address, row.words.tolist()) for row in tile.rows] == rows.get(tile.tile, [])


def test_phases_equal_the_tools_summary(example):
    name, result = example
    golden = golden_summary(name)
    assert result.summary == dict(golden, description=str(EXAMPLES_DIR / f"{name}.json"))
    assert [phase.name for phase in result.phases] == [phase["name"] for phase in golden["phases"]]
    for phase, expected in zip(result.phases, golden["phases"]):
        assert phase.horizon == expected["horizon"]
        bound = phase.bound
        assert (phase.placement, bound.horizon, bound.lower_bound, bound.bandwidth, bound.critical_tile) == (
            expected["placement"], expected["horizon"], expected["lower_bound"], expected["bandwidth"],
            expected["critical_tile"])
        assert round(bound.efficiency, 3) == expected["efficiency"]
        assert phase.transfer_names == [transfer["name"] for transfer in expected["transfers"]]
        assert [FORM_NAMES[form] for form in phase.forms] == [transfer["form"] for transfer in expected["transfers"]]
        positions = [transfer["placement_position"] for transfer in expected["transfers"]]
        assert [positions[index] for index in phase.placement_order] == list(range(len(positions)))
        for placed, timing, transfer in zip(phase.transfers, phase.timings, expected["transfers"]):
            assert placed.offset == transfer["offset"]
            assert placed.transfer.source == transfer["source"]
            assert placed.transfer.words == transfer["items"]
            assert (timing.payload_start, timing.payload_end) == (transfer["payload_start"], transfer["payload_end"])
            assert (timing.sender_horizon, timing.horizon) == (transfer["sender_horizon"], transfer["horizon"])
            receivers = [
                (tile, start, end, horizon)
                for tile, start, end, horizon in zip(
                    placed.transfer.receivers,
                    timing.receiver_payload_starts,
                    timing.receiver_payload_ends,
                    timing.receiver_horizons,
                )
            ]
            assert receivers == [
                (r["tile"], r["payload_start"], r["payload_end"], r["horizon"]) for r in transfer["receivers"]
            ]
        programs = phase.programs
        assert phase.active_tiles == programs.active_tiles == [tile["tile"] for tile in expected["tiles"]]
        for tile in expected["tiles"]:
            assert programs.tile_event_cycles[tile["tile"]] == tile["horizon"]
            assert len(programs.program(tile["tile"])) == tile["program_words"]
        assert phase.verification.holds
        assert phase.verification.captures_checked == expected["verification"]["captures_checked"]


def exchange_steps(steps):
    for step in steps:
        if step["kind"] == "exchange":
            yield step
        elif step["kind"] == "repeat":
            yield from exchange_steps(step["body"])


def number(value):
    return int(value, 16) if isinstance(value, str) else value


def incoming_bases(description, phase_name):
    """Per tile, the receive base of its first exchange step of the phase."""
    bases = {}
    for entry in description["tiles"]:
        first, last = entry.get("tile_range", [entry.get("tile"), entry.get("tile")])
        for step in exchange_steps(entry["steps"]):
            if step["phase"] == phase_name:
                for tile in range(first, last + 1):
                    bases.setdefault(tile, number(step.get("incoming_base", 0)))
    return bases


def requests_of(description, phase):
    """The phase's transfers as plan_phase takes them, with the receive base each receiver's
    exchange step arranges."""
    bases = incoming_bases(description, phase["name"])
    requests = []
    for transfer in phase["transfers"]:
        destinations = [(d["tile"], number(d["address"])) for d in transfer["destinations"]]
        physical = tarnwick.PhysicalTransfer(
            source=transfer["source"],
            source_addresses=[number(transfer["source_address"])],
            destinations=destinations,
            words=transfer["words"],
            width=tarnwick.TransferWidth.Paired64
            if transfer.get("width") == "paired64"
            else tarnwick.TransferWidth.Word32,
        )
        requests.append(tarnwick.PhaseTransferRequest(
            physical, incoming_base=bases[destinations[0][0]] if len(destinations) == 1 else None,
            not_before=number(transfer.get("not_before", 0))))
    return requests


def test_the_library_plans_the_same_phases(example):
    """plan_phase, given each phase's transfers as a caller of the library would give them, makes
    the phase compile made."""
    name, result = example
    description = json.loads((EXAMPLES_DIR / f"{name}.json").read_text())
    for described, compiled in zip(description.get("phases", []), result.phases):
        options = tarnwick.PhasePlanOptions(allow_multicast_form=described.get("multicast_form", True))
        planned = tarnwick.plan_phase(requests_of(description, described), options)
        assert (planned.transfers, planned.timings, planned.forms) == (compiled.transfers, compiled.timings, compiled.forms)
        assert (planned.placement_order, planned.bound) == (compiled.placement_order, compiled.bound)
        assert planned.programs == compiled.programs


def test_in_order_placement_is_a_builder_fed_in_order(example):
    """Placed in the description's order, each phase is what PhysicalTransfer.resolve and a
    PhaseProgramBuilder make transfer by transfer, and what plan_phase makes InOrder."""
    name, _ = example
    result = tarnwick.compile(EXAMPLES_DIR / f"{name}.json", placement="in_order")
    description = json.loads((EXAMPLES_DIR / f"{name}.json").read_text())
    in_order = tarnwick.PhasePlanOptions(order=tarnwick.PlacementOrder.InOrder)
    for described, compiled in zip(description.get("phases", []), result.phases):
        requests = requests_of(description, described)
        builder = tarnwick.PhaseProgramBuilder()
        placed = []
        for request in requests:
            resolved = request.transfer.resolve(incoming_base=request.incoming_base)
            offset = builder.earliest_transfer_offset(resolved, request.not_before)
            assert builder.append_transfer_at(resolved, offset) == compiled.timings[len(placed)]
            placed.append(tarnwick.PlacedTransfer(resolved, offset))
        programs = builder.finish()
        assert compiled.placement == "in_order" and compiled.placement_order == list(range(len(placed)))
        assert (placed, programs) == (compiled.transfers, compiled.programs)
        assert tarnwick.verify_phase(placed, programs) == compiled.verification
        planned = tarnwick.plan_phase(requests, in_order)
        assert (planned.transfers, planned.programs, planned.bound) == (placed, programs, compiled.bound)


def test_in_order_placement_equals_the_tools():
    result = tarnwick.compile(EXAMPLES_DIR / "halo_grid.json", placement="in_order")
    hashes = golden_code_hashes("halo_grid_in_order")
    assert {code_file(tile.tile): hashlib.sha256(tile.code_bytes).hexdigest() for tile in result.tiles} == hashes
    assert [phase.horizon for phase in result.phases] == [
        phase["horizon"] for phase in golden_summary("halo_grid_in_order")["phases"]]
    with pytest.raises(ValueError, match='placement: expected "planned", "in_order" or None'):
        tarnwick.compile(EXAMPLES_DIR / "halo_grid.json", placement="in-order")


def test_a_dict_compiles_as_its_file():
    path = EXAMPLES_DIR / "host_io.json"
    from_file = tarnwick.compile(path)
    from_dict = tarnwick.compile(json.loads(path.read_text()))
    assert from_dict.summary == dict(from_file.summary, description="<dict>")
    assert [(t.code_bytes, t.rows) for t in from_dict.tiles] == [(t.code_bytes, t.rows) for t in from_file.tiles]


def test_only_out_writes_files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    result = tarnwick.compile(EXAMPLES_DIR / "halo_grid.json")
    assert list(tmp_path.iterdir()) == []

    out = tmp_path / "halo"
    tarnwick.compile(EXAMPLES_DIR / "halo_grid.json", out=out)
    for path, digest in golden_code_hashes("halo_grid").items():
        assert hashlib.sha256((out / path).read_bytes()).hexdigest() == digest
    assert json.loads((out / "summary.json").read_text()) == result.summary
    assert [path.name for path in tmp_path.iterdir()] == ["halo"]


def test_progress_reports_every_stage_in_order(tmp_path):
    reports = []
    result = tarnwick.compile(EXAMPLES_DIR / "ring.json", out=tmp_path / "ring", progress=reports.append)
    stages = [report.stage for report in reports]
    order = ["read", "place", "finish", "verify", "emit", "write"]
    assert sorted(set(stages), key=order.index) == order
    assert [stage for i, stage in enumerate(stages) if i == 0 or stages[i - 1] != stage] == order
    placing = [r for r in reports if r.stage == "place"]
    assert placing[-1].transfers_total == 1472 and placing[-1].phase == "ring"
    assert [r.transfers_done for r in placing] == sorted(r.transfers_done for r in placing)
    assert result.times["place"] > 0 and set(result.times) == {
        "read", "resolve", "place", "finish", "verify", "host", "emit", "write"}


class Stop(Exception):
    pass


def test_a_callback_that_raises_stops_the_compilation_and_writes_nothing(tmp_path):
    def stop_when_writing(report):
        if report.stage == "write":
            raise Stop(report)

    with pytest.raises(Stop):
        tarnwick.compile(EXAMPLES_DIR / "halo_grid.json", out=tmp_path / "halo", progress=stop_when_writing)
    assert list(tmp_path.iterdir()) == []


def test_an_interrupt_stops_the_compilation(tmp_path):
    """Ctrl-C during a long compilation stops it, even without a callback of Python code: the
    signal arrives while the pipeline runs without the GIL, and is acted on at its next report."""
    import _thread
    import queue
    import threading

    from test_threads import all_to_all_description

    reports = queue.SimpleQueue()  # its put is no Python code, so it does not act on signals

    def interrupt_once_started():
        reports.get()
        _thread.interrupt_main()

    helper = threading.Thread(target=interrupt_once_started)
    helper.start()
    with pytest.raises(KeyboardInterrupt):
        tarnwick.compile(all_to_all_description(64, 16), out=tmp_path / "all", progress=reports.put)
    helper.join()
    assert list(tmp_path.iterdir()) == []


def test_warnings_or_strict(minimal):
    minimal["tiles"].append({"tile": 5, "steps": []})
    with pytest.warns(tarnwick.DescriptionWarning, match=r"^tiles\[1\]: tile 5 takes part in no phase"):
        result = tarnwick.compile(minimal)
    assert result.warnings == [("tiles[1]", result.warnings[0][1])]
    with pytest.raises(tarnwick.InputError) as raised:
        tarnwick.compile(minimal, strict=True)
    assert raised.value.place == "tiles[1]" and raised.value.message.endswith("(an error with strict=True)")


def test_memory_map_and_rows_forms(tmp_path):
    result = tarnwick.compile(EXAMPLES_DIR / "host_io.json", out=tmp_path / "io", rows="both")
    summary = golden_summary("host_io")
    for tile, expected in zip(result.tiles, summary["tiles"]):
        assert [(region.start, region.end, region.kind, region.owner, region.place) for region in tile.memory] == [
            (int(r["start"], 16), int(r["end"], 16), r["kind"], r.get("owner", ""), r["place"])
            for r in expected["memory"]]
    assert {path.name for path in (tmp_path / "io" / "tiles").iterdir()} >= {"tile-0000.rows.bin", "tile-0000.rows.json"}
    with pytest.raises(ValueError, match='rows: expected "bin", "json" or "both"'):
        tarnwick.compile(EXAMPLES_DIR / "host_io.json", rows="text")
