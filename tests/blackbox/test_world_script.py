"""Script calls of the world and the map elements over the real port: the clock and weather
calls with the messages they send, the create tails of blips, markers, pickups and dummies, a
resource map's pickups, and the argument errors of the game's functions."""

import math
import struct
import time
import unittest

from halden_client import (MSG_CREATE_ELEMENTS, MSG_DELETE_ELEMENTS, MSG_JOIN_COMPLETE, MSG_WORLD_CLOCK,
                           MSG_MINUTE_DURATION, MSG_WORLD_TIMER, MSG_WORLD_WEATHER, WORLD_MESSAGES, ElementClient,
                           parse_create_elements, parse_element_ids)
from harness import RUN_COMMAND_JS
from test_resources import ResourceServer, resources_xml

SCRIPT = """
"use strict";
addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, [1, 1, 1]);
});
""" + RUN_COMMAND_JS + """addCommandHandler("place", () => {
    const player = getClients()[0].player;
    const ids = [game.createBlip(0, [1, 2, 3]).id, game.createBlipAttachedTo(player, 56, 4, 0, false, true).id,
                 game.createSphere([2, 2, 2]).id, game.createPickup(1240, [3, 3, 3], 9).id,
                 game.createDummyElement([4, 4, 4]).id, player.id];
    console.log("ran " + JSON.stringify(ids));
});
"""

META = ('<meta><script src="world.js" type="server" language="javascript"/>'
        '<map src="world.xml" type="server"/></meta>')

MAP = """<MAP>
  <PICKUP posX="3" x="99" y="4" model="1240"/>
  <pickup x="5" posY="6" posZ="7"/>
  <Vehicle model="130" posX="1" y="2" angle="90" rotZ="45"/>
  <marker x="1" y="1" z="1"/>
</MAP>
"""

# The longest minute keeps the clock where the test puts it.
SETTINGS = {"minuteduration": 4294967, "streamindistance": 100, "streamoutdistance": 200, "streaminterval": 500,
            "pickupstreamindistance": 100, "pickupstreamoutdistance": 200}


def floats(*values):
    return struct.pack(f"<{len(values)}f", *values)


class WorldScript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ResourceServer(config=SETTINGS,
                                    extra_xml=resources_xml("world") + '<cvar name="Gravity" value="0.008"/>')
        cls.server.add_resource("world", META, {"world.js": SCRIPT, "world.xml": MAP})
        cls.server.start()
        cls.server.wait_for_line(r"^START: Resource world started\.$")
        cls.client = ElementClient(cls.server.port)
        cls.client.join_and_ready("Ann")
        cls.created = {}
        cls.player_id = None
        while True:
            message = cls.client.receive(10.0)
            if message is None:
                raise TimeoutError("no join completion")
            cls._take(message)
            if message[0] == MSG_JOIN_COMPLETE:
                break

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.server.close()

    @classmethod
    def _take(cls, message):
        if message[0] == MSG_CREATE_ELEMENTS:
            for record in parse_create_elements(message[1]):
                cls.created[record.id] = record
        elif message[0] == MSG_DELETE_ELEMENTS:
            for element_id in parse_element_ids(message[1]):
                cls.created.pop(element_id, None)

    def run_code(self, code):
        """The logged outcome of the code: ("ran", json) or ("failed", message)."""
        line = self.server.command("run " + code, r"^(ran|failed) ").string
        kind, _, rest = line.partition(" ")
        return kind, rest

    def world_messages_after(self, code):
        """The world messages that the code's call brings, up to a marker weather of 99 forced."""
        for _ in range(3):
            outcome = self.run_code(code)
            self.assertEqual(self.run_code("game.forceWeather(99)")[0], "ran")
            messages = []
            while True:
                message = self.client.receive(5.0)
                self.assertIsNotNone(message, "the marker weather did not arrive")
                self._take(message)
                message = (message[0], bytes(message[1]))
                if message == (MSG_WORLD_WEATHER, b"\x01\x63"):
                    break
                if message[0] in WORLD_MESSAGES:
                    messages.append(message)
            # The ten-second resend may fall into the window; then the case runs again.
            if MSG_WORLD_TIMER not in [i for i, _ in messages]:
                return outcome, messages
        self.fail("every try met a periodic resend")

    def test_clock_and_weather_calls_send_what_they_change_at_the_next_frame(self):
        self.world_messages_after("game.time.hour = 0; game.time.minute = 0; game.time.second = 0; game.time.day = 0")
        cases = [
            ("hour", "game.time.hour = 13", [(MSG_WORLD_CLOCK, bytes([13, 0, 0, 0]))]),
            ("negative hour", "game.time.hour = -1", [(MSG_WORLD_CLOCK, bytes([23, 0, 0, 0]))]),
            ("minutes carry into hours", "game.time.hour = 10; game.time.minute = 125",
             [(MSG_WORLD_CLOCK, bytes([12, 5, 0, 0]))]),
            ("seconds", "game.time.second = 30", [(MSG_WORLD_CLOCK, bytes([12, 5]) + struct.pack("<H", 500))]),
            ("negative minute", "game.time.hour = 0; game.time.minute = -1; game.time.second = 0",
             [(MSG_WORLD_CLOCK, bytes([23, 59, 0, 0]))]),
            ("overflowing hour", "game.time.hour = 2147483647", None),
            ("day alone sends nothing", "game.time.day = 3", []),
            ("weather keeps its low byte", "game.weather = 260", [(MSG_WORLD_WEATHER, b"\x00\x04")]),
            ("forced weather", "game.forceWeather(7)", [(MSG_WORLD_WEATHER, b"\x01\x07")]),
        ]
        for what, code, expected in cases:
            with self.subTest(what):
                outcome, messages = self.world_messages_after(code)
                if expected is None:
                    self.assertEqual(outcome[0], "ran")
                    self.assertEqual([i for i, _ in messages], [MSG_WORLD_CLOCK])
                    hour, minute = messages[0][1][0], messages[0][1][1]
                    self.assertLess(hour, 24)
                    self.assertLess(minute, 60)
                    continue
                self.assertEqual(messages, expected)
                if what.startswith("refused"):
                    self.assertEqual(outcome[0], "failed")
        # 2147483647 hours are 7 o'clock; the day was set to 3 after them.
        self.assertEqual(self.run_code("[game.time.day, game.time.hour]"), ("ran", "[3,7]"))
        self.assertEqual(self.world_messages_after("game.time.hour = -25; [game.time.day, game.time.hour]")[0],
                         ("ran", "[1,23]"))

        cases = [
            ("minute duration", "game.time.minuteDuration = 0.5",
             [(MSG_MINUTE_DURATION, struct.pack("<I", 500))]),
            ("refused minute duration", "game.time.minuteDuration = 0", []),
            ("refused infinite minute duration", "game.time.minuteDuration = Infinity", []),
        ]
        try:
            for what, code, expected in cases:
                with self.subTest(what):
                    outcome, messages = self.world_messages_after(code)
                    self.assertEqual(messages, expected)
                    self.assertEqual(outcome[0], "failed" if what.startswith("refused") else "ran")
        finally:
            self.run_code("game.time.minuteDuration = 4294967")

    def wait_for_created(self, ids, timeout=10.0):
        deadline = time.monotonic() + timeout
        while not all(element_id in self.created for element_id in ids):
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            self.assertIsNotNone(message, f"elements {ids} did not all arrive")
            self._take(message)
        return [self.created[element_id] for element_id in ids]

    def test_blips_markers_pickups_and_dummies_arrive_with_their_create_tails(self):
        kind, text = self.server.command("place", r"^ran ").string.partition(" ")[::2]
        self.assertEqual(kind, "ran")
        ids = [int(part) for part in text.strip("[]").split(",")]
        blip, attached, marker, pickup, dummy = self.wait_for_created(ids[:5])
        # A blip's create tail is followed by its sync record, its position.
        self.assertEqual(blip.rest, floats(1, 2, 3) + bytes([1, 2]) + struct.pack("<I", 0) + floats(1, 2, 3))
        self.assertEqual(attached.parent, ids[5])
        self.assertTrue(attached.rest.startswith(floats(1, 1, 1) + bytes([6, 4]) + struct.pack("<I", 56)),
                        "the player's position, icon flag and second switch")
        self.assertEqual(marker.rest, floats(2, 2, 2, 3.0))
        self.assertEqual(pickup.rest, floats(3, 3, 3) + struct.pack("<iBi", 1240, 9, 0))
        self.assertEqual(dummy.rest, b"")

    def test_the_resource_map_builds_its_pickups_and_stopping_removes_them(self):
        pickups = [record for record in self.wait_for_map_pickups()]
        self.assertEqual(sorted(record.rest for record in pickups),
                         sorted([floats(3, 4, 0) + struct.pack("<iBi", 1240, 2, 0),
                                 floats(5, 6, 7) + struct.pack("<iBi", 0, 2, 0)]))
        # The map's vehicle is built too, at its place, heading from "angle" rather than "rotZ".
        vehicle = self.wait_for_map_vehicle()
        self.assertEqual(vehicle.rest[:4], struct.pack("<i", 130))
        self.assertNotRegex(self.server.output(), r"cannot build yet")
        outcome, text = self.run_code("getElementsByType(142).map(v => [v.position.x, v.position.y, v.position.z,"
                                      " Math.round(v.heading * 1000)])")
        self.assertEqual((outcome, text), ("ran", "[[1,2,0,%d]]" % round(math.pi / 2 * 1000)))
        # Stopping the resource takes its map's elements from the client; starting it again brings
        # them back for the other tests.
        map_ids = {record.id for record in pickups} | {vehicle.id}
        try:
            self.server.command("stop world", r"^Stopped resource world$")
            deadline = time.monotonic() + 10.0
            while map_ids & set(self.created):
                message = self.client.receive(max(0.0, deadline - time.monotonic()))
                self.assertIsNotNone(message, f"elements {map_ids & set(self.created)} were not removed")
                self._take(message)
        finally:
            self.server.command("start world", r"^START: Resource world started\.$")
        self.wait_for_map_pickups()
        self.wait_for_map_vehicle()

    def wait_for_map_vehicle(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            found = [record for record in self.created.values() if record.type == 142]
            if found:
                return found[0]
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            self.assertIsNotNone(message, "the map's vehicle did not arrive")
            self._take(message)

    def wait_for_map_pickups(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            found = [record for record in self.created.values() if record.type == 4098 and record.rest[12:16] in (
                struct.pack("<i", 1240), struct.pack("<i", 0)) and record.rest[16:17] == b"\x02"]
            if len(found) >= 2:
                return found
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            self.assertIsNotNone(message, "the map's pickups did not arrive")
            self._take(message)

    def test_argument_errors_name_what_was_wrong(self):
        player = "getClients()[0].player"
        cases = [
            ("pickup type 0", "game.createPickup(1240, [0, 0, 0], 0)", "Pickup type 0 is invalid"),
            ("pickup type 0 in its low byte", "game.createPickup(1240, [0, 0, 0], 512)", "Pickup type 512 is invalid"),
            ("read-only console variable", "server.setCVar('GRAVITY', '1')", "CVar GRAVITY is read-only"),
            ("console variable without a value", "server.setCVar('gravity')", "Expected string for argument 2"),
            ("console variable named by a number", "server.getCVar(1)", "Expected string for argument 1"),
            ("password of a number", "server.setPassword(5)", "Expected string for argument 1"),
            ("fade for the console", "game.fadeCamera(getConsole(), true)", "The console has no camera to fade"),
            ("obsolete fade for the console", "fadeCamera(getConsole(), false)", "The console has no camera to fade"),
            ("fade for no client", "game.fadeCamera(null, true)", "Expected Client for argument 1"),
            ("fade without a direction", "game.fadeCamera(getClients()[0], 1)", "Expected boolean for argument 2"),
            ("player for the console", "spawnPlayer(getConsole(), [0, 0, 0])", "The console cannot have a player"),
            ("player without a position", "spawnPlayer(getClients()[0], 'here')", "Expected Vector3D for argument 2"),
            ("weather of a string", "game.forceWeather('rain')", "Expected integer for argument 1"),
            ("weather property of a string", "game.weather = 'rain'", "Expected integer for argument 1"),
            ("ped of a string model", "game.createPed('cop')", "Expected integer for argument 1"),
            ("object at a short position", "game.createObject(1, [1, 2])", "Expected Vector3D for argument 2"),
            ("blip with a string size", "game.createBlip(1, [0, 0, 0], 'big')", "Expected integer for argument 3"),
            ("blip attached to nothing", "game.createBlipAttachedTo(null, 1)", "Expected Element for argument 1"),
            ("blip attached to a destroyed element",
             "(() => { const ped = game.createPed(1); destroyElement(ped); "
             "return game.createBlipAttachedTo(ped, 1); })()",
             "Cannot attach a blip to an element that is not in the world"),
            ("blip with a string switch", f"game.createBlipAttachedTo({player}, 1, 2, 0, 'yes')",
             "Expected boolean for argument 5"),
            ("sphere without a position", "game.createSphere()", "Expected Vector3D for argument 1"),
            ("sphere with a string radius", "game.createSphere([0, 0, 0], 'big')", "Expected number for argument 2"),
            ("dummy without a position", "game.createDummyElement()", "Expected Vector3D for argument 1"),
            ("weapon of a string", f"{player}.giveWeapon('gun', 1)", "Expected integer for argument 1"),
            ("heading of a string", f"{player}.heading = 'north'", "Expected number for argument 1"),
            ("hour of a string", "game.time.hour = 'noon'", "Expected integer for argument 1"),
            ("minute duration too long", "game.time.minuteDuration = 4294968",
             "The minute duration must be greater than 0 and at most 4294967 seconds"),
            ("negative stream distance", "server.streamInDistance = -1",
             "A stream distance must be a finite number of at least 0"),
            ("pickup distance not a number", "server.pickupStreamOutDistance = NaN",
             "A stream distance must be a finite number of at least 0"),
        ]
        for what, code, text in cases:
            with self.subTest(what):
                self.assertEqual(self.run_code(code), ("failed", text))
        # The refused calls changed nothing.
        self.assertEqual(self.run_code("[server.getCVar('gravity'), server.streamInDistance, game.weather < 256]"),
                         ("ran", '["0.008",100,true]'))


class StoppingTheMap(unittest.TestCase):
    def test_stopping_the_resource_removes_its_map_pickups_from_the_client(self):
        server = ResourceServer(config=SETTINGS, extra_xml=resources_xml("world"))
        server.add_resource("world", META, {"world.js": SCRIPT, "world.xml": MAP})
        with server:
            server.wait_for_line(r"^START: Resource world started\.$")
            with ElementClient(server.port) as client:
                client.join_and_ready("Ann")
                created = set()
                deadline = time.monotonic() + 10
                while len(created) < 2:
                    message = client.receive(max(0.0, deadline - time.monotonic()))
                    self.assertIsNotNone(message)
                    if message[0] == MSG_CREATE_ELEMENTS:
                        created |= {r.id for r in parse_create_elements(message[1]) if r.type == 4098}
                server.send_console("stop world")
                deleted = set()
                while not created <= deleted:
                    message = client.receive(max(0.0, deadline + 10 - time.monotonic()))
                    self.assertIsNotNone(message, "the pickups were not removed")
                    if message[0] == MSG_DELETE_ELEMENTS:
                        deleted |= set(parse_element_ids(message[1]))


if __name__ == "__main__":
    unittest.main()
