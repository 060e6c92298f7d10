"""The admin page in a real headless Chromium: served by the download server, it logs in to the
remote console on another port, shows a line the server logged, and stops a resource with its
button while the server's console confirms it. A screenshot of the run is kept in the build's
test-output folder."""

import os
import unittest

from browser import Browser, find_or_install_chromium
from rcon_client import NOT_RECOGNIZED
from test_resources import ResourceServer, resources_xml

PASSWORD = "open sesame"
DEMO_META = '<meta><script src="server.js" type="server" language="javascript"/></meta>'
DEMO_SCRIPT = 'console.log("demo is running");\n'


def output_folder():
    build = os.environ.get("HALDEN_BUILD") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "asan")
    return os.path.join(build, "test-output")


class AdminPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.chromium, reason = find_or_install_chromium()
        if not cls.chromium:
            raise unittest.SkipTest(reason)

    def test_log_in_see_the_log_and_stop_a_resource_from_the_page(self):
        config = {"rcon": True, "rconpassword": PASSWORD, "httpserver": True}
        server = ResourceServer(config=config, extra_xml=resources_xml("demo"))
        server.add_resource("demo", DEMO_META, {"server.js": DEMO_SCRIPT})
        with server, Browser(self.chromium) as browser:
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
            # Served by the download server on its own port; the page finds the remote console
            # on the other port, under another host name.
            browser.navigate(f"http://localhost:{server.http_port}/admin/")
            browser.wait_for(f"document.getElementById('server').value === '127.0.0.1:{server.rcon_port}' || "
                             f"document.getElementById('server').value === 'localhost:{server.rcon_port}'")
            browser.evaluate(f"document.getElementById('server').value = '127.0.0.1:{server.rcon_port}'")
            browser.evaluate(f"document.getElementById('password').value = {PASSWORD!r}")
            browser.evaluate("document.getElementById('connect').click()")
            browser.wait_for("!document.getElementById('console').hidden")
            browser.wait_for("document.querySelector('tr[data-resource=\"demo\"] .state-running') !== null")

            # A line the server logs shows up, in its level's colour.
            server.send_console("frobnicate")
            line = "'frobnicate" + NOT_RECOGNIZED
            browser.wait_for(f"[...document.querySelectorAll('#log .line-5')].some(l => l.textContent === {line!r})")

            start = server.line_count()
            browser.evaluate("document.querySelector('tr[data-resource=\"demo\"] button[data-command=\"stop\"]')"
                             ".click()")
            server.wait_for_line(r'^RCon: 127\.0\.0\.1 ran "/stop demo"$', start=start)
            server.wait_for_line(r"^STOP: Resource demo stopped\.$", start=start)
            browser.wait_for("[...document.querySelectorAll('#log div')]"
                             ".some(l => l.textContent === 'Stopped resource demo')")
            browser.wait_for("document.querySelector('tr[data-resource=\"demo\"] .state-stopped') !== null")

            # The command line with its history.
            browser.evaluate("document.getElementById('command').value = '/start demo'")
            browser.evaluate("document.getElementById('command-form').requestSubmit()")
            server.wait_for_line(r"^START: Resource demo started\.$", start=start)
            browser.wait_for("document.querySelector('tr[data-resource=\"demo\"] .state-running') !== null")
            path = browser.screenshot(os.path.join(output_folder(), "admin-page.png"))
            print(f"\nscreenshot: {os.path.abspath(path)}")
            self.assertGreater(os.path.getsize(path), 1000)

    def test_a_wrong_password_is_reported_on_the_page(self):
        config = {"rcon": True, "rconpassword": PASSWORD, "httpserver": True}
        with ResourceServer(config=config) as server, Browser(self.chromium) as browser:
            server.wait_until_listening()
            browser.navigate(f"http://127.0.0.1:{server.rcon_port}/admin/?server=127.0.0.1:{server.rcon_port}")
            browser.evaluate("document.getElementById('password').value = 'wrong'")
            browser.evaluate("document.getElementById('connect').click()")
            browser.wait_for("document.getElementById('login-message').textContent !== ''")
            self.assertTrue(browser.evaluate("document.getElementById('console').hidden"))


if __name__ == "__main__":
    unittest.main()
