#!/usr/bin/env python3
"""Writes a description of one full-chip exchange phase: every tile of the V600 sends
TRANSFERS_PER_TILE messages of 8 to 64 words to tiles at fixed distances, and every fourth tile
also multicasts to three others. The same seed gives the same description.

    generate_phase.py OUT.json [TRANSFERS_PER_TILE] [SEED]
"""

import json
import random
import sys

TILES = 1472
SYMBOLS = {
    "tarnwick_static_worker_barrier": "0x40000",
    "tarnwick_static_complete": "0x40004",
    "tarnwick_static_host_run": "0x40008",
    "tarnwick_static_repeat_call": "0x4000c",
    "tarnwick_static_sample_cycle": "0x40010",
    "tarnwick_static_patch_word": "0x40014",
    "tarnwick_static_patch_row": "0x40018",
    "tarnwick_static_copy_u16": "0x4001c",
}


def description(per_tile, seed):
    rng = random.Random(seed)
    distances = rng.sample(range(1, TILES), per_tile)
    received = [0] * TILES  # receive buffers of 256 bytes, one after another

    def destination(tile):
        address = 0x50000 + 256 * received[tile]
        received[tile] += 1
        return {"tile": tile, "address": hex(address)}

    transfers = []
    for round_, distance in enumerate(distances):
        for tile in range(TILES):
            transfers.append({
                "name": f"t{tile}.{round_}",
                "source": tile,
                "source_address": "0x40000",
                "destinations": [destination((tile + distance) % TILES)],
                "words": rng.randrange(8, 65),
            })
    for tile in range(0, TILES, 4):
        transfers.append({
            "name": f"m{tile}",
            "source": tile,
            "source_address": "0x40000",
            "destinations": [destination((tile + k * 97) % TILES) for k in (1, 2, 3)],
            "words": 48,
        })
    return {
        "comment": f"Generated: {len(transfers)} transfers over all {TILES} tiles (seed {seed}).",
        "topology": "V600",
        "symbols": SYMBOLS,
        "options": {"code_address": "0x44000"},
        "phases": [{"name": "chip", "program_address": "0x48000", "transfers": transfers}],
        "tiles": [{"tile_range": [0, TILES - 1], "steps": [{"kind": "exchange", "phase": "chip"}]}],
    }


def main():
    out = sys.argv[1]
    per_tile = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    with open(out, "w", encoding="utf-8") as file:
        json.dump(description(per_tile, seed), file)


if __name__ == "__main__":
    main()
