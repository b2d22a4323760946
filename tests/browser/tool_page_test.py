#!/usr/bin/env python3
"""The page that cuts in the browser, tazmel.html, in headless Chromium through WebDriver.

Usage: tool_page_test.py TAZMEL MAKE_PATCHES SCREENSHOT_FOLDER   (the page: $TAZMEL_WEB_PAGE)

Opens the page from disk, gives it a map's five files through its file input, draws a rectangle
with the pointer, presses Cut and compares what downloads, byte for byte, with what the Linux
build writes for the command the page shows, in remove and keep-only modes: the .wfg copies, or
ready to use the copies that `tazmel -o` writes, as five files or as one zip, which Python's
zipfile reads and checks the CRC-32 of. Two cuts in one visit: every name the page lists is on
disk with the second cut's bytes. A cancel, during the cut or the zipping, downloads nothing. The
choices beside Cut are offered again on the next visit. Gives it a damaged set and expects the
Linux build's words and no download. Checks that the page loads with no console error and asks
for nothing over the network. Saves screenshots of each state in SCREENSHOT_FOLDER. Exits with 77
(a skip for CTest) where the page, Chromium, its driver or selenium cannot be had.
"""

import base64
import filecmp
import functools
import http.server
import json
import os
import re
import shlex
import shutil
import sys
import tempfile
import threading
import time
import zipfile

from browser import Failures, find_tools, run, skip, start_chromium

NAMES = ["mapdifl", "mapdif", "stadifl", "stadifi", "stadif"]


def numbered(name, number):
    """A name as the page numbers it where this visit downloaded it before: " (2)" before a
    file's extension, at the end of a folder's name."""
    if number == 1:
        return name
    match = re.search(r"\.(zip|dif|wfg)$", name, re.IGNORECASE)
    end = match.start() if match else len(name)
    return name[:end] + " (%d)" % number + name[end:]


def unnumbered(name):
    return re.sub(r" \(\d+\)(?=\.(dif|wfg)$)", "", name, flags=re.IGNORECASE)


def cut_label(words):
    """What the page calls a cut's zip or folder, but for its time: the map, the mode and the
    first rectangle's corners, from the cut command."""
    positional = [w for w in words[1:] if not w.startswith("-")]
    corners = positional[2:]
    more = len(corners) // 4 - 1
    return "map %s %s %s%s" % (positional[1], "keep" if "--keep-only" in words else "cut",
                               " ".join(corners[:4]), " and %d more" % more if more > 0 else "")


# The page's clock stopped at one second, so that two cuts of one visit fall in it.
STOP_CLOCK = """
const stopped = new Date(2026, 11, 18, 7, 41, 5).getTime();
const Real = Date;
window.Date = class extends Real {
  constructor(...given) { super(...(given.length ? given : [stopped])); }
};
"""
STOPPED_TIME = "2026-12-18 07.41.05"


def make_set(make_patches, folder, map_id, options):
    os.makedirs(folder)
    made = run([make_patches, folder, str(map_id)] + options, ".")
    if made.returncode != 0:
        raise RuntimeError("make-patches failed: " + made.stderr)
    return sorted(os.path.join(folder, n + str(map_id) + ".dif") for n in NAMES)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    """An HTTP server on this machine's loopback for `folder`: a page from disk has no origin
    of its own, and so no folder of the browser's own, which stands in here for a user's."""
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# Puts the files chosen in the input "#test-files" into a new folder "maps" of the browser's own
# storage, with the extra entries asked for ({name: text, or null for a folder}), and resolves.
PUT_FOLDER = """
const [extra, done] = arguments;
(async () => {
  const root = await navigator.storage.getDirectory();
  await root.removeEntry("maps", {recursive: true}).catch(() => {});
  const folder = await root.getDirectoryHandle("maps", {create: true});
  for (const file of document.getElementById("test-files").files) {
    const writable = await (await folder.getFileHandle(file.name, {create: true})).createWritable();
    await writable.write(file);
    await writable.close();
  }
  for (const [name, text] of Object.entries(extra)) {
    if (text === null) {
      await folder.getDirectoryHandle(name, {create: true});
    } else {
      const writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
      await writable.write(text);
      await writable.close();
    }
  }
  window.testFolder = folder;
  done(true);
})().catch((e) => done(String(e)));
"""

# What the folder "maps" holds now: each file's bytes in base64, a folder as what it holds.
READ_FOLDER = """
const done = arguments[0];
const read = async (folder) => {
  const found = {};
  for await (const entry of folder.values()) {
    if (entry.kind === "directory") {
      found[entry.name] = await read(entry);
      continue;
    }
    const bytes = new Uint8Array(await (await entry.getFile()).arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    found[entry.name] = btoa(text);
  }
  return found;
};
read(window.testFolder).then(done, (e) => done(String(e)));
"""

# The names that the page's links list, as it gave them to the browser.
LISTED = "return Array.from(document.querySelectorAll('#work-files a'), (a) => a.download)"

# Whether closing or reloading the page now would ask first.
ASKS_BEFORE_LEAVING = """
const leaving = new Event("beforeunload", {cancelable: true});
window.dispatchEvent(leaving);
return leaving.defaultPrevented;
"""

# The first write into a writable waits until window.releaseWrite() is called.
HOLD_FIRST_WRITE = """
const write = FileSystemWritableFileStream.prototype.write;
window.writeHeld = false;
FileSystemWritableFileStream.prototype.write = function (data) {
  if (window.writeHeld) return write.call(this, data);
  window.writeHeld = true;
  return new Promise((go) => { window.releaseWrite = go; }).then(() => write.call(this, data));
};
"""

# Clicks Cancel as soon as the page says that it zips.
CANCEL_WHEN_ZIPPING = """
const line = document.getElementById("work-text");
window.cancelledZipping = false;
new MutationObserver((changes, observer) => {
  if (!line.textContent.startsWith("Zipping")) return;
  observer.disconnect();
  window.cancelledZipping = true;
  document.getElementById("work-cancel").click();
}).observe(line, {childList: true, characterData: true, subtree: true});
"""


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
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait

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
        # Several of the core's batches of scattered pieces in each data file: 12 MB of map data,
        # 3 MB of sta data.
        rounds = make_set(make_patches, os.path.join(work, "rounds"), 2,
                          ["--entries=60000", "--random-blocks", "--shuffle", "--shared=0.05"])
        # Large enough that a cut takes a while: its bytes all go through the page.
        large = make_set(make_patches, os.path.join(work, "large"), 0,
                         ["--entries=400000", "--random-blocks"])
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
            """The page afresh, as in a new tab: what the tab kept (the names it downloaded) goes,
            what the page keeps for the next visit stays."""
            driver.get("file://" + page)
            driver.execute_script("sessionStorage.clear()")
            driver.refresh()
            wait.until(lambda d: d.find_element(By.ID, "give").is_displayed())

        def give(files):
            driver.find_element(By.ID, "choose-files").send_keys("\n".join(files))

        def clear_downloads():
            for name in os.listdir(downloads):
                try:
                    os.remove(os.path.join(downloads, name))
                except FileNotFoundError:
                    pass  # the browser's own temporary name, gone meanwhile

        def saved():
            """The downloads whole: the browser's own hidden and partial names left out."""
            return sorted(n for n in os.listdir(downloads)
                          if not n.startswith(".") and not n.endswith(".crdownload"))

        def downloaded(count):
            def done(_):
                names = os.listdir(downloads)
                return len(saved()) == count and not any(n.endswith(".crdownload") for n in names)
            wait.until(done)
            return saved()

        def choose(mode, output):
            """The choices beside Cut, as a user makes them."""
            Select(driver.find_element(By.ID, "cut-mode")).select_by_value(mode)
            Select(driver.find_element(By.ID, "cut-output")).select_by_value(output)

        def choices():
            return [Select(driver.find_element(By.ID, c)).first_selected_option.get_attribute("value")
                    for c in ("cut-mode", "cut-output")]

        def linux_copies(what, folder, words, ready):
            """Runs the command the page shows in a copy of `folder`, with `-o` for a set ready
            to use: its output, and the copies' paths by name."""
            linux = os.path.join(work, "linux-" + re.sub(r"[^a-z0-9]+", "-", what))
            shutil.copytree(folder, linux)
            out = linux + "-o"
            options = ["-o", out] if ready else []
            if ready:
                os.makedirs(out)
            ran = run([tazmel] + options + words[1:], linux)
            failures.equal(ran.returncode, 0, what + ": the Linux build's run of " + " ".join(words))
            at = out if ready else linux
            return ran, {n: os.path.join(at, n) for n in os.listdir(at) if ready or n.endswith(".wfg")}

        def same_bytes(path, expected):
            with open(path, "rb") as f:
                return f.read() == expected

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

        def open_map(files, from_block, to_block):
            """The page from disk, given `files`, with a rectangle drawn on their map."""
            open_page()
            give(files)
            wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
            time.sleep(0.2)
            draw(from_block, to_block)
            time.sleep(0.2)

        def cut_command():
            return driver.execute_script(
                "return document.getElementById('command-cut').dataset.text || ''")

        def cut_and_compare(what, folder, mode="wfg", output="files", number=1, clear=True,
                            enter=False):
            """Chooses `mode` and `output`, presses Cut (or Enter on it), and compares what
            downloads with the Linux build's copies for the command the page shows, run in a
            copy of the folder (with -o for a set ready to use). `number`: how the page numbers
            the names, as this visit downloaded them before."""
            if clear:
                clear_downloads()
            earlier = len(saved())
            words = shlex.split(cut_command())
            failures.check(len(words) > 4, what + ": the page shows a cut command")
            choose(mode, output)
            cut = driver.find_element(By.ID, "cut")
            if enter:
                driver.execute_script("arguments[0].focus()", cut)
                cut.send_keys(Keys.ENTER)
            else:
                cut.click()
            wait.until(lambda d: d.find_element(By.ID, "work-text").text.startswith(
                ("Downloaded", "Nothing", "Stopped")))
            told = driver.find_element(By.ID, "work-text").text
            failures.check(told.startswith("Downloaded ") and " into your downloads folder" in told,
                           what + ": says what went where: " + told)
            if enter:
                failures.equal(driver.execute_script("return document.activeElement.id"), "cut",
                               what + ": the focus after Enter on Cut")
            listed = driver.execute_script(LISTED)
            downloaded(earlier + (1 if output == "zip" else 5))
            # The page names the files' folder "." as they came without one.
            ran, copies = linux_copies(what, folder, words, mode == "ready")
            failures.equal(len(copies), 5, what + ": the Linux build's copies")
            for name in listed:
                failures.check(name in saved(), what + ": " + name + ", listed, is on disk")
            if output == "zip":
                label = cut_label(words) + " (" + STOPPED_TIME + ")" if number > 1 else None
                failures.check(len(listed) == 1 and (
                    listed[0] == numbered(label + ".zip", number) if label else re.fullmatch(
                        re.escape(cut_label(words)) + r" \(\d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)\.zip",
                        listed[0])), what + ": the zip's name: %r" % listed)
                with zipfile.ZipFile(os.path.join(downloads, listed[0])) as archive:
                    failures.equal(archive.testzip(), None, what + ": a member whose CRC-32 is wrong")
                    failures.equal(sorted(archive.namelist()), sorted(copies), what + ": the zip's members")
                    failures.check(all(m.compress_type == zipfile.ZIP_STORED for m in archive.infolist()),
                                   what + ": members stored")
                    for name, path in copies.items():
                        try:
                            same = same_bytes(path, archive.read(name))
                        except (KeyError, zipfile.BadZipFile) as e:
                            same = "(%s)" % e
                        failures.equal(same, True, what + ": " + name + " in the zip as Linux writes it")
            else:
                failures.equal(sorted(listed), sorted(numbered(n, number) for n in copies),
                               what + ": the names listed")
                for name in listed:
                    failures.check(unnumbered(name) in copies and filecmp.cmp(
                        os.path.join(downloads, name), copies[unnumbered(name)], shallow=False),
                        what + ": " + name + " as Linux writes " + unnumbered(name))
            # The summary comes folded under the line that says where the copies went, so that a
            # small window keeps its map; it unfolds to what the Linux build printed.
            details = driver.find_element(By.ID, "work-details")
            failures.check(details.is_displayed() and details.get_attribute("open") is None,
                           what + ": the summary, folded")
            shown = driver.find_element(By.ID, "work-result").get_attribute("textContent")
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
        failures.equal(choices(), ["wfg", "zip"], "the choices of a first visit")
        cut_and_compare("remove", os.path.dirname(sound[0]), "ready", "zip", enter=True)
        shot("cut")
        keep_only = "//input[@name='mode'][@value='keep']/.."
        remove = "//input[@name='mode'][@value='remove']/.."
        driver.find_element(By.XPATH, keep_only).click()
        time.sleep(0.2)
        failures.check("--keep-only" in cut_command(), "keep-only: the command keeps only")
        cut_and_compare("keep-only", os.path.dirname(sound[0]), "wfg", "files")
        shot("keep-only")
        # The same files on the next visit: the rectangles and the mode of last time, offered back.
        remembered = cut_command()
        open_page()
        give(sound)
        wait.until(lambda d: d.find_element(By.ID, "earlier").is_displayed())
        failures.equal(driver.find_element(By.ID, "earlier-text").text,
                       "Last time, these files had 1 rectangle, kept alone.", "the offer of last time")
        failures.check("--keep-only" not in cut_command(), "nothing drawn before the offer is taken")
        shot("earlier")
        driver.find_element(By.ID, "earlier-take").click()
        time.sleep(0.2)
        failures.equal(cut_command(), remembered, "the rectangles and mode of last time, taken back")
        failures.check(not driver.find_element(By.ID, "earlier").is_displayed(), "the offer, gone")
        # Other files are another set: nothing is offered.
        open_page()
        give(ordered)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.3)
        failures.check(not driver.find_element(By.ID, "earlier").is_displayed(),
                       "no offer for files never cut")
        console_errors("while cutting")
        failures.equal(requests_made(), [], "requests while cutting")

        # Two cuts in one visit, in the same second by the page's clock: every name the page
        # lists is on disk with the second cut's bytes. Five files keep their names, so that
        # the second set's are numbered; a zip is named after the cut's first rectangle, so that
        # a second cut that differs only in a later one gets a number.
        open_map(sound, (10, 12), (60, 40))
        driver.execute_script(STOP_CLOCK)
        clear_downloads()
        cut_and_compare("first of two, five files", os.path.dirname(sound[0]), "ready", "files")
        driver.find_element(By.XPATH, keep_only).click()
        time.sleep(0.2)
        cut_and_compare("second of two, five files", os.path.dirname(sound[0]), "ready", "files",
                        number=2, clear=False)
        driver.find_element(By.XPATH, remove).click()
        for field, value in zip(["add-x1", "add-y1", "add-x2", "add-y2"], [800, 800, 1199, 1199]):
            driver.find_element(By.ID, field).send_keys(str(value))
        driver.find_element(By.ID, "add").click()
        time.sleep(0.2)
        clear_downloads()
        cut_and_compare("first of two, a zip", os.path.dirname(sound[0]), "ready", "zip")
        driver.find_elements(By.CSS_SELECTOR, "button.delete")[1].click()
        for field, value in zip(["add-x1", "add-y1", "add-x2", "add-y2"], [1600, 0, 2303, 399]):
            driver.find_element(By.ID, field).send_keys(str(value))
        driver.find_element(By.ID, "add").click()
        time.sleep(0.2)
        cut_and_compare("second of two, a zip", os.path.dirname(sound[0]), "ready", "zip", number=2,
                        clear=False)
        shot("second-zip")
        console_errors("cutting twice")
        # "Other files..." starts the page afresh in the same tab, where the browser keeps what it
        # downloaded: the same set cut again as five files gets names of its own, all on disk.
        driver.find_element(By.ID, "other-files").click()
        wait.until(lambda d: d.find_element(By.ID, "give").is_displayed())
        give(sound)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.2)
        draw((30, 30), (70, 60))
        time.sleep(0.2)
        cut_and_compare("five files after other files", os.path.dirname(sound[0]), "ready", "files",
                        number=3)

        # Whole columns, kept alone and then removed, of a set in block order.
        open_map(ordered, (10, 0), (60, 199))
        cut_and_compare("ordered, remove", os.path.dirname(ordered[0]), "ready", "files")
        driver.find_element(By.XPATH, keep_only).click()
        time.sleep(0.2)
        cut_and_compare("ordered, keep-only", os.path.dirname(ordered[0]), "wfg", "zip")
        console_errors("cutting whole columns")

        # The pieces of a copy assembled a batch of the core's (2 MiB) at a time, as a large
        # set's are 64 MiB at a time: several sweeps of the map data's blocks at random and of
        # the shuffled sta data, each round's bytes after the last's.
        open_map(rounds, (10, 12), (60, 40))
        driver.execute_script(
            "const post = Worker.prototype.postMessage;"
            "Worker.prototype.postMessage = function (job) {"
            "  return post.call(this, Object.assign({pending: 4096}, job)); };")
        cut_and_compare("in rounds", os.path.dirname(rounds[0]))
        console_errors("assembling in rounds")

        # A folder that the page may write into: the copies replace what their names held, or,
        # where one of them cannot be written, every name keeps what it held.
        site = os.path.join(work, "site")
        os.makedirs(site)
        shutil.copy(page, os.path.join(site, "tazmel.html"))
        server = serve(site)
        try:
            earlier = {"mapdif2.dif.wfg": "an earlier copy"}
            # Ready to use goes into a new folder, named after the cut and the page's clock,
            # numbered where that name is taken.
            taken = "map 2 cut 80 0 487 1599 (%s)" % STOPPED_TIME
            # held: the first write waits until Cancel has been pressed.
            for case, extra, failing_close, held, mode in [
                    ("into the folder", earlier, 0, False, "wfg"),
                    ("a copy's name taken by a folder", dict(earlier, **{"stadif2.dif.wfg": None}), 0,
                     False, "wfg"),
                    ("the third close failing", earlier, 3, False, "wfg"),
                    ("cancelled while writing", earlier, 0, True, "wfg"),
                    ("ready to use, into a new folder", dict(earlier, **{taken: None}), 0, False,
                     "ready"),
                    ("ready to use, the third close failing", earlier, 3, False, "ready"),
                    ("ready to use, cancelled while writing", earlier, 0, True, "ready")]:
                driver.get("http://127.0.0.1:%d/tazmel.html" % server.server_address[1])
                wait.until(lambda d: d.find_element(By.ID, "give").is_displayed())
                driver.execute_script(
                    "const input = document.createElement('input');"
                    "input.type = 'file'; input.multiple = true; input.id = 'test-files';"
                    "document.body.append(input);")
                driver.find_element(By.ID, "test-files").send_keys("\n".join(ordered))
                failures.equal(driver.execute_async_script(PUT_FOLDER, extra), True,
                               case + ": the folder made")
                before = driver.execute_async_script(READ_FOLDER)
                if failing_close:
                    # The browser's closing of a writable fails at that call, as on a full disk.
                    driver.execute_script(
                        "const close = FileSystemWritableFileStream.prototype.close;"
                        "const failing = arguments[0]; let calls = 0;"
                        "FileSystemWritableFileStream.prototype.close = function () {"
                        "  return ++calls === failing ? Promise.reject(new Error('disk full'))"
                        "                             : close.call(this); };", failing_close)
                if held:
                    driver.execute_script(HOLD_FIRST_WRITE)
                driver.execute_script("tazmelTool.takeFolder(window.testFolder)")
                wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
                time.sleep(0.2)
                draw((10, 0), (60, 199))
                time.sleep(0.2)
                words = shlex.split(cut_command())
                if case == "into the folder":
                    failures.equal(choices(), ["wfg", "folder"], "a folder given: its choices")
                driver.execute_script(STOP_CLOCK)
                choose(mode, "folder")
                driver.find_element(By.ID, "cut").click()
                if held:
                    wait.until(lambda d: d.execute_script("return window.writeHeld"))
                    driver.find_element(By.ID, "work-cancel").click()
                    driver.execute_script("window.releaseWrite()")
                wait.until(lambda d: d.find_element(By.ID, "work-text").text.startswith(
                    ("Written", "Nothing was written", "Stopped")))
                after = driver.execute_async_script(READ_FOLDER)
                told = driver.find_element(By.ID, "work-text").text
                if held:
                    # What was written goes, and so does every name the cut made.
                    failures.equal(told, "Stopped: nothing was written.", case + ": the line")
                    failures.check(after == before, case + ": the folder as it was, not with %r"
                                   % sorted(name for name in after if after[name] != before.get(name)))
                    continue
                if failing_close and mode == "ready":
                    # The new folder goes with the copies that were closed in it.
                    failures.check(told.startswith("Nothing was written"), case + ": says so: " + told)
                    failures.equal(after, before, case + ": the folder as it was")
                    continue
                if failing_close:
                    # Two closes went through: a new copy, taken back, and one that replaced an
                    # earlier copy, which cannot be: the page says which.
                    failures.check(told.startswith("Written only in part: mapdif2.dif.wfg now"),
                                   case + ": says which copy was replaced: " + told)
                    new = after.pop("mapdif2.dif.wfg", None)
                    failures.check(new is not None and new != before.pop("mapdif2.dif.wfg"),
                                   case + ": the copy that replaced an earlier one")
                    failures.equal(after, before, case + ": the rest as it was")
                    continue
                if extra.get("stadif2.dif.wfg", "") is None:
                    failures.check(driver.find_element(By.ID, "work-text").text.startswith(
                        "Nothing was written"), case + ": says so")
                    failures.equal(after, before, case + ": the folder as it was")
                    continue
                # The command names the folder "maps", from the folder that holds it.
                linux = os.path.join(work, "linux-" + re.sub(r"[^a-z]+", "-", case), "maps")
                shutil.copytree(os.path.dirname(ordered[0]), linux)
                with open(os.path.join(linux, "mapdif2.dif.wfg"), "w") as f:
                    f.write(extra["mapdif2.dif.wfg"])
                made = numbered(taken, 2)
                if mode == "ready":
                    os.makedirs(os.path.join(linux, taken))
                    os.makedirs(os.path.join(linux, made))
                options = ["-o", os.path.join("maps", made)] if mode == "ready" else []
                failures.equal(run([tazmel] + options + words[1:], os.path.dirname(linux)).returncode,
                               0, case + ": Linux")

                def holds(folder):
                    return {name: holds(os.path.join(folder, name))
                            if os.path.isdir(os.path.join(folder, name))
                            else base64.b64encode(open(os.path.join(folder, name), "rb").read()).decode()
                            for name in os.listdir(folder)}
                failures.check(after == holds(linux), case + ": the folder holds what Linux's holds")
                failures.check(told.startswith("Written into the new folder 'maps/" + made + "': ")
                               if mode == "ready" else told.startswith("Written into 'maps': "),
                               case + ": says what went where: " + told)
                shot("folder")
                console_errors(case)
            # The next visit offers the folder of last time, and opens it once allowed.
            driver.get("http://127.0.0.1:%d/tazmel.html" % server.server_address[1])
            wait.until(lambda d: d.find_element(By.ID, "last-folder").is_displayed())
            failures.equal(driver.find_element(By.ID, "last-folder-name").text, "maps",
                           "the folder of last time, offered")
            driver.find_element(By.ID, "last-folder-open").click()
            wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
            failures.equal(driver.find_element(By.ID, "title").text, "Map 2 of 'maps'",
                           "the folder of last time, opened again")
        finally:
            server.shutdown()

        # Files are sorted before any is read: two of one name are refused, whatever their case,
        # and so is a map with files missing; a complete map beside a stray file opens at once.
        other = make_set(make_patches, os.path.join(work, "other"), 2, ["--entries=300"])
        stray = os.path.join(work, "stray")
        os.makedirs(stray)
        shutil.copy(other[0], os.path.join(stray, "MAPDIF2.DIF"))
        shutil.copy(other[0], os.path.join(stray, "mapdif3.dif"))
        by_name = {os.path.basename(f): f for f in sound}
        for case, files, says in [
                ("a second mapdif2.dif from another set",
                 sound + [f for f in other if f.endswith("/mapdif2.dif")],
                 "Two of the files given are named mapdif2.dif"),
                ("a second mapdif2.dif in upper case", sound + [os.path.join(stray, "MAPDIF2.DIF")],
                 "Two of the files given are named mapdif2.dif"),
                ("a map without its sta data", [f for f in sound if not f.endswith("/stadif2.dif")],
                 "map 2: stadif2.dif is missing"),
                ("one file of a map alone", [os.path.join(stray, "mapdif3.dif")],
                 "map 3: only mapdif3.dif of its five files")]:
            clear_downloads()
            open_page()
            give(files)
            wait.until(lambda d: d.find_element(By.ID, "give-problem").is_displayed())
            failures.check(says in driver.find_element(By.ID, "give-problem").text,
                           case + ": refused, saying " + says + ": " +
                           driver.find_element(By.ID, "give-problem").text)
            failures.check(not driver.find_element(By.ID, "layout").is_displayed(),
                           case + ": no map shown")
            time.sleep(0.3)
            failures.equal(saved(), [], case + ": nothing downloads")
        shot("two-of-one-name")
        open_page()
        give(sound + [os.path.join(stray, "mapdif3.dif")])
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        failures.check(not driver.find_element(By.ID, "which-map").is_displayed(),
                       "a complete map beside a stray file opens without asking")
        failures.equal(driver.find_element(By.ID, "title").text, "Map 2 of the files given",
                       "the title of files given without a folder")
        listed = driver.execute_script(
            "return Array.from(document.querySelectorAll('#files-given-rows tr'),"
            " (tr) => Array.from(tr.cells, (c) => c.textContent))")
        failures.equal([row[0] for row in listed], [n + "2.dif" for n in NAMES] + ["mapdif3.dif"],
                       "the files received, listed")
        failures.check(listed[-1][2].startswith("not used: map 3"), "the stray file, not used")
        # Names in upper case, as Windows users' files often are: the copies keep their spelling.
        upper = os.path.join(work, "upper")
        os.makedirs(upper)
        for name, path in by_name.items():
            shutil.copy(path, os.path.join(upper, name.upper()))
        upper_files = sorted(os.path.join(upper, n) for n in os.listdir(upper))
        spelt = lambda name: name[:name.index(".dif") + 4].upper() + name[name.index(".dif") + 4:]  # noqa: E731
        # Both spellings in both outputs, the last choice left as the visit before left it.
        for mode, output in [("ready", "files"), ("wfg", "zip")]:
            what = "upper-case names, %s, %s" % (mode, output)
            open_map(upper_files, (10, 12), (60, 40))
            clear_downloads()
            failures.check(cut_command().startswith("tazmel -v '.' 2 "),
                           "the map id, as a user types it: " + cut_command())
            words = shlex.split(cut_command())
            choose(mode, output)
            driver.find_element(By.ID, "cut").click()
            names = downloaded(5 if output == "files" else 1)
            _, copies = linux_copies(what, os.path.dirname(sound[0]), words, mode == "ready")
            expected = {spelt(name): path for name, path in copies.items()}
            if output == "zip":
                with zipfile.ZipFile(os.path.join(downloads, names[0])) as archive:
                    failures.equal(sorted(archive.namelist()), sorted(expected),
                                   what + ": the members keep the spelling given")
                    for name, path in expected.items():
                        failures.check(name in archive.namelist() and same_bytes(path, archive.read(name)),
                                       what + ": " + name + " as Linux writes it")
                continue
            failures.equal(names, sorted(expected), what + ": the copies keep the spelling given")
            for name in names:
                failures.check(name in expected and filecmp.cmp(os.path.join(downloads, name),
                                                                expected[name], shallow=False),
                               what + ": " + name + " as Linux writes it")
        shot("upper-case")

        # Files given while others are read take their place: the map and its cut are theirs.
        open_page()
        give(large)
        time.sleep(0.05)
        # A file input that keeps its choice adds to it: the second choice alone, as a user's.
        driver.execute_script("document.getElementById('choose-files').value = ''")
        give(ordered)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.5)
        failures.check(driver.find_element(By.ID, "title").text.startswith("Map 2"),
                       "the files given last are shown")
        draw((10, 0), (60, 199))
        time.sleep(0.2)
        # The last choice of this page's own storage, offered again on a new visit.
        failures.equal(choices(), ["wfg", "zip"], "the choices of the last visit")
        # Files refused while others are read: the read stops, and its bar goes with it.
        open_page()
        # The worker never hears of its job, so that the read is still going when the files come.
        driver.execute_script("Worker.prototype.postMessage = function () {};")
        give(large)
        wait.until(lambda d: d.find_element(By.ID, "work").is_displayed())
        driver.execute_script("document.getElementById('choose-files').value = ''")
        give(sound + [os.path.join(stray, "MAPDIF2.DIF")])
        wait.until(lambda d: d.find_element(By.ID, "give-problem").is_displayed())
        time.sleep(0.5)
        failures.check(not driver.find_element(By.ID, "work").is_displayed(),
                       "a read stopped by files refused leaves no bar behind")
        open_map(ordered, (10, 0), (60, 199))
        cut_and_compare("given again while read", os.path.dirname(ordered[0]), "ready", "files")

        # A cut cancelled as it goes downloads nothing, and the page cuts again after it; while it
        # cuts, closing or reloading the page asks first.
        clear_downloads()
        open_map(large, (100, 100), (400, 300))
        failures.equal(choices(), ["ready", "files"], "the choices of the last visit, again")
        failures.equal(driver.execute_script(ASKS_BEFORE_LEAVING), False, "leaving before a cut asks")
        lists = sum(os.path.getsize(f) for f in large if os.path.basename(f).startswith(
            ("mapdifl", "stadifl")))
        driver.find_element(By.ID, "cut").click()
        failures.equal(driver.execute_script(ASKS_BEFORE_LEAVING), True, "leaving during a cut asks")
        bar = driver.find_element(By.ID, "work-progress")
        failures.check(bar.is_displayed() and int(bar.get_attribute("max")) in (1, lists),
                       "a cut shows its progress in bytes of the block lists")
        driver.find_element(By.ID, "work-cancel").click()
        wait.until(lambda d: d.find_element(By.ID, "work-text").text.startswith("Stopped"))
        shot("cancelled")
        failures.equal(driver.execute_script(ASKS_BEFORE_LEAVING), False, "leaving after a cut asks")
        time.sleep(1)
        failures.equal(saved(), [], "downloads of a cancelled cut")
        # Cancelled as the copies are zipped.
        choose("ready", "zip")
        driver.execute_script(CANCEL_WHEN_ZIPPING)
        driver.find_element(By.ID, "cut").click()
        wait.until(lambda d: d.find_element(By.ID, "work-text").text.startswith(("Stopped", "Downloaded")))
        failures.check(driver.execute_script("return window.cancelledZipping"), "cancelled as it zipped")
        failures.equal(driver.find_element(By.ID, "work-text").text, "Stopped: nothing was downloaded.",
                       "a zip cancelled: the line")
        time.sleep(1)
        failures.equal(saved(), [], "downloads of a zip cancelled")
        # Every phase of a whole cut, as the bar shows it: the block lists read, then the copy
        # of the map data (its blocks at random: its pieces are assembled), read whole.
        driver.execute_script(
            "window.phases = [];"
            "new MutationObserver(() => {"
            "  const bar = document.getElementById('work-progress');"
            "  phases.push([document.getElementById('work-text').textContent,"
            "               Number(bar.value), Number(bar.max)]);"
            "}).observe(document.getElementById('work'), {subtree: true, childList: true,"
            "                                                characterData: true});")
        cut_and_compare("after a cancel", os.path.dirname(large[0]), "ready", "zip")
        phases = [p for p in driver.execute_script("return window.phases")
                  if not p[0].startswith(("Downloaded", "Zipping"))]
        failures.check(all(0 <= value <= top for _, value, top in phases) and phases and all(
            re.match(r"(Selecting the entries(\.\.\.|: [0-9.]+ MiB of [0-9.]+ MiB of the block "
                     r"lists read)|Writing copy [25] of 5: [0-9.]+ MiB of [0-9.]+ MiB of "
                     r"(mapdif|stadif)0\.dif read)$", text) for text, _, _ in phases),
                       "each phase says what it does: %r" % phases[:3])
        writing = [p for p in phases if p[0].startswith("Writing copy 2 of 5")]
        failures.check(writing and writing[-1][1] == writing[-1][2] and writing[-1][2] > 1,
                       "the copy of the map data is assembled from all of its file: %r" % writing[-1:])
        selecting = [p for p in phases if p[0].startswith("Selecting the entries: ")]
        failures.check(selecting and selecting[-1][1] == selecting[-1][2] == lists,
                       "the block lists are read to their end: %r" % selecting[-1:])

        # Files dropped on the page, of a folder with two maps: the page asks which, and the
        # sta data file is as large as a record can point into, its first entry at its end.
        two = os.path.join(work, "two")
        shutil.copytree(os.path.dirname(sound[0]), two)
        make_set(make_patches, os.path.join(work, "three"), 3, ["--entries=300"])
        for name in os.listdir(os.path.join(work, "three")):
            shutil.move(os.path.join(work, "three", name), two)
        shutil.copy(os.path.join(two, "stadifl2.dif"), os.path.join(two, "stadifl1.dif"))
        far = b"far!!"
        with open(os.path.join(two, "stadif3.dif"), "r+b") as data:
            data.truncate(2147483647)
            data.seek(2147483647 - len(far))
            data.write(far)
        with open(os.path.join(two, "stadifi3.dif"), "r+b") as index:
            index.write((2147483647 - len(far)).to_bytes(4, "little") + len(far).to_bytes(4, "little"))
        clear_downloads()
        open_page()
        driver.execute_script(
            "const input = document.createElement('input');"
            "input.type = 'file'; input.multiple = true; input.id = 'dropped';"
            "document.body.append(input);")
        driver.find_element(By.ID, "dropped").send_keys("\n".join(
            os.path.join(two, name) for name in sorted(os.listdir(two))))
        driver.execute_script(
            "const moved = new DataTransfer();"
            "for (const file of document.getElementById('dropped').files) moved.items.add(file);"
            "document.getElementById('give').dispatchEvent("
            "  new DragEvent('drop', {dataTransfer: moved, bubbles: true, cancelable: true}));")
        wait.until(lambda d: d.find_element(By.ID, "which-map").is_displayed())
        choices = driver.execute_script(
            "return Array.from(document.getElementById('map-choice').options, (o) => o.value)")
        failures.equal(choices, ["2", "3"], "the complete maps of a folder that holds two and a stray")
        driver.execute_script("document.getElementById('map-choice').value = '3'")
        driver.find_element(By.ID, "open-map").click()
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        failures.check(driver.find_element(By.ID, "title").text.startswith("Map 3"),
                       "the map chosen is shown")
        time.sleep(0.2)
        draw((5, 5), (20, 20))
        time.sleep(0.2)
        clear_downloads()
        words = shlex.split(cut_command())
        choose("wfg", "files")
        driver.find_element(By.ID, "cut").click()
        names = downloaded(5)
        linux = os.path.join(work, "linux-two")
        os.makedirs(linux)
        for name in os.listdir(two):
            if name.endswith("3.dif"):
                os.link(os.path.join(two, name), os.path.join(linux, name))
        ran = run([tazmel] + words[1:], linux)
        failures.equal(ran.returncode, 0, "map 3 of two: the Linux build's run")
        for name in names:
            failures.check(filecmp.cmp(os.path.join(downloads, name), os.path.join(linux, name),
                                       shallow=False), "map 3 of two, 2 GiB data: " + name)
        console_errors("with files dropped")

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
        failures.equal(saved(), [], "downloads of a damaged set")
        shot("damaged")
        console_errors("with a damaged set")
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    return failures.exit_status("the page cuts as the Linux build does")


if __name__ == "__main__":
    sys.exit(main())
