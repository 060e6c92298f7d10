"""halden-bot against the real server: a script joins under a nickname, becomes ready, fetches
and checks the client files of running resources, and quits with the graceful reason; failures
(a missing line, a refused join) end the bot with their own exit codes."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import ROOT
from test_resources import ResourceServer, resources_xml

LOGO = bytes(range(256)) * 40


def bot_binary():
    build = os.environ.get("HALDEN_BUILD") or os.path.join(ROOT, "build", "asan")
    return os.path.join(build, "bin", "halden-bot")


class ExampleServer(ResourceServer):
    """The example resources, plus "assets" with a client script and a client file."""

    def __init__(self, config=None, resources=("example", "greeter", "assets"), **kwargs):
        settings = {"httpserver": True}
        settings.update(config or {})
        super().__init__(config=settings, extra_xml=resources_xml(*resources), **kwargs)
        shutil.copytree(os.path.join(ROOT, "examples", "server", "resources"), self.path("resources"),
                        dirs_exist_ok=True)
        self.add_resource("assets", """<meta>
  <script src="client.js" type="client" language="javascript"/>
  <file src="Images/Logo.png" type="client"/>
</meta>""", {"client.js": "console.log('client');\n", "Images/Logo.png": LOGO})


def run_bot(server, script, *args, timeout=60):
    """(exit code, output lines) of halden-bot running `script` against the server."""
    with tempfile.NamedTemporaryFile("w", suffix=".bot", delete=False) as handle:
        handle.write(script)
    try:
        result = subprocess.run(
            [bot_binary(), "--port", str(server.port), "--script", handle.name, "--timeout", "20000", *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout,
            env=dict(os.environ, ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"))
    finally:
        os.unlink(handle.name)
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


class ScriptedBot(unittest.TestCase):
    def test_a_script_joins_the_example_server_fetches_client_files_and_quits_gracefully(self):
        downloads = tempfile.mkdtemp(prefix="halden-bot-")
        self.addCleanup(shutil.rmtree, downloads)
        with ExampleServer() as server:
            server.wait_for_line(r"^HTTP server is now listening on port \d+\.\.\.$", 30)
            code, lines = run_bot(server, "\n".join([
                "# joins, waits for the resources, leaves",
                "expect ^joined: slot 0,",
                "expect ^ready$",
                r"expect ^resource started: assets \(1 scripts, 1 files\)$",
                r"expect ^downloaded: assets/Images/Logo.png \(10240 bytes\)$",
                "quit",
            ]), "--nick", "Scripted", "--downloads", downloads)
            self.assertEqual(code, 0, "\n".join(lines))
            self.assertEqual(lines[-1], "disconnected: GRACEFUL")
            self.assertIn("server name: Black-box test", lines)
            with open(os.path.join(downloads, "assets", "Images", "Logo.png"), "rb") as handle:
                self.assertEqual(handle.read(), LOGO)
            server.wait_for_line(r"Scripted joined the server")
            server.wait_for_line(r"Scripted left the server \(reason 6\)")

    def test_a_script_is_spawned_by_free_roam_chats_and_gets_its_network_event_answered(self):
        with ExampleServer(resources=("example", "freeroam")) as server:
            server.wait_for_line(r"^2/2 Resources loaded, 0 failed$", 30)
            code, lines = run_bot(server, "\n".join([
                "expect ^ready$",
                r"expect ^created: player element#[0-9]+ type [0-9]+ at \(-120\.0, -960\.0, 15\.0\)",
                "expect ^local player: element#",
                "say hello from a script",
                r"expect ^chat: Scripted: hello from a script \[",
                'event Ping 42 "forty two" 1.5',
                r'expect ^event Pong\(42, "forty two", 1.5\)$',
                "quit",
            ]), "--nick", "Scripted", "--no-downloads")
            self.assertEqual(code, 0, "\n".join(lines))
            self.assertEqual(lines[-1], "disconnected: GRACEFUL")
            # The player the server announced as the bot's own is the one it created at the spawn.
            local = next(line for line in lines if line.startswith("local player: "))
            player = local.split("element#")[1]
            self.assertTrue(any(line.startswith(f"created: player element#{player} ") for line in lines),
                            "\n".join(lines))
            server.wait_for_line(r"^Scripted: hello from a script$")
            server.wait_for_line(r"^Scripted left the server \(reason 6\)$")

    def test_a_large_download_runs_beside_the_network_loop_which_keeps_answering(self):
        # Hazard: a download fetched inside the message handler stalled the bot's network loop
        # for as long as the transfer took.
        big = os.urandom(48 << 20)
        downloads = tempfile.mkdtemp(prefix="halden-bot-")
        self.addCleanup(shutil.rmtree, downloads)
        server = ExampleServer(resources=("example", "big"))
        server.add_resource("big", '<meta><file src="big.bin" type="client"/></meta>', {"big.bin": big})
        with server:
            server.wait_for_line(r"^HTTP server is now listening on port \d+\.\.\.$", 60)
            # The chat must come back before the file is in: the loop ran while the file arrived.
            code, lines = run_bot(server, "\n".join([
                r"expect ^resource started: big \(0 scripts, 1 files\)$",
                "say while downloading",
                r"expect ^chat: Big: while downloading \[",
                "event Ping 1",
                r"expect ^event Pong\(1\)$",
                rf"expect ^downloaded: big/big.bin \({len(big)} bytes\)$",
                "quit",
            ]), "--nick", "Big", "--downloads", downloads, timeout=120)
            self.assertEqual(code, 0, "\n".join(lines))
            self.assertEqual(lines[-1], "disconnected: GRACEFUL")
            self.assertEqual(os.listdir(os.path.join(downloads, "big")), ["big.bin"], "no partial file is left")
            with open(os.path.join(downloads, "big", "big.bin"), "rb") as handle:
                self.assertTrue(handle.read() == big)

    def test_an_expectation_that_is_never_met_fails_the_script_and_the_bot_still_leaves(self):
        with ExampleServer() as server:
            server.wait_until_listening()
            code, lines = run_bot(server, "expect ^ready$\nexpect ^never printed$\nsay unreachable\n",
                                  "--nick", "Failing", "--timeout", "300")
            self.assertEqual(code, 1, "\n".join(lines))
            self.assertIn("error: expected a line matching: ^never printed$", lines)
            self.assertEqual(lines[-1], "disconnected: GRACEFUL")

    def test_a_refused_join_prints_the_reason_by_name(self):
        with ExampleServer(config={"password": "secret"}) as server:
            server.wait_until_listening()
            code, lines = run_bot(server, "expect ^ready$\n", "--nick", "Intruder", "--password", "wrong")
            self.assertEqual(code, 2, "\n".join(lines))
            self.assertIn("disconnected: WRONGPASSWORD", lines)

    def test_a_file_that_differs_from_its_announced_checksum_is_reported(self):
        with ExampleServer() as server:
            server.wait_for_line(r"^HTTP server is now listening on port \d+\.\.\.$", 30)
            # The published copy changes behind the server's back.
            folder = server.path("htdocs", "resources", "assets")
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                with open(path, "rb") as handle:
                    data = handle.read()
                if len(data) == len(LOGO):
                    with open(path, "wb") as handle:
                        handle.write(bytes([data[0] ^ 1]) + data[1:])
            code, lines = run_bot(server, "expect ^download failed: assets/Images/Logo.png: checksum mismatch$\nquit\n",
                                  "--nick", "Checker")
            self.assertEqual(code, 0, "\n".join(lines))


if __name__ == "__main__":
    unittest.main()
