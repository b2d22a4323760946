#!/usr/bin/env python3
"""The page that cuts in the browser against the floor of any page, in headless Chromium.

Usage: page_bench.py [--entries=N] [--runs=N] [--scratch=DIR] TAZMEL_HTML MAKE_PATCHES TAZMEL_JS

Makes two map 0 sets (1,100,000 entries a group by default, about 284 MiB each): one in block
order, whose kept runs a copy takes as slices of the files given, and one with its blocks at
random, whose kept entries all pass through the page. For each, alternately in one browser,
times (a) the floor: a page that hands the five files back unchanged as downloads, and (b)
tazmel.html: reading the set (the dry run behind its map), and a Cut of block columns 0 to 383
to downloads, as five .wfg copies and then, ready to use, as one zip, each until the last byte
is on the disk. Samples the resident memory of the browser's renderer processes meanwhile (the
page and its worker live in one). Also runs
`node tazmel.js -o` on each set and prints its time and peak resident memory. Prints medians.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
from browser import run, start_chromium  # noqa: E402

NAMES = ["mapdifl0.dif", "mapdif0.dif", "stadifl0.dif", "stadifi0.dif", "stadif0.dif"]
FLOOR_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>floor</title>
<input type="file" id="files" multiple>
<script>
document.getElementById("files").onchange = (e) => {
  for (const file of e.target.files) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(file);
    link.download = file.name + ".wfg";
    link.click();
  }
};
</script>"""


class RendererMemory:
    """The largest resident set of any renderer process of the browser while it runs."""

    def __init__(self):
        self.peak = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def sample(self):
        while not self.stop.is_set():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        if b"--type=renderer" not in f.read():
                            continue
                    with open("/proc/%s/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmRSS:"):
                                self.peak = max(self.peak, int(line.split()[1]) * 1024)
                except OSError:
                    pass
            time.sleep(0.02)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def measure(args, page, script, name, options):
    """Times the floor and the page on one set, and node tazmel.js, and prints the figures."""
    data = os.path.abspath(os.path.join(args.scratch, "set-%d%s" % (args.entries, "".join(options))))
    if not os.path.exists(os.path.join(data, NAMES[-1])):
        os.makedirs(data, exist_ok=True)
        made = run([args.make_patches, "--entries=%d" % args.entries, "--shuffle", "--shared=0.05"] +
                   options + [data, "0"], ".")
        if made.returncode != 0:
            sys.exit("make-patches failed: " + made.stderr)
    files = [os.path.join(data, n) for n in NAMES]
    total = sum(os.path.getsize(f) for f in files)
    print("map 0 set, %s: %d entries a group, %.1f MiB" % (name, args.entries, total / 1048576))

    work = tempfile.mkdtemp(prefix="tazmel-page-bench-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    floor_page = os.path.join(work, "floor.html")
    with open(floor_page, "w") as f:
        f.write(FLOOR_PAGE)
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    driver = start_chromium(work, downloads=downloads)
    wait = WebDriverWait(driver, 600, poll_frequency=0.01)

    def clear():
        for name in os.listdir(downloads):
            os.remove(os.path.join(downloads, name))

    def downloaded(count):
        def done(_):
            names = os.listdir(downloads)
            if len(names) != count or any(n.endswith(".crdownload") for n in names):
                return False
            return sum(os.path.getsize(os.path.join(downloads, n)) for n in names) > 0
        return done
    all_downloaded = downloaded(5)

    def cut_to(mode, output):
        """Cuts to downloads, the copies as `mode` names them, as `output`: its time and the
        renderer's peak meanwhile."""
        clear()
        Select(driver.find_element(By.ID, "cut-mode")).select_by_value(mode)
        Select(driver.find_element(By.ID, "cut-output")).select_by_value(output)
        with RendererMemory() as memory:
            started = time.perf_counter()
            driver.find_element(By.ID, "cut").click()
            wait.until(downloaded(1 if output == "zip" else 5))
            return time.perf_counter() - started, memory.peak

    def floor():
        clear()
        driver.get("file://" + floor_page)
        started = time.perf_counter()
        driver.find_element(By.ID, "files").send_keys("\n".join(files))
        wait.until(all_downloaded)
        return time.perf_counter() - started

    def tool():
        clear()
        driver.get("file://" + page)
        with RendererMemory() as memory:
            started = time.perf_counter()
            driver.find_element(By.ID, "choose-files").send_keys("\n".join(files))
            wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
            read = time.perf_counter() - started
            for k, v in zip(["add-x1", "add-y1", "add-x2", "add-y2"], ["0", "0", "3071", "4095"]):
                driver.find_element(By.ID, k).send_keys(v)
            driver.find_element(By.ID, "add").click()
        cut, peak = cut_to("wfg", "files")
        zipped, zip_peak = cut_to("ready", "zip")
        return read, cut, max(memory.peak, peak), zipped, zip_peak

    floors, reads, cuts, peaks, zips, zip_peaks = [], [], [], [], [], []
    try:
        for _ in range(args.runs):
            floors.append(floor())
            read, cut, peak, zipped, zip_peak = tool()
            reads.append(read)
            cuts.append(cut)
            peaks.append(peak)
            zips.append(zipped)
            zip_peaks.append(zip_peak)
    finally:
        driver.quit()

    out = os.path.join(work, "node-out")
    os.makedirs(out)
    timed = subprocess.run(["/usr/bin/time", "-f", "%e %M", "node", script, "-o", out, data, "0",
                            "0", "0", "3071", "4095"], capture_output=True, text=True, check=False)
    node_seconds, node_kib = timed.stderr.split()[-2:]
    shutil.rmtree(work, ignore_errors=True)

    floor_s, cut_s = statistics.median(floors), statistics.median(cuts)
    print("%s: median of %d runs, alternating, in one headless Chromium" % (name, args.runs))
    print("floor: the five files handed back as downloads   %7.2f s" % floor_s)
    print("tazmel.html: reading the set (the map's counts)  %7.2f s" % statistics.median(reads))
    print("tazmel.html: Cut to downloads                    %7.2f s  (%.2f x the floor)"
          % (cut_s, cut_s / floor_s))
    print("renderer's peak resident memory during a run     %7.1f MiB" % (max(peaks) / 1048576))
    zip_s = statistics.median(zips)
    print("tazmel.html: Cut to one zip, ready to use        %7.2f s  (%.2f x the floor)"
          % (zip_s, zip_s / floor_s))
    print("renderer's peak resident memory during the zip   %7.1f MiB" % (max(zip_peaks) / 1048576))
    print("node tazmel.js -o, the same cut                  %7.2f s, %.1f MiB resident"
          % (float(node_seconds), int(node_kib) / 1024))



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--entries", type=int, default=1100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scratch", default="build/bench-data/page")
    parser.add_argument("page")
    parser.add_argument("make_patches")
    parser.add_argument("script")
    args = parser.parse_args()
    page, script = os.path.abspath(args.page), os.path.abspath(args.script)

    for name, options in [("in block order", []), ("blocks at random", ["--random-blocks"])]:
        measure(args, page, script, name, options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
