#!/usr/bin/env python3
"""The page that cuts in the browser, tazmel.html, in headless Firefox, through Firefox's own
remote protocol: this browser lets a page write into no folder, so the copies download.

Usage: firefox_test.py TAZMEL MAKE_PATCHES SCREENSHOT_FOLDER   (the page: $TAZMEL_WEB_PAGE)

Gives the page a set's five files through its file input, types a rectangle's corners, cuts,
and compares what downloads byte for byte with the Linux build's copies, for a set whose bytes
go through the page and for whole columns of a set in block order, whose copies take slices of
the files given, removed and kept alone: the .wfg copies, or ready to use what `tazmel -o`
writes, as five files or as one zip (its CRC-32 read by Python's zipfile). Two cuts in one visit:
every name the page lists is on disk with the second cut's bytes. And a damaged set's words.
Exits with 77 (a skip for CTest) where the page or Firefox cannot be had.
"""

import filecmp
import os
import re
import shlex
import shutil
import sys
import tempfile
import time
import zipfile

from browser import Failures, run, skip
from marionette import Firefox

NAMES = ["mapdifl", "mapdif", "stadifl", "stadifi", "stadif"]


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tazmel, make_patches, shots = (os.path.abspath(a) for a in sys.argv[1:])
    page = os.environ.get("TAZMEL_WEB_PAGE", "")
    if not os.path.exists(page):
        skip("TAZMEL_WEB_PAGE does not name a built tazmel.html")
    binary = shutil.which("firefox-esr") or shutil.which("firefox")
    if binary is None:
        skip("no Firefox (Debian's package 'firefox-esr'; scripts/install-deps installs it)")
    failures = Failures()
    work = tempfile.mkdtemp(prefix="tazmel-firefox-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    os.makedirs(shots, exist_ok=True)
    browser = None

    def make_set(name, map_id, options):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        made = run([make_patches, folder, str(map_id)] + options, ".")
        if made.returncode != 0:
            raise RuntimeError("make-patches failed: " + made.stderr)
        return folder, sorted(os.path.join(folder, n + str(map_id) + ".dif") for n in NAMES)

    def until(condition, what, seconds=120):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise RuntimeError("waited in vain for " + what)
            time.sleep(0.05)

    def give(files):
        browser.open("file://" + page)
        until(lambda: browser.script("return !document.getElementById('give').hidden"), "the page")
        browser.type_into("#choose-files", "\n".join(files))

    def saved():
        return sorted(n for n in os.listdir(downloads) if not n.endswith(".part"))

    def cut(what, folder, corners, keep_only=False, mode="wfg", output="files", clear=True,
            spell=lambda name: name):
        """Types a rectangle, chooses, cuts, and compares what downloads with the Linux build's
        copies (with -o for a set ready to use), each named as `spell` spells the name of the
        Linux build's copy; returns the names the page lists."""
        if clear:
            for name in os.listdir(downloads):
                os.remove(os.path.join(downloads, name))
        earlier = len(saved())
        browser.script("document.querySelector('input[name=mode][value=%s]').click()"
                       % ("keep" if keep_only else "remove"))
        for field, value in zip(["#add-x1", "#add-y1", "#add-x2", "#add-y2"], corners):
            browser.type_into(field, str(value))
        browser.script("document.getElementById('add').click()")
        # The command the page shows: with every rectangle of this visit.
        words = shlex.split(browser.script("return document.getElementById('command-cut').dataset.text"))
        for select, value in (("cut-mode", mode), ("cut-output", output)):
            browser.script("const s = document.getElementById(arguments[0]); s.value = arguments[1];"
                           "s.dispatchEvent(new Event('change'))", select, value)
        browser.script("document.getElementById('work-text').textContent = '';"
                       "document.getElementById('cut').click()")
        until(lambda: browser.script(
            "return document.getElementById('work-text').textContent.startsWith('Downloaded')"),
            what + ": the line that says what went where")
        listed = browser.script(
            "return Array.from(document.querySelectorAll('#work-files a'), (a) => a.download)")
        count = earlier + (1 if output == "zip" else 5)

        def complete():
            names = os.listdir(downloads)
            return len(names) == count and not any(n.endswith(".part") for n in names)
        until(complete, what + ": %d downloads" % count)
        time.sleep(0.5)  # the last one renamed from its partial name
        linux = os.path.join(work, "linux-" + what.replace(" ", "-"))
        shutil.copytree(folder, linux)
        out = linux + "-o"
        if mode == "ready":
            os.makedirs(out)
        ran = run([tazmel] + (["-o", out] if mode == "ready" else []) + words[1:], linux)
        failures.equal(ran.returncode, 0, what + ": the Linux build's run of " + " ".join(words))
        failures.equal(words[-4:], [str(n) for n in corners], what + ": the command's last rectangle")
        failures.equal("--keep-only" in words, keep_only, what + ": the command's mode")
        at = out if mode == "ready" else linux
        copies = {spell(n): os.path.join(at, n) for n in os.listdir(at)
                  if mode == "ready" or n.endswith(".wfg")}
        failures.equal(len(copies), 5, what + ": the Linux build's copies")
        for name in listed:
            failures.check(name in saved(), what + ": " + name + ", listed, is on disk")
        if output == "zip":
            failures.equal(len(listed), 1, what + ": one zip")
            with zipfile.ZipFile(os.path.join(downloads, listed[0])) as archive:
                failures.equal(archive.testzip(), None, what + ": a member whose CRC-32 is wrong")
                failures.equal(sorted(archive.namelist()), sorted(copies), what + ": the zip's members")
                for name, path in copies.items():
                    with open(path, "rb") as f:
                        failures.check(name in archive.namelist() and archive.read(name) == f.read(),
                                       what + ": " + name + " in the zip as Linux writes it")
        else:
            failures.equal(len(listed), 5, what + ": five files")
            for name in listed:
                plain = re.sub(r" \(\d+\)(?=\.(dif|wfg)$)", "", name)
                failures.check(plain in copies and os.path.exists(os.path.join(downloads, name)) and
                               filecmp.cmp(os.path.join(downloads, name), copies[plain], shallow=False),
                               what + ": " + name + " as Linux writes " + plain)
        return listed

    try:
        scattered, scattered_files = make_set("scattered", 2, [
            "--entries=4000", "--random-blocks", "--duplicates=0.3", "--shuffle", "--shared=0.1"])
        ordered, ordered_files = make_set("ordered", 2, ["--entries=20000", "--shuffle"])
        damaged, damaged_files = make_set("damaged", 3, ["--entries=500"])
        with open(os.path.join(damaged, "stadif3.dif"), "r+b") as f:
            f.truncate(100)
        upper = os.path.join(work, "upper")
        os.makedirs(upper)
        for path in scattered_files:
            shutil.copy(path, os.path.join(upper, os.path.basename(path).upper()))
        upper_files = sorted(os.path.join(upper, n) for n in os.listdir(upper))
        browser = Firefox(binary, work, downloads)
        last = ["wfg", "zip"]  # what a first visit offers
        for what, folder, files, corners, keep_only, mode, output in [
                ("scattered", scattered, scattered_files, (0, 0, 799, 399), False, "wfg", "files"),
                ("scattered keep-only", scattered, scattered_files, (0, 0, 799, 399), True, "ready", "zip"),
                ("whole columns", ordered, ordered_files, (80, 0, 487, 1599), False, "ready", "files"),
                ("whole columns kept", ordered, ordered_files, (80, 0, 487, 1599), True, "wfg", "zip")]:
            give(files)
            until(lambda: browser.script("return window.mapPage !== undefined"), "the map")
            # The last visit's choice, kept in the page's own storage.
            failures.equal(browser.script("return [document.getElementById('cut-mode').value,"
                                          " document.getElementById('cut-output').value]"),
                           last, what + ": the choices offered")
            cut(what, folder, corners, keep_only, mode, output)
            last = [mode, output]
        # Names in upper case, as Windows users' files often are: the copies keep their spelling.
        for mode in ("wfg", "ready"):
            give(upper_files)
            until(lambda: browser.script("return window.mapPage !== undefined"), "the map")
            cut("names in upper case, " + mode, scattered, (0, 0, 799, 399), False, mode, "files",
                spell=lambda name: name[:name.index(".dif") + 4].upper() + name[name.index(".dif") + 4:])
        # A second file of one name, from another set: refused before anything is read.
        for name in os.listdir(downloads):
            os.remove(os.path.join(downloads, name))
        give(scattered_files + [os.path.join(ordered, "mapdif2.dif")])
        until(lambda: browser.script("return !document.getElementById('give-problem').hidden"),
              "two files of one name refused")
        shown = browser.script("return document.getElementById('give-problem').textContent")
        failures.check(shown.startswith("Two of the files given are named mapdif2.dif"),
                       "two files of one name: " + shown)
        failures.check(browser.script("return window.mapPage === undefined"),
                       "two files of one name: no map")
        time.sleep(0.5)
        failures.equal(os.listdir(downloads), [], "two files of one name: nothing downloads")
        browser.screenshot(os.path.join(shots, "firefox-cut.png"))
        # Two cuts in one visit, each of a rectangle of its own: every name the page lists is on
        # disk with the second cut's bytes, where Firefox would have numbered a name given twice
        # its own way.
        for output in ("files", "zip"):
            give(scattered_files)
            until(lambda: browser.script("return window.mapPage !== undefined"), "the map")
            first = cut("first of two " + output, scattered, (0, 0, 799, 399), False, "ready", output)
            second = cut("second of two " + output, scattered, (1600, 800, 1999, 1199), True,
                         "ready", output, clear=False)
            failures.check(not set(first) & set(second), "two cuts, %s: names of their own: %r, %r"
                           % (output, first, second))
        browser.screenshot(os.path.join(shots, "firefox-second-cut.png"))
        give(damaged_files)
        until(lambda: browser.script("return !document.getElementById('give-problem').hidden"),
              "the damaged set's message")
        shown = browser.script("return document.getElementById('give-problem').textContent")
        failures.equal(shown, run([tazmel, "-n", ".", "3"], damaged).stderr.strip(),
                       "a damaged set's message")
        browser.screenshot(os.path.join(shots, "firefox-damaged.png"))
    finally:
        if browser is not None:
            browser.quit()
        shutil.rmtree(work, ignore_errors=True)
    return failures.exit_status("the page cuts in Firefox as the Linux build does")


if __name__ == "__main__":
    sys.exit(main())
