"""Each bound operation passes its arguments to the library in the right places and returns what
the library computes: checked against words and values that the library's documentation gives."""

import numpy as np
import pytest

import tarnwick
from conftest import EXAMPLES_DIR, SYMBOLS


@pytest.mark.parametrize(
    "logical, physical",
    [(0, 0), (1, 2), (2, 64), (3, 66), (45, 1410), (46, 1409), (47, 1411), (100, 260), (274, 9), (736, 32),
     (1286, 53), (1471, 63), (32, 1024)],
)
def test_logical_to_physical(logical, physical):
    v600 = tarnwick.Topology.v600()
    assert v600.physical(logical) == physical
    assert v600.logical_to_physical[logical] == physical
    assert tarnwick.v600_logical_to_physical(logical) == physical


def test_topology():
    v600 = tarnwick.Topology.v600()
    table = v600.logical_to_physical
    assert table.dtype == np.uint16 and len(v600) == v600.tile_count == tarnwick.V600_TILE_COUNT
    assert sorted(table.tolist()) == list(range(1472))
    assert [v600.paired_logical(t) for t in (0, 1, 274, 1471)] == [1, 0, 275, 1470]
    assert (v600.paired_receiver_is_early(1, 0), v600.paired_receiver_is_early(0, 1)) == (False, True)
    assert tarnwick.Topology(table) == v600 and repr(v600) == "Topology.v600()"

    small = tarnwick.Topology([5, 7])
    assert small.physical(1) == 7 and small != v600
    with pytest.raises(tarnwick.ExchangeError, match=r"Tile\(2\)"):
        small.physical(2)


def test_route():
    there, back = tarnwick.route(0, 1286), tarnwick.route(1286, 0)
    assert (there.source_physical, there.destination_physical) == (0, 53)
    assert (there.displacement, there.direction, there.time_to_mux) == (13, 1, -23)
    assert (back.displacement, back.direction, back.time_to_mux) == (-11, 2, 7)
    assert there.paired_time_to_mux == max(tarnwick.time_to_mux(0, 53), tarnwick.time_to_mux(0, 53 ^ 2))
    assert (tarnwick.route_displacement(53, 0), tarnwick.direction(53, 0), tarnwick.time_to_mux(53, 0)) == (-11, 2, 7)
    assert tarnwick.route(0, 1).same_pair and not there.same_pair
    custom = tarnwick.Topology([53, 0])
    assert tarnwick.route(0, 1, topology=custom).time_to_mux == 7


def test_resolve_a_paired_transfer():
    transfer = tarnwick.PhysicalTransfer(source=0, source_addresses=[0x50000, 0x90000],
                                         destinations=[(2, 0x60000), (3, 0x60000)], words=128,
                                         width=tarnwick.TransferWidth.Paired64)
    resolved = transfer.resolve()
    assert (resolved.source, resolved.reserved_source, resolved.receivers, resolved.words) == (0, 1, [2, 3], 64)
    assert transfer.item_count() == 64 and transfer.destination_tiles() == [2, 3]
    plan = resolved.plan
    assert plan.sender.dtype == np.uint32 and plan.sender.shape == (9,) and plan.receivers.shape == (2, 9)
    assert plan.sender[0] == plan.receivers[0][0] == 0x41800003
    rebuilt = tarnwick.MulticastPlan(sender=plan.sender[:4], receivers=[row[:8] for row in plan.receivers])
    assert rebuilt == plan
    assert tarnwick.ResolvedTransfer(source=0, reserved_source=1, receivers=[2, 3], words=64, plan=rebuilt) == resolved
    # Entries after the first source address have no effect.
    only_first = tarnwick.PhysicalTransfer(source=0, source_addresses=[0x50000], destinations=transfer.destinations,
                                           words=128, width=transfer.width)
    assert only_first.resolve() == resolved


def test_point_to_point_and_multicast_forms():
    transfer = tarnwick.PhysicalTransfer(source=0, source_addresses=[0x60000], destinations=[(1, 0x61000)], words=8)
    point = transfer.resolve(incoming_base=0x61000)
    multicast = transfer.resolve()
    assert point.plan.receivers[0][0] == 0x41800003 and point != multicast
    assert transfer.resolve(incoming_base=0x62000) == multicast


def test_timing_at_an_offset_is_what_the_append_returns():
    builder = tarnwick.PhaseProgramBuilder()
    transfer = tarnwick.PhysicalTransfer(source=5, source_addresses=[0x60000],
                                         destinations=[(9, 0x61000), (70, 0x61000)], words=40).resolve()
    offset = builder.earliest_transfer_offset(transfer, 17)
    assert offset >= 17
    assert builder.transfer_is_encodable_at(transfer, offset) is None
    predicted = builder.transfer_timing_at(transfer, offset)
    assert builder.append_transfer_at(transfer, offset) == predicted
    assert len(predicted.receiver_horizons) == 2 and predicted.horizon == max(predicted.receiver_horizons)
    programs = builder.finish()
    assert programs.active_tiles == [5, 9, 70]
    assert programs.tile_event_cycles.dtype == np.uint32 and programs.event_cycles == predicted.horizon
    assert programs.program(0) is None and programs.programs[9].tolist() == programs.program(9).tolist()


def test_disasm_of_a_paired_receiver_row():
    row = [0x64000082, 0x40A00032, 0xF6600000, 0x03014048, 0xF6600000, 0x03095000, 0xF6600000, 0x04016000,
           0xF7200000, 0x19017000, 0x43A00000]
    decoded = tarnwick.disasm(np.array(row, dtype=np.uint32), base=0x60000)
    assert (decoded.row_words, decoded.event_cycles) == (11, 266)
    got = [(i.word_offset, i.address, i.start_cycle, i.end_cycle, i.operation.kind) for i in decoded.instructions]
    assert got == [
        (0, 0x60000, 0, 1, "IncomingControl"),
        (1, 0x60004, 1, 52, "Delay"),
        (2, 0x60008, 52, 104, "Send"),
        (4, 0x60010, 104, 156, "Send"),
        (6, 0x60018, 156, 208, "Send"),
        (8, 0x60020, 208, 266, "Send"),
        (10, 0x60028, 266, 266, "Return"),
    ]
    first = decoded.instructions[0].operation
    assert (first.control.stream, first.control.value) == (tarnwick.IncomingControlStream.Xpic, 0x82)
    send = decoded.instructions[2].operation
    assert (send.encoding, send.words, send.raw_operand, send.send_control) == (tarnwick.SendEncoding.PicPair, 52, 0, 0)
    assert [(c.stream.name, c.value) for c in send.controls] == [("Xpic", 0xC0), ("Pic", 0x14048)]
    assert send.fields == {"encoding": send.encoding, "words": 52, "raw_operand": 0, "send_control": 0,
                           "controls": send.controls}
    assert send.zone is None and first.words is None
    lines = decoded.text.splitlines()
    assert lines[1].startswith("0x00060000  64000082") and lines[-1] == "11 words, 266 cycles"
    assert str(send) in lines[3]
    # Lists, tuples and integer arrays of any width are the same words.
    assert tarnwick.disasm(row, base=0x60000).instructions == decoded.instructions
    assert tarnwick.disasm(np.array(row, dtype=np.int64)).event_cycles == 266
    assert [i.address for i in tarnwick.disasm(tuple(row)).instructions] == [None] * 7


def test_disasm_of_syncs_and_unknown_words():
    operations = [i.operation for i in tarnwick.disasm([0x41800000, 0x41800003, 0x41800100, 0x41801000]).instructions]
    assert [(o.kind, o.zone, o.word) for o in operations] == [
        ("Sync", 0, None), ("Sync", 3, None), ("Unknown", None, 0x41800100), ("Unknown", None, 0x41801000)]


def test_disasm_of_tile_code():
    send_off = 0x70000000 | (100 % 64) << 21 | (100 // 64) << 14 | 5 << 3 | 1  # 101 words, a split count
    code = [0x19270000, send_off, 0xF6600000, 0x03014048, 0x00000001, 0x43A00000]
    listing = tarnwick.disasm(np.array(code, dtype=np.uint32), base=0x44000, kind="code")
    decoded = listing.instructions
    F = tarnwick.InstructionForm
    assert [i.form for i in decoded] == [F.Setzi, F.SendOff, F.SendControlPair, F.SendControlPairPayload, F.Unknown, F.Br]
    assert [i.word for i in decoded] == code and [i.mnemonic for i in decoded][:2] == ["setzi", "send-off"]
    assert decoded[0].fields == {"register": 2, "immediate": 0x70000}
    assert (decoded[0].register, decoded[0].zone) == (2, None)
    assert decoded[1].fields == {"count_minus_one": 100, "base_word": 5, "direction": 1}
    assert decoded[3].fields == {"xpic_control": 0xC0, "pic_operand": 0x14048} and decoded[4].fields == {}
    assert [str(i) for i in decoded] == [
        "setzi m2, 0x70000", "send-off 101 words, offset 5, direction 1",
        "sendpicp 52 words from 0x00000, direction 0; pic pointer, controls in the next word",
        "sendpicp controls: xpic 0x00c0 (select physical tile 192); pic operand 0x14048",
        "unknown word 0x00000001", "br m10 (return)"]
    lines = listing.text.splitlines()
    assert lines[1].startswith("0x00044000  19270000") and lines[-1] == "6 words"
    assert all(line.endswith(str(i)) for line, i in zip(lines[1:], decoded))
    assert (listing.kind, listing.row_words, listing.event_cycles) == ("code", 6, None)
    assert tarnwick.disasm(code, kind="code").text.splitlines()[1].startswith("+0 ")


def test_plan_phase_chooses_forms_and_measures_its_bound():
    # One word between tiles 0 and 1, to the receiver's incoming base: point-to-point as given, a
    # one-receiver multicast when the planner may choose it, which ends earlier.
    request = tarnwick.PhaseTransferRequest(
        tarnwick.PhysicalTransfer(source=0, source_addresses=[0x60000], destinations=[(1, 0x61000)], words=1),
        incoming_base=0x61000)
    assert request.transfer.assembles_point_to_point(0x61000) and not request.transfer.assembles_point_to_point()
    in_order = tarnwick.plan_phase([request], tarnwick.PhasePlanOptions(order=tarnwick.PlacementOrder.InOrder))
    planned = tarnwick.plan_phase([request], tarnwick.PhasePlanOptions(allow_multicast_form=True))
    assert (in_order.forms, planned.forms) == ([tarnwick.TransferForm.PointToPoint], [tarnwick.TransferForm.Multicast])
    assert planned.horizon < in_order.horizon == tarnwick.plan_phase([request]).horizon
    for phase, options in ((in_order, None), (planned, tarnwick.PhasePlanOptions(allow_multicast_form=True))):
        bound = phase.bound
        assert tarnwick.phase_bound([request], options).measured(phase.horizon) == bound
        assert bound.horizon == phase.horizon and bound.efficiency == pytest.approx(bound.lower_bound / phase.horizon)
        assert tarnwick.verify_phase(phase.transfers, phase.programs).holds
    empty = tarnwick.plan_phase([])
    assert (empty.horizon, empty.bound.efficiency, empty.transfers) == (0, 1.0, [])


def words(array):
    return [int(word) for word in array]


def test_host_programs():
    xreq = tarnwick.assemble_host_xreq_program(260, 0x50120)
    assert (words(xreq.instructions), words(xreq.packet_words)) == ([0x782A0243, 0x43A00000], [0x100, 0])
    many = tarnwick.assemble_host_xreq_program_for_targets(np.array([31, 81, 768, 1471]), 0x50120)
    assert words(many.packet_words) == [0x6, 0x200001]

    out = tarnwick.assemble_tile_to_host_target_program(260, 0x50120, 64, 64, 0x50160, 0x50180)
    assert words(out.instructions) == [0x19800001, 0x438080A6, 0x782A02C3, 0x79EA0243, 0x40A00001, 0x782A02D3,
                                       0x41800000, 0x43A00000]
    assert words(out.packet_words) == [0xA0820000, 0x00000011, 0xCC82020C, 0x00000000]
    into = tarnwick.assemble_host_to_tile_target_program(260, 0x50120, 64, 64, 0x50170)
    assert words(into.instructions) == [0x19800010, 0x438080A6, 0x782A02E3, 0x41800000, 0x43A00000]
    assert words(into.packet_words) == [0xEC820209, 0x00000011]
    header = tarnwick.host_to_tile_packet(260, 0x50120, 64, 64)
    assert (header.word0, header.word1) == (0xEC820209, 0x00000011)

    assert words(tarnwick.wrap_host_xreq_operation(4, xreq.instructions)) == [
        0x19800604, 0x438080A0, 0x4180000F, 0x782A0243, 0x41800007, 0x19800640, 0x438080A0, 0x43A00000]
    combined = tarnwick.assemble_host_to_tile_target_program(0, 0x50120, 64, 64, 0x50168)
    assert words(tarnwick.wrap_combined_host_operation(0, combined.instructions, 0x50160)) == [
        0x19800600, 0x438080A0, 0x4180000F, 0x19800010, 0x438080A6, 0x782A02C3, 0x782A02D3, 0x41800000,
        0x41800007, 0x19800640, 0x438080A0, 0x43A00000]
    read = tarnwick.assemble_host_command_read_program(0x50160, 0x50180, 0x1000)
    assert words(read.packet_words) == [0x00000001, 0x00000000, 0xCC00020C, 0x00004001]
    assert tarnwick.host_hierarchy(260).xreq_physical_tile == 4


def test_host_planning():
    chunks = tarnwick.plan_tile_to_host(2, 0x60004, 4, 2200)
    assert [c.bytes for c in chunks] == [32] * 67 + [56]
    assert chunks[0].host_offset == 4
    assert all(a.tile_address + a.bytes == b.tile_address for a, b in zip(chunks, chunks[1:]))
    assert chunks[0].header == tarnwick.tile_to_host_packet(2, 4, 32)
    into = tarnwick.plan_host_to_tile(1409, 0x50000, 4, 100)
    assert [(c.tile_address, c.bytes) for c in into] == [(0x50000, 32), (0x50020, 32), (0x50040, 36)]


def gemm_program(tile=7):
    return tarnwick.TileProgram(
        tile=tile,
        steps=[
            tarnwick.ExchangeStep(program=tarnwick.PlacedExchangeRow(0x60000, [0x43A00000])),
            tarnwick.ComputeStep(symbol="gemm", output_address=0x70000, input_addresses=[0x71000, 0x72000],
                                 arguments=[64]),
        ],
    )


BODY = [0x19800000, 0x438080A4, 0x43F080A7, 0x40C00000, 0x41800001, 0x18A18000, 0x19270000, 0x19371000,
        0x19472000, 0x19500040, 0x18A14400]


def test_emit_an_inactive_exchange_and_a_kernel():
    generated = tarnwick.emit(gemm_program(), SYMBOLS, options=tarnwick.CodegenOptions(code_address=0x52000))
    assert words(generated.code) == BODY + [0x19050004, 0x43000000]
    assert generated.code.dtype == np.uint32 and generated.bytes == generated.code.astype("<u4").tobytes()
    assert generated.exchange_rows == [tarnwick.PlacedExchangeRow(0x60000, [0x43A00000])]

    three = tarnwick.emit(gemm_program(), SYMBOLS, tarnwick.HostProgram(),
                          tarnwick.CodegenOptions(code_address=0x52000, invocations=3))
    assert words(three.code) == [0x22BBFFF8, 0x19000003, 0x4FB0F000] + BODY + [
        0x01B0F000, 0x2200FFFF, 0x4FB0F000, 0x13014814, 0x1905200C, 0x43000000, 0x22BB0008, 0x19050004, 0x43000000]


@pytest.mark.parametrize("count", [2, 5, 128])
def test_emit_a_patched_repeat(count):
    values = list(range(1000, 1000 + count))
    program = tarnwick.TileProgram(
        tile=0,
        steps=[tarnwick.RepeatStep(
            count=count,
            iterated_pointers=[tarnwick.RepeatPointer(0x70000, 64)],
            body=[tarnwick.ExchangeStep(
                active=True, incoming_base=0x70000,
                program=tarnwick.PlacedExchangeRow(0x60000, [0, 0x43A00000]),
                repeat_patches=[tarnwick.ExchangePatch(word_offset=0,
                                                       values=tarnwick.PlacedExchangeRow(0x61000, values))])],
        )],
    )
    generated = tarnwick.emit(program, SYMBOLS, options=tarnwick.CodegenOptions(code_address=0x52000))
    code = words(generated.code)
    assert len(code) == 30 and code[1] == 0x19000000 + count and code[8] == 0x19500000 + count
    assert code.count(0x41800003) == 1 and code[9] == 0x18914005
    assert [(row.address, words(row.words)) for row in generated.exchange_rows] == [
        (0x60000, [0, 0x43A00000]), (0x61000, values)]
    # The model reads back as it was built.
    repeat = program.steps[0]
    assert repeat.body[0].repeat_patches[0].values.words.tolist() == values
    assert repeat.iterated_pointers == [tarnwick.RepeatPointer(0x70000, 64)]


def test_checkpoints_and_merged_copies():
    copy = "tarnwick_static_copy_u16"
    symbols = dict(SYMBOLS, **{copy: 0x50018})
    steps = [
        tarnwick.ComputeStep(symbol=copy, output_address=0x2000, input_addresses=[0x1000], arguments=[1]),
        tarnwick.ComputeStep(symbol=copy, output_address=0x2004, input_addresses=[0x1004], arguments=[1]),
        tarnwick.CheckpointStep(breakpoint=1),
    ]
    code = words(tarnwick.emit(tarnwick.TileProgram(steps=steps), symbols).code)
    # setzi m4, 2; call of the copy routine; the two pairs; the checkpoint; the jump to completion.
    assert code == [0x19400002, 0x18A14006, 0x1000, 0x2000, 0x1004, 0x2004, 0x41801001, 0x19050004, 0x43000000]
    assert tarnwick.validate(tarnwick.TileProgram(steps=steps)) is None


def test_addresses_relative_to_a_repeat_pointer():
    pointer = tarnwick.RepeatPointerAddress(0, offset=16)
    step = tarnwick.ComputeStep(symbol="gemm", output_address=pointer, input_addresses=[0x100, pointer])
    assert step.output_address == pointer and step.input_addresses == [0x100, pointer]
    with pytest.raises(tarnwick.CodegenError) as raised:
        tarnwick.validate(tarnwick.TileProgram(steps=[step]))
    assert raised.value.kind == "Invalid"


def test_verify_phase_finds_a_broken_program():
    phase = tarnwick.compile(EXAMPLES_DIR / "halo_grid.json").phase("halo")
    programs = phase.programs
    assert tarnwick.verify_phase(phase.transfers, programs).holds

    # Tile 8 keeps every control word but sends nothing: its messages go missing.
    broken = [None if p is None else p.copy() for p in programs.programs]
    sends = [i for i in tarnwick.disasm(broken[8]).instructions if i.operation.kind == "Send"
             and i.operation.encoding == tarnwick.SendEncoding.Explicit]
    for send in sends:
        broken[8][send.word_offset] = 0x40A00000 + send.operation.words - 1  # a delay as long as the send
    report = tarnwick.verify_phase(
        phase.transfers,
        tarnwick.PhasePrograms(programs=broken, tile_event_cycles=programs.tile_event_cycles,
                               event_cycles=programs.event_cycles))
    assert not report.holds and report.violation_count >= len(sends) > 0
    missing = [v for v in report.violations if v.kind == tarnwick.ArrivalViolationKind.MissingIssue]
    assert {v.tile for v in missing} == {8}
    assert str(missing[0]).startswith(f"tile 8, cycles {missing[0].cycle}..")
    assert str(report).startswith("phase breaks the machine model")
