#!/usr/bin/env python3
"""Drives the phase viewer in a real headless Chromium, on every example and on a generated
1,472-tile phase:

    check_viewer.py TOOL EXAMPLES_DIR WORKDIR

For each page written by `tarnwick compile --html`: no script error; the page's transfer count is
summary.json's; in screenshots, a known transfer's send and receive bars show their colours at the
positions computed from summary.json, and its row shows the background where it is idle; a hover
over the send names the transfer in a tooltip; a click highlights its receivers. On the generated
phase, "go to tile" brings a tile's bars into view and the overview strip is drawn.

Exits 77 (skipped) when no chromium is installed, unless TARNWICK_REQUIRE_BROWSER is set. Each
browser command has a generous hang guard; nothing here times the page.
"""

import json
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError, find_chromium  # noqa: E402
import generate_phase  # noqa: E402

SEND, RECEIVE = (47, 109, 181), (224, 138, 30)
SELECTED_SEND, SELECTED_RECEIVE = (11, 42, 102), (198, 40, 40)
ROW = 20  # row height the checks ask for: send lane rows [1, 10), receive lane [10, 19)
WIDTH, HEIGHT = 1400, 900

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def near(colour, wanted, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def background(colour):
    return all(channel >= 220 for channel in colour)  # white, row stripes, grid lines


def page_name(phase):
    name = "".join(c if c.isalnum() or c in "-_" else "_" for c in phase) or "phase"
    return name + ".html"


def compile_with_pages(tool, description, out):
    subprocess.run([tool, "compile", description, "--out", out, "--html", "pages", "--no-verify"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "summary.json"), encoding="utf-8") as file:
        return json.load(file)


def geometry(browser):
    box = browser.evaluate("(() => { const c = document.getElementById('timeline');"
                           " const r = c.getBoundingClientRect();"
                           " return [r.left, r.top, r.width, +c.dataset.plotLeft, +c.dataset.plotTop]; })()")
    left, top, width, plot_left, plot_top = box
    return left + plot_left, top + plot_top, width - plot_left


def check_transfer(browser, url, phase, index, label):
    """The bars of one transfer, alone with its tiles on the screen, then hover and click."""
    transfer = phase["transfers"][index]
    name = transfer["name"]
    receivers = transfer["receivers"]
    tiles = sorted({transfer["source"], *(r["tile"] for r in receivers),
                    *([transfer["reserved_source"]] if "reserved_source" in transfer else [])})
    first = min(transfer["payload_start"], *(r["payload_start"] for r in receivers))
    last = max(transfer["payload_end"], *(r["payload_end"] for r in receivers))
    margin = max(4, (last - first) // 4)
    start, end = max(0, first - margin), last + margin
    browser.open(f"{url}#tiles={','.join(map(str, tiles))}&cycles={start}-{end}&rows={ROW}")
    shown = browser.evaluate("tarnwickViewer.view().rows")
    expect(shown == tiles, f"{label}: the filter shows the transfer's tiles {tiles}, not {shown}")

    left, top, width = geometry(browser)
    per_pixel = (end - start) / width

    def x(cycle):
        return left + (cycle - start) / per_pixel

    def lane(tile, kind):
        return top + tiles.index(tile) * ROW + (5 if kind == "send" else 14)

    send_x = x((transfer["payload_start"] + transfer["payload_end"]) / 2)
    send_y = lane(transfer["source"], "send")
    colour = browser.pixel(send_x, send_y)
    expect(near(colour, SEND), f"{label}: the send of {name} at ({send_x:.0f}, {send_y:.0f}) is "
                               f"the send colour, not {colour}")
    for receiver in receivers:
        rx = x((receiver["payload_start"] + receiver["payload_end"]) / 2)
        colour = browser.pixel(rx, lane(receiver["tile"], "receive"))
        expect(near(colour, RECEIVE), f"{label}: the receive window of {name} on tile "
                                      f"{receiver['tile']} is the receive colour, not {colour}")
    # Where the sender sends nothing, its send lane is empty.
    idle = start + (end - start) * 0.02
    sends = [t for t in phase["transfers"] if t["source"] == transfer["source"]]
    if not any(t["payload_start"] <= idle < t["payload_end"] for t in sends):
        colour = browser.pixel(x(idle), send_y)
        expect(background(colour), f"{label}: tile {transfer['source']} is idle at cycle {idle:.0f} "
                                   f"and its lane shows the background, not {colour}")

    browser.mouse("mouseMoved", send_x, send_y)
    browser.settle()
    tip = browser.evaluate("(() => { const t = document.getElementById('tooltip');"
                           " return [getComputedStyle(t).display, t.textContent]; })()")
    expect(tip[0] == "block" and name in tip[1] and f"from tile {transfer['source']}" in tip[1],
           f"{label}: hovering the send of {name} shows a tooltip naming it, not {tip}")

    browser.click(send_x, send_y)
    browser.mouse("mouseMoved", 5, 5)  # away, so that the tooltip covers nothing
    browser.settle()
    colour = browser.pixel(send_x, send_y)
    expect(near(colour, SELECTED_SEND), f"{label}: the selected send of {name} is highlighted, not {colour}")
    for receiver in receivers:
        rx = x((receiver["payload_start"] + receiver["payload_end"]) / 2)
        colour = browser.pixel(rx, lane(receiver["tile"], "receive"))
        expect(near(colour, SELECTED_RECEIVE), f"{label}: a click on {name} highlights its receiver "
                                               f"tile {receiver['tile']}, not {colour}")
    selection = browser.evaluate("document.getElementById('selection').textContent")
    expect(name in selection, f"{label}: the selection line names {name}: {selection!r}")


def check_page(browser, page, phase, label, transfer):
    url = "file://" + os.path.abspath(page)
    browser.open(url)
    count = len(phase["transfers"])
    stats = browser.evaluate("document.getElementById('stats').textContent")
    expect(stats.startswith(f"{count:,} transfer"), f"{label}: the page shows {count} transfers: {stats!r}")
    bound = [f"lower bound {phase['lower_bound']:,} cycle"]
    if phase.get("critical_tile") is not None:
        bound.append(f"(critical tile {phase['critical_tile']})")
    expect(all(part in stats for part in bound), f"{label}: the page shows the phase's bound: {stats!r}")
    expect(browser.evaluate("tarnwickViewer.transfers") == count, f"{label}: the page loaded {count} transfers")
    browser.screenshot(page + ".png")
    check_transfer(browser, url, phase, transfer, label)


def check_chip(browser, page, phase):
    """The full-chip page as it opens: go to a tile, find its bars; the overview is drawn."""
    url = "file://" + os.path.abspath(page)
    browser.open(url)
    tile = 700
    browser.type_text("#goto", str(tile))
    view = browser.evaluate("tarnwickViewer.view()")
    left, top, width = geometry(browser)
    row = view["rows"].index(tile)
    row_top = top + row * view["rowHeight"] - view["scrollY"]
    expect(0 <= row_top - top < HEIGHT / 2 + view["rowHeight"], f"chip: go to tile {tile} brings its row into view")
    sends = [t for t in phase["transfers"] if t["source"] == tile]
    longest = max(sends, key=lambda t: t["payload_end"] - t["payload_start"])
    x = left + ((longest["payload_start"] + longest["payload_end"]) / 2 - view["t0"]) / view["cyclesPerPixel"]
    y = row_top + 1 + (view["rowHeight"] - 2) / 4
    colour = browser.pixel(x, y)
    expect(near(colour, SEND), f"chip: tile {tile}'s send {longest['name']} shows at ({x:.0f}, {y:.0f}) "
                               f"after going to the tile, not {colour}")
    browser.screenshot(page + ".goto.png")
    box = browser.evaluate("(() => { const r = document.getElementById('overview').getBoundingClientRect();"
                           " return [r.left, r.top, r.height]; })()")
    middle = browser.pixel(left + width * 0.4, box[1] + box[2] / 2)
    expect(not background(middle), f"chip: the overview shows the busy middle of the phase, not {middle}")


def main():
    tool, examples, work = sys.argv[1:4]
    if find_chromium() is None:
        print("no chromium installed: the viewer is not checked in a browser")
        return 1 if os.environ.get("TARNWICK_REQUIRE_BROWSER") else 77
    # The screenshots lie beside the pages inside each output, and the tool refuses to replace an
    # output that holds files it did not write: start from nothing.
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work, exist_ok=True)
    pages = []
    for file in sorted(os.listdir(examples)):
        if file.endswith(".json"):
            out = os.path.join(work, file[:-5])
            summary = compile_with_pages(tool, os.path.join(examples, file), out)
            for phase in summary["phases"]:
                pages.append((os.path.join(out, "pages", page_name(phase["name"])), phase, file, 0))
    chip = os.path.join(work, "chip.json")
    with open(chip, "w", encoding="utf-8") as file:
        json.dump(generate_phase.description(2, 1), file)
    chip_summary = compile_with_pages(tool, chip, os.path.join(work, "chip"))
    chip_phase = chip_summary["phases"][0]
    multicast = next(i for i, t in enumerate(chip_phase["transfers"]) if len(t["receivers"]) > 1)
    chip_page = os.path.join(work, "chip", "pages", "chip.html")
    pages.append((chip_page, chip_phase, "generated 1,472-tile phase", multicast))

    try:
        with Browser(WIDTH, HEIGHT) as browser:
            for page, phase, origin, transfer in pages:
                label = f"{origin} phase {phase['name']}"
                print(f"checking {label} ({page})", flush=True)
                check_page(browser, page, phase, label, transfer)
            check_chip(browser, chip_page, chip_phase)
            for error in browser.script_errors():
                expect(False, f"script error: {error}")
    except BrowserError as error:
        expect(False, f"the browser failed: {error}")
    print(f"{len(pages)} pages checked, {len(failures)} failures; screenshots beside the pages in {work}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
