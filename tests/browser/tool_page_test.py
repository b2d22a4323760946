#!/usr/bin/env python3
"""The page that cuts in the browser, tazmel.html, in headless Chromium through WebDriver.

Usage: tool_page_test.py TAZMEL MAKE_PATCHES SCREENSHOT_FOLDER   (the page: $TAZMEL_WEB_PAGE)

Opens the page from disk, gives it a map's five files through its file input, draws a rectangle
with the pointer, presses Cut and compares the five downloaded copies, byte for byte, with what
the Linux build writes for the command the page shows, in remove and keep-only modes; gives it a
damaged set and expects the Linux build's words and no download. Checks that the page loads with
no console error and asks for nothing over the network. Saves screenshots of each state in
SCREENSHOT_FOLDER. Exits with 77 (a skip for CTest) where the page, Chromium, its driver or
selenium cannot be had.
"""

import filecmp
import glob
import json
import os
import shlex
import shutil
import sys
import tempfile
import time

from browser import Failures, find_tools, run, skip, start_chromium

NAMES = ["mapdifl", "mapdif", "stadifl", "stadifi", "stadif"]


def make_set(make_patches, folder, map_id, options):
    os.makedirs(folder)
    made = run([make_patches, folder, str(map_id)] + options, ".")
    if made.returncode != 0:
        raise RuntimeError("make-patches failed: " + made.stderr)
    return sorted(os.path.join(folder, n + str(map_id) + ".dif") for n in NAMES)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    tazmel, make_patches, shots = (os.path.abspath(a) for a in sys.argv[1:])
    page = os.environ.get("TAZMEL_WEB_PAGE", "")
    if not os.path.exists(page):
        skip("TAZMEL_WEB_PAGE does not name a built tazmel.html")
    find_tools()
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    failures = Failures()
    work = tempfile.mkdtemp(prefix="tazmel-tool-page-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    os.makedirs(shots, exist_ok=True)
    driver = None
    try:
        sound = make_set(make_patches, os.path.join(work, "maps"), 2,
                         ["--entries=4000", "--random-blocks", "--duplicates=0.3", "--shuffle",
                          "--shared=0.1", "--no-data=0.1"])
        # Blocks in order, one entry each, so that whole columns kept are runs of the files that a
        # copy takes without reading them.
        ordered = make_set(make_patches, os.path.join(work, "ordered"), 2,
                           ["--entries=20000", "--shuffle", "--shared=0.05"])
        damaged = make_set(make_patches, os.path.join(work, "damaged"), 3, ["--entries=500"])
        index = [f for f in damaged if os.path.basename(f) == "stadifi3.dif"][0]
        with open(index, "r+b") as f:
            f.truncate(os.path.getsize(index) - 5)

        driver = start_chromium(work, downloads=downloads)
        wait = WebDriverWait(driver, 120)

        def shot(name):
            path = os.path.join(shots, "tool-page-%s.png" % name)
            driver.save_screenshot(path)
            print("screenshot: " + path)

        def console_errors(what):
            errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]
            failures.equal(errors, [], "console errors " + what)

        def requests_made():
            """Requests that the page and its worker began, but for the page itself and blobs."""
            made = []
            for entry in driver.get_log("performance"):
                message = json.loads(entry["message"])["message"]
                if message["method"] != "Network.requestWillBeSent":
                    continue
                params = message["params"]
                # The browser's own pages load what they need: only this page's requests count.
                if not params.get("documentURL", "").startswith(("file://" + page, "blob:")):
                    continue
                url = params["request"]["url"]
                if not url.startswith("file://" + page) and not url.startswith("blob:"):
                    made.append(url)
            return made

        def open_page():
            driver.get("file://" + page)
            wait.until(lambda d: d.find_element(By.ID, "give").is_displayed())

        def give(files):
            driver.find_element(By.ID, "choose-files").send_keys("\n".join(files))

        def clear_downloads():
            for name in os.listdir(downloads):
                os.remove(os.path.join(downloads, name))

        def downloaded(count):
            def done(_):
                names = os.listdir(downloads)
                return len(names) == count and not any(n.endswith(".crdownload") for n in names)
            wait.until(done)
            return sorted(os.listdir(downloads))

        def draw(from_block, to_block):
            """A drag on the map from the middle of one block to the middle of another."""
            canvas = driver.find_element(By.ID, "map-canvas")
            box = driver.execute_script("return arguments[0].getBoundingClientRect().toJSON()", canvas)
            start = driver.execute_script("return mapPage.screenOfBlock(...arguments)", *from_block)
            end = driver.execute_script("return mapPage.screenOfBlock(...arguments)", *to_block)
            chain = ActionChains(driver)
            pointer = chain.w3c_actions.pointer_action
            pointer.move_to_location(int(box["left"] + start["x"]), int(box["top"] + start["y"]))
            pointer.pointer_down()
            for k in range(1, 6):
                pointer.move_to_location(int(box["left"] + start["x"] + (end["x"] - start["x"]) * k / 5),
                                         int(box["top"] + start["y"] + (end["y"] - start["y"]) * k / 5))
            pointer.pointer_up()
            chain.perform()

        def cut_command():
            return driver.execute_script(
                "return document.getElementById('command-cut').dataset.text || ''")

        def cut_and_compare(what, folder):
            """Presses Cut, and compares the downloads with the Linux build's copies for the
            command the page shows, run in a copy of the folder."""
            clear_downloads()
            words = shlex.split(cut_command())
            failures.check(len(words) > 4, what + ": the page shows a cut command")
            driver.find_element(By.ID, "cut").click()
            names = downloaded(5)
            failures.equal(names, sorted(n + "2.dif.wfg" for n in NAMES), what + ": downloads")
            linux = os.path.join(work, "linux-" + what.replace(", ", "-"))
            shutil.copytree(folder, linux)
            # The page names the files' folder "." as they came without one.
            ran = run([tazmel] + words[1:], linux)
            failures.equal(ran.returncode, 0, what + ": the Linux build's run of " + " ".join(words))
            for name in names:
                failures.check(filecmp.cmp(os.path.join(downloads, name), os.path.join(linux, name),
                                           shallow=False), what + ": " + name + " as Linux writes it")
            shown = driver.find_element(By.ID, "work-result").text
            failures.equal(shown.strip(), ran.stdout.strip(), what + ": the summary shown")

        # The sound set, a rectangle drawn, then the same rectangle kept alone.
        open_page()
        shot("give")
        failures.check("default-src 'none'" in driver.execute_script(
            "return document.querySelector('meta[http-equiv=Content-Security-Policy]').content"),
            "the page forbids every request")
        # A request that needs no network at all is refused too, by the page and its workers.
        refused = driver.execute_async_script(
            "const done = arguments[0];"
            "const tries = 'fetch(\"data:text/plain,x\").then(() => postMessage(\"sent\"),'"
            "  + ' () => postMessage(\"refused\"))';"
            "fetch('data:text/plain,x').then(() => 'sent', () => 'refused').then((page) => {"
            "  const w = new Worker(URL.createObjectURL(new Blob([tries])));"
            "  w.onmessage = (e) => done([page, e.data]);"
            "});")
        failures.equal(refused, ["refused", "refused"], "requests from the page and a worker")
        driver.get_log("browser")  # the refusals' own messages
        give(sound)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.2)
        shot("map")
        draw((10, 12), (60, 40))
        time.sleep(0.2)
        cut_and_compare("remove", os.path.dirname(sound[0]))
        shot("cut")
        driver.find_element(By.XPATH, "//input[@name='mode'][@value='keep']/..").click()
        time.sleep(0.2)
        failures.check("--keep-only" in cut_command(), "keep-only: the command keeps only")
        cut_and_compare("keep-only", os.path.dirname(sound[0]))
        shot("keep-only")
        console_errors("while cutting")
        failures.equal(requests_made(), [], "requests while cutting")

        # Whole columns, kept alone and then removed, of a set in block order.
        open_page()
        give(ordered)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.2)
        draw((10, 0), (60, 199))
        time.sleep(0.2)
        cut_and_compare("ordered, remove", os.path.dirname(ordered[0]))
        driver.find_element(By.XPATH, "//input[@name='mode'][@value='keep']/..").click()
        time.sleep(0.2)
        cut_and_compare("ordered, keep-only", os.path.dirname(ordered[0]))
        console_errors("cutting whole columns")

        # A damaged set: the Linux build's words, and nothing to download.
        clear_downloads()
        open_page()
        give(damaged)
        wait.until(lambda d: d.find_element(By.ID, "give-problem").is_displayed())
        shown = driver.find_element(By.ID, "give-problem").text
        expected = run([tazmel, "-n", ".", "3"], os.path.dirname(damaged[0])).stderr.strip()
        failures.equal(shown, expected, "a damaged set's message")
        failures.check(not driver.find_element(By.ID, "layout").is_displayed(),
                       "a damaged set shows no map")
        failures.equal(os.listdir(downloads), [], "downloads of a damaged set")
        shot("damaged")
        console_errors("with a damaged set")
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    if failures.count:
        print("%d failures" % failures.count)
        return 1
    print("the page cuts as the Linux build does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
