"""Players talking to the real server with real ENet clients: chat, commands, the script functions
that send chat, the server's name and game mode, and a chat flood that must not slow anybody
else down."""

import re
import sys
import time
import unittest

from halden_client import (MSG_CHAT, MSG_COMMAND, MSG_GAME_MODE, MSG_SERVER_NAME, Client, Reader,
                           build_chat, build_command, parse_chat)
from test_resources import ResourceServer, resources_xml

LIME = 0xFF00FF00
RED = 0xFFFF0000
BLUE = 0xFF0000FF
REPLACEMENT = "\ufffd"

TALK_SCRIPT = r"""
addEventHandler("OnPlayerChat", (event, client, text) => {
    console.log("chat event from " + client.name + ": " + JSON.stringify(text));
    if (text === "hide me")
        event.preventDefault();
});
addEventHandler("OnPlayerCommand", (event, client, command, parameters) => {
    console.log("command event " + JSON.stringify(command) + " with " + parameters.length + " characters");
});
addCommandHandler("cmd", (command, parameters, client) => {
    console.log("cmd ran by " + client.name + " with " + parameters.length + " characters");
});
addCommandHandler("colours", (command, parameters, client) => {
    message("to everyone");
    messageClient("only for " + client.name, client, 0xFF0000FF);
    messageAllExcept("everyone but " + client.name, client, COLOUR_RED);
});
addCommandHandler("rename", (command, parameters) => {
    server.name = parameters;
    server.gameMode = "mode " + parameters;
    console.log("renamed to " + server.name + "; port " + server.port + ", " + server.maxClients +
                " clients, game " + server.game);
});
addCommandHandler("halt", () => server.shutdown());
addNetworkHandler("Ping", (client, value) => console.log("ping from " + client.name + " " + value));
"""


def talk_server(**config):
    server = ResourceServer(config=config, extra_xml=resources_xml("talk"))
    server.add_resource("talk", '<meta><script src="talk.js" type="server" language="javascript"/></meta>',
                        {"talk.js": TALK_SCRIPT})
    return server


class TwoPlayers:
    """Ann and Bob joined and ready on a started server."""

    def __init__(self, server):
        server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
        self.ann = Client(server.port)
        self.ann.join_and_ready("Ann")
        self.bob = Client(server.port)
        self.bob.join_and_ready("Bob")

    def close(self):
        self.ann.close()
        self.bob.close()

    def marker(self, text="marker"):
        """Ann says `text`; both must see it as the next chat, so nothing came in between."""
        self.ann.chat(text)
        for client in (self.ann, self.bob):
            self_chat = client.expect_chat()
            if self_chat != (1, "Ann: " + text):
                raise AssertionError(f"expected the marker, got {self_chat!r}")


class Chat(unittest.TestCase):
    def test_the_chat_table(self):
        with talk_server() as server:
            players = TwoPlayers(server)
            try:
                ann, bob = players.ann, players.bob

                ann.chat("hello there")
                self.assertEqual(ann.expect_chat(), (1, "Ann: hello there"))
                self.assertEqual(bob.expect_chat(), (1, "Ann: hello there"))
                server.wait_for_line(r"^Ann: hello there$")

                # A handler that prevents the chat keeps it from the log and from both clients.
                ann.chat("hide me")
                server.wait_for_line(r'^chat event from Ann: "hide me"$')
                # Nothing that says nothing reaches anybody.
                ann.send(MSG_CHAT, build_chat(""))
                ann.send(MSG_CHAT, build_chat("x" * 4097))
                ann.send(MSG_CHAT, build_chat(b"\x00after a zero byte"))
                ann.send(MSG_CHAT, build_chat("cut short", length=50))
                players.marker("after the silent ones")
                # The clients may see the marker before the server's output shows it.
                server.wait_for_line(r"^Ann: after the silent ones$")
                self.assertNotIn("Ann: hide me", server.output())
                self.assertEqual(server.output().count("chat event from Ann"), 3, "hello, hide me and the marker")

                # Terminal escapes and broken UTF-8 are replaced before anybody sees them.
                ann.chat(b"\x1b[2Jwiped \xff\xc2\x9b1m")
                expected = "Ann: " + REPLACEMENT + "[2Jwiped " + REPLACEMENT + REPLACEMENT + "1m"
                self.assertEqual(bob.expect_chat(), (1, expected))
                server.wait_for_line("^" + re.escape(expected) + "$")
                self.assertNotIn("\x1b", server.output(), "no escape sequence reached the console")
                log = server.log_text()
                self.assertIn("Ann: hello there", log)
                self.assertIn(expected, log)
                self.assertNotIn("\x1b", log, "nor the log file")
            finally:
                players.close()

    def test_message_functions_reach_exactly_their_clients_in_their_colours(self):
        with talk_server() as server:
            players = TwoPlayers(server)
            try:
                players.ann.command("colours")
                self.assertEqual(players.ann.expect_chat(), (LIME, "to everyone"))
                self.assertEqual(players.ann.expect_chat(), (BLUE, "only for Ann"))
                self.assertEqual(players.bob.expect_chat(), (LIME, "to everyone"))
                self.assertEqual(players.bob.expect_chat(), (RED, "everyone but Ann"))
                players.marker()
            finally:
                players.close()


class Commands(unittest.TestCase):
    def test_the_command_table(self):
        with talk_server() as server:
            players = TwoPlayers(server)
            try:
                ann = players.ann
                start = server.line_count()
                ann.command("cmd", "a" * 255)
                ann.command("CMD", "a" * 256)
                ann.send(MSG_COMMAND, build_command("", "no name"))
                ann.command("nocmd", "unhandled")
                players.marker()
                # The clients may see the marker before the server's output shows what came first.
                end = server.barrier()
                script_lines = [line for line in server.lines[start:end]
                                if line.startswith(("cmd ran", "command event"))]
                self.assertEqual(script_lines, [
                    'command event "cmd" with 255 characters',
                    "cmd ran by Ann with 255 characters",
                    'command event "CMD" with 256 characters',
                    'command event "nocmd" with 9 characters',
                ])
                # The marker was the next chat Ann got: an unknown command is not answered.
                self.assertNotIn("is not recognized", "\n".join(server.lines[start:end]))
            finally:
                players.close()


class ServerProperties(unittest.TestCase):
    def test_name_and_game_mode_reach_every_client_and_shutdown_stops_the_server(self):
        server = talk_server(maxplayers=5)
        with server:
            players = TwoPlayers(server)
            try:
                players.ann.command("rename", "Night Racing")
                for client in (players.ann, players.bob):
                    self.assertEqual(Reader(client.expect(MSG_SERVER_NAME)).string(), "Night Racing")
                    self.assertEqual(Reader(client.expect(MSG_GAME_MODE)).string(), "mode Night Racing")
                server.wait_for_line(rf"^renamed to Night Racing; port {server.port}, 5 clients, game 1$")

                players.ann.command("rename", "n" * 70)
                self.assertEqual(Reader(players.bob.expect(MSG_SERVER_NAME)).string(), "n" * 63)

                players.bob.command("halt")
                server.wait_for_line(r"^Script requested server shutdown!$")
                self.assertEqual(server.wait(), 0)
            finally:
                players.close()


class Flood(unittest.TestCase):
    MESSAGES = 2000

    def test_a_chat_flood_leaves_the_other_players_chat_and_events_flowing(self):
        with talk_server() as server:
            players = TwoPlayers(server)
            try:
                ann, bob = players.ann, players.bob
                started = time.monotonic()
                for i in range(self.MESSAGES):
                    ann.chat(f"spam {i}")
                    # Acknowledgements must flow for ENet to keep sending: the flood is on the
                    # wire while the others talk, not queued in the client.
                    if i % 50 == 49:
                        ann.pump(0)
                # Sent on the same reliable channel after the flood: once it runs, the server
                # has read every line of the flood.
                ann.network_event("Ping", [self.MESSAGES])
                sent = time.monotonic()

                bob.chat("still here")
                bob.network_event("Ping", [7])
                # Both keep servicing their connections: what Ann still has queued goes out, and
                # only Bob's own ENet host resends what a full server socket buffer dropped.
                served = {}
                deadline = time.monotonic() + 60
                while len(served) < 3:
                    self.assertLess(time.monotonic(), deadline, f"served so far: {sorted(served)}")
                    bob.pump(0)
                    message = ann.receive(0.02)
                    if message is not None and message[0] == MSG_CHAT:
                        colour, text = parse_chat(message[1])
                        if text == "Bob: still here":
                            served.setdefault("Bob's chat", time.monotonic())
                        else:
                            self.assertTrue(text.startswith("Ann: spam "), text)
                    output = server.output()
                    if re.search(r"(?m)^ping from Bob 7$", output):
                        served.setdefault("Bob's event", time.monotonic())
                    if re.search(rf"(?m)^ping from Ann {self.MESSAGES}$", output):
                        served.setdefault("the flood's end", time.monotonic())
                server.barrier(timeout=30)
                console_served = time.monotonic()

                output = server.output()
                self.assertEqual(output.count("Ann sends chat and commands faster than 20 per second"), 1)
                relayed = output.count("\nAnn: spam ")
                self.assertLess(relayed, self.MESSAGES, "the flood was throttled")
                print(f"\nflood of {self.MESSAGES} chat messages: handed to ENet in {sent - started:.2f} s; "
                      + ", ".join(f"{what} served {when - sent:.2f} s later" for what, when in served.items())
                      + f", the console {console_served - sent:.2f} s later; "
                      f"{relayed} of the flood's lines were relayed", file=sys.stderr)
            finally:
                players.close()


class ChatEncoding(unittest.TestCase):
    """The test client's chat encoders, checked against the wire layout (no server)."""

    def test_chat_and_command_bodies(self):
        self.assertEqual(build_chat("hi").hex(), "02000000" "6869")
        self.assertEqual(build_command("go", "").hex(), "02000000" "676f" "00000000")
        self.assertEqual(parse_chat(bytes.fromhex("02000000" "0100ff00" "6869")), (0x00FF0001, "hi"))


if __name__ == "__main__":
    unittest.main()
