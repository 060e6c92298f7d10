"""halden-load against the real server: its bots join, sync and get each other's records, chat,
and leave and join again; each second's report has the figures, and a bot that leaves on purpose
comes back instead of being counted as lost."""

import os
import re
import subprocess
import unittest

from harness import ROOT
from test_resources import ResourceServer, resources_xml

SPAWN = """addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, [0, 0, 0], 0, 0);
});
"""
REPORT = re.compile(r"^t=(\d+)s joined=(\d+)/(\d+) sync_sent=(\d+)/s sync_received=(\d+)/s latency_p50=([\d.]+)ms "
                    r"latency_p99=([\d.]+)ms bytes_in=(\d+)/s bytes_out=(\d+)/s chats=(\d+) rejoins=(\d+) "
                    r"rejoin_retries=(\d+) disconnects: (.*)$")


def load_binary():
    build = os.environ.get("HALDEN_BUILD") or os.path.join(ROOT, "build", "asan")
    return os.path.join(build, "bin", "halden-load")


def run_load(server, *args, timeout=60):
    """(exit code, output lines) of halden-load against the server."""
    result = subprocess.run([load_binary(), "--port", str(server.port), *args], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, timeout=timeout,
                            env=dict(os.environ, ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"))
    return result.returncode, result.stdout.decode("utf-8", "replace").splitlines()


class SpawnServer(ResourceServer):
    def __init__(self, **config):
        super().__init__(config=dict({"maxplayers": 8, "syncinterval": 30}, **config),
                         extra_xml=resources_xml("spawn"))
        self.add_resource("spawn", '<meta><script src="spawn.js" type="server" language="javascript"/></meta>',
                          {"spawn.js": SPAWN})


class LoadAgainstTheServer(unittest.TestCase):
    def test_bots_join_sync_chat_and_come_back_after_leaving(self):
        bots = 4
        with SpawnServer() as server:
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$", 30)
            code, lines = run_load(server, "--bots", str(bots), "--duration", "8", "--area", "20", "--chat", "1",
                                   "--rejoin", "0.25")
            connects = server.output().count("is attempting to connect")
        self.assertEqual(code, 0, "\n".join(lines))
        reports = [match.groups() for match in map(REPORT.match, lines) if match]
        self.assertGreaterEqual(len(reports), 6, "\n".join(lines))
        self.assertTrue(all(int(row[2]) == bots for row in reports))

        # Every bot is joined, sends its sync every interval and gets the records of the other
        # three, each with a relay latency from the stamp it carries.
        full = [row for row in reports if int(row[1]) == bots]
        self.assertTrue(full, "\n".join(lines))
        self.assertTrue(any(int(row[3]) > 0 and int(row[4]) > 0 and float(row[5]) > 0 for row in full), "\n".join(lines))
        self.assertTrue(all(int(row[7]) > 0 and int(row[8]) > 0 for row in full), "bytes go both ways")

        last = reports[-1]
        self.assertGreater(int(last[9]), 0, "the bots chatted")
        rejoins = int(last[10])
        self.assertGreater(rejoins, 0, "\n".join(lines))
        # A bot that left on purpose connected again; none is reported lost.
        self.assertEqual(last[12], "none", "\n".join(lines))
        self.assertGreater(connects, bots, server.output())

    def test_bad_options_are_refused_with_the_usage(self):
        cases = [
            (["--bots", "0"], "bad value for --bots"),
            (["--chat", "2"], "bad value for --chat"),
            (["--port"], "--port needs a value"),
            (["--fly", "1"], "unknown option --fly"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([load_binary(), *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        timeout=30)
                self.assertEqual(result.returncode, 64)
                self.assertIn(message, result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
