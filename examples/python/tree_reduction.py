"""A program described in Python and compiled into every tile's code with tarnwick.compile.

Sixteen tiles sum blocks of 64 words in a tree. Each tile first sums its own block with the
kernel "block_sum"; then, in round r = 0..3, every tile whose number is an odd multiple of 2**r
sends its partial sum to the tile 2**r below it, which adds it to its own with "accumulate".
After four rounds tile 0 holds the total, which the host reads. The whole runs over 8 blocks in a
repeat, each block 256 bytes further on. Four exchange phases, a host read and sixteen tiles'
code: the description is a dict in the format of `tarnwick compile`, built with loops.

    PYTHONPATH=build/python python3 examples/python/tree_reduction.py [OUT]

writes the artefacts to OUT (default tree-reduction/ in the current directory) and prints what
was made.
"""

import sys

import tarnwick

TILES = 16
ROUNDS = TILES.bit_length() - 1
WORDS = 64
BLOCKS = 8
PARTIAL = 0x60000  # each tile's partial sum
INCOMING = 0x61000  # where a partner's partial sum arrives: every tile's receive base
BLOCK_DATA = 0x70000  # the blocks, 256 bytes apart

RUNTIME = {
    "tarnwick_static_worker_barrier": 0x40000,
    "tarnwick_static_complete": 0x40004,
    "tarnwick_static_host_run": 0x40008,
    "tarnwick_static_repeat_call": 0x4000C,
}
KERNELS = {"block_sum": 0x41000, "accumulate": 0x41100}


def sender_of(tile, round_):
    """The tile that sends to `tile` in this round, if any."""
    stride = 1 << round_
    return tile + stride if tile % (2 * stride) == 0 and tile + stride < TILES else None


def description():
    phases = []
    for round_ in range(ROUNDS):
        stride = 1 << round_
        phases.append({
            "name": f"round{round_}",
            "program_address": 0x48000 + 0x100 * round_,
            "transfers": [
                {"name": f"{tile}->{tile - stride}", "source": tile, "source_address": PARTIAL,
                 "destinations": [{"tile": tile - stride, "address": INCOMING}], "words": WORDS}
                for tile in range(stride, TILES, 2 * stride)
            ],
        })

    tiles = []
    for tile in range(TILES):
        body = [{"kind": "compute", "symbol": "block_sum", "output": PARTIAL,
                 "inputs": [{"pointer": 0}], "arguments": [WORDS]}]
        for round_ in range(ROUNDS):
            # Every tile takes part in every round's synchronisation; a tile idle in a round gets
            # an inactive exchange step.
            body.append({"kind": "exchange", "phase": f"round{round_}", "incoming_base": INCOMING})
            if sender_of(tile, round_) is not None:
                body.append({"kind": "compute", "symbol": "accumulate", "output": PARTIAL,
                             "inputs": [PARTIAL, INCOMING], "arguments": [WORDS]})
        entry = {"tile": tile, "steps": [
            {"kind": "repeat", "count": BLOCKS, "pointers": [{"initial": BLOCK_DATA, "stride": 4 * WORDS}],
             "body": body}]}
        if tile == 0:
            entry["host"] = {"outputs": [{"host_transfer": "total", "run_table": 0x4A000}]}
        tiles.append(entry)

    return {
        "topology": "V600",
        "symbols": RUNTIME | KERNELS,
        "options": {"code_address": 0x44000},
        "phases": phases,
        "host_transfers": [{
            "name": "total", "tile": 0, "direction": "tile_to_host", "tile_address": PARTIAL,
            "host_offset": 0x8000, "bytes": 4 * WORDS, "program_address": 0x49000,
            "packet_address": 0x53000, "command_address": 0x53FE0, "xreq_packet_address": 0x53100,
        }],
        "tiles": tiles,
    }


def count(n, noun):
    return f"{n} {noun}{'' if n == 1 else 's'}"


def main(out):
    result = tarnwick.compile(description(), out=out)
    print(f"compiled {len(result.tiles)} tiles into {out}")
    for phase in result.phases:
        print(f"  phase {phase.name}: {count(len(phase.transfers), 'transfer')}, horizon {phase.horizon} cycles; "
              f"{phase.verification}")
    for host in result.host_transfers:
        print(f"  host transfer {host.name}: tile {host.tile} to host, {count(host.packets, 'packet')}"
              f"{', request issued by the tile itself' if host.combined else ''}")
    print("  tile  code words  rows  row words")
    for tile in result.tiles:
        print(f"  {tile.tile:4}  {len(tile.code):10}  {len(tile.rows):4}  {sum(len(r.words) for r in tile.rows):9}")

    # Tile 0 receives in every round; its program for the last round, decoded:
    last = result.phases[-1]
    print(f"\ntile 0's program for {last.name}:")
    print(tarnwick.disasm(last.programs.program(0), base=0x48000 + 0x100 * (ROUNDS - 1)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "tree-reduction")
