#!/usr/bin/env python3
"""The map page in a real browser: headless Chromium driven through WebDriver.

Usage: page_test.py TAZMEL MAKE_PATCHES SCREENSHOT

Makes sets with the project's generator, writes pages with dry runs and opens them. Checks that
a page loads alone and without errors; that the readout names the block drawn under the pointer
at every zoom and window size; that the map stays still while the readout changes; that a
zoomed-out map hides no block with patches; that only a drag draws, and that drawing, moving,
resizing, typing, undoing and redoing give command lines whose dry run, run from another
folder, prints the numbers the page shows; that the wheel and the keys zoom and pan; and the
keep-only switch. Input goes through WebDriver's own pointer, key and wheel actions. Prints the
page's size, load time and the cost of a keystroke on the largest map, and saves screenshots of
each state at 1400 x 900 and 1024 x 700 beside SCREENSHOT. Exits with 77 (a skip for CTest)
where Chromium, its driver or selenium cannot be had.
"""

import base64
import json
import math
import os
import re
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from browser import Failures, find_tools, run, start_chromium

MAP_ID = 2
SIZES = {2: (288, 200), 0: (768, 512), 3: (320, 256)}  # blocks across and down
RUN_RECTANGLES = [(0, 0, 799, 399), (1600, 800, 1999, 1199)]
CELLS_PER_BLOCK = 8
# A folder name that a shell, JSON and HTML each read in their own way.
FOLDER = "it's <b>&</script> maps"
WIDE, NARROW = (1400, 900), (1024, 700)


def block_counts(folder, prefix, map_id):
    """Entries per block number of one block list, read here from the file itself."""
    with open(os.path.join(folder, "%s%d.dif" % (prefix, map_id)), "rb") as f:
        data = f.read()
    counts = {}
    for (block,) in struct.iter_unpack("<i", data[: len(data) // 4 * 4]):
        counts[block] = counts.get(block, 0) + 1
    return counts


def parse_summary(text, held_on_map):
    """The totals and the lines per rectangle of a dry run's summary, and what it says of its
    mode: the headings of the counts per rectangle and, with --keep-only, what the run removes
    outside the rectangles. The totals count what the rectangles remove, or keep with
    --keep-only; then the blocks with patches among them are those of the map that hold
    patches (held_on_map) less those outside, which the summary counts."""
    lines = text.splitlines()
    removed, kept = {}, {}
    for line in lines[1:6]:
        name, _, stays, gone, _, _ = line.rsplit(None, 5)
        removed[os.path.basename(name.strip("'"))[:-5]] = int(gone)
        kept[os.path.basename(name.strip("'"))[:-5]] = int(stays)
    match = re.search(r"blocks selected: (\d+), of which (\d+) held patches", text)
    keep = re.search(r"blocks selected: (\d+), kept alone \(--keep-only\); (\d+) other blocks held "
                     r"patches", text)
    mode = {"keep_only": keep is not None, "elsewhere": None}
    if keep:
        totals = {"blocks": int(keep.group(1)), "held": held_on_map - int(keep.group(2)),
                  "map": kept["mapdifl"], "sta": kept["stadifl"]}
        mode["elsewhere"] = {"held": int(keep.group(2)), "map": removed["mapdifl"],
                             "sta": removed["stadifl"]}
    else:
        totals = {"blocks": int(match.group(1)), "held": int(match.group(2)),
                  "map": removed["mapdifl"], "sta": removed["stadifl"]}
    headings = re.search(r"^rectangle\s.*\s(map \w+)\s+(sta \w+)$", text, re.MULTILINE)
    mode["headings"] = headings.groups() if headings else None
    rows = []
    for line in lines:
        # The corners in cells, then in blocks, then the counts.
        m = re.match(r"\s*(\d+)\s+\((\d+), (\d+)\) to \((\d+), (\d+)\)\s+\(\d+, \d+\) to \(\d+, \d+\)"
                     r"\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)", line)
        if m:
            numbers = [int(g) for g in m.groups()]
            nothing = re.search(r"(removes nothing|keeps nothing)$", line)
            rows.append({"number": numbers[0], "corners": tuple(numbers[1:5]), "blocks": numbers[5],
                         "held": numbers[6], "map": numbers[7], "sta": numbers[8],
                         "nothing": nothing.group(1) if nothing else None})
    return totals, rows, mode


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


class Set:
    """A set of patch files made by make-patches, and what its block lists hold."""

    def __init__(self, work, name, map_id, options):
        self.name = name  # from the work folder
        self.folder = os.path.join(work, name)
        self.map_id = map_id
        self.columns, self.rows = SIZES[map_id]
        os.makedirs(self.folder)
        made = run([MAKE_PATCHES, name, str(map_id)] + options, work)
        if made.returncode != 0:
            raise RuntimeError("make-patches failed: " + made.stderr)
        self.map = block_counts(self.folder, "mapdifl", map_id)
        self.sta = block_counts(self.folder, "stadifl", map_id)
        self.held = len([b for b in set(self.map) | set(self.sta)
                         if 0 <= b < self.columns * self.rows])

    def count(self, block, layer="both"):
        return ((self.map.get(block, 0) if layer != "sta" else 0) +
                (self.sta.get(block, 0) if layer != "map" else 0))


def main():
    global MAKE_PATCHES
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tazmel, MAKE_PATCHES, screenshot = (os.path.abspath(a) for a in sys.argv[1:])
    find_tools()
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait

    failures = Failures()
    work = tempfile.mkdtemp(prefix="tazmel-page-")
    # Every command the page offers runs from here, a folder that holds no set.
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    shots = os.path.dirname(screenshot)
    os.makedirs(shots, exist_ok=True)
    driver = None
    try:
        demo = Set(work, FOLDER, MAP_ID, ["--entries=6000", "--random-blocks", "--duplicates=0.6",
                                          "--shuffle", "--shared=0.05", "--no-data=0.1"])

        def write_page(the_set, name, options=(), corners=()):
            drawn = run([tazmel, "--dry-run"] + list(options) + ["--picture", name,
                        the_set.name, str(the_set.map_id)] +
                        [str(n) for r in corners for n in r], work)
            if drawn.returncode != 0:
                raise RuntimeError("tazmel failed: " + drawn.stderr)
            path = os.path.join(work, name)
            print("page %s: %d bytes" % (name, os.path.getsize(path)))
            return path, drawn.stdout

        page, summary = write_page(demo, "map.html", corners=RUN_RECTANGLES)
        run_totals, run_rows, _ = parse_summary(summary, demo.held)

        driver = start_chromium(work)
        size = [WIDE]

        def next_frames():
            driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done()));")

        def set_size(wh):
            size[0] = wh
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": wh[0], "height": wh[1], "deviceScaleFactor": 1, "mobile": False})
            time.sleep(0.1)
            next_frames()

        def save(name):
            """A screenshot of the state at both window sizes; the test goes on at its own."""
            here = size[0]
            for wh in (WIDE, NARROW):
                set_size(wh)
                path = os.path.join(shots, "page-%s-%dx%d.png" % (name, wh[0], wh[1]))
                driver.save_screenshot(path)
            print("screenshots: page-%s-{%dx%d,%dx%d}.png" % (name, *WIDE, *NARROW))
            set_size(here)

        def open_page(path):
            driver.get("file://" + path)
            WebDriverWait(driver, 60).until(
                lambda d: d.execute_script("return window.mapPage !== undefined"))
            next_frames()
            return driver.execute_script(
                "const n = performance.getEntriesByType('navigation')[0];"
                "return n ? n.loadEventEnd : performance.now();")

        def console_errors(what):
            errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            failures.equal(errors, [], "console errors " + what)

        def page_data():
            return driver.execute_script(
                "return JSON.parse(document.getElementById('map-data').textContent)")

        def view():
            return driver.execute_script("return mapPage.view()")

        def canvas_box():
            return driver.execute_script(
                "return document.getElementById('map-canvas').getBoundingClientRect().toJSON()")

        class Gesture:
            """WebDriver actions of the pointer and the keys, in order, at viewport pixels."""

            def __init__(self, duration=0):
                self.chain = ActionChains(driver, duration=duration)
                self.b = self.chain.w3c_actions

            def move(self, x, y):
                self.b.pointer_action.move_to_location(int(x), int(y))
                self.b.key_action.pause(0)
                return self

            def down(self, button=0):
                self.b.pointer_action.pointer_down(button=button)
                self.b.key_action.pause(0)
                return self

            def up(self, button=0):
                self.b.pointer_action.pointer_up(button=button)
                self.b.key_action.pause(0)
                return self

            def key_down(self, key):
                self.b.key_action.key_down(key)
                self.b.pointer_action.pause(0)
                return self

            def key_up(self, key):
                self.b.key_action.key_up(key)
                self.b.pointer_action.pause(0)
                return self

            def perform(self):
                self.chain.perform()
                next_frames()

        def at_block(column, row):
            """The viewport pixel at the middle of the pixels that show a block."""
            x, y = driver.execute_script(
                "const p = mapPage.screenOfBlock(arguments[0], arguments[1]);"
                "const b = document.getElementById('map-canvas').getBoundingClientRect();"
                "return [b.left + p.x, b.top + p.y];", column, row)
            return math.floor(x), math.floor(y)

        def drag(points, keys_during=None, modifier=None, button=0):
            g = Gesture(duration=20)
            if modifier:
                g.key_down(modifier)
            g.move(*points[0]).down(button)
            for p in points[1:]:
                g.move(*p)
                if keys_during and p is points[len(points) // 2]:
                    g.key_down(keys_during).key_up(keys_during)
            g.up(button)
            if modifier:
                g.key_up(modifier)
            g.perform()

        def path(a, b, steps=5):
            return [(a[0] + (b[0] - a[0]) * k / steps, a[1] + (b[1] - a[1]) * k / steps)
                    for k in range(steps + 1)]

        def readout():
            return driver.execute_script(
                "const h = document.getElementById('hover');"
                "return [h.dataset.block === undefined ? null : Number(h.dataset.block),"
                "        h.textContent, h.dataset.cellX === undefined ? null :"
                "        [Number(h.dataset.cellX), Number(h.dataset.cellY)]];")

        def canvas_pixels():
            """The canvas's size and its pixels' bytes, RGBA."""
            w, h, text = driver.execute_script(
                "const c = document.getElementById('map-canvas');"
                "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                "let s = '';"
                "for (let i = 0; i < d.length; i += 32768)"
                "  s += String.fromCharCode.apply(null, d.subarray(i, i + 32768));"
                "return [c.width, c.height, btoa(s)];")
            return w, h, base64.b64decode(text)

        def snapshot():
            """The canvas's pixels, as the screen shows them."""
            w, h, raw = canvas_pixels()
            return lambda x, y: (tuple(raw[(y * w + x) * 4:(y * w + x) * 4 + 3])
                                 if 0 <= x < w and 0 <= y < h else None)

        def number_of(text):
            return int(text.replace(",", ""))

        def page_rows():
            """The table's rows, valid or not: number (None where it has none), corners, counts.
            Read in one script, as the rows' shown text: a query an element a time costs tens of
            round trips a row."""
            shown = []
            for row in driver.execute_script("""
                    return Array.from(document.querySelectorAll('#rectangle-rows tr[data-index]'), (tr) => ({
                      values: Array.from(tr.querySelectorAll('input.corner'), (i) => i.value),
                      number: tr.querySelector('.row-number').innerText.trim(),
                      counts: ['blocks', 'held', 'map', 'sta'].map(
                          (name) => tr.querySelector('.count-' + name).innerText.trim()),
                      note: tr.nextElementSibling ? tr.nextElementSibling.innerText.trim() : '',
                      nothing: tr.classList.contains('nothing')}));"""):
                values = [int(text) if text.strip().isdigit() else text for text in row["values"]]
                number = row["number"]
                entry = {"number": int(number) if number.isdigit() else None,
                         "corners": tuple(values)}
                if entry["number"] is not None:
                    for name, text in zip(("blocks", "held", "map", "sta"), row["counts"]):
                        entry[name] = number_of(text)
                    entry["nothing"] = row["note"].split(":")[0] if row["nothing"] else None
                shown.append(entry)
            return shown

        def page_headings():
            return tuple(" ".join(driver.find_element(By.ID, "heading-" + name).text.split())
                         for name in ("map", "sta"))

        def page_elsewhere():
            """What the page says --keep-only removes outside the rectangles, if it says it."""
            if not driver.find_element(By.ID, "removed-elsewhere").is_displayed():
                return None
            return {name: number_of(driver.find_element(By.ID, "elsewhere-" + name).text)
                    for name in ("held", "map", "sta")}

        def page_totals():
            return {name: number_of(driver.find_element(By.ID, "total-" + key).text)
                    for name, key in (("blocks", "blocks"), ("held", "patches"), ("map", "map"),
                                      ("sta", "sta"))}

        def command(name):
            return driver.execute_script("return document.getElementById(arguments[0]).dataset.text",
                                         name)

        def agrees_with_dry_run(what, the_set=demo, text=None):
            """The page's dry-run command, run from another folder, prints what the page shows,
            numbering the rectangles as the page does; gives its mode."""
            text = text if text is not None else command("command-dry")
            try:
                words = shlex.split(text)
            except ValueError as error:
                failures.check(False, "%s: the shell cannot read %r: %s" % (what, text, error))
                return None
            failures.equal(words[0], "tazmel", what + ": the command names tazmel")
            result = run([tazmel] + words[1:], elsewhere)
            if not failures.equal(result.returncode, 0, what + ": dry run " + result.stderr):
                return None
            totals, rows_printed, mode = parse_summary(result.stdout, the_set.held)
            failures.equal(page_totals(), totals, what + ": totals")
            numbered = [r for r in page_rows() if r["number"] is not None]
            failures.equal(numbered, rows_printed, what + ": each rectangle, by number")
            failures.equal(page_headings(), mode["headings"], what + ": the headings")
            failures.equal(page_elsewhere(), mode["elsewhere"], what + ": removed outside")
            cut = shlex.split(command("command-cut"))
            failures.equal(cut[1:], ["-v"] + [w for w in words[1:] if w != "--dry-run"],
                           what + ": the cut has the dry run's arguments and says what it did")
            regions = shlex.split(command("command-regions"))
            failures.equal("--keep-only" in regions, mode["keep_only"],
                           what + ": the regions file's cut keeps only as the dry run does")
            return mode

        def mode_shown():
            return driver.execute_script(
                "return document.querySelector('input[name=\"mode\"]:checked').value")

        def colour_of(data, count):
            if count == 0:
                return hex_rgb(data["colours"]["background"])
            for step in data["steps"]:
                if step["most"] is None or count <= step["most"]:
                    return hex_rgb(step["colour"])
            return None

        # ---- The demo page: loads alone, tells the truth, escapes the folder's name ----------

        set_size(WIDE)
        load = open_page(page)
        print("page load: %.0f ms to the load event (%d bytes)" % (load, os.path.getsize(page)))
        console_errors("on load")
        resources = driver.execute_script("return performance.getEntriesByType('resource').length")
        failures.equal(resources, 0, "resources loaded besides the page")
        url = "file://" + page
        outside = []
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] != "Network.requestWillBeSent":
                continue
            params = message["params"]
            if params.get("documentURL") == url and params["request"]["url"] != url:
                outside.append(params["request"]["url"])
        failures.equal(outside, [], "requests outside the file")

        data = page_data()
        absolute = os.path.realpath(demo.folder)
        failures.equal(data["directory"], absolute, "the folder, from the root")
        failures.equal(driver.find_element(By.ID, "title").text,
                       "Map %d of '%s'" % (MAP_ID, absolute.replace("'", "'\\''")),
                       "the title shows the folder's name as text")
        failures.equal(driver.execute_script("return document.querySelectorAll('header b').length"),
                       0, "no element made of the folder's name")
        failures.equal((data["columns"], data["rows"]), SIZES[MAP_ID], "the map's size in blocks")
        failures.equal(mode_shown(), "remove", "the switch of a run without --keep-only")
        failures.equal(page_totals(), run_totals, "the run's totals")
        failures.equal(page_rows(), run_rows, "the run's rectangles one by one")
        canvas = driver.find_element(By.ID, "map-canvas")
        failures.check("Map" in (canvas.accessible_name or ""),
                       "the map has an accessible name: %r" % canvas.accessible_name)
        failures.equal(driver.find_element(By.ID, "hover").get_attribute("aria-live"), "polite",
                       "the readout is announced politely")
        # Each Copy button says to a screen reader what it copies; no button reads as part of a
        # heading.
        names = {b.get_attribute("data-copy"): b.accessible_name
                 for b in driver.find_elements(By.CSS_SELECTOR, "button[data-copy]")}
        for copied, words in [("command-dry", "dry run"), ("command-cut", "cut command"),
                              ("regions", "regions file"), ("command-regions", "reads the regions file")]:
            failures.check((names.get(copied) or "").startswith("Copy ") and words in names[copied],
                           "the Copy button of %s names it: %r" % (copied, names.get(copied)))
        failures.equal(len(set(names.values())), 4, "four Copy buttons, four names: %r" % names)
        failures.equal(driver.execute_script(
            "return Array.from(document.querySelectorAll('h1, h2, h3'))"
            "  .filter((h) => h.querySelector('button')).map((h) => h.textContent.trim())"), [],
            "headings that hold buttons")
        failures.equal([driver.find_element(By.ID, b).accessible_name for b in ("undo", "redo")],
                       ["Undo", "Redo"], "Undo and Redo by their names")

        # ---- Only a drag draws ---------------------------------------------------------------

        def row_count():
            return len(driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"))

        empty_spot = at_block(150, 100)
        Gesture().move(*empty_spot).down().up().perform()
        failures.equal(row_count(), 2, "a click adds nothing")
        ActionChains(driver).double_click().perform()
        next_frames()
        failures.equal(row_count(), 2, "a double-click adds nothing")
        drag([empty_spot, (empty_spot[0] + 2, empty_spot[1] + 1)])
        failures.equal(row_count(), 2, "a press that moves 2 pixels adds nothing")
        drag(path(at_block(150, 20), at_block(190, 60)), keys_during=Keys.ESCAPE)
        failures.equal(row_count(), 2, "Esc during a drag cancels it")
        before = view()
        drag(path(at_block(150, 20), at_block(190, 60)), modifier=Keys.SPACE)
        failures.equal(row_count(), 2, "Space-drag adds nothing")
        failures.check(view()["originX"] != before["originX"], "Space-drag pans")
        driver.find_element(By.ID, "zoom-fit").click()
        next_frames()

        start, end = (150, 20), (190, 60)
        drag(path(at_block(*start), at_block(*end)))
        shown = page_rows()
        if failures.equal(len(shown), 3, "a dragged rectangle is added"):
            failures.equal(shown[2]["corners"], (start[0] * 8, start[1] * 8, end[0] * 8 + 7, end[1] * 8 + 7),
                           "the dragged rectangle snaps to whole blocks")
        agrees_with_dry_run("after a drag")

        # Its outline, pointed at, lights up its row; its row, pointed at, lights up the outline.
        left_edge = driver.execute_script(
            "const b = document.getElementById('map-canvas').getBoundingClientRect();"
            "return b.left + mapPage.screenOfBlock(150, 40).x - mapPage.view().scale / 2 - 1.5")
        Gesture().move(left_edge, at_block(150, 40)[1]).perform()
        highlighted = driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr.highlight")
        failures.equal([r.get_attribute("data-index") for r in highlighted], ["2"],
                       "pointing at an outline lights its row")
        failures.equal(driver.execute_script("return getComputedStyle(arguments[0]).cursor", canvas),
                       "ew-resize", "an edge offers to resize")
        box = canvas_box()
        outline_at = (math.floor(left_edge - box["left"]), math.floor(at_block(150, 40)[1] - box["top"]))
        ActionChains(driver).move_to_element(
            driver.find_element(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='0']")).perform()
        next_frames()
        failures.equal(snapshot()(*outline_at), hex_rgb(data["colours"]["outline"]),
                       "another row pointed at: the outline in its own colour")
        ActionChains(driver).move_to_element(
            driver.find_element(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='2']")).perform()
        next_frames()
        failures.equal(snapshot()(*outline_at), (0x0b, 0x61, 0xc4), "its row pointed at: the outline lit")
        Gesture().move(*at_block(170, 40)).perform()
        save("drawn")
        driver.save_screenshot(screenshot)
        print("screenshot: " + screenshot)

        # ---- Move, resize, type, add, undo and redo ------------------------------------------

        def corners(index):
            return page_rows()[index]["corners"]

        def undo(redo=False):
            g = Gesture().key_down(Keys.CONTROL)
            if redo:
                g.key_down(Keys.SHIFT)
            g.key_down("z").key_up("z")
            if redo:
                g.key_up(Keys.SHIFT)
            g.key_up(Keys.CONTROL).perform()

        drawn_corners = corners(2)
        drag(path(at_block(170, 40), at_block(180, 35)))
        failures.equal(corners(2), (drawn_corners[0] + 80, drawn_corners[1] - 40,
                                    drawn_corners[2] + 80, drawn_corners[3] - 40),
                       "a rectangle dragged by its inside moves by whole blocks")
        failures.equal(row_count(), 3, "a move adds no rectangle")
        agrees_with_dry_run("after a move")
        moved_corners = corners(2)

        # A resize keeps the offset from where the edge was grabbed, a few pixels outside it or
        # inside: the edge moves by as many blocks as the pointer did, never to the block under
        # the pointer. Each case is undone but the last, which the history below undoes.
        def resized_by(what, grab, offset, blocks):
            """Grabs rectangle 2 at `grab` (sides of it: left, right, top, bottom) `offset` pixels
            outside the outline (negative: inside), drags by `blocks` (columns, rows) and checks
            that exactly those sides moved by that many blocks."""
            x1, y1, x2, y2 = corners(2)
            c0, r0, c1, r1 = x1 // 8, y1 // 8, x2 // 8, y2 // 8
            scale = view()["scale"]
            middle = at_block((c0 + c1) // 2, (r0 + r1) // 2)
            x = {"left": at_block(c0, r0)[0] - scale / 2 - offset,
                 "right": at_block(c1, r0)[0] + scale / 2 + offset}
            y = {"top": at_block(c0, r0)[1] - scale / 2 - offset,
                 "bottom": at_block(c0, r1)[1] + scale / 2 + offset}
            start = (next((x[s] for s in grab if s in x), middle[0]),
                     next((y[s] for s in grab if s in y), middle[1]))
            drag(path(start, (start[0] + blocks[0] * scale, start[1] + blocks[1] * scale)))
            expected = (x1 + 8 * blocks[0] if "left" in grab else x1, y1 + 8 * blocks[1] if "top" in grab else y1,
                        x2 + 8 * blocks[0] if "right" in grab else x2, y2 + 8 * blocks[1] if "bottom" in grab else y2)
            return failures.equal(corners(2), expected, "resized by %s, grabbed %d px %s the edge" %
                                  (what, abs(offset), "outside" if offset > 0 else "inside"))

        for what, grab, offset, blocks in [
                ("the right edge", ("right",), 3, (12, 0)),
                ("the right edge", ("right",), -2, (12, 0)),
                ("the left edge", ("left",), 3, (-5, 0)),
                ("the top edge", ("top",), 3, (0, 4)),
                ("the bottom right corner", ("right", "bottom"), 3, (3, 2))]:
            resized_by(what, grab, offset, blocks)
            if corners(2) != moved_corners:
                undo()
            failures.equal(corners(2), moved_corners, "undone: as moved")
        resized_by("the right edge", ("right",), 2, (30, 0))
        failures.equal(corners(2)[2], 230 * 8 + 7, "the right edge dragged to block column 230")
        agrees_with_dry_run("after a resize")
        undo()
        failures.equal(corners(2), moved_corners, "Ctrl+Z undoes the resize")
        undo()
        failures.equal(corners(2), drawn_corners, "Ctrl+Z undoes the move")
        undo()
        failures.equal(row_count(), 2, "Ctrl+Z undoes the drawing")
        failures.equal(page_totals(), run_totals, "undone: the run's totals")
        undo(redo=True)
        Gesture().key_down(Keys.META).key_down(Keys.SHIFT).key_down("z").key_up("z") \
            .key_up(Keys.SHIFT).key_up(Keys.META).perform()
        failures.equal(corners(2), moved_corners, "Ctrl+Shift+Z and Cmd+Shift+Z redo the drawing and the move")
        agrees_with_dry_run("after a redo")

        # Typing: each keystroke counts at once, the whole edit is one step of the history.
        field = driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='2'] input")[2]
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys("2303")
        failures.equal(corners(2)[2], 2303, "an edited corner")
        agrees_with_dry_run("after an edit")
        undo()
        failures.equal(corners(2), moved_corners, "Ctrl+Z undoes the whole edit")
        # A row with a corner off the map has no number; those after it take the run's. The map's
        # width in cells is the first x off it.
        for off_map in ("99999", str(demo.columns * CELLS_PER_BLOCK)):
            field = driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='0'] input")[0]
            field.send_keys(Keys.CONTROL, "a")
            field.send_keys(off_map)
            numbers = [r["number"] for r in page_rows()]
            failures.equal(numbers, [None, 1, 2], "x1 %s: an invalid row is not numbered" % off_map)
            agrees_with_dry_run("with an invalid row, x1 " + off_map)
            undo()
            failures.equal([r["number"] for r in page_rows()], [1, 2, 3],
                           "x1 %s undone: numbered again" % off_map)
        # A row added by typing its corners.
        for name, value in zip(("x1", "y1", "x2", "y2"), (100, 1300, 415, 1500)):
            driver.find_element(By.ID, "add-" + name).send_keys(str(value))
        driver.find_element(By.ID, "add-y2").send_keys(Keys.ENTER)
        next_frames()
        failures.equal([r["corners"] for r in page_rows()][-1], (100, 1300, 415, 1500),
                       "a row added by typing its corners")
        agrees_with_dry_run("after adding a typed row")
        before = page_totals()
        driver.find_element(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='0'] button.delete").click()
        next_frames()
        failures.equal(row_count(), 3, "a deleted rectangle goes")
        failures.check(page_totals() != before, "deleting changes the totals")
        agrees_with_dry_run("after a deletion")
        undo()
        failures.equal(row_count(), 4, "Ctrl+Z brings a deleted rectangle back")
        failures.equal(page_totals(), before, "undone: the totals of before")

        # ---- Selection: a click selects a rectangle; the keys delete and move it -------------

        def selected_rows():
            return [r.get_attribute("data-index")
                    for r in driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr.selected")]

        def key(*keys):
            g = Gesture()
            for k in keys[:-1]:
                g.key_down(k)
            g.key_down(keys[-1]).key_up(keys[-1])
            for k in reversed(keys[:-1]):
                g.key_up(k)
            g.perform()

        rows_before, totals_before = page_rows(), page_totals()
        x1, y1, x2, y2 = corners(2)
        # A pixel of rectangle 2's left side, and an empty block away from every rectangle.
        side_at = driver.execute_script(
            "const p = mapPage.screenOfBlock(arguments[0], arguments[1]);"
            "return [Math.floor(p.x - mapPage.view().scale / 2 - 1.5), Math.floor(p.y)]",
            x1 // 8, (y1 // 8 + y2 // 8) // 2)
        away = at_block(150, 190)
        Gesture().move(*at_block(x1 // 8 + 3, y1 // 8 + 3)).down().up().move(*away).perform()
        failures.equal(selected_rows(), ["2"], "a click on a rectangle selects its row")
        failures.equal((page_rows(), page_totals()), (rows_before, totals_before),
                       "a click on a rectangle changes nothing")
        failures.equal(snapshot()(*side_at), (0x0b, 0x61, 0xc4),
                       "the selected rectangle is outlined, the pointer away from it")
        for keys, shift in [((Keys.ARROW_RIGHT,), (8, 0)), ((Keys.SHIFT, Keys.ARROW_DOWN), (0, 80)),
                            ((Keys.ARROW_LEFT,), (-8, 0)), ((Keys.ARROW_UP,), (0, -8))]:
            before = corners(2)
            key(*keys)
            failures.equal(corners(2), (before[0] + shift[0], before[1] + shift[1], before[2] + shift[0],
                                        before[3] + shift[1]), "%r moves the selected rectangle" % (keys,))
        agrees_with_dry_run("after moving by the keys")
        for _ in range(4):
            undo()
        failures.equal(corners(2), (x1, y1, x2, y2), "each move by a key is a step undone")
        failures.equal(selected_rows(), ["2"], "undoing keeps the selection")
        for name, delete in [("Delete", Keys.DELETE), ("Backspace", Keys.BACKSPACE)]:
            key(delete)
            failures.equal([r["corners"] for r in page_rows()],
                           [r["corners"] for r in rows_before[:2] + rows_before[3:]],
                           name + " removes the selected rectangle")
            failures.equal(selected_rows(), [], name + ": nothing selected after")
            undo()
            failures.equal(page_rows(), rows_before, name + " undone: the rectangle back")
            Gesture().move(*at_block(x1 // 8 + 3, y1 // 8 + 3)).down().up().move(*away).perform()
        key(Keys.ESCAPE)
        failures.equal(selected_rows(), [], "Esc lets the selection go")
        failures.equal(snapshot()(*side_at), hex_rgb(data["colours"]["outline"]),
                       "let go: the outline in its own colour")
        before = view()
        key(Keys.ARROW_RIGHT)
        failures.check(view()["originX"] < before["originX"] and corners(2) == (x1, y1, x2, y2),
                       "with nothing selected the arrows pan")
        # A rectangle on the map's edge moves no further; a click beside every rectangle lets go.
        Gesture().move(*at_block(5, 5)).down().up().perform()
        failures.equal(selected_rows(), ["0"], "a click selects the run's rectangle")
        key(Keys.ARROW_LEFT)
        failures.equal(corners(0), rows_before[0]["corners"], "a rectangle at the edge stays on the map")
        Gesture().move(*away).down().up().perform()
        failures.equal(selected_rows(), [], "a click on no rectangle lets the selection go")
        failures.equal((page_rows(), page_totals()), (rows_before, totals_before), "all as before")
        driver.find_element(By.ID, "zoom-fit").click()
        next_frames()

        # ---- Commands that work where they are pasted ----------------------------------------

        set_size(NARROW)
        split = driver.execute_script(
            "return Array.from(document.querySelectorAll('.command-text .word'))"
            "  .filter((w) => w.getClientRects().length !== 1).map((w) => w.textContent)")
        failures.equal(split, [], "no number or argument breaks across lines at 1024 x 700")
        # The dry run as the Copy button puts it on the clipboard, pasted into a text box.
        driver.find_element(By.CSS_SELECTOR, "button[data-copy='command-dry']").click()
        driver.execute_script(
            "const t = document.createElement('textarea'); t.id = 'paste'; document.body.append(t);")
        paste = driver.find_element(By.ID, "paste")
        paste.click()
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("v").key_up(Keys.CONTROL).perform()
        pasted = paste.get_attribute("value")
        driver.execute_script("document.getElementById('paste').remove()")
        if pasted == "":
            print("note: the browser's clipboard gave nothing here; the command's text is used")
            pasted = command("command-dry")
        failures.equal(pasted, command("command-dry"), "the command as copied")
        failures.check("\n" not in pasted, "the copied command is one line")
        agrees_with_dry_run("the copied dry run, from another folder", text=pasted)
        cut = run([tazmel] + shlex.split(command("command-cut"))[1:], elsewhere)
        failures.equal(cut.returncode, 0, "the cut, from another folder: " + cut.stderr)
        failures.equal(parse_summary(cut.stdout, demo.held)[0], page_totals(),
                       "the cut says what it did, with the page's totals")
        save("commands")
        set_size(WIDE)

        # ---- The map stays still while the readout changes -----------------------------------

        for wh in (WIDE, NARROW):
            set_size(wh)
            fixed = (canvas_box(), driver.execute_script(
                "return document.getElementById('hover').getBoundingClientRect().toJSON()"))
            texts = set()
            box = canvas_box()
            for spot in [at_block(170, 40), at_block(1, 1), at_block(287, 199), at_block(210, 120),
                         (box["left"] + 30, box["top"] + 10), at_block(100, 100),
                         (box["left"] + box["width"] - 3, box["top"] + box["height"] - 3)]:
                Gesture().move(*spot).perform()
                texts.add(readout()[1])
                now = (canvas_box(), driver.execute_script(
                    "return document.getElementById('hover').getBoundingClientRect().toJSON()"))
                failures.equal(now, fixed, "%dx%d: the map and the readout stay put as it reads %r"
                               % (wh[0], wh[1], readout()[1]))
            failures.check(len(texts) >= 5, "the readout changed: %r" % texts)
            failures.check(any("in rectangles" in t or "in rectangle" in t for t in texts),
                           "the readout named a rectangle: %r" % texts)
        set_size(WIDE)
        console_errors("while drawing and editing")

        # ---- Keep only -----------------------------------------------------------------------

        empty = next(b for b in range(demo.columns * demo.rows)
                     if demo.count(b) == 0 and 20 < b // demo.rows < demo.columns - 20
                     and 20 < b % demo.rows < demo.rows - 20 and b // demo.rows > 130)
        column, row = divmod(empty, demo.rows)
        keep_rectangles = RUN_RECTANGLES + [(column * 8, row * 8, column * 8 + 7, row * 8 + 7)]
        keep_page, summary = write_page(demo, "keep.html", ["--keep-only"], keep_rectangles)
        keep_totals, keep_rows, keep_mode = parse_summary(summary, demo.held)
        failures.check(keep_mode["keep_only"], "the keep-only run says so: " + summary)
        failures.equal(keep_rows[-1]["nothing"], "keeps nothing", "the empty block keeps nothing")
        open_page(keep_page)
        data = page_data()
        failures.equal(data["keepOnly"], True, "the mode of a keep-only run")
        failures.equal(mode_shown(), "keep", "the switch of a keep-only run")
        failures.equal(page_totals(), keep_totals, "keep-only: the run's totals")
        failures.equal(page_rows(), keep_rows, "keep-only: the run's rectangles one by one")
        failures.equal(agrees_with_dry_run("keep-only")["keep_only"], True,
                       "keep-only: the dry run the page offers keeps only")
        cut = shlex.split(command("command-cut"))
        failures.equal(cut[1:], ["-v", "--keep-only", absolute, str(MAP_ID)] +
                       [str(n) for r in keep_rectangles for n in r], "keep-only: the cut the page offers")

        def looks(block_column, block_row):
            """The colours of the pixels whose middles lie in a block."""
            v = view()
            pixel = snapshot()
            x0, y0 = v["originX"] + block_column * v["scale"], v["originY"] + block_row * v["scale"]
            seen = set()
            for y in range(math.ceil(y0 - 0.5), math.ceil(y0 + v["scale"] - 0.5)):
                for x in range(math.ceil(x0 - 0.5), math.ceil(x0 + v["scale"] - 0.5)):
                    seen.add(pixel(x, y))
            return seen

        def step_of(data, count):
            return next(s for s in data["steps"] if s["most"] is None or count <= s["most"])

        def hatched(data, block_column, block_row):
            step = step_of(data, demo.count(block_column * demo.rows + block_row))
            return looks(block_column, block_row) == {hex_rgb(step["colour"]), hex_rgb(step["hatch"])}

        def plain(data, block_column, block_row):
            step = step_of(data, demo.count(block_column * demo.rows + block_row))
            return looks(block_column, block_row) == {hex_rgb(step["colour"])}

        def in_run_rectangle(c, r, margin):
            return any(min(x1, x2) // 8 - margin <= c <= max(x1, x2) // 8 + margin and
                       min(y1, y2) // 8 - margin <= r <= max(y1, y2) // 8 + margin
                       for x1, y1, x2, y2 in RUN_RECTANGLES)

        inside = next(divmod(b, demo.rows) for b in sorted(demo.map)
                      if in_run_rectangle(b // demo.rows, b % demo.rows, -2))
        outside = next(divmod(b, demo.rows) for b in sorted(demo.map)
                       if not in_run_rectangle(b // demo.rows, b % demo.rows, 3)
                       and 2 < b // demo.rows < demo.columns - 2 and 2 < b % demo.rows < demo.rows - 2
                       and (b // demo.rows) % 64 and (b % demo.rows) % 64)
        failures.check(hatched(data, *outside), "keep-only: a block outside is hatched: %r" % looks(*outside))
        failures.check(plain(data, *inside), "keep-only: a block inside keeps its colour: %r" % looks(*inside))
        Gesture().move(*at_block(*inside)).perform()
        save("keep-only")

        driver.find_element(By.XPATH, "//input[@name='mode'][@value='remove']/..").click()
        next_frames()
        failures.equal(mode_shown(), "remove", "switched to removing")
        mode = agrees_with_dry_run("switched to removing")
        failures.equal(mode and mode["keep_only"], False, "switched to removing: the dry run removes")
        failures.equal(page_headings(), ("map removed", "sta removed"), "switched to removing: the headings")
        failures.equal(page_rows()[-1]["nothing"], "removes nothing", "switched to removing: the empty block")
        failures.check(plain(data, *outside), "switched to removing: a block outside keeps its colour")
        failures.check(hatched(data, *inside), "switched to removing: a block inside is hatched")
        driver.find_element(By.XPATH, "//input[@name='mode'][@value='keep']/..").click()
        next_frames()
        failures.equal(agrees_with_dry_run("switched back")["keep_only"], True,
                       "switched back: the dry run keeps only")
        failures.equal(page_totals(), keep_totals, "switched back: the run's totals")
        console_errors("on the keep-only page")

        # Entries whose block numbers lie off the map, which --keep-only removes with the blocks
        # outside: a set made for map 3, which has more blocks, read as map 2.
        off = Set(work, "off-map", 3, ["--entries=3000", "--random-blocks", "--duplicates=0.3"])
        for prefix in ("mapdifl", "mapdif", "stadifl", "stadifi", "stadif"):
            os.rename(os.path.join(off.folder, prefix + "3.dif"),
                      os.path.join(off.folder, "%s%d.dif" % (prefix, MAP_ID)))
        off_map = {name: sum(n for b, n in counts.items() if not 0 <= b < demo.columns * demo.rows)
                   for name, counts in (("map", off.map), ("sta", off.sta))}
        off_held = len([b for b in set(off.map) | set(off.sta) if 0 <= b < demo.columns * demo.rows])
        off.map_id = MAP_ID
        off_page, summary = write_page(off, "off-map.html", ["--keep-only"], keep_rectangles)
        off_totals, _, off_mode = parse_summary(summary, off_held)
        open_page(off_page)
        failures.equal(page_data()["offMap"], off_map, "off the map: the page's count")
        failures.equal(page_totals(), off_totals, "off the map: the run's totals")
        failures.equal(page_elsewhere(), off_mode["elsewhere"], "off the map: removed outside")
        console_errors("on the page with entries off the map")

        # ---- The readout names the block drawn under the pointer -----------------------------
        #
        # On sets where no block holds as many entries as any of its neighbours, so that a
        # neighbour's colour differs: the colour under the pointer must be the colour of the
        # block the readout names, and a pixel that shows no block must read as none.

        def check_pointer(what, the_set, data):
            v = view()
            box = canvas_box()
            pixel = snapshot()
            colours = {hex_rgb(s["colour"]) for s in data["steps"]}
            left = max(v["originX"], 58)
            right = min(v["originX"] + the_set.columns * v["scale"], v["width"])
            top = max(v["originY"], 36)
            bottom = min(v["originY"] + the_set.rows * v["scale"], v["height"])
            mid_x, mid_y = int((left + right) / 2), int((top + bottom) / 2)
            points = ([(x, mid_y) for x in range(int(left) - 4, int(left) + 60)] +
                      [(x, mid_y) for x in range(mid_x, mid_x + 60)] +
                      [(x, mid_y) for x in range(int(right) - 6, int(right) + 4)] +
                      [(mid_x, y) for y in range(int(top) - 4, int(top) + 40)] +
                      [(mid_x, y) for y in range(int(bottom) - 6, int(bottom) + 4)])
            wrong, named = [], set()
            points = [(x, y) for x, y in points if 58 <= x < v["width"] and 36 <= y < v["height"]]
            # All the moves in one action, each readout logged as its move is handled (the page
            # shows it at once), read back by where the pointer was. A point whose move the
            # browser merged into the next is pointed at again, alone.
            driver.execute_script("""
                const canvas = document.getElementById('map-canvas'), h = document.getElementById('hover');
                if (!canvas.readoutLogged) {
                  canvas.readoutLogged = true;
                  canvas.addEventListener('pointermove', (e) => window.readoutLog.push(
                      [e.clientX, e.clientY, h.dataset.block === undefined ? null : Number(h.dataset.block),
                       h.textContent]));
                }
                window.readoutLog = [];""")
            at = lambda x, y: (int(box["left"] + x), int(box["top"] + y))
            gesture = Gesture()
            for x, y in points:
                gesture.move(*at(x, y))
            gesture.chain.perform()
            logged = {(cx, cy): (block, text)
                      for cx, cy, block, text in driver.execute_script("return window.readoutLog")}
            alone = 0
            for x, y in points:
                if at(x, y) not in logged:
                    alone += 1
                    Gesture().move(*at(x, y)).chain.perform()
                    logged[at(x, y)] = tuple(readout()[:2])
                block, text = logged[at(x, y)]
                shown = pixel(math.floor(x), math.floor(y))
                if block is None:
                    if shown in colours:
                        wrong.append((x, y, "reads %r over a block's colour %r" % (text, shown)))
                    continue
                named.add(block)
                if shown != colour_of(data, the_set.count(block)):
                    wrong.append((x, y, "names block %d (%d entries) over %r" %
                                  (block, the_set.count(block), shown)))
            print("%s: %d points (%d pointed at alone), %d blocks named, %d wrong" %
                  (what, len(points), alone, len(named), len(wrong)))
            failures.equal(wrong[:5], [], what + ": the readout names the block drawn (%d wrong of %d)"
                           % (len(wrong), len(points)))
            return named

        def edges_named(named, the_set):
            columns = {b // the_set.rows for b in named}
            rows = {b % the_set.rows for b in named}
            return (0 in columns, the_set.columns - 1 in columns, 0 in rows, the_set.rows - 1 in rows)

        pattern3 = Set(work, "pattern3", 3, ["--pattern"])
        pattern0 = Set(work, "pattern0", 0, ["--pattern"])
        page3, _ = write_page(pattern3, "pattern3.html")
        page0, _ = write_page(pattern0, "pattern0.html")

        for wh in (WIDE, NARROW):
            set_size(wh)
            load = open_page(page3)
            data = page_data()
            label = "map 3 at Fit, %dx%d" % wh
            named = check_pointer(label, pattern3, data)
            failures.equal(edges_named(named, pattern3), (True, True, True, True),
                           label + ": the first and last columns and rows can be pointed at")
        save("pattern-fit")
        set_size(WIDE)
        open_page(page3)
        driver.find_element(By.ID, "zoom-one").click()
        next_frames()
        check_pointer("map 3 at 1:1", pattern3, data)
        # A pan by a drag, then wheel turns of several sizes, to a fractional origin and scale.
        drag(path((400, 400), (437, 423)), modifier=Keys.SHIFT)
        check_pointer("map 3 at 1:1 after a pan", pattern3, data)
        for delta in (-100, -37, -210):
            ActionChains(driver).scroll_from_origin(ScrollOrigin.from_viewport(431, 377), 0, delta).perform()
            next_frames()
        v = view()
        print("after wheel zooms: %.4f px per block, origin (%.3f, %.3f)" % (v["scale"], v["originX"], v["originY"]))
        failures.check(v["originX"] % 1 != 0 and v["scale"] % 1 != 0, "the origin and scale are fractional")
        check_pointer("map 3 after wheel zooms", pattern3, data)
        save("pattern-zoomed")

        for wh in (WIDE, NARROW):
            set_size(wh)
            load = open_page(page0)
            print("page load, map 0 with an entry in every block: %.0f ms (%d bytes)" %
                  (load, os.path.getsize(page0)))
            data = page_data()
            check_pointer("map 0 at Fit, %dx%d" % wh, pattern0, data)
        # The last column and row at 1:1, the map panned as far as it goes.
        driver.find_element(By.ID, "zoom-one").click()
        next_frames()
        box = canvas_box()
        for _ in range(3):
            drag(path((box["left"] + box["width"] - 20, box["top"] + box["height"] - 20),
                      (box["left"] + 80, box["top"] + 60)), modifier=Keys.SHIFT)
        named = check_pointer("map 0 at 1:1 at its far corner", pattern0, data)
        failures.equal(edges_named(named, pattern0)[1::2], (True, True),
                       "map 0: the last column and row can be pointed at")
        save("pattern0-corner")
        set_size(WIDE)

        # ---- The wheel zooms by how far it turned, about the pointer; a sideways turn pans ---

        open_page(page3)
        anchor = at_block(100, 100)
        Gesture().move(*anchor).perform()
        under = readout()[0]
        scales = [view()["scale"]]
        for delta in (-100, -50, 150):
            ActionChains(driver).scroll_from_origin(ScrollOrigin.from_viewport(*anchor), 0, delta).perform()
            next_frames()
            scales.append(view()["scale"])
            Gesture().move(anchor[0] + 1, anchor[1]).move(*anchor).perform()
            failures.equal(readout()[0], under, "a wheel of %d keeps the block under the pointer" % delta)
        turns = [math.log(scales[i + 1] / scales[i]) for i in range(3)]
        failures.check(abs(turns[1] / turns[0] - 0.5) < 0.02 and abs(turns[2] / turns[0] + 1.5) < 0.02,
                       "zoom follows the wheel's delta: steps of log scale %r for deltas -100, -50, 150"
                       % turns)
        before = view()
        ActionChains(driver).scroll_from_origin(ScrollOrigin.from_viewport(*anchor), 40, 0).perform()
        next_frames()
        after = view()
        failures.equal((after["scale"], round(after["originX"] - before["originX"], 6), after["originY"]),
                       (before["scale"], -40, before["originY"]), "a sideways wheel pans")
        for _ in range(10):
            ActionChains(driver).scroll_from_origin(ScrollOrigin.from_viewport(*anchor), 3000, 3000).perform()
        next_frames()
        v = view()
        failures.check(v["originX"] + 320 * v["scale"] >= 58 + 40 and v["originY"] + 256 * v["scale"] >= 36 + 40,
                       "panning leaves part of the map in view: %r" % v)

        # A wheel's notch zooms and a trackpad's scroll pans, as each browser reports them: events
        # made here with the fields each browser gives (mode, deltaY, wheelDeltaY), a pause apart
        # so that each starts a stream of its own; a stream goes on as it started.
        driver.find_element(By.ID, "zoom-fit").click()
        next_frames()
        for what, events, expected in [
                ("Firefox: a wheel's notch up", [(0, -100, 300)], 1.25),
                ("Firefox: a wheel's notch down", [(0, 100, -300)], 1 / 1.25),
                ("Chromium: a wheel's notch down", [(0, 100, -120)], 1 / 1.25),
                ("Chromium: a wheel's notch up", [(0, -100, 120)], 1.25),
                ("a wheel that counts in lines", [(1, -3, 120)], math.exp(48 * math.log(1.25) / 100)),
                ("Firefox: a trackpad's scroll", [(0, 6, -18), (0, 9, -27)], "pan"),
                ("Chromium: a trackpad's scroll", [(0, 4.5, -5), (0, 7.5, -9)], "pan"),
                ("a trackpad's stream whose step makes 120", [(0, 3, -9), (0, 40, -120), (0, 100, -300)],
                 "pan")]:
            time.sleep(0.3)
            before = view()
            driver.execute_script(
                "const c = document.getElementById('map-canvas'), b = c.getBoundingClientRect();"
                "for (const [mode, dy, legacy] of arguments[0]) {"
                "  const e = new WheelEvent('wheel', {deltaMode: mode, deltaY: dy, bubbles: true,"
                "    cancelable: true, clientX: b.left + 300, clientY: b.top + 250});"
                "  Object.defineProperty(e, 'wheelDeltaY', {value: legacy});"
                "  c.dispatchEvent(e);"
                "}", [list(e) for e in events])
            next_frames()
            after = view()
            if expected == "pan":
                moved = sum(dy for _, dy, _ in events)
                failures.equal((after["scale"], round(before["originY"] - after["originY"], 6)),
                               (before["scale"], moved), what + " pans")
            else:
                failures.check(abs(after["scale"] / before["scale"] - expected) < 1e-9,
                               "%s zooms by %.4f: by %.4f" % (what, expected, after["scale"] / before["scale"]))

        # ---- The keys ------------------------------------------------------------------------

        driver.find_element(By.ID, "zoom-fit").click()
        next_frames()
        fit = view()
        canvas = driver.find_element(By.ID, "map-canvas")
        Gesture().move(*at_block(5, 5)).down().up().perform()  # takes the focus, adds nothing
        failures.equal(driver.execute_script("return document.activeElement.id"), "map-canvas",
                       "a press on the map gives it the focus")
        steps = []
        for key in ("+", "+", "-", Keys.ARROW_RIGHT, Keys.ARROW_DOWN, "0"):
            ActionChains(driver).send_keys(key).perform()
            next_frames()
            steps.append(view())
        failures.check(abs(steps[0]["scale"] / fit["scale"] - 1.25) < 1e-9 and
                       abs(steps[1]["scale"] / steps[0]["scale"] - 1.25) < 1e-9 and
                       abs(steps[2]["scale"] * 1.25 - steps[1]["scale"]) < 1e-9, "+ and - zoom")
        failures.check(steps[3]["originX"] < steps[2]["originX"] and steps[4]["originY"] < steps[3]["originY"],
                       "the arrows pan")
        failures.equal(steps[5], fit, "0 fits")
        failures.equal(row_count(), 0, "no key draws")

        # ---- A zoomed-out map hides no block with patches ------------------------------------

        sparse = Set(work, "sparse", 0, ["--entries=1500", "--random-blocks"])
        sparse_page, _ = write_page(sparse, "sparse.html")
        for wh in (NARROW, WIDE):
            set_size(wh)
            open_page(sparse_page)
            v = view()
            pixel = snapshot()
            data = page_data()
            empty_colours = {hex_rgb(data["colours"]["background"]), hex_rgb(data["colours"]["grid"])}
            vanished = 0
            for block in set(sparse.map) | set(sparse.sta):
                c, r = divmod(block, sparse.rows)
                x0, y0 = v["originX"] + c * v["scale"], v["originY"] + r * v["scale"]
                seen = {pixel(x, y) for x in range(math.floor(x0), math.ceil(x0 + v["scale"]))
                        for y in range(math.floor(y0), math.ceil(y0 + v["scale"]))}
                if seen <= empty_colours:
                    vanished += 1
            held = len(set(sparse.map) | set(sparse.sta))
            print("sparse map 0 at Fit, %dx%d: %.2f px per block, %d of %d blocks with patches vanish"
                  % (wh[0], wh[1], v["scale"], vanished, held))
            failures.equal(vanished, 0, "sparse map 0 at Fit %dx%d: blocks with patches that vanish" % wh)
            if wh == NARROW:
                box = canvas_box()
                failures.check(box["width"] >= 600 and box["height"] >= 500,
                               "at 1024 x 700 the map gets %dx%d px" % (box["width"], box["height"]))
                save("sparse-fit")
                driver.find_element(By.ID, "fold").click()
                next_frames()
                failures.check(canvas_box()["width"] >= 1020,
                               "with the panel folded the map is as wide as the window: %r" % canvas_box())
                save("folded")

        # ---- A keystroke in a corner box on the largest map ----------------------------------

        set_size(WIDE)
        open_page(page0)
        for name, value in zip(("x1", "y1", "x2", "y2"), (0, 0, 6143, 4095)):
            driver.find_element(By.ID, "add-" + name).send_keys(str(value))
        driver.find_element(By.ID, "add").click()
        next_frames()
        field = driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='0'] input")[2]
        driver.execute_script(
            "window.keystrokes = [];"
            "const field = arguments[0];"
            "let start = 0, frame = 0, handled = 0;"
            "document.addEventListener('keydown', () => {"
            "  start = performance.now();"
            "  requestAnimationFrame(() => { frame = performance.now(); });"
            "}, true);"
            "field.addEventListener('input', () => {"
            "  handled = performance.now();"
            "  requestAnimationFrame(() => keystrokes.push(handled - start + performance.now() - frame));"
            "});", field)
        field.click()
        field.send_keys(Keys.END)
        for key in [Keys.BACKSPACE, "1", Keys.BACKSPACE, "3", Keys.BACKSPACE, Keys.BACKSPACE, "0", "0"] * 2:
            field.send_keys(key)
            next_frames()
        costs = driver.execute_script("return keystrokes")
        if failures.check(len(costs) > 0, "keystrokes measured"):
            print("keystroke in a corner box, map 0, a rectangle over the whole map: median %.1f ms, "
                  "most %.1f ms over %d keystrokes (the handler, then the frame that draws): %s"
                  % (statistics.median(costs), max(costs), len(costs),
                     " ".join("%.0f" % c for c in costs)))
        failures.equal(page_rows()[0]["corners"], (0, 0, 6100, 4095), "the corner typed")
        # A keystroke paints again only the blocks it changed: the map as a whole paints the same,
        # where a pixel shows a block and where it shows the fullest of several.
        for wh in (WIDE, NARROW):
            set_size(wh)
            for key in [Keys.BACKSPACE, "7", Keys.BACKSPACE, Keys.BACKSPACE, "3", "3"]:
                field.send_keys(key)
                next_frames()
            # The pointer off the table, whose row it lit.
            ActionChains(driver).move_to_element(driver.find_element(By.ID, "title")).perform()
            next_frames()
            typed = canvas_pixels()
            for layer in ("map", "both"):
                driver.find_element(By.XPATH, "//input[@name='layer'][@value='%s']/.." % layer).click()
                next_frames()
            failures.check(canvas_pixels() == typed, "%dx%d, %.2f px per block: the map painted after "
                           "keystrokes is the map painted whole" % (wh[0], wh[1], view()["scale"]))
            field.click()
            field.send_keys(Keys.END)
        failures.equal(page_rows()[0]["corners"], (0, 0, 6133, 4095), "the corners typed")
        set_size(WIDE)
        agrees_with_dry_run("map 0 after typing", the_set=pattern0)
        console_errors("on the largest map")

        # ---- Every size from 800 x 600 up shows everything -----------------------------------
        #
        # By the boxes of what the page shows: none reaches past the window or past a box that
        # hides or scrolls what overflows it (only a command's own box scrolls, for an argument
        # longer than a line), no text is cut, and the header's and the toolbar's items, and the
        # axes' labels, do not overlap.

        def layout_faults():
            return driver.execute_script("""
                const faults = [], W = innerWidth, H = innerHeight;
                const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
                const name = (e) => e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + e.className +
                                    ' "' + e.textContent.trim().slice(0, 24) + '"';
                const items = 'header > *, #toolbar button, #toolbar label, #toolbar .name, #zoom-level,' +
                    ' #hover, #legend .key, aside h2, aside .tools button, aside .segmented label, aside p,' +
                    ' aside th, aside td, aside input, aside button, aside code, aside kbd, #add-note';
                for (const e of document.querySelectorAll(items)) {
                  if (!shown(e)) continue;
                  const r = e.getBoundingClientRect();
                  if (r.left < -0.5 || r.right > W + 0.5) faults.push(name(e) + ' past the window: ' + r.left + '..' + r.right);
                  if (!e.closest('aside') && (r.top < -0.5 || r.bottom > H + 0.5))
                    faults.push(name(e) + ' below the window: ' + r.top + '..' + r.bottom);
                  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
                    const style = getComputedStyle(a);
                    if (style.overflowX === 'visible' || a.classList.contains('command-text')) continue;
                    const b = a.getBoundingClientRect();
                    if (r.left < b.left - 0.5 || r.right > b.right + 0.5)
                      faults.push(name(e) + ' cut by ' + name(a) + ': ' + r.left + '..' + r.right + ' in ' + b.left + '..' + b.right);
                    if (style.overflowY !== 'visible' && a.tagName !== 'ASIDE' && (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5))
                      faults.push(name(e) + ' cut by ' + name(a) + ' below');
                  }
                  if (/^T[DH]$/.test(e.tagName) && e.scrollWidth > e.clientWidth + 1)
                    faults.push(name(e) + ' overflows its cell: ' + e.scrollWidth + ' > ' + e.clientWidth);
                  // A command scrolls only for an argument wider than its box, which it never splits.
                  const widest = Math.max(0, ...Array.from(e.querySelectorAll('.word'), (w) => w.getBoundingClientRect().width));
                  if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible' &&
                      !(e.classList.contains('command-text') && widest > e.clientWidth -
                        parseFloat(getComputedStyle(e).paddingLeft) - parseFloat(getComputedStyle(e).paddingRight)))
                    faults.push(name(e) + ' cuts its text: ' + e.scrollWidth + ' > ' + e.clientWidth);
                  if (e.scrollHeight > e.clientHeight + 1 && getComputedStyle(e).overflowY !== 'visible')
                    faults.push(name(e) + ' cuts its lines: ' + e.scrollHeight + ' > ' + e.clientHeight);
                }
                for (const group of ['header > *', '#toolbar button, #toolbar label, #toolbar .name, #zoom-level']) {
                  const boxes = Array.from(document.querySelectorAll(group)).filter(shown)
                                     .map((e) => [e, e.getBoundingClientRect()]);
                  for (let i = 0; i < boxes.length; ++i) for (let j = i + 1; j < boxes.length; ++j) {
                    const [a, p] = boxes[i], [b, q] = boxes[j];
                    if (p.left < q.right - 0.5 && q.left < p.right - 0.5 && p.top < q.bottom - 0.5 && q.top < p.bottom - 0.5)
                      faults.push(name(a) + ' overlaps ' + name(b));
                  }
                }
                const v = mapPage.view(), labels = mapPage.labels ? mapPage.labels() : null;
                if (labels === null) return faults.concat(['no axis labels to check']);
                labels.forEach((l, i) => {
                  if (l.left < 0 || l.right > v.width || l.top < 0 || l.bottom > v.height)
                    faults.push('axis label ' + l.text + ' cut by the canvas: ' + JSON.stringify(l));
                  for (const m of labels.slice(i + 1))
                    if (l.left < m.right && m.left < l.right && l.top < m.bottom && m.top < l.bottom)
                      faults.push('axis labels ' + l.text + ' and ' + m.text + ' overlap');
                });
                return faults;""")

        def label_near_bottom():
            """Pans the map so that a row of the left axis's labels lies just above the canvas's
            bottom, where its label does not fit below its tick."""
            v = view()
            step = 1
            while step * v["scale"] < 72:
                step *= 2
            box = canvas_box()
            row = max(r for r in range(0, SIZES[0][1] + 1, step) if v["originY"] + r * v["scale"] < v["height"] - 40)
            dy = (v["height"] - 10) - (v["originY"] + row * v["scale"])
            x = box["left"] + v["width"] / 2
            drag(path((x, box["top"] + 200), (x, box["top"] + 200 + dy)), modifier=Keys.SHIFT)
            v = view()
            return v["height"] - (v["originY"] + row * v["scale"])

        open_page(page)
        for name, wh, fold in [("800x600", (800, 600), False), ("800x600-folded", (800, 600), True),
                               ("1024x700", NARROW, False), ("1024x700-folded", NARROW, True),
                               ("1400x900", WIDE, False)]:
            for which, opened in [("demo", page), ("map0", page0)]:
                set_size(wh)
                open_page(opened)
                if opened == page0:
                    for field_name, value in zip(("x1", "y1", "x2", "y2"), (0, 0, 6143, 4095)):
                        driver.find_element(By.ID, "add-" + field_name).send_keys(str(value))
                    driver.find_element(By.ID, "add").click()
                if fold:
                    driver.find_element(By.ID, "fold").click()
                next_frames()
                failures.equal(layout_faults(), [], "%s, %s: what is cut or overlaps" % (which, name))
                path_shot = os.path.join(shots, "page-layout-%s-%s.png" % (which, name))
                driver.save_screenshot(path_shot)
                # One click gives the canvas the keys, then twenty presses in one action: a click
                # before each press would only hit again what the first hit, as each zoom keeps
                # the centre on its spot of the map, and would cost the map's redraw each time.
                ActionChains(driver).send_keys_to_element(driver.find_element(By.ID, "map-canvas"),
                                                          "-" * 20).perform()
                next_frames()
                failures.equal(layout_faults(), [], "%s, %s, zoomed out: what is cut or overlaps" % (which, name))
                if opened == page0:
                    driver.find_element(By.ID, "zoom-one").click()
                    next_frames()
                    gap = label_near_bottom()
                    failures.check(gap < 16, "%s: a row's tick %.1f px above the bottom" % (name, gap))
                    failures.equal(layout_faults(), [], "%s, %s, a tick near the bottom: what is cut or overlaps"
                                   % (which, name))
            print("screenshots: page-layout-{demo,map0}-%s.png" % name)
        set_size(WIDE)
        console_errors("at every size")

        # ---- On paper: the map and its legend on one page, in either orientation -------------
        #
        # From the PDF that Chromium prints, read simply: its pages in order, and on which of them
        # the canvas's picture (the image of the canvas's own size) is drawn.

        def printed(landscape):
            """The pages printed, and the numbers (from 1) of those that draw the canvas."""
            w, h = driver.execute_script(
                "const c = document.getElementById('map-canvas'); return [c.width, c.height]")
            pdf = base64.b64decode(driver.execute_cdp_cmd("Page.printToPDF", {
                "landscape": landscape, "printBackground": True})["data"])
            objects = {int(m.group(1)): m.group(2)
                       for m in re.finditer(rb"(\d+) 0 obj(.*?)endobj", pdf, re.S)}
            images = {n for n, body in objects.items()
                      if re.search(rb"/Subtype\s*/Image\b", body) and
                      re.search(rb"/Width\s+%d\b" % w, body) and re.search(rb"/Height\s+%d\b" % h, body)}
            kids = next(re.search(rb"/Kids\s*\[([^\]]*)\]", body).group(1)
                        for body in objects.values() if re.search(rb"/Type\s*/Pages\b", body))
            pages = [int(n) for n in re.findall(rb"(\d+) 0 R", kids)]
            failures.equal(len(pages), len(re.findall(rb"/Type\s*/Page(?![A-Za-z])", pdf)),
                           "the pages listed are the pages printed")
            drawn = [i + 1 for i, n in enumerate(pages)
                     if any(int(x) in images for x in re.findall(rb"/X\w*\s+(\d+) 0 R", objects[n]))]
            return len(pages), drawn

        for wh in (WIDE, NARROW, (800, 600)):
            set_size(wh)
            open_page(page)
            for fold in (False, True):
                if fold:
                    driver.find_element(By.ID, "fold").click()
                    next_frames()
                for landscape in (True, False):
                    pages, drawn = printed(landscape)
                    what = "%dx%d, %s, %s" % (wh[0], wh[1], "the panel hidden" if fold else "with the panel",
                                              "landscape" if landscape else "portrait")
                    print("printed at %s: %d pages, the map on page %r" % (what, pages, drawn))
                    failures.equal(drawn, [1], what + ": the pages that draw the map")
                    if fold:
                        failures.equal(pages, 1, what + ": pages printed")
                    else:
                        failures.check(pages >= 2, what + ": the panel on pages after the map's")
        set_size(WIDE)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    if failures.count:
        print("%d checks failed" % failures.count)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
