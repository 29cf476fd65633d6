"""tarnwick: code generation for the V600 tile processor, from Python.

The library computes every tile-side artefact of a program bit-exactly: the rows of each
transfer, a timed exchange program per tile and phase, host packets and their programs, and each
tile's code. This package gives Python the same operations and the pipeline of the `tarnwick`
tool:

- the machine: Topology, route, and the physical-number functions (time_to_mux, ...);
- one exchange phase: PhysicalTransfer.resolve, PhaseProgramBuilder, plan_phase (the order
  and form of its transfers chosen, with its PhaseBound), verify_phase;
- instruction words: disasm, for exchange words and tile code;
- host transfers: plan_host_to_tile, plan_tile_to_host and the host program assemblers;
- one tile's code: TileProgram and its steps, emit;
- a whole program described as in the tool's JSON format: compile;
- pictures of a phase: tarnwick.plot (needs matplotlib).

Tiles are logical numbers unless a name says physical. Instruction words come back as numpy
uint32 arrays; arguments that are words take a sequence of integers or an integer array. Values
are immutable: build a new one to change a field. Failures raise the exceptions of
tarnwick.Error (ExchangeError, CodegenError, InputError, InternalError); str() of a library
error is its debug form, as the C++ library prints it.

Functions that can run long (placing and checking phases, emitting code, compiling) release the
GIL, so a thread pool can work on several phases at once.
"""

import json as _json
import operator as _operator
import os as _os
import warnings as _warnings

import numpy as _numpy

from ._errors import CodegenError, DescriptionWarning, Error, ExchangeError, InputError, InternalError
from ._tarnwick import (
    V600_TILE_COUNT,
    ArrivalViolation,
    ArrivalViolationKind,
    CheckpointStep,
    CodegenOptions,
    Compilation,
    CompiledHostTransfer,
    CompiledPhase,
    CompiledTile,
    ComputeStep,
    DecodedInstruction,
    DecodedPlanInstruction,
    Disassembly,
    ExchangePatch,
    ExchangeSetupPatch,
    ExchangeStep,
    GeneratedProgram,
    HostHierarchy,
    HostPacketHeader,
    HostPhase,
    HostProgram,
    HostTransferChunk,
    IncomingControl,
    IncomingControlStream,
    InstructionForm,
    MemoryRegion,
    MulticastPlan,
    PhaseBound,
    PhasePlanOptions,
    PhasePrograms,
    PhaseProgramBuilder,
    PhaseTransferRequest,
    PhaseTransferTiming,
    PhaseVerification,
    PhysicalTransfer,
    PlacedExchangeRow,
    PlacedTransfer,
    PlacementOrder,
    PlanOperation,
    PlannedPhase,
    Progress,
    RepeatPointer,
    RepeatPointerAddress,
    RepeatStep,
    ResolvedTransfer,
    Route,
    SendEncoding,
    StepProfile,
    TileProgram,
    TileToHostProgram,
    Topology,
    TransferForm,
    TransferWidth,
    __version__,
    assemble_host_command_read_program,
    assemble_host_to_tile_target_program,
    assemble_host_xreq_program,
    assemble_host_xreq_program_for_targets,
    assemble_tile_to_host_target_program,
    direction,
    disasm,
    emit,
    host_hierarchy,
    host_to_tile_packet,
    paired_time_to_mux,
    phase_bound,
    plan_host_to_tile,
    plan_phase,
    plan_tile_to_host,
    route,
    route_displacement,
    tile_to_host_packet,
    time_to_mux,
    v600_logical_to_physical,
    validate,
    verify_phase,
    wrap_combined_host_operation,
    wrap_host_target_operation,
    wrap_host_xreq_operation,
)
from . import _tarnwick


def _json_value(value):
    # numpy integers and arrays, and anything else that is an integer, as JSON numbers.
    if isinstance(value, _numpy.ndarray):
        return value.tolist()
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"a description holds only JSON values; got {type(value).__name__}") from None


def compile(description, out=None, *, verify=True, strict=False, rows="bin", placement=None,
            progress=None):
    """Compiles a program description into every tile's artefacts, as `tarnwick compile` does.

    description: a dict in the tool's JSON description format (docs/description-format.md:
        topology, symbols, options, phases, host_transfers, tiles), or the path of a JSON file
        holding one. Numbers may be Python or numpy integers, or "0x..." strings.
    out: a directory to write the artefacts to, as the tool does (tiles/tile-NNNN.code and the
        rows, summary.json, a manifest). Nothing is written without it. The directory appears
        only complete, and an existing one is replaced only when it holds nothing but an earlier
        output of tarnwick.
    verify: check every finished phase independently against the machine model.
    strict: raise the first warning about the description as an InputError; otherwise each is
        issued as a DescriptionWarning and kept in the result's warnings.
    rows: how `out` holds each tile's rows: "bin" (tiles/tile-NNNN.rows.bin), "json"
        (tiles/tile-NNNN.rows.json) or "both".
    placement: "planned" or "in_order" places every phase so, whatever the description says (its
        phases' "placement", "planned" by default): in an order the library chooses, or exactly in
        the description's order, as a PhaseProgramBuilder fed one transfer after another.
    progress: a callable that receives a Progress now and then (each stage and phase, and every
        256 tiles emitted). An exception it raises stops the compilation and
        leaves nothing written; so does an interrupt (KeyboardInterrupt).

    Every phase is placed as plan_phase places it (each transfer at its earliest offset, in the
    order its placement gives) and finished (and checked), the host transfers planned and
    assembled, and every described tile's code emitted. Returns a Compilation: its phases with
    their transfers, timings, forms, bounds and programs, its tiles with their code, rows and
    memory map, its host transfers, warnings, stage times and summary.

        result = tarnwick.compile("examples/halo_grid.json")
        result.phase("halo").horizon           # 168
        result.tile(0).code                    # uint32 array

    Raises InputError for a fault of the description, with .place naming where it is
    ("phases[0].transfers[1]: the library rejects the transfer: ..."), and for an output
    directory it may not use (place "out"), before anything is written; InternalError when a
    finished phase fails its independent check, which is a fault of the library. Releases the
    GIL while it works.
    """
    if isinstance(description, dict):
        source, is_path = _json.dumps(description, default=_json_value), False
    elif isinstance(description, (str, _os.PathLike)):
        source, is_path = _os.fspath(description), True
    else:
        raise TypeError(
            f"description: expected a dict or the path of a JSON file, got {type(description).__name__}"
        )
    if out is not None:
        out = _os.fspath(out)
    result = _tarnwick._compile(source, is_path, out, verify, strict, rows, placement, progress)
    for place, message in result.warnings:
        _warnings.warn(f"{place}: {message}" if place else message, DescriptionWarning, stacklevel=2)
    return result


def timeline_slices(phase, tiles=None):
    """The activity of every tile in a phase, as a numpy structured array of slices.

    phase: a PlannedPhase (plan_phase), a CompiledPhase (compile), or any object with the
        lists `transfers` (PlacedTransfer) and `timings` (PhaseTransferTiming) in one order.
    tiles: None for the whole phase; otherwise tile numbers, and the slices of the transfers
        that occupy one of them, on those tiles and their partners.

    One slice per message on its sender (kind SLICE_SEND, the payload interval), per receive window
    on each receiver (kind SLICE_RECEIVE) and, for a paired transfer, on the sender's pair partner
    (kind SLICE_PARTNER_BUSY, the whole sender row), transfer by transfer. Fields: tile, kind,
    transfer (its index in the phase), row_start (the offset the row was placed at), start and
    end (the interval, end exclusive) and row_end (the row's horizon), all in cycles.
    """
    fields = _tarnwick._timeline(phase.transfers, phase.timings, tiles)
    return _slices_array(fields)


# The kinds of timeline slices.
SLICE_SEND, SLICE_RECEIVE, SLICE_PARTNER_BUSY = 0, 1, 2

_SLICE_FIELDS = ("tile", "kind", "transfer", "row_start", "start", "end", "row_end")


def _slices_array(fields):
    array = _numpy.empty(
        len(fields["tile"]), dtype=[(name, fields[name].dtype) for name in _SLICE_FIELDS]
    )
    for name in _SLICE_FIELDS:
        array[name] = fields[name]
    return array
