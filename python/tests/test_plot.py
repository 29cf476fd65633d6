"""The pictures of a phase show its slices where they are, and the load map counts busy cycles."""

import io

import matplotlib
import numpy as np
import pytest

matplotlib.use("Agg")

import tarnwick  # noqa: E402
import tarnwick.plot  # noqa: E402
from conftest import EXAMPLES_DIR  # noqa: E402


@pytest.fixture(scope="module")
def halo():
    return tarnwick.compile(EXAMPLES_DIR / "halo_grid.json")


@pytest.fixture(scope="module")
def paired():
    return tarnwick.compile(EXAMPLES_DIR / "paired_broadcast.json")


def test_slices_are_the_transfers_windows(halo, paired):
    phase = halo.phase("halo")
    slices = tarnwick.timeline_slices(phase)
    assert len(slices) == 2 * len(phase.transfers)
    for placed, timing in zip(phase.transfers, phase.timings):
        mine = slices[slices["transfer"] == phase.transfers.index(placed)]
        send, receive = mine[mine["kind"] == tarnwick.SLICE_SEND], mine[mine["kind"] == tarnwick.SLICE_RECEIVE]
        assert (send["tile"][0], send["start"][0], send["end"][0]) == (
            placed.transfer.source, timing.payload_start, timing.payload_end)
        assert (send["row_start"][0], send["row_end"][0]) == (placed.offset, timing.sender_horizon)
        assert receive["tile"].tolist() == placed.transfer.receivers
        assert receive["row_end"].tolist() == timing.receiver_horizons

    # Only the transfers of the listed tiles, on those tiles and their partners.
    of_zero = tarnwick.timeline_slices(phase, tiles=[0])
    assert set(of_zero["tile"].tolist()) == {0, 1, 8}
    assert len(of_zero) == 8

    partner = tarnwick.timeline_slices(paired.phases[0])
    busy = partner[partner["kind"] == tarnwick.SLICE_PARTNER_BUSY]
    assert busy["tile"].tolist() == [1] and (busy["start"][0], busy["end"][0]) == (0, busy["row_end"][0])


def bars(ax, colour):
    return sorted(
        (round(patch.get_x()), round(patch.get_width()), round(patch.get_y() + patch.get_height() / 2, 1))
        for patch in ax.patches
        if matplotlib.colors.to_hex(patch.get_facecolor()) == colour
    )


def test_timeline_draws_every_slice_in_its_lane(halo, paired):
    phase = halo.phase("halo")
    figure = tarnwick.plot.phase_timeline(halo)
    ax = figure.axes[0]
    slices = tarnwick.timeline_slices(phase)
    rows = {tile: row for row, tile in enumerate(np.unique(slices["tile"]))}
    for kind, colour, lane in ((tarnwick.SLICE_SEND, "#3b75af", -0.2), (tarnwick.SLICE_RECEIVE, "#ef8636", 0.2)):
        chosen = slices[slices["kind"] == kind]
        expected = sorted((int(s), int(e - s), round(rows[t] + lane, 1))
                          for t, s, e in zip(chosen["tile"], chosen["start"], chosen["end"]))
        assert bars(ax, colour) == expected
    horizon_lines = [line for line in ax.lines if line.get_linestyle() == "--"]
    assert [line.get_xdata()[0] for line in horizon_lines] == [phase.horizon]
    figure.savefig(io.BytesIO(), format="png")

    partner = tarnwick.plot.phase_timeline(paired.phases[0], tiles=[1])
    assert len(bars(partner.axes[0], "#9a9a9a")) == 1


def test_a_compilation_of_several_phases_needs_a_name(minimal):
    minimal["phases"].append(dict(minimal["phases"][0], name="q", program_address="0x49000"))
    minimal["tiles"][0]["steps"].append({"kind": "exchange", "phase": "q", "incoming_base": "0x61000"})
    result = tarnwick.compile(minimal)
    with pytest.raises(ValueError, match='several phases; name one with phase= \\("p", "q"\\)'):
        tarnwick.plot.phase_timeline(result)
    assert "q" in tarnwick.plot.tile_load(result, phase="q").texts[0].get_text()


def test_load_counts_the_busy_cycles_of_each_bin(halo):
    phase = halo.phase("halo")
    figure = tarnwick.plot.tile_load(phase, bins=50)
    slices = tarnwick.timeline_slices(phase)
    tiles = np.unique(slices["tile"])
    width = -(-phase.horizon // 50)
    edges = list(range(0, phase.horizon, width)) + [phase.horizon]
    for ax, kind in zip(figure.axes[:2], (tarnwick.SLICE_SEND, tarnwick.SLICE_RECEIVE)):
        busy = np.zeros((len(tiles), phase.horizon))
        for slice_ in slices[slices["kind"] == kind]:
            busy[np.searchsorted(tiles, slice_["tile"]), slice_["start"]:slice_["end"]] += 1
        expected = np.array([[row[a:b].sum() / (b - a) for a, b in zip(edges, edges[1:])] for row in busy])
        assert np.allclose(ax.images[0].get_array(), expected)
        assert expected.max() == 1.0  # a tile sends one word and takes in one item a cycle
