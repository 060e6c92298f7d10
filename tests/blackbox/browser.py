"""A headless Chromium for black-box tests of web pages, driven over the DevTools protocol with
Python's `websockets`.

Chromium is Debian's package; `find_or_install_chromium` installs it with apt when it is missing
and tells why when it cannot.

    with Browser(find_or_install_chromium()) as browser:
        browser.navigate("http://127.0.0.1:8080/admin/")
        browser.wait_for("document.title === 'x'")
        browser.screenshot("page.png")
"""

import asyncio
import base64
import itertools
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

import websockets

# Without the background-networking flags Chromium reaches out to the network on start, which a
# closed network refuses; the test needs nothing but loopback.
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--disable-extensions", "--mute-audio", "--window-size=1280,800"]


def find_or_install_chromium():
    """The path of Chromium, installed from Debian's archive when missing. Returns (path, None),
    or (None, reason) when it is neither installed nor installable."""
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path, None
    command = ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "chromium"]
    if os.geteuid() != 0:
        if not shutil.which("sudo"):
            return None, "Chromium is not installed, and installing it needs root or sudo"
        command = ["sudo", "-n"] + command
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    reasons = []
    for attempt in range(2):
        result = subprocess.run(command, env=environment, capture_output=True, text=True, timeout=1200)
        path = shutil.which("chromium")
        if path:
            return path, None
        reasons.append(result.stderr.strip()[-400:])
        if attempt == 0:
            # The package lists may be out of date.
            update = [c for c in command[:command.index("install")]] + ["update", "-qq"]
            subprocess.run(update, env=environment, capture_output=True, timeout=600)
    return None, "Chromium could not be installed with apt: " + " | ".join(reasons)


class Browser:
    def __init__(self, executable, timeout=30.0):
        self.profile = tempfile.mkdtemp(prefix="halden-chromium-")
        self.process = subprocess.Popen(
            [executable, *FLAGS, f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
             "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._drain = None
        self.loop = asyncio.new_event_loop()
        self.ws = None
        try:
            port = self._devtools_port(timeout)
            # Whatever else Chromium writes is read and dropped, so that a full pipe never stalls it.
            self._drain = threading.Thread(target=lambda: self.process.stderr.read(), daemon=True)
            self._drain.start()
            page = self._page_target(port, timeout)

            # Connected inside the loop, so that the connection belongs to it.
            async def connect():
                return await websockets.connect(page, max_size=None, ping_interval=None)

            self.ws = self.loop.run_until_complete(connect())
        except BaseException:
            self.close()
            raise
        self.ids = itertools.count(1)
        self.events = []
        self.console = []
        self.call("Page.enable")
        self.call("Runtime.enable")

    def _devtools_port(self, timeout):
        deadline = time.monotonic() + timeout
        pattern = re.compile(rb"DevTools listening on ws://[^:]+:(\d+)/")
        while time.monotonic() < deadline:
            line = self.process.stderr.readline()
            if not line and self.process.poll() is not None:
                raise RuntimeError("Chromium ended before it listened")
            match = pattern.search(line)
            if match:
                return int(match.group(1))
        raise TimeoutError("Chromium did not say where DevTools listens")

    @staticmethod
    def _page_target(port, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as answer:
                for target in json.load(answer):
                    if target.get("type") == "page":
                        return target["webSocketDebuggerUrl"]
            time.sleep(0.1)
        raise TimeoutError("no page target")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.ws is not None:
            try:
                self.loop.run_until_complete(asyncio.wait_for(self.ws.close(), 5))
            except Exception:
                pass
            self.ws = None
        if not self.loop.is_closed():
            self.loop.close()
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        if self._drain:
            self._drain.join(5)
        self.process.stderr.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    async def _call(self, method, params):
        message_id = next(self.ids)
        await self.ws.send(json.dumps({"id": message_id, "method": method, "params": params}))
        while True:
            message = json.loads(await self.ws.recv())
            if message.get("id") == message_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._event(message)

    def _event(self, message):
        self.events.append(message)
        if message.get("method") == "Runtime.consoleAPICalled":
            args = message["params"].get("args", [])
            self.console.append(" ".join(str(arg.get("value", arg.get("description", ""))) for arg in args))

    def call(self, method, **params):
        return self.loop.run_until_complete(asyncio.wait_for(self._call(method, params), 30))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def navigate(self, url, timeout=30.0):
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href === " + json.dumps(url), timeout)

    def wait_for(self, expression, timeout=30.0):
        """Evaluates the expression every 50 ms until it is true; its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"not true within {timeout} s: {expression}")
            time.sleep(0.05)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as handle:
            handle.write(base64.b64decode(data))
        return path
