#!/usr/bin/env python3
"""The map page in a real browser: headless Chromium driven through WebDriver.

Usage: page_test.py TAZMEL MAKE_PATCHES SCREENSHOT

Makes a set with the project's generator, writes the page with a dry run, opens it and checks
that it loads alone and without errors, that its pixels and hover readout tell the truth, and
that the rectangles drawn, edited and deleted on it give command lines whose dry run prints the
numbers that the page shows. Saves a screenshot at SCREENSHOT. Exits with 77 (a skip for CTest)
where Chromium, its driver or selenium cannot be had.
"""

import json
import os
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for this test
MAP_ID = 2
MAP_COLUMNS, MAP_ROWS = 288, 200  # map 2's size in blocks
RUN_RECTANGLES = [(0, 0, 799, 399), (1600, 800, 1999, 1199)]
CELLS_PER_BLOCK = 8
# A folder name that a shell, JSON and HTML each read in their own way.
FOLDER = "it's <b>&</script> maps"


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(SKIP)


def find_tools():
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or (
        "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    if browser is None:
        skip("no chromium (Debian's package 'chromium'; scripts/install-deps installs it)")
    if driver is None:
        skip("no chromedriver (Debian's package 'chromium-driver')")
    try:
        import selenium  # noqa: F401
    except ImportError:
        skip("no selenium for " + sys.executable + " (Debian's package 'python3-selenium')")
    return browser, driver


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=False)


def block_counts(folder, prefix):
    """Entries per block number of one block list, read here from the file itself."""
    with open(os.path.join(folder, "%s%d.dif" % (prefix, MAP_ID)), "rb") as f:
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
        removed[os.path.basename(name.strip("'"))] = int(gone)
        kept[os.path.basename(name.strip("'"))] = int(stays)
    lists = ("mapdifl%d.dif" % MAP_ID, "stadifl%d.dif" % MAP_ID)
    match = re.search(r"blocks selected: (\d+), of which (\d+) held patches", text)
    keep = re.search(r"blocks selected: (\d+), kept alone \(--keep-only\); (\d+) other blocks held "
                     r"patches", text)
    mode = {"keep_only": keep is not None, "elsewhere": None}
    if keep:
        totals = {"blocks": int(keep.group(1)), "held": held_on_map - int(keep.group(2)),
                  "map": kept[lists[0]], "sta": kept[lists[1]]}
        mode["elsewhere"] = {"held": int(keep.group(2)), "map": removed[lists[0]],
                             "sta": removed[lists[1]]}
    else:
        totals = {"blocks": int(match.group(1)), "held": int(match.group(2)),
                  "map": removed[lists[0]], "sta": removed[lists[1]]}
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
            rows.append({"corners": tuple(numbers[1:5]), "blocks": numbers[5], "held": numbers[6],
                         "map": numbers[7], "sta": numbers[8],
                         "nothing": nothing.group(1) if nothing else None})
    return totals, rows, mode


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, condition, message):
        if not condition:
            self.count += 1
            print("FAILED: " + message)
        return condition

    def equal(self, got, expected, message):
        return self.check(got == expected, "%s: got %r, expected %r" % (message, got, expected))


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tazmel, make_patches, screenshot = (os.path.abspath(a) for a in sys.argv[1:])
    browser_path, driver_path = find_tools()
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    failures = Failures()
    work = tempfile.mkdtemp(prefix="tazmel-page-")
    driver = None
    try:
        folder = os.path.join(work, FOLDER)
        os.makedirs(folder)
        made = run([make_patches, FOLDER, str(MAP_ID), "--entries=6000", "--random-blocks",
                    "--duplicates=0.6", "--shuffle", "--shared=0.05", "--no-data=0.1"], work)
        if made.returncode != 0:
            print("make-patches failed: " + made.stderr)
            return 1
        corners = [str(n) for r in RUN_RECTANGLES for n in r]
        drawn = run([tazmel, "--dry-run", "--picture", "map.html", FOLDER, str(MAP_ID)] + corners,
                    work)
        if drawn.returncode != 0:
            print("tazmel failed: " + drawn.stderr)
            return 1
        page = os.path.join(work, "map.html")
        print("page: %d bytes" % os.path.getsize(page))
        map_counts = block_counts(folder, "mapdifl")
        sta_counts = block_counts(folder, "stadifl")
        held_on_map = len([b for b in set(map_counts) | set(sta_counts)
                           if 0 <= b < MAP_COLUMNS * MAP_ROWS])
        run_totals, run_rows, _ = parse_summary(drawn.stdout, held_on_map)

        options = webdriver.ChromeOptions()
        options.binary_location = browser_path
        for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--window-size=1400,900",
                     "--force-device-scale-factor=1",
                     "--user-data-dir=" + os.path.join(work, "profile")]:
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=options)
        url = "file://" + page
        driver.get(url)
        WebDriverWait(driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"))
        load = driver.execute_script(
            "const n = performance.getEntriesByType('navigation')[0];"
            "return n ? n.loadEventEnd : performance.now();")
        print("page load: %.0f ms to the load event" % load)

        # Loads alone and cleanly.
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        failures.equal(errors, [], "console errors")
        resources = driver.execute_script("return performance.getEntriesByType('resource').length")
        failures.equal(resources, 0, "resources loaded besides the page")
        # Every request that the page made (the browser's own start page makes others).
        outside = []
        for entry in driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] != "Network.requestWillBeSent":
                continue
            params = message["params"]
            if params.get("documentURL") == url and params["request"]["url"] != url:
                outside.append(params["request"]["url"])
        failures.equal(outside, [], "requests outside the file")

        def mode_shown():
            return driver.execute_script(
                "return document.querySelector('input[name=\"mode\"]:checked').value")

        data = driver.execute_script("return JSON.parse(document.getElementById('map-data').textContent)")
        failures.equal(data["directory"], FOLDER, "the folder as typed")
        rows, columns = data["rows"], data["columns"]
        failures.equal((columns, rows), (MAP_COLUMNS, MAP_ROWS), "the map's size in blocks")
        failures.equal(data["keepOnly"], False, "the mode of a run without --keep-only")
        failures.equal(mode_shown(), "remove", "the switch of a run without --keep-only")

        def colour_of(count):
            if count == 0:
                return data["colours"]["background"]
            for step in data["steps"]:
                if step["most"] is None or count <= step["most"]:
                    return step["colour"]
            return None

        def hex_rgb(text):
            return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))

        def pixel_at_block(column, row):
            return tuple(driver.execute_script(
                "const p = mapPage.screenOfBlock(arguments[0], arguments[1]);"
                "const c = document.getElementById('map-canvas');"
                "const r = window.devicePixelRatio || 1;"
                "return Array.from(c.getContext('2d').getImageData("
                "Math.floor(p.x * r), Math.floor(p.y * r), 1, 1).data.slice(0, 3));",
                column, row))

        def in_run_rectangle(column, row, margin):
            for x1, y1, x2, y2 in RUN_RECTANGLES:
                if (min(x1, x2) // 8 - margin <= column <= max(x1, x2) // 8 + margin and
                        min(y1, y2) // 8 - margin <= row <= max(y1, y2) // 8 + margin):
                    return True
            return False

        # One block of each colour that the set has, away from the grid and the outlines, and
        # one removed block inside a run's rectangle.
        wanted = {}
        for block in range(columns * rows):
            column, row = divmod(block, rows)
            if column % 64 in (0, 63) or row % 64 in (0, 63) or column in (0, columns - 1):
                continue
            count = map_counts.get(block, 0) + sta_counts.get(block, 0)
            if in_run_rectangle(column, row, 6):
                if count > 0 and in_run_rectangle(column, row, -2) and "removed" not in wanted:
                    wanted["removed"] = (column, row, data["colours"]["removed"])
                continue
            wanted.setdefault(colour_of(count), (column, row, colour_of(count)))
        failures.check(len(wanted) >= 6, "the set shows only %d colours" % len(wanted))
        for column, row, colour in wanted.values():
            failures.equal(pixel_at_block(column, row), hex_rgb(colour),
                           "pixel of block column %d, row %d" % (column, row))

        canvas = driver.find_element(By.ID, "map-canvas")

        def offset_of_block(column, row):
            """The pointer's offset from the canvas's middle, where WebDriver puts it, to the
            block's middle: rounded, it stays well inside a block of a few pixels."""
            x, y = driver.execute_script(
                "const p = mapPage.screenOfBlock(arguments[0], arguments[1]);"
                "const b = document.getElementById('map-canvas').getBoundingClientRect();"
                "return [b.left + p.x - Math.floor(b.left + b.width / 2),"
                "        b.top + p.y - Math.floor(b.top + b.height / 2)];", column, row)
            return round(x), round(y)

        # Hover over a block with both kinds of entries.
        both = [b for b in map_counts if b in sta_counts and 0 <= b < columns * rows
                and not in_run_rectangle(b // rows, b % rows, 3)]
        hovered = max(both, key=lambda b: map_counts[b] + sta_counts[b])
        column, row = divmod(hovered, rows)
        ActionChains(driver).move_to_element_with_offset(canvas, *offset_of_block(column, row)).perform()
        hover = driver.find_element(By.ID, "hover").text
        m = re.search(r"cell \((\d+), (\d+)\)", hover)
        failures.check(m is not None and int(m.group(1)) // 8 == column and int(m.group(2)) // 8 == row,
                       "hover cell lies in block column %d, row %d: %r" % (column, row, hover))
        for part in ["block column %d, row %d" % (column, row), "block number %d" % hovered,
                     "map entries %d, sta entries %d" % (map_counts[hovered], sta_counts[hovered])]:
            failures.check(part in hover, "hover shows %r: %r" % (part, hover))

        def page_rows():
            shown = []
            for tr in driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"):
                values = [int(i.get_attribute("value")) for i in tr.find_elements(By.TAG_NAME, "input")]
                counts = {name: int(tr.find_element(By.CLASS_NAME, "count-" + name).text)
                          for name in ("blocks", "held", "map", "sta")}
                counts["corners"] = tuple(values)
                note = tr.find_element(By.XPATH, "following-sibling::tr[1]")
                counts["nothing"] = (note.text.split(":")[0]
                                     if "nothing" in tr.get_attribute("class").split() else None)
                shown.append(counts)
            return shown

        def page_headings():
            return tuple(" ".join(driver.find_element(By.ID, "heading-" + name).text.split())
                         for name in ("map", "sta"))

        def page_elsewhere():
            """What the page says --keep-only removes outside the rectangles, if it says it."""
            if not driver.find_element(By.ID, "removed-elsewhere").is_displayed():
                return None
            return {name: int(driver.find_element(By.ID, "elsewhere-" + name).text)
                    for name in ("held", "map", "sta")}

        def page_totals():
            return {name: int(driver.find_element(By.ID, "total-" + key).text)
                    for name, key in (("blocks", "blocks"), ("held", "patches"), ("map", "map"),
                                      ("sta", "sta"))}

        def agrees_with_dry_run(what):
            """The page's dry-run command, run, prints what the page shows; gives its mode."""
            command = driver.find_element(By.ID, "command-dry").text
            try:
                words = shlex.split(command)
            except ValueError as error:
                failures.check(False, "%s: the shell cannot read %r: %s" % (what, command, error))
                return
            failures.equal(words[0], "tazmel", what + ": the command names tazmel")
            result = run([tazmel] + words[1:], work)
            if not failures.equal(result.returncode, 0, what + ": dry run " + result.stderr):
                return
            totals, rows_printed, mode = parse_summary(result.stdout, held_on_map)
            failures.equal(page_totals(), totals, what + ": totals")
            failures.equal(page_rows(), rows_printed, what + ": each rectangle")
            failures.equal(page_headings(), mode["headings"], what + ": the headings")
            failures.equal(page_elsewhere(), mode["elsewhere"], what + ": removed outside")
            cut = shlex.split(driver.find_element(By.ID, "command-cut").text)
            failures.equal(cut[1:], [w for w in words[1:] if w != "--dry-run"],
                           what + ": the cut has the dry run's arguments")
            regions = shlex.split(driver.find_element(By.ID, "command-regions").text)
            failures.equal("--keep-only" in regions, mode["keep_only"],
                           what + ": the regions file's cut keeps only as the dry run does")
            return mode

        # The run's own rectangles, with the run's numbers.
        failures.equal([r["corners"] for r in page_rows()], RUN_RECTANGLES, "the run's rectangles")
        failures.equal(page_totals(), run_totals, "the run's totals")
        failures.equal(page_rows(), run_rows, "the run's rectangles one by one")

        # Drag a rectangle over a part of the map with patches.
        start, end = (150, 20), (190, 60)
        actions = ActionChains(driver)
        actions.move_to_element_with_offset(canvas, *offset_of_block(*start)).click_and_hold()
        for step in range(1, 6):
            fraction = step / 5
            actions.move_to_element_with_offset(canvas, *offset_of_block(
                int(start[0] + (end[0] - start[0]) * fraction),
                int(start[1] + (end[1] - start[1]) * fraction)))
        actions.release().perform()
        shown = page_rows()
        failures.equal(len(shown), 3, "a dragged rectangle is added")
        if len(shown) == 3:
            failures.equal(shown[2]["corners"], (start[0] * 8, start[1] * 8, end[0] * 8 + 7, end[1] * 8 + 7),
                           "the dragged rectangle snaps to whole blocks")
        agrees_with_dry_run("after a drag")

        # Hover inside it for the screenshot, then keep it.
        ActionChains(driver).move_to_element_with_offset(canvas, *offset_of_block(170, 40)).perform()
        os.makedirs(os.path.dirname(screenshot), exist_ok=True)
        driver.save_screenshot(screenshot)
        print("screenshot: " + screenshot)

        # Delete the first rectangle, then edit the new one.
        before = page_totals()
        driver.find_element(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='0'] button.delete").click()
        failures.equal(len(page_rows()), 2, "a deleted rectangle goes")
        failures.check(page_totals() != before, "deleting changes the totals")
        agrees_with_dry_run("after a deletion")
        before = page_totals()
        field = driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index='1'] input")[2]
        field.clear()
        field.send_keys("2303")
        failures.equal(page_rows()[1]["corners"][2], 2303, "an edited corner")
        failures.check(page_totals() != before, "editing changes the totals")
        agrees_with_dry_run("after an edit")

        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        failures.equal(errors, [], "console errors while used")

        # --keep-only: the run's rectangles and one block without patches, which keeps nothing.
        empty = next(b for b in range(columns * rows)
                     if b not in map_counts and b not in sta_counts
                     and not in_run_rectangle(b // rows, b % rows, 8)
                     and 8 < b // rows < columns - 8 and 8 < b % rows < rows - 8)
        column, row = divmod(empty, rows)
        keep_rectangles = RUN_RECTANGLES + [(column * 8, row * 8, column * 8 + 7, row * 8 + 7)]
        corners = [str(n) for r in keep_rectangles for n in r]
        drawn = run([tazmel, "--dry-run", "--keep-only", "--picture", "keep.html", FOLDER,
                     str(MAP_ID)] + corners, work)
        if not failures.equal(drawn.returncode, 0, "the keep-only run " + drawn.stderr):
            return 1
        keep_totals, keep_rows, keep_mode = parse_summary(drawn.stdout, held_on_map)
        failures.check(keep_mode["keep_only"], "the keep-only run says so: " + drawn.stdout)
        failures.equal(keep_mode["headings"], ("map kept", "sta kept"), "the keep-only run's headings")
        failures.equal(keep_rows[-1]["nothing"], "keeps nothing", "the empty block keeps nothing")
        driver.get("file://" + os.path.join(work, "keep.html"))
        WebDriverWait(driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"))
        canvas = driver.find_element(By.ID, "map-canvas")
        data = driver.execute_script("return JSON.parse(document.getElementById('map-data').textContent)")
        failures.equal(data["keepOnly"], True, "the mode of a keep-only run")
        failures.equal(mode_shown(), "keep", "the switch of a keep-only run")
        failures.equal(page_totals(), keep_totals, "keep-only: the run's totals")
        failures.equal(page_rows(), keep_rows, "keep-only: the run's rectangles one by one")
        failures.equal(page_headings(), keep_mode["headings"], "keep-only: the headings")
        failures.equal(page_elsewhere(), keep_mode["elsewhere"], "keep-only: removed outside")
        failures.equal(agrees_with_dry_run("keep-only")["keep_only"], True,
                       "keep-only: the dry run the page offers keeps only")
        cut = shlex.split(driver.find_element(By.ID, "command-cut").text)
        failures.equal(cut[1:], ["--keep-only", FOLDER, str(MAP_ID)] + corners,
                       "keep-only: the cut the page offers")

        # Blocks with patches: removed outside the rectangles, as they are inside them without
        # --keep-only; inside, in the colour of their count.
        inside = next((c, r) for c, r in (divmod(b, rows) for b in sorted(map_counts))
                      if in_run_rectangle(c, r, -2) and c % 64 not in (0, 63)
                      and r % 64 not in (0, 63))
        outside = next((c, r) for c, r in (divmod(b, rows) for b in sorted(map_counts))
                       if not in_run_rectangle(c, r, 6) and c % 64 not in (0, 63)
                       and r % 64 not in (0, 63) and 0 < c < columns - 1)

        def colour_at(block):
            c, r = block
            return colour_of(map_counts.get(c * rows + r, 0) + sta_counts.get(c * rows + r, 0))

        removed_rgb = hex_rgb(data["colours"]["removed"])
        failures.equal(pixel_at_block(*outside), removed_rgb, "keep-only: a block outside")
        failures.equal(pixel_at_block(*inside), hex_rgb(colour_at(inside)), "keep-only: a block inside")
        ActionChains(driver).move_to_element_with_offset(canvas, *offset_of_block(*inside)).perform()
        keep_screenshot = os.path.splitext(screenshot)[0] + "-keep-only.png"
        driver.save_screenshot(keep_screenshot)
        print("screenshot: " + keep_screenshot)

        # The switch: removing the same rectangles, and back.
        driver.find_element(By.XPATH, "//input[@name='mode'][@value='remove']/..").click()
        failures.equal(mode_shown(), "remove", "switched to removing")
        mode = agrees_with_dry_run("switched to removing")
        failures.equal(mode["keep_only"], False, "switched to removing: the dry run removes")
        failures.equal(page_headings(), ("map removed", "sta removed"), "switched to removing: the headings")
        failures.equal(page_rows()[-1]["nothing"], "removes nothing", "switched to removing: the empty block")
        failures.equal(pixel_at_block(*outside), hex_rgb(colour_at(outside)),
                       "switched to removing: a block outside")
        failures.equal(pixel_at_block(*inside), removed_rgb, "switched to removing: a block inside")
        driver.find_element(By.XPATH, "//input[@name='mode'][@value='keep']/..").click()
        failures.equal(mode_shown(), "keep", "switched back to keeping only")
        failures.equal(agrees_with_dry_run("switched back")["keep_only"], True,
                       "switched back: the dry run keeps only")
        failures.equal(page_totals(), keep_totals, "switched back: the run's totals")
        failures.equal(pixel_at_block(*outside), removed_rgb, "switched back: a block outside")

        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        failures.equal(errors, [], "console errors on the keep-only page")

        # Entries whose block numbers lie off the map, which --keep-only removes with the blocks
        # outside: a set made for map 3, which has more blocks, read as map 2.
        off_folder = os.path.join(work, "off-map")
        os.makedirs(off_folder)
        made = run([make_patches, "off-map", "3", "--entries=3000", "--random-blocks",
                    "--duplicates=0.3"], work)
        if not failures.equal(made.returncode, 0, "make-patches for map 3 " + made.stderr):
            return 1
        for prefix in ("mapdifl", "mapdif", "stadifl", "stadifi", "stadif"):
            os.rename(os.path.join(off_folder, prefix + "3.dif"),
                      os.path.join(off_folder, "%s%d.dif" % (prefix, MAP_ID)))
        off_map = {name: sum(n for b, n in block_counts(off_folder, prefix).items()
                             if not 0 <= b < columns * rows)
                   for name, prefix in (("map", "mapdifl"), ("sta", "stadifl"))}
        failures.check(off_map["map"] > 0 and off_map["sta"] > 0,
                       "the set read as map 2 has entries off the map: %r" % off_map)
        off_held = len([b for b in set(block_counts(off_folder, "mapdifl"))
                        | set(block_counts(off_folder, "stadifl")) if 0 <= b < columns * rows])
        drawn = run([tazmel, "--dry-run", "--keep-only", "--picture", "off-map.html", "off-map",
                     str(MAP_ID)] + corners, work)
        if not failures.equal(drawn.returncode, 0, "the keep-only run off the map " + drawn.stderr):
            return 1
        off_totals, _, off_mode = parse_summary(drawn.stdout, off_held)
        driver.get("file://" + os.path.join(work, "off-map.html"))
        WebDriverWait(driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"))
        data = driver.execute_script("return JSON.parse(document.getElementById('map-data').textContent)")
        failures.equal(data["offMap"], off_map, "off the map: the page's count")
        failures.equal(page_totals(), off_totals, "off the map: the run's totals")
        failures.equal(page_elsewhere(), off_mode["elsewhere"], "off the map: removed outside")
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        failures.equal(errors, [], "console errors on the page with entries off the map")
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
