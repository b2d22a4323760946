#!/usr/bin/env python3
"""Screenshots of the two pages for docs/, in headless Chromium through WebDriver.

Usage: page_pictures.py MAP_PAGE TOOL_PAGE SET_FOLDER OUT_FOLDER

MAP_PAGE: the page that `tazmel --dry-run --picture map.html` wrote for the demo's set, with the
run's two rectangles; a third is drawn on it and the pointer left inside it: map-page.png.
TOOL_PAGE: tazmel.html; it is given the five files of SET_FOLDER, a rectangle is drawn and the
set is cut ready to use, as one zip, and what the run printed unfolded: tool-page.png. scripts/pictures runs this.
"""

import glob
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
from browser import start_chromium  # noqa: E402

SIZE = (1400, 900)
# The page names its zip after the time of the cut: a clock stopped at one moment makes a remade
# picture differ only where the page does.
STOP_CLOCK = """
const stopped = new Date(2026, 11, 18, 7, 41, 5).getTime();
const Real = Date;
window.Date = class extends Real {
  constructor(...given) { super(...(given.length ? given : [stopped])); }
};
"""


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    map_page, tool_page, set_folder, out = (os.path.abspath(a) for a in sys.argv[1:])
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    work = tempfile.mkdtemp(prefix="tazmel-pictures-")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads)
    driver = None
    try:
        driver = start_chromium(work, window=SIZE, downloads=downloads)
        # The viewport itself at SIZE, not the window, so that every picture has the same size.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": SIZE[0], "height": SIZE[1], "deviceScaleFactor": 1, "mobile": False})
        wait = WebDriverWait(driver, 120)

        def next_frames():
            driver.execute_async_script(
                "const done = arguments[0];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done()));")

        def at_block(column, row):
            return driver.execute_script(
                "const p = mapPage.screenOfBlock(arguments[0], arguments[1]);"
                "const b = document.getElementById('map-canvas').getBoundingClientRect();"
                "return [Math.floor(b.left + p.x), Math.floor(b.top + p.y)];", column, row)

        def draw(from_block, to_block, rest_on):
            """A drag from the middle of one block to another's, then the pointer at rest."""
            start, end = at_block(*from_block), at_block(*to_block)
            chain = ActionChains(driver, duration=20)
            pointer = chain.w3c_actions.pointer_action
            pointer.move_to_location(*start)
            pointer.pointer_down()
            for k in range(1, 6):
                pointer.move_to_location(int(start[0] + (end[0] - start[0]) * k / 5),
                                         int(start[1] + (end[1] - start[1]) * k / 5))
            pointer.pointer_up()
            pointer.move_to_location(*at_block(*rest_on))
            chain.perform()
            time.sleep(0.2)
            next_frames()

        def shoot(name):
            path = os.path.join(out, name)
            driver.save_screenshot(path)
            print("scripts/pictures: wrote " + os.path.relpath(path))

        driver.get("file://" + map_page)
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        next_frames()
        draw((150, 20), (190, 60), rest_on=(170, 40))
        rows = len(driver.find_elements(By.CSS_SELECTOR, "#rectangle-rows tr[data-index]"))
        if rows != 3:
            raise RuntimeError("the map page shows %d rectangles, not the run's two and one drawn" % rows)
        shoot("map-page.png")

        driver.get("file://" + tool_page)
        driver.execute_script("sessionStorage.clear(); localStorage.clear()")
        driver.refresh()
        wait.until(lambda d: d.find_element(By.ID, "give").is_displayed())
        driver.execute_script(STOP_CLOCK)
        files = sorted(glob.glob(os.path.join(set_folder, "*.dif")))
        driver.find_element(By.ID, "choose-files").send_keys("\n".join(files))
        wait.until(lambda d: d.execute_script("return window.mapPage !== undefined"))
        time.sleep(0.2)
        next_frames()
        draw((10, 12), (60, 40), rest_on=(100, 150))
        Select(driver.find_element(By.ID, "cut-mode")).select_by_value("ready")
        Select(driver.find_element(By.ID, "cut-output")).select_by_value("zip")
        driver.find_element(By.ID, "cut").click()
        wait.until(lambda d: d.find_element(By.ID, "work-text").text.startswith(
            ("Downloaded", "Nothing", "Stopped")))
        told = driver.find_element(By.ID, "work-text").text
        if not told.startswith("Downloaded "):
            raise RuntimeError("the page's cut did not download: " + told)
        wait.until(lambda d: any(n.endswith(".zip") for n in os.listdir(downloads)))
        # What the run printed, unfolded: the picture shows what the cut did.
        driver.find_element(By.CSS_SELECTOR, "#work-details summary").click()
        next_frames()
        shoot("tool-page.png")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
