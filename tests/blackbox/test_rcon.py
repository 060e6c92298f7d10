"""The remote console of the real server over its real port, with Python's WebSocket client:
logins, commands and their answers, limits on frames and on guessing, the watched log, plain
HTTP on the same port, a failed bind and "/quit"."""

import re
import socket
import time
import unittest
import urllib.request

from halden_client import MSG_CLIENT_ADDED, Client
from harness import ServerProcess
from rcon_client import (COMMAND, LOGIN, NOT_RECOGNIZED, OUTPUT, RESOURCES, WATCH, Closed, RConClient,
                         client_frame, string)
from test_resources import ResourceServer, resources_xml

PASSWORD = "swordfish"
RCON = {"rcon": True, "rconpassword": PASSWORD}
DEMO_META = '<meta><script src="server.js" type="server" language="javascript"/></meta>'
DEMO_SCRIPT = 'addCommandHandler("shout", (name, text) => { console.log("shouted " + text); });\n'


def demo_server(config=None, **kwargs):
    server = ResourceServer(config=dict(RCON, **(config or {})), extra_xml=resources_xml("demo"), **kwargs)
    server.add_resource("demo", DEMO_META, {"server.js": DEMO_SCRIPT})
    return server


def started(server):
    if server.process is None:
        server.start()
    server.wait_until_listening()
    server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
    return server


class Logins(unittest.TestCase):
    def test_the_right_password_is_accepted_and_a_wrong_one_refused(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                rcon.send(LOGIN, string(PASSWORD))
                answer = rcon.receive()
                self.assertEqual(answer.raw, bytes.fromhex("0234525402000000") + b"\x01")
            with RConClient(server.rcon_port, source="127.0.0.2") as rcon:
                rcon.send(LOGIN, string("Swordfish"))
                self.assertEqual(rcon.receive().raw, bytes.fromhex("0234525402000000") + b"\x00")
            server.wait_for_line(r"^RCon: 127\.0\.0\.1 logged in$")
            server.wait_for_line(r"^RCon: wrong password from 127\.0\.0\.2$")

    def test_without_a_configured_password_nobody_logs_in(self):
        with started(demo_server(config={"rconpassword": None})) as server:
            with RConClient(server.rcon_port) as rcon:
                self.assertFalse(rcon.login(""))
                self.assertFalse(rcon.login(PASSWORD))

    def test_a_command_before_login_is_answered_not_authenticated(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                rcon.send(COMMAND, string("/stop demo"))
                self.assertEqual(rcon.receive().raw,
                                 bytes.fromhex("023452540100000005") + string("Not authenticated"))
            server.barrier()
            self.assertNotIn("STOP: Resource demo stopped.", server.output())

    def test_authentication_is_not_carried_over_a_reconnect(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                self.assertTrue(rcon.login(PASSWORD))
            with RConClient(server.rcon_port) as rcon:
                rcon.send(COMMAND, string("/stop demo"))
                self.assertEqual(rcon.receive().text, "Not authenticated")


class Commands(unittest.TestCase):
    def test_the_command_table_answers_the_connection_that_ran_it(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                self.assertTrue(rcon.login(PASSWORD))
                cases = [
                    ("/stop", [(5, "No resource specified!")]),
                    ("/start nosuch", [(5, "Unable to find the resource nosuch!")]),
                    ("/nosuch arg", [(5, "'nosuch" + NOT_RECOGNIZED), (4, "'/nosuch" + NOT_RECOGNIZED)]),
                    # Chat needs a speaker, which the remote console is not.
                    ("hello everyone", []),
                    ("/", [(4, "'/" + NOT_RECOGNIZED)]),
                    ("/shout loud", []),
                    ("/stop demo", [(3, "Stopped resource demo")]),
                    ("/stop demo", [(5, "Failed to stop resource demo")]),
                    ("/start demo", [(3, "Started resource demo")]),
                    ("/restart demo", [(3, "Restarted resource demo")]),
                    ("/" + "x" * 300, [(4, "'/" + "x" * 300 + NOT_RECOGNIZED)]),
                ]
                for line, expected in cases:
                    with self.subTest(line[:40]):
                        self.assertEqual(rcon.command(line), expected)
            server.wait_for_line(r"^shouted loud$")
            server.wait_for_line(r'^RCon: 127\.0\.0\.1 ran "/stop demo"$')
            server.wait_for_line(r"^STOP: Resource demo stopped\.$")
            output = server.output()
            # The answers went to the remote console, not to the server's own console.
            self.assertNotIn("Stopped resource demo", output)
            self.assertNotIn("No resource specified!", output)

    def test_quit_stops_the_server_with_status_0(self):
        server = demo_server().start()
        try:
            started(server)
            with RConClient(server.rcon_port) as rcon:
                self.assertTrue(rcon.login(PASSWORD))
                rcon.send(COMMAND, string("/quit"))
                self.assertEqual(server.wait(), 0)
            self.assertIn("Server shutting down...", server.output())
        finally:
            server.close()

    def test_watchers_see_the_server_log_and_the_resource_list(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                self.assertTrue(rcon.login(PASSWORD))
                rcon.send(WATCH, b"\x03")
                message = rcon.receive()
                self.assertEqual(message.id, RESOURCES)
                self.assertEqual(message.resources, [("demo", 1)])
                # A line the server logs (here the answer to a typed command) reaches the watcher.
                server.send_console("frobnicate")
                while True:
                    message = rcon.receive()
                    self.assertIsNotNone(message, "the typed command's answer reaches the watcher")
                    if message.id == OUTPUT and message.text == "'frobnicate" + NOT_RECOGNIZED:
                        self.assertEqual(message.level, 5)
                        break
                server.send_console("stop demo")
                while True:
                    message = rcon.receive()
                    self.assertIsNotNone(message)
                    if message.id == RESOURCES:
                        self.assertEqual(message.resources, [("demo", 0)])
                        break


class Limits(unittest.TestCase):
    def test_oversized_text_and_garbage_frames(self):
        with started(demo_server()) as server:
            with RConClient(server.rcon_port) as rcon:
                # Ignored, without closing.
                rcon.send_raw("a text frame")
                rcon.send_raw(client_frame(LOGIN, string(PASSWORD)).decode("latin-1"))
                rcon.send_raw(b"\x86\x02\x34")
                rcon.send_raw(b"")
                rcon.send_raw(bytes(range(200)))
                rcon.send_raw(client_frame(77, b"whatever"))
                self.assertTrue(rcon.login(PASSWORD), "the connection still works")
                # After login a message may be larger, but not without end.
                self.assertEqual(rcon.command("/" + "y" * 600), [(4, "'/" + "y" * 600 + NOT_RECOGNIZED)])
                rcon.send(COMMAND, string("/" + "z" * 2000))
                self.assertEqual(rcon.wait_closed(), 1009)
            with RConClient(server.rcon_port) as rcon:
                rcon.send(LOGIN, string("p" * 600))
                self.assertEqual(rcon.wait_closed(), 1009)
            with RConClient(server.rcon_port) as rcon:
                rcon.send_raw(b"\x00" * 100000)
                self.assertEqual(rcon.wait_closed(), 1009)
            self.assertNotIn("AddressSanitizer", server.output())

    def test_guessing_is_slowed_while_the_game_loop_keeps_serving(self):
        with started(demo_server()) as server:
            with Client(server.port) as ann:
                ann.join_and_ready("Ann")
                guesses = 0
                closed = 0
                start = time.monotonic()
                while guesses < 50:
                    with RConClient(server.rcon_port) as rcon:
                        try:
                            while guesses < 50:
                                rcon.login(f"guess{guesses}")
                                guesses += 1
                                ann.pump(0)
                        except Closed:
                            closed += 1
                guess_time = time.monotonic() - start
                # The game loop kept serving meanwhile: a client joins and Ann hears of it, and a
                # console command is answered.
                with Client(server.port) as bob:
                    self.assertEqual(bob.join_and_ready("Bob").slot, 1)
                    ann.expect(MSG_CLIENT_ADDED)
                server.barrier()
                checks = len(re.findall(r"RCon: wrong password from 127\.0\.0\.1", server.output()))
                self.assertGreaterEqual(closed, 50 // 3 - 1, "every third failure closes the connection")
                self.assertLess(checks, 15, "waiting guesses are refused without a password check")

                # The right password works again from that address within a minute.
                start = time.monotonic()
                accepted = False
                while not accepted and time.monotonic() - start < 60:
                    with RConClient(server.rcon_port) as rcon:
                        try:
                            accepted = rcon.login(PASSWORD)
                            if not accepted:
                                wait = re.search(r"try again in (\d+) s", " ".join(
                                    note.text for note in rcon.notes if note.text))
                                time.sleep(int(wait.group(1)) if wait else 0.5)
                        except Closed:
                            pass
                waited = time.monotonic() - start
                print(f"\n50 wrong logins in {guess_time:.2f} s, {checks} checked, {closed} connections "
                      f"closed; right password accepted after {waited:.1f} s")
                self.assertTrue(accepted)
                self.assertLess(waited, 60)
                self.assertTrue(ann.connected)


class Port(unittest.TestCase):
    def test_plain_http_on_the_remote_console_port_is_answered_by_the_download_server(self):
        with started(demo_server()) as server:
            with urllib.request.urlopen(f"http://127.0.0.1:{server.rcon_port}/sig", timeout=10) as answer:
                self.assertEqual(answer.status, 200)
                self.assertEqual(answer.read(), b"VSKE")
            with urllib.request.urlopen(f"http://127.0.0.1:{server.rcon_port}/admin/", timeout=10) as answer:
                self.assertEqual(answer.status, 200)
                self.assertIn(b"<title>Halden remote console</title>", answer.read())

    def test_a_taken_port_fails_start_up(self):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
            taken.bind(("0.0.0.0", 0))
            taken.listen()
            server = ServerProcess(config=dict(RCON, rconport=taken.getsockname()[1]))
            try:
                self.assertEqual(server.run_to_exit(), 1)
                self.assertIn("Failed to start the RCon server!", server.output())
            finally:
                server.close()

    def test_without_rcon_nothing_listens_on_the_port(self):
        with ServerProcess() as server:
            server.wait_until_listening()
            server.barrier()
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
                self.assertNotEqual(probe.connect_ex(("127.0.0.1", server.rcon_port)), 0)


if __name__ == "__main__":
    unittest.main()
