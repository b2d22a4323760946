#!/usr/bin/env python3
"""The page that cuts in the browser against the floor of any page, in headless Chromium.

Usage: page_bench.py [--rows=ROW,...] [--runs=N] [--scratch=DIR] TAZMEL_HTML MAKE_PATCHES TAZMEL_JS

A row is ENTRIES:BLOCKS:STA, a map 0 set of ENTRIES entries a group with its blocks in order or at
random and its sta data in order or shuffled (5% of sta entries sharing the data before them).
The default rows: 1100000:order:shuffled and 1100000:random:shuffled (about 284 MiB each), and
6000000:order:shuffled (about 1.5 GiB). With blocks in order, the kept runs of map data are
slices of the files given, which the browser copies itself; with blocks at random, and for
shuffled sta data, the page assembles the kept entries. For each row, alternately in one browser,
times (a) the floor: a page that hands the five files back unchanged as downloads, and (b)
tazmel.html: reading the set (the dry run behind its map), and a Cut of block columns 0 to 383
to downloads, as five .wfg copies and then, ready to use, as one zip, each until the last byte
is on the disk. Samples the resident memory of the browser's renderer processes meanwhile (the
page and its worker live in one). Also times (c) a page whose worker only reads the five files,
the least that a page that assembles copies must do, and runs `node tazmel.js -o` on each set
and prints its time and peak resident memory. Prints medians.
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
# What any page that assembles a copy itself must do first: read the five files through a worker,
# as tazmel.html's worker does, 16 MiB a read. The browser hands a page a file's bytes more slowly
# than it copies them itself: with blocks at random, this alone may take longer than the floor.
WORKER_READ_PAGE = """<!DOCTYPE html><meta charset="utf-8"><title>reading</title>
<input type="file" id="files" multiple>
<script>
const reader = `self.onmessage = (event) => {
  let bytes = 0;
  for (const file of event.data) {
    for (let at = 0; at < file.size; at += 16 << 20) {
      bytes += new FileReaderSync().readAsArrayBuffer(file.slice(at, at + (16 << 20))).byteLength;
    }
  }
  self.postMessage(bytes);
};`;
document.getElementById("files").onchange = (e) => {
  const worker = new Worker(URL.createObjectURL(new Blob([reader])));
  worker.onmessage = (m) => { window.readBytes = m.data; };
  worker.postMessage(Array.from(e.target.files));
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


def parse_row(text):
    entries, blocks, sta = text.split(":")
    if blocks not in ("order", "random") or sta not in ("order", "shuffled"):
        raise argparse.ArgumentTypeError("a row is ENTRIES:order|random:order|shuffled: " + text)
    return int(entries), blocks, sta


def measure(args, page, script, row):
    """Times the floor and the page on one set, and node tazmel.js, prints the figures and
    returns them."""
    entries, blocks, sta = row
    options = (["--random-blocks"] if blocks == "random" else []) + (
        ["--shuffle", "--shared=0.05"] if sta == "shuffled" else ["--shared=0.05"])
    name = "blocks %s, sta data %s" % ("in order" if blocks == "order" else "at random",
                                        "in order" if sta == "order" else "shuffled")
    data = os.path.abspath(os.path.join(args.scratch, "set-%d-%s-%s" % (entries, blocks, sta)))
    if not os.path.exists(os.path.join(data, NAMES[-1])):
        os.makedirs(data, exist_ok=True)
        made = run([args.make_patches, "--entries=%d" % entries] + options + [data, "0"], ".")
        if made.returncode != 0:
            sys.exit("make-patches failed: " + made.stderr)
    files = [os.path.join(data, n) for n in NAMES]
    total = sum(os.path.getsize(f) for f in files)
    print("map 0 set, %s: %d entries a group, %.1f MiB" % (name, entries, total / 1048576),
          flush=True)

    work = tempfile.mkdtemp(prefix="tazmel-page-bench-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    floor_page = os.path.join(work, "floor.html")
    with open(floor_page, "w") as f:
        f.write(FLOOR_PAGE)
    read_page = os.path.join(work, "read.html")
    with open(read_page, "w") as f:
        f.write(WORKER_READ_PAGE)
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    driver = start_chromium(work, downloads=downloads)
    wait = WebDriverWait(driver, 600, poll_frequency=0.01)

    def clear():
        for name in os.listdir(downloads):
            os.remove(os.path.join(downloads, name))

    def downloaded(count):
        # The browser writes a download under a hidden name, then one ending ".crdownload",
        # and gives it its own name only when the last byte is written.
        def done(_):
            names = os.listdir(downloads)
            return len(names) == count and not any(
                n.startswith(".") or n.endswith(".crdownload") for n in names)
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
            try:
                wait.until(downloaded(1 if output == "zip" else 5))
            except Exception:
                sys.exit("the Cut gave no downloads; the page says: %r; downloads: %r"
                         % (driver.find_element(By.ID, "work").text, os.listdir(downloads)))
            return time.perf_counter() - started, memory.peak

    def floor():
        clear()
        driver.get("file://" + floor_page)
        started = time.perf_counter()
        driver.find_element(By.ID, "files").send_keys("\n".join(files))
        wait.until(all_downloaded)
        return time.perf_counter() - started

    def worker_read():
        driver.get("file://" + read_page)
        started = time.perf_counter()
        driver.find_element(By.ID, "files").send_keys("\n".join(files))
        wait.until(lambda d: d.execute_script("return window.readBytes === %d" % total))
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

    floors, worker_reads, reads, cuts, peaks, zips, zip_peaks = [], [], [], [], [], [], []
    try:
        for _ in range(args.runs):
            floors.append(floor())
            worker_reads.append(worker_read())
            read, cut, peak, zipped, zip_peak = tool()
            print("run %d: floor %.2f s, read in a worker %.2f s, reading %.2f s, Cut %.2f s, "
                  "renderer %.0f MiB; zip %.2f s" % (len(floors), floors[-1], worker_reads[-1], read,
                                                     cut, peak / 1048576, zipped), flush=True)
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
    if args.remove_sets:
        shutil.rmtree(data, ignore_errors=True)

    floor_s, cut_s = statistics.median(floors), statistics.median(cuts)
    print("%s: median of %d runs, alternating, in one headless Chromium" % (name, args.runs))
    print("floor: the five files handed back as downloads   %7.2f s" % floor_s)
    worker_read_s = statistics.median(worker_reads)
    print("the five files read through a worker, no more     %7.2f s  (%.2f x the floor)"
          % (worker_read_s, worker_read_s / floor_s))
    print("tazmel.html: reading the set (the map's counts)  %7.2f s" % statistics.median(reads))
    print("tazmel.html: Cut to downloads                    %7.2f s  (%.2f x the floor)"
          % (cut_s, cut_s / floor_s))
    print("renderer's peak resident memory during a run     %7.1f MiB" % (max(peaks) / 1048576))
    zip_s = statistics.median(zips)
    print("tazmel.html: Cut to one zip, ready to use        %7.2f s  (%.2f x the floor)"
          % (zip_s, zip_s / floor_s))
    print("renderer's peak resident memory during the zip   %7.1f MiB" % (max(zip_peaks) / 1048576))
    print("node tazmel.js -o, the same cut                  %7.2f s, %.1f MiB resident"
          % (float(node_seconds), int(node_kib) / 1024), flush=True)
    return (total, name, floor_s, worker_read_s, statistics.median(reads), cut_s, max(peaks),
            float(node_seconds), int(node_kib) * 1024)



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=lambda text: [parse_row(r) for r in text.split(",")],
                        default=[(1100000, "order", "shuffled"), (1100000, "random", "shuffled"),
                                 (6000000, "order", "shuffled")])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--remove-sets", action="store_true",
                        help="remove each set once measured (they are large)")
    parser.add_argument("--scratch", default="build/bench-data/page")
    parser.add_argument("page")
    parser.add_argument("make_patches")
    parser.add_argument("script")
    args = parser.parse_args()
    page, script = os.path.abspath(args.page), os.path.abspath(args.script)

    rows = [measure(args, page, script, row) for row in args.rows]
    print()
    print("set                                            floor  worker read  reading     Cut  "
          "Cut/floor  renderer   node -o")
    for total, name, floor_s, worker_s, read_s, cut_s, peak, node_s, node_bytes in rows:
        print("%4.0f MiB, %-34s %6.2f s %6.2f s %9.2f s %6.2f s %6.2f %6.0f MiB %6.2f s, %.0f MiB"
              % (total / 1048576, name, floor_s, worker_s, read_s, cut_s, cut_s / floor_s,
                 peak / 1048576, node_s, node_bytes / 1048576))
    return 0


if __name__ == "__main__":
    sys.exit(main())
