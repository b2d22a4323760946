"""A small client of Firefox's own remote protocol, Marionette (length-prefixed JSON over TCP),
enough for a test to open a page, find elements, type, run script and take screenshots. Debian
ships Firefox without a WebDriver server of its own."""

import base64
import json
import os
import socket
import subprocess
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Firefox:
    """Headless Firefox with a profile of its own in `work`, closed to the network, that saves
    downloads to `downloads` without asking."""

    def __init__(self, binary, work, downloads):
        profile = os.path.join(work, "firefox-profile")
        os.makedirs(profile, exist_ok=True)
        port = free_port()
        prefs = {
            "marionette.port": port, "browser.download.folderList": 2,
            "browser.download.dir": downloads, "browser.download.useDownloadDir": True,
            "browser.download.always_ask_before_handling_new_types": False,
            "browser.download.start_downloads_in_tmp_dir": False,
            "browser.shell.checkDefaultBrowser": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "browser.aboutwelcome.enabled": False, "app.update.disabledForTesting": True,
            "network.captive-portal-service.enabled": False,
            "browser.safebrowsing.update.enabled": False,
        }
        with open(os.path.join(profile, "user.js"), "w") as f:
            for key, value in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(key), json.dumps(value)))
        self.process = subprocess.Popen(
            [binary, "--headless", "--marionette", "--no-remote", "--profile", profile],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.process.kill()
                    raise RuntimeError("Firefox did not start its remote protocol")
                time.sleep(0.1)
        self.sent = 0
        self.receive()  # its greeting
        self.call("WebDriver:NewSession", {"capabilities": {}})

    def receive(self):
        length = b""
        while not length.endswith(b":"):
            part = self.sock.recv(1)
            if not part:
                raise RuntimeError("Firefox closed its remote protocol")
            length += part
        size, data = int(length[:-1]), b""
        while len(data) < size:
            data += self.sock.recv(size - len(data))
        return json.loads(data)

    def call(self, command, params=None):
        self.sent += 1
        body = json.dumps([0, self.sent, command, params or {}]).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body)
        reply = self.receive()
        if reply[2] is not None:
            raise RuntimeError("%s: %s" % (command, reply[2]))
        return reply[3]

    def open(self, url):
        self.call("WebDriver:Navigate", {"url": url})

    def script(self, code, *args):
        return self.call("WebDriver:ExecuteScript", {"script": code, "args": list(args)})["value"]

    def type_into(self, css, text):
        found = self.call("WebDriver:FindElement", {"using": "css selector", "value": css})["value"]
        self.call("WebDriver:ElementSendKeys", {"id": list(found.values())[0], "text": text})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.call("WebDriver:TakeScreenshot", {})["value"]))

    def quit(self):
        try:
            self.call("Marionette:Quit")
            self.process.wait(timeout=30)
        except Exception:  # noqa: BLE001 - it goes either way
            self.process.kill()
