"""Every failure reaches Python as the exception that says what failed, with its details."""

import copy
import pickle

import numpy as np
import pytest

import tarnwick
from conftest import EXAMPLES_DIR, SYMBOLS

P = tarnwick.PhysicalTransfer
PAIRED = tarnwick.TransferWidth.Paired64


def word32(source, destinations, words=8, address=0x60000):
    return P(source=source, source_addresses=[address], destinations=destinations, words=words)


@pytest.mark.parametrize(
    "call, debug, kind, message, fields",
    [
        (lambda: tarnwick.Topology.v600().physical(1472), "Tile(1472)", "Tile", None, {"tile": 1472}),
        (lambda: tarnwick.route(0, 1472), "Tile(1472)", "Tile", None, {"tile": 1472}),
        (
            lambda: P(source=0, source_addresses=[], destinations=[(1, 0x61000)], words=8).resolve(),
            'Schedule("missing transfer source address")',
            "Schedule",
            "missing transfer source address",
            {"message": "missing transfer source address"},
        ),
        (
            lambda: word32(0, [(1, 0x61000)], words=0).resolve(),
            'Schedule("unaligned transfer payload")',
            "Schedule",
            "unaligned transfer payload",
            {"message": "unaligned transfer payload"},
        ),
        (
            lambda: word32(0, [(0, 0x61000)]).resolve(incoming_base=0x61000),
            "DuplicateTile",
            "DuplicateTile",
            None,
            {},
        ),
        (lambda: word32(0, [(1, 0x61000), (1, 0x61000)]).resolve(), "ReceiverSet", "ReceiverSet", None, {}),
        (
            lambda: P(source=0, source_addresses=[0x60000], destinations=[(2, 0x61000), (3, 0x61000)],
                      words=126, width=PAIRED).resolve(),
            "Count(63)",
            "Count",
            None,
            {"count": 63},
        ),
        (lambda: word32(0, [(1, 0x61000)], address=0x60002).resolve(), "Address(393218)", "Address", None,
         {"address": 0x60002}),
        (
            lambda: tarnwick.PhaseProgramBuilder(4).earliest_transfer_offset(word32(0, [(5, 0x61000)]).resolve()),
            "Tile(5)",
            "Tile",
            None,
            {"tile": 5},
        ),
        (lambda: tarnwick.plan_host_to_tile(0, 0x50004, 0, 4), "HostPacket", "HostPacket", None, {}),
        (
            lambda: tarnwick.disasm([0xF54A0109]),
            'Schedule("truncated SENDPICP payload")',
            "Schedule",
            "truncated SENDPICP payload",
            {"message": "truncated SENDPICP payload"},
        ),
    ],
)
def test_exchange_errors(call, debug, kind, message, fields):
    with pytest.raises(tarnwick.ExchangeError) as raised:
        call()
    error = raised.value
    assert (str(error), error.kind, error.message, error.fields, error.transfer) == (debug, kind, message, fields, None)
    assert isinstance(error, tarnwick.Error)


@pytest.mark.parametrize("order", [tarnwick.PlacementOrder.InOrder, tarnwick.PlacementOrder.Planned])
def test_a_phase_that_cannot_be_planned_names_the_request(order):
    good = word32(0, [(1, 0x61000)])
    requests = [good, tarnwick.PhaseTransferRequest(word32(2, [(3, 0x61000)], words=0)), good]
    options = tarnwick.PhasePlanOptions(order=order)
    for call in (lambda: tarnwick.plan_phase(requests, options), lambda: tarnwick.phase_bound(requests, options)):
        with pytest.raises(tarnwick.ExchangeError) as raised:
            call()
        assert (str(raised.value), raised.value.transfer) == ('Schedule("unaligned transfer payload")', 1)
    with pytest.raises(tarnwick.ExchangeError) as raised:
        tarnwick.plan_phase([good, word32(1500, [(1, 0x61000)])], options)
    assert (raised.value.kind, raised.value.fields, raised.value.transfer) == ("Tile", {"tile": 1500}, 1)


def test_a_failed_append_changes_nothing():
    builder = tarnwick.PhaseProgramBuilder()
    transfer = word32(0, [(1, 0x61000)]).resolve()
    first = builder.append_transfer_at(transfer, 0)
    with pytest.raises(tarnwick.ExchangeError, match="overlapping outgoing messages"):
        builder.append_transfer_at(transfer, 0)
    assert builder.earliest_transfer_offset(transfer) >= first.payload_end - first.payload_start
    assert builder.finish().event_cycles == first.horizon


def test_a_finished_builder_refuses_further_use():
    builder = tarnwick.PhaseProgramBuilder()
    builder.finish()
    transfer = word32(0, [(1, 0x61000)]).resolve()
    for call in (builder.finish, lambda: builder.earliest_transfer_offset(transfer),
                 lambda: builder.append_transfer_at(transfer, 0)):
        with pytest.raises(ValueError, match="the builder was finished"):
            call()


@pytest.mark.parametrize(
    "program, symbols, options, debug, kind, message",
    [
        (tarnwick.TileProgram(), SYMBOLS, tarnwick.CodegenOptions(invocations=0),
         'Invalid("invocation count must be nonzero")', "Invalid", "invocation count must be nonzero"),
        (tarnwick.TileProgram(), {}, None, 'Invalid("missing runtime symbol tarnwick_static_complete")', "Invalid",
         "missing runtime symbol tarnwick_static_complete"),
        (
            tarnwick.TileProgram(steps=[tarnwick.ComputeStep(symbol="gemm", output_address=0x70000, arguments=[1])]),
            dict(SYMBOLS, gemm=0x51002),
            None,
            'Exchange(Schedule("call operand"))',
            "Exchange",
            "call operand",
        ),
    ],
)
def test_codegen_errors(program, symbols, options, debug, kind, message):
    with pytest.raises(tarnwick.CodegenError) as raised:
        tarnwick.emit(program, symbols, options=options)
    error = raised.value
    assert (str(error), error.kind, error.message) == (debug, kind, message)
    if kind == "Exchange":
        assert (error.exchange.kind, error.exchange.message) == ("Schedule", message)
    else:
        assert error.exchange is None


def without(path):
    def change(description):
        *parents, last = path
        node = description
        for key in parents:
            node = node[key]
        del node[last]

    return change


def setting(path, value):
    def change(description):
        *parents, last = path
        node = description
        for key in parents:
            node = node[key]
        node[last] = value

    return change


@pytest.mark.parametrize(
    "change, place, message",
    [
        (without(["phases", 0, "transfers", 0, "words"]), "phases[0].transfers[0].words", "missing required field"),
        (setting(["tiles", 0, "steps", 0, "phase"], "q"), "tiles[0].steps[0].phase", 'unknown phase "q"'),
        (setting(["phases", 0, "transfers", 0, "words"], -8), "phases[0].transfers[0].words", "expected an unsigned"),
        (
            setting(["phases", 0, "transfers", 0, "words"], 0),
            "phases[0].transfers[0].words",
            '(library: Schedule("unaligned transfer payload"))',
        ),
        (
            without(["symbols", "tarnwick_static_complete"]),
            "tiles[0] (tile 0)",
            'Invalid("missing runtime symbol tarnwick_static_complete")',
        ),
    ],
)
def test_description_faults_name_their_place(minimal, change, place, message):
    change(minimal)
    with pytest.raises(tarnwick.InputError) as raised:
        tarnwick.compile(minimal)
    assert raised.value.place == place
    assert message in raised.value.message
    assert str(raised.value) == f"{place}: {raised.value.message}"


def test_file_faults_name_the_file(tmp_path):
    missing = tmp_path / "missing.json"
    with pytest.raises(tarnwick.InputError) as raised:
        tarnwick.compile(missing)
    assert (raised.value.place, raised.value.message) == ("", f"{missing}: cannot open the file")

    malformed = tmp_path / "malformed.json"
    malformed.write_text('{"topology": "V600",\n  "tiles": [}\n')
    with pytest.raises(tarnwick.InputError) as raised:
        tarnwick.compile(malformed)
    assert raised.value.place == "line 2, column 13"
    assert raised.value.message.startswith(f"{malformed}: malformed JSON")


def test_an_output_that_cannot_be_written_is_a_fault_of_out(tmp_path, minimal):
    occupied = tmp_path / "occupied"
    occupied.mkdir()
    (occupied / "notes.txt").write_text("mine")
    with pytest.raises(tarnwick.InputError) as raised:
        tarnwick.compile(minimal, out=occupied)
    assert raised.value.place == "out"
    assert "holds no earlier output of tarnwick" in raised.value.message
    assert [path.name for path in occupied.iterdir()] == ["notes.txt"]


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: tarnwick.disasm([0x41800003, -1]), ValueError,
         r"words\[1\]: expected an integer from 0 to 4294967295, got -1"),
        (lambda: tarnwick.disasm([1 << 32]), ValueError, r"words\[0\]: expected an integer from 0 to 4294967295"),
        (lambda: tarnwick.disasm(np.array([-3], dtype=np.int64)), ValueError, r"words\[0\]: .* got -3"),
        (lambda: tarnwick.disasm(np.array([1.5])), TypeError, "expected an array of integers"),
        (lambda: tarnwick.disasm(np.zeros((2, 2), dtype=np.uint32)), ValueError, "one-dimensional"),
        (lambda: tarnwick.disasm("41800003"), TypeError, "expected a sequence, got str"),
        (lambda: tarnwick.disasm([True]), TypeError, r"words\[0\]: expected an integer, got bool"),
        (lambda: tarnwick.disasm([0], base=2), ValueError, "not a multiple of 4"),
        (lambda: tarnwick.disasm([0, 0], base=0xFFFFFFFC, kind="code"), ValueError,
         "2 words from 4294967292 run past the 32-bit address space"),
        (lambda: tarnwick.disasm([0], kind="tile"), ValueError, r'kind: expected "exchange" or "code", got "tile"'),
        (lambda: tarnwick.plan_phase([word32(0, [(1, 0x61000)]), "t"]), TypeError,
         r"requests\[1\]: expected a PhaseTransferRequest or a PhysicalTransfer, got str"),
        (lambda: tarnwick.plan_phase(word32(0, [(1, 0x61000)])), TypeError, "expected a sequence"),
        (lambda: P(source=0, source_addresses=[0], destinations=[(1,)], words=8), ValueError,
         r"destinations\[0\]: expected a \(tile, address\) pair"),
        (lambda: P(source=0, source_addresses=[0], destinations=[(70000, 0)], words=8), ValueError,
         r"destinations\[0\]\.tile: expected an integer from 0 to 65535"),
        (lambda: tarnwick.TileProgram(steps=[tarnwick.StepProfile()]), TypeError,
         r"steps\[0\]: expected an ExchangeStep, ComputeStep, RepeatStep or CheckpointStep, got StepProfile"),
        (lambda: tarnwick.ComputeStep(symbol="k", output_address="0x70000"), TypeError,
         "output_address: expected an address"),
        (lambda: tarnwick.emit(tarnwick.TileProgram(), {"tarnwick_static_complete": -4}), ValueError,
         r"symbols\[tarnwick_static_complete\]"),
        (lambda: tarnwick.verify_phase([1], tarnwick.PhaseProgramBuilder().finish()), TypeError,
         r"transfers\[0\]: expected PlacedTransfer, got int"),
        (lambda: tarnwick.compile(42), TypeError, "expected a dict or the path"),
        (lambda: tarnwick.compile({"symbols": {"x": object()}}), TypeError, "holds only JSON values"),
    ],
)
def test_arguments_are_checked_before_the_library_runs(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_numpy_integers_are_numbers(minimal):
    described = copy.deepcopy(minimal)
    described["phases"][0]["transfers"][0]["words"] = np.uint32(8)
    described["phases"][0]["transfers"][0]["source_addresses"] = np.array([0x60000], dtype=np.uint32)
    del described["phases"][0]["transfers"][0]["source_address"]
    assert tarnwick.compile(described).summary["phases"] == tarnwick.compile(minimal).summary["phases"]


@pytest.mark.parametrize(
    "error",
    [
        tarnwick.ExchangeError("Tile(5)", "Tile", None, {"tile": 5}, 3),
        tarnwick.CodegenError('Invalid("x")', "Invalid", "x"),
        tarnwick.InputError("phases[0]", "wrong"),
        tarnwick.InternalError("broken"),
    ],
)
def test_errors_survive_pickling(error):
    copy_of = pickle.loads(pickle.dumps(error))
    assert type(copy_of) is type(error)
    assert vars(copy_of) == vars(error)
    assert str(copy_of) == str(error)
