import json
import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("TARNWICK_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXAMPLES_DIR = SOURCE_DIR / "examples"
GOLDEN_DIR = SOURCE_DIR / "tests" / "tools" / "golden"
EXAMPLES = sorted(path.stem for path in EXAMPLES_DIR.glob("*.json"))

# The tile runtime's routines at the addresses the library's own code generation cases use.
SYMBOLS = {
    "tarnwick_static_worker_barrier": 0x50000,
    "tarnwick_static_complete": 0x50004,
    "tarnwick_static_host_run": 0x50008,
    "tarnwick_static_repeat_call": 0x5000C,
    "tarnwick_static_sample_cycle": 0x50010,
    "tarnwick_static_patch_word": 0x50014,
    "gemm": 0x51000,
}


def minimal_description():
    """The smallest useful description: tile 0 sends 8 words to tile 1."""
    return json.loads((SOURCE_DIR / "tests" / "tools" / "minimal.json").read_text())


@pytest.fixture
def minimal():
    return minimal_description()
