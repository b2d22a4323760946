"""What the browser tests share: finding Chromium, its driver and selenium (or skipping, for
CTest, where one is missing), starting the browser as these tests need it, running the tool,
and counting failures."""

import os
import shutil
import subprocess
import sys

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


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


def start_chromium(work, window=(1400, 900), downloads=None):
    """Headless Chromium with a profile of its own in `work`, closed to the network, logging the
    console; downloads, where asked for, go to that folder without asking, several at once."""
    browser_path, driver_path = find_tools()
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = browser_path
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync",
                 "--window-size=%d,%d" % window, "--force-device-scale-factor=1",
                 "--user-data-dir=" + os.path.join(work, "profile")]:
        options.add_argument(flag)
    if downloads:
        options.add_experimental_option("prefs", {
            "download.default_directory": downloads, "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1})
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=driver_path), options=options)


def run(command, cwd):
    return subprocess.run(command, cwd=cwd, capture_output=True, text=True, check=False)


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

    def exit_status(self, passed):
        """Says how the test went, `passed` when nothing failed, and gives its exit status."""
        if self.count:
            print("%d failures" % self.count)
            return 1
        print(passed)
        return 0
