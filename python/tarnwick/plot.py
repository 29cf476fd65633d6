"""Pictures of an exchange phase, as matplotlib figures (save them with fig.savefig("x.png")).

Each function takes a phase: a PlannedPhase (tarnwick.plan_phase), a CompiledPhase, or a whole
Compilation (tarnwick.compile) with the phase named by `phase` (needed when it has more than one).
"""

import math

import matplotlib.pyplot as plt
import numpy as np

import tarnwick

_SEND_COLOUR = "#3b75af"
_RECEIVE_COLOUR = "#ef8636"
_PARTNER_COLOUR = "#9a9a9a"


def _phase_of(result, phase):
    if isinstance(result, tarnwick.Compilation):
        phases = result.phases
        if phase is not None:
            return result.phases[phase] if isinstance(phase, int) else result.phase(phase)
        if len(phases) != 1:
            names = ", ".join(f'"{p.name}"' for p in phases) or "none"
            raise ValueError(f"the compilation has several phases; name one with phase= ({names})")
        return phases[0]
    if phase is not None:
        raise ValueError("phase= picks a phase of a Compilation; this is already one phase")
    return result


def _count(n, noun):
    return f"{n} {noun}{'' if n == 1 else 's'}"


def _title(phase, slices, horizon):
    name = getattr(phase, "name", None)
    label = f'phase "{name}"' if name else "phase"
    tiles = _count(len(np.unique(slices["tile"])), "tile")
    shown, total = len(np.unique(slices["transfer"])), len(phase.transfers)
    transfers = _count(total, "transfer") if shown == total else f"{shown} of {_count(total, 'transfer')}"
    return f"{label}: {tiles}, {transfers}, horizon {horizon} cycles"


def _horizon(phase, slices):
    programs = getattr(phase, "programs", None)
    if programs is not None:
        return int(programs.event_cycles)
    return int(slices["row_end"].max()) if len(slices) else 0


def phase_timeline(result, tiles=None, *, phase=None):
    """A Gantt chart of a phase: one row per tile, cycles across.

    Each tile's row shows its outgoing messages in its upper half (blue: the payload interval on
    the sender) and its receive windows in its lower half (orange: the payload interval on the
    receiver); a paired sender's partner, kept busy for the whole sender row, is grey. The dashed
    line is the phase horizon.

    tiles: None for every tile of the phase; otherwise tile numbers: the transfers that occupy
        one of them are drawn, on those tiles and their partners.
    Returns the matplotlib Figure.
    """
    phase = _phase_of(result, phase)
    slices = tarnwick.timeline_slices(phase, tiles)
    horizon = _horizon(phase, slices)
    shown = np.unique(slices["tile"])
    row_of = {int(tile): row for row, tile in enumerate(shown)}
    rows = np.array([row_of[int(tile)] for tile in slices["tile"]], dtype=float)

    height = min(max(1.2 + 0.22 * len(shown), 3.0), 14.0)
    fig, ax = plt.subplots(figsize=(12, height), layout="constrained")
    lanes = (
        (tarnwick.SLICE_SEND, -0.2, _SEND_COLOUR, "send (payload)"),
        (tarnwick.SLICE_RECEIVE, 0.2, _RECEIVE_COLOUR, "receive window (payload)"),
        (tarnwick.SLICE_PARTNER_BUSY, -0.2, _PARTNER_COLOUR, "pair partner busy"),
    )
    for kind, lane, colour, label in lanes:
        chosen = slices["kind"] == kind
        if not chosen.any():
            continue
        start = slices["start"][chosen].astype(float)
        width = slices["end"][chosen].astype(float) - start
        ax.barh(rows[chosen] + lane, width, left=start, height=0.4, color=colour, label=label,
                linewidth=0)
    ax.axvline(horizon, color="black", linestyle="--", linewidth=1, label=f"horizon {horizon}")

    ax.set_ylim(len(shown) - 0.5, -0.5)
    step = max(1, math.ceil(len(shown) / 48))
    ticks = np.arange(0, len(shown), step)
    ax.set_yticks(ticks)
    ax.set_yticklabels([str(shown[i]) for i in ticks], fontsize=7 if len(shown) > 24 else 9)
    ax.set_xlim(0, max(horizon, 1) * 1.02)
    ax.set_xlabel("cycle")
    ax.set_ylabel("tile")
    ax.set_title(_title(phase, slices, horizon), loc="left", fontsize=10)
    ax.grid(axis="x", color="#dddddd", linewidth=0.6)
    ax.set_axisbelow(True)
    # Above the bars, not over them.
    ax.legend(loc="lower right", bbox_to_anchor=(1.0, 1.0), ncol=4, fontsize=8, frameon=False)
    return fig


def _coverage(rows, starts, ends, row_count, edges):
    """Per row and bin between consecutive edges: the cycles covered by the intervals."""
    span = int(max(edges[-1], ends.max() if len(ends) else 0)) + 1

    def ramp_sums(points):
        # For every (row, edge): the sum over the row's points p below the edge of (edge - p).
        keys = rows.astype(np.int64) * span + points.astype(np.int64)
        order = np.argsort(keys, kind="stable")
        keys, sorted_points = keys[order], points[order].astype(np.float64)
        prefix = np.concatenate(([0.0], np.cumsum(sorted_points)))
        base = np.searchsorted(keys, np.arange(row_count, dtype=np.int64) * span)
        queries = np.arange(row_count, dtype=np.int64)[:, None] * span + edges[None, :]
        below = np.searchsorted(keys, queries)
        count = below - base[:, None]
        return count * edges[None, :] - (prefix[below] - prefix[base][:, None])

    cumulative = ramp_sums(starts) - ramp_sums(ends)
    return np.diff(cumulative, axis=1)


def tile_load(result, *, phase=None, bins=200):
    """A heat map of how busy each tile is over the phase: tiles down, time across.

    Two panels: the fraction of each time bin in which the tile sends payload, and the fraction
    in which it receives payload (a tile sends one word and takes in one item a cycle, so 1 is
    the most it can do). A paired sender's partner, kept idle, counts as not busy.

    bins: the number of time bins across the phase (each at least one cycle).
    Returns the matplotlib Figure.
    """
    phase = _phase_of(result, phase)
    slices = tarnwick.timeline_slices(phase)
    horizon = _horizon(phase, slices)
    shown = np.unique(slices["tile"])
    row_of = np.zeros(int(shown.max()) + 1 if len(shown) else 1, dtype=np.int64)
    row_of[shown] = np.arange(len(shown))

    width = max(1, math.ceil(max(horizon, 1) / bins))
    edges = np.arange(0, max(horizon, 1) + width, width, dtype=np.int64)
    edges[-1] = max(horizon, 1)
    bin_cycles = np.diff(edges).astype(np.float64)

    height = min(max(1.5 + 0.12 * len(shown), 3.5), 12.0)
    fig, axes = plt.subplots(1, 2, figsize=(13, height), sharey=True, layout="constrained")
    for ax, kind, title in (
        (axes[0], tarnwick.SLICE_SEND, "sending"),
        (axes[1], tarnwick.SLICE_RECEIVE, "receiving"),
    ):
        chosen = slices[slices["kind"] == kind]
        load = _coverage(row_of[chosen["tile"]], chosen["start"], chosen["end"], len(shown), edges)
        image = ax.imshow(load / bin_cycles[None, :], aspect="auto", interpolation="nearest",
                          cmap="viridis", vmin=0.0, vmax=1.0,
                          extent=(0, edges[-1], len(shown) - 0.5, -0.5))
        ax.set_title(title)
        ax.set_xlabel("cycle")
    step = max(1, math.ceil(len(shown) / 32))
    ticks = np.arange(0, len(shown), step)
    axes[0].set_yticks(ticks)
    axes[0].set_yticklabels([str(shown[i]) for i in ticks], fontsize=7 if len(shown) > 24 else 9)
    axes[0].set_ylabel("tile")
    fig.colorbar(image, ax=axes, label=f"fraction of each {width}-cycle bin busy", shrink=0.9)
    fig.suptitle(_title(phase, slices, horizon))
    return fig
