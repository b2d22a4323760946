#!/usr/bin/env python3
"""The page that cuts in the browser, tazmel.html, in headless Firefox, through Firefox's own
remote protocol: this browser lets a page write into no folder, so the copies download.

Usage: firefox_test.py TAZMEL MAKE_PATCHES SCREENSHOT_FOLDER   (the page: $TAZMEL_WEB_PAGE)

Gives the page a set's five files through its file input, types a rectangle's corners, cuts,
and compares the five downloads byte for byte with the Linux build's copies, for a set whose
bytes go through the page and for whole columns of a set in block order, whose copies take
slices of the files given, removed and kept alone; and a damaged set's words. Exits with 77
(a skip for CTest) where the page or Firefox cannot be had.
"""

import filecmp
import os
import shutil
import sys
import tempfile
import time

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

    def cut(what, folder, map_id, corners, keep_only=False, spell=lambda name: name):
        """Cuts, and compares each download, named as `spell` spells the copy's name, with the
        Linux build's copy of `folder`."""
        for name in os.listdir(downloads):
            os.remove(os.path.join(downloads, name))
        if keep_only:
            browser.script("document.querySelector('input[name=mode][value=keep]').click()")
        for field, value in zip(["#add-x1", "#add-y1", "#add-x2", "#add-y2"], corners):
            browser.type_into(field, str(value))
        browser.script("document.getElementById('add').click()")
        browser.script("document.getElementById('cut').click()")

        def saved():
            names = os.listdir(downloads)
            return len(names) == 5 and not any(n.endswith(".part") for n in names)
        until(saved, what + ": five downloads")
        time.sleep(0.5)  # the last one renamed from its partial name
        linux = os.path.join(work, "linux-" + what.replace(" ", "-"))
        shutil.copytree(folder, linux)
        options = ["--keep-only"] if keep_only else []
        ran = run([tazmel] + options + [".", str(map_id)] + [str(n) for n in corners], linux)
        failures.equal(ran.returncode, 0, what + ": the Linux build's run")
        for prefix in NAMES:
            name = prefix + str(map_id) + ".dif"
            got = os.path.join(downloads, spell(name) + ".wfg")
            failures.check(os.path.exists(got) and filecmp.cmp(
                got, os.path.join(linux, name + ".wfg"), shallow=False),
                what + ": " + spell(name) + ".wfg as Linux writes it")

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
        same = lambda name: name  # noqa: E731
        for what, folder, files, corners, keep_only, spell in [
                ("scattered", scattered, scattered_files, (0, 0, 799, 399), False, same),
                ("scattered keep-only", scattered, scattered_files, (0, 0, 799, 399), True, same),
                ("whole columns", ordered, ordered_files, (80, 0, 487, 1599), False, same),
                ("whole columns kept", ordered, ordered_files, (80, 0, 487, 1599), True, same),
                ("names in upper case", scattered, upper_files, (0, 0, 799, 399), False, str.upper)]:
            give(files)
            until(lambda: browser.script("return window.mapPage !== undefined"), "the map")
            cut(what, folder, 2, corners, keep_only, spell)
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
