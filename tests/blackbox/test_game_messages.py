"""The game's own messages over the real port with two real clients: ped actions relayed to the
other client only and only from the ped's syncer, the time check of message 147, the game's
network events, and the native multiplayer match (session requests, the data relays with their
lengths, the host data) with the setting on, off, and on a game without such a mode."""

import math
import time
import unittest

from halden_client import (MSG_HOST_DATA, MSG_HOST_DATA_ANSWER, MSG_HOST_DATA_QUERY, MSG_HOST_SESSION,
                           MSG_JOIN_SESSION, MSG_MATCH_EPISODE, MSG_MATCH_REQUEST,
                           MSG_NATIVE_DATA, MSG_NATIVE_DATA_TAGGED, MSG_NATIVE_EVENT, MSG_PED_CROUCH, MSG_PED_FALL,
                           MSG_PED_JUMP, MSG_PED_RELAY_128, MSG_PED_RELAY_144, MSG_PED_RELAY_145, MSG_PED_RELAY_146,
                           MSG_PED_RELAY_147, MSG_PED_RELAY_148, MSG_PED_UNCROUCH, MSG_PED_WASTED, MSG_QUICK_MATCH,
                           MSG_STATE_BYTE, Client, Reader, Writer, build_native_data, build_native_event,
                           build_ped_action, build_ped_relay_147, expect_local_player, parse_native_data)
from harness import RUN_COMMAND_JS
from test_resources import ResourceServer, resources_xml

SCRIPT = """
"use strict";
addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, [0, 0, 0]);
});
for (const name of ["OnPedJump", "OnPedCrouch", "OnPedUncrouch"])
    addEventHandler(name, (event, ped) => console.log(name + " " + ped.id));
addEventHandler("OnPedFall", (event, ped, a, b, c) => console.log(`OnPedFall ${ped.id} ${a} ${b} ${c}`));
addEventHandler("OnPedWasted", (event, ped, killer, first, second, client) =>
    console.log(`OnPedWasted ${ped.id} ${killer ? killer.id : "null"} ${first} ${second} ${client.name}`));
function bytes(value) {
    return value === null ? "null" : Array.from(new Uint8Array(value)).join(",");
}
addEventHandler("OnAddIVNetworkEvent", (event, client, type, name, first, second) =>
    console.log(`OnAddIVNetworkEvent ${client.name} ${type} ${name} ${bytes(first)} ${bytes(second)}`));
addEventHandler("OnRequestSession", (event, client, episode) => {
    console.log(`OnRequestSession ${client.name} ${episode}`);
    if (episode == 9)
        event.preventDefault();
});
function ann() { return getClients().find(c => c.name == "Ann"); }
function bob() { return getClients().find(c => c.name == "Bob"); }
""" + RUN_COMMAND_JS

META = '<meta><script src="game.js" type="server" language="javascript"/></meta>'

# The ids a relay to the other client may carry: anything of these that arrives out of turn is
# a fault.
RELAYED = {MSG_PED_FALL, MSG_PED_JUMP, MSG_PED_CROUCH, MSG_PED_UNCROUCH, MSG_PED_RELAY_128, MSG_PED_RELAY_144,
           MSG_PED_RELAY_145, MSG_PED_RELAY_146, MSG_PED_RELAY_147, MSG_PED_RELAY_148, MSG_PED_WASTED,
           MSG_NATIVE_DATA, MSG_NATIVE_DATA_TAGGED}

# Each ped action with the fields after the ped id, and the log line its event writes (with the
# ped's id in place of {ped}), or None.
PED_ACTIONS = [
    (MSG_PED_FALL, Writer().i32(70000).i32(-5).i8(-3).data(), "OnPedFall {ped} 70000 -5 -3"),
    (MSG_PED_JUMP, b"", "OnPedJump {ped}"),
    (MSG_PED_CROUCH, b"", "OnPedCrouch {ped}"),
    (MSG_PED_UNCROUCH, b"", "OnPedUncrouch {ped}"),
    (MSG_PED_RELAY_128, Writer().u8(9).i32(1).i32(-2).data(), None),
    (MSG_PED_RELAY_144, b"\xab", None),
    (MSG_PED_RELAY_145, b"\xcd", None),
    (MSG_PED_RELAY_146, b"\x01\x02\x03\x04", None),
    (MSG_PED_RELAY_148, b"", None),
]


def game_server(game="rova:iv", **settings):
    config = {"game": game}
    config.update(settings)
    server = ResourceServer(config=config, extra_xml=resources_xml("game"))
    server.add_resource("game", META, {"game.js": SCRIPT})
    return server


class Player:
    """A real client that joined and knows its own player."""

    def __init__(self, server, name, game):
        self.client = Client(server.port)
        self.name = name
        self.slot = self.client.join_and_ready(name, game=game).slot
        self.ped = expect_local_player(self.client)

    def send(self, message_id, body):
        self.client.pump(0)
        self.client.send(message_id, body)

    def relays_until(self, message_id, body, timeout=5.0):
        """The (id, body) of every relayed message that arrives before the given one, which must
        arrive within the time."""
        seen = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                break
            if message == (message_id, body):
                return seen
            if message[0] in RELAYED:
                seen.append(message)
        raise AssertionError(f"{self.name} was not sent message {message_id} {body!r} within {timeout} s")

    def expect(self, message_id, timeout=5.0):
        return self.client.expect(message_id, timeout)

    def close(self):
        self.client.close()


class TwoPlayers:
    def __init__(self, server, game=5):
        server.wait_for_line(r"^START: Resource game started\.$")
        self.ann = Player(server, "Ann", game)
        self.bob = Player(server, "Bob", game)

    def __enter__(self):
        return self.ann, self.bob

    def __exit__(self, *exc):
        self.ann.close()
        self.bob.close()


def marker(player):
    """A jump of the player's own ped: relayed in order after everything the player sent
    before."""
    return MSG_PED_JUMP, build_ped_action(player.ped)


class PedActions(unittest.TestCase):
    def test_a_table_of_ped_actions_reaches_the_other_client_and_never_the_sender(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            for message_id, fields, line in PED_ACTIONS:
                with self.subTest(message=message_id):
                    body = build_ped_action(ann.ped, fields)
                    # Bytes after the fields are not relayed.
                    ann.send(message_id, body + b"\xee")
                    self.assertEqual(bob.relays_until(message_id, body), [])
                    if line:
                        server.wait_for_line("^" + line.format(ped=ann.ped) + "$")
            # Nothing of Ann's came back to Ann: Bob's jump is the first relay she sees.
            bob.send(*marker(bob))
            self.assertEqual(ann.relays_until(*marker(bob)), [])

    def test_actions_for_another_clients_ped_and_truncated_bodies_do_nothing(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            for message_id, fields, _ in PED_ACTIONS:
                ann.send(message_id, build_ped_action(bob.ped, fields))
                ann.send(message_id, build_ped_action(ann.ped, fields)[:-1])
                ann.send(message_id, build_ped_action(9999, fields))
            ann.send(MSG_PED_WASTED, Writer().i32(bob.ped).i32(ann.ped).u8(1).u8(2).data())
            ann.send(MSG_PED_RELAY_147, build_ped_relay_147(bob.ped, 1.0))
            ann.send(MSG_PED_RELAY_147, build_ped_relay_147(ann.ped, 1.0)[:-1])
            ann.send(*marker(ann))
            self.assertEqual(bob.relays_until(*marker(ann)), [])
            server.wait_for_line(rf"^OnPedJump {ann.ped}$")
            self.assertNotIn("OnPedFall", server.output())
            self.assertNotIn("OnPedWasted", server.output())
            self.assertNotIn(f"OnPedJump {bob.ped}", server.output())

    def test_relay_147_passes_a_time_of_2_and_drops_0_2_5_and_nan(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            for t in (0.0, 2.5, math.nan):
                ann.send(MSG_PED_RELAY_147, build_ped_relay_147(ann.ped, t))
            passed = build_ped_relay_147(ann.ped, 2.0)
            ann.send(MSG_PED_RELAY_147, passed)
            self.assertEqual(bob.relays_until(MSG_PED_RELAY_147, passed), [])
            vectors = Writer().f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).data()
            second = build_ped_relay_147(ann.ped, 0.5, kind=2, vectors=vectors)
            ann.send(MSG_PED_RELAY_147, second)
            self.assertEqual(bob.relays_until(MSG_PED_RELAY_147, second), [])

    def test_the_syncers_death_report_raises_on_ped_wasted_and_is_not_relayed(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            ann.send(MSG_PED_WASTED, Writer().i32(ann.ped).i32(bob.ped).u8(41).u8(7).data())
            server.wait_for_line(rf"^OnPedWasted {ann.ped} {bob.ped} 41 7 Ann$")
            ann.send(*marker(ann))
            self.assertEqual(bob.relays_until(*marker(ann)), [])


class NativeEvents(unittest.TestCase):
    def test_type_3_raises_weapon_damage_event_and_type_27_is_dropped(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            ann.send(MSG_NATIVE_EVENT, build_native_event(27, b"\x01", b"\x02"))
            ann.send(MSG_NATIVE_EVENT, build_native_event(3, bytes(1025)))
            ann.send(MSG_NATIVE_EVENT, build_native_event(3, b"\x01\x02", b"\x03")[:-1])
            ann.send(MSG_NATIVE_EVENT, build_native_event(3, b"\xde\xad", b""))
            server.wait_for_line(r"^OnAddIVNetworkEvent Ann 3 WEAPON_DAMAGE_EVENT 222,173 null$")
            self.assertEqual(server.output().count("OnAddIVNetworkEvent"), 1)


class NativeMultiplayer(unittest.TestCase):
    def test_session_requests_relays_with_lengths_and_host_data(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            # The default settings: game mode 8, the episode the client asks for.
            ann.send(MSG_MATCH_REQUEST, b"\x02")
            self.assertEqual(ann.expect(MSG_QUICK_MATCH), Writer().i32(8).i32(2).data())
            server.wait_for_line(r"^OnRequestSession Ann 2$")
            # A script that prevents the session leaves the request unanswered.
            ann.send(MSG_MATCH_REQUEST, b"\x09")
            server.wait_for_line(r"^OnRequestSession Ann 9$")

            data = bytes(range(1, 7))
            ann.send(MSG_NATIVE_DATA, build_native_data(bob.slot, data, length=6))
            ann.send(MSG_NATIVE_DATA, build_native_data(bob.slot, data, length=7))
            ann.send(MSG_NATIVE_DATA, build_native_data(bob.slot, data, length=4))
            ann.send(MSG_NATIVE_DATA_TAGGED, build_native_data(bob.slot, data, length=3, tag=0x1234))
            ann.send(MSG_NATIVE_DATA_TAGGED, build_native_data(bob.slot, data, length=9, tag=0x1234))
            received = [parse_native_data(bob.expect(MSG_NATIVE_DATA)),
                        parse_native_data(bob.expect(MSG_NATIVE_DATA)),
                        parse_native_data(bob.expect(MSG_NATIVE_DATA_TAGGED), tagged=True)]
            self.assertEqual(received, [(None, ann.slot, data), (None, ann.slot, data[:4]),
                                        (0x1234, ann.slot, data[:3])],
                             "exactly the declared length; shorter data is dropped")

            bob.send(MSG_HOST_DATA, b"\x01\x03abc")
            ann.send(MSG_HOST_DATA_QUERY, Writer().u16(bob.slot).data())
            self.assertEqual(ann.expect(MSG_HOST_DATA_ANSWER), Writer().u16(bob.slot).u8(1).u8(3).data() + b"abc")

            # Nothing of it reached Ann herself, and the prevented session sent nothing.
            bob.send(*marker(bob))
            self.assertEqual(ann.relays_until(*marker(bob)), [])
            self.assertFalse([m for m in ann.client.skipped if m[0] in (MSG_QUICK_MATCH, MSG_MATCH_EPISODE)
                              and m[1] != Writer().i32(8).i32(2).data()])

    def test_the_relays_are_off_with_the_setting_off_and_for_a_game_without_the_mode(self):
        for game, game_id, settings in (("rova:iv", 5, {"iv_nativemultiplayer": False}), ("rova:iii", 1, {})):
            with self.subTest(game=game, **settings), game_server(game, **settings) as server, \
                    TwoPlayers(server, game_id) as (ann, bob):
                ann.send(MSG_NATIVE_DATA, build_native_data(bob.slot, b"\x01"))
                ann.send(MSG_NATIVE_DATA_TAGGED, build_native_data(bob.slot, b"\x01", tag=1))
                bob.send(MSG_HOST_DATA, b"\x01\x01a")
                bob.send(MSG_HOST_DATA_QUERY, Writer().u16(ann.slot).data())
                # Without the mode a session request gets only its episode.
                bob.send(MSG_MATCH_REQUEST, b"\x04")
                self.assertEqual(bob.expect(MSG_MATCH_EPISODE), Writer().i32(4).data())
                ann.send(*marker(ann))
                self.assertEqual(bob.relays_until(*marker(ann)), [])
                self.assertFalse([m for m in bob.client.skipped if m[0] == MSG_HOST_DATA_ANSWER])


class MatchNatives(unittest.TestCase):
    def test_scripts_put_clients_into_matches_and_set_their_camera_interior(self):
        with game_server() as server, TwoPlayers(server) as (ann, bob):
            server.command("run rova.quickMatch(ann(), 4, 1)", r"^ran null$")
            self.assertEqual(ann.expect(MSG_QUICK_MATCH), Writer().i32(4).i32(1).data())
            server.command("run rova.hostSession(ann(), 6, 2)", r"^ran null$")
            self.assertEqual(ann.expect(MSG_HOST_SESSION), Writer().i32(6).i32(2).data())
            server.command("run rova.joinSession(bob(), ann())", r"^ran null$")
            self.assertEqual(bob.expect(MSG_JOIN_SESSION), Writer().i32(6).i32(2).i32(ann.slot).data())

            ann.send(MSG_STATE_BYTE, b"\x05")
            ann.send(*marker(ann))
            bob.relays_until(*marker(ann))
            server.command("run ann().cameraInterior", r"^ran 5$")
            server.command("run bob().cameraInterior = 263", r"^ran 263$")
            self.assertEqual(bob.expect(MSG_STATE_BYTE), b"\x07")
            server.command("run bob().cameraInterior", r"^ran 7$")

    def test_the_match_functions_are_errors_on_another_game(self):
        with game_server("rova:iii") as server, TwoPlayers(server, 1) as (ann, bob):
            line = server.command("run rova.quickMatch(ann(), 4, 1)", r"^(ran|failed) ").string
            self.assertTrue(line.startswith("failed "), line)
            self.assertIn("Rova IV specific function.", line)
