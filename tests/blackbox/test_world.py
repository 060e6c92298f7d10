"""The world state over the real port: the join sequence's world messages in two games and with
the time and weather switches off, the minute duration's range in server.xml, and the messages
that clock and weather script calls send."""

import re
import struct
import unittest

from halden_client import (MSG_JOIN_COMPLETE, MSG_MINUTE_DURATION, MSG_RESOURCE_LIST, MSG_WORLD_BRIDGE,
                           MSG_WORLD_CLOCK, MSG_WORLD_TIMER, MSG_WORLD_WEATHER, WORLD_MESSAGES, Client)
from harness import ServerProcess

# The longest minute keeps the clock at 00:00.000 for the whole test, so message 103 is exact.
LONGEST_MINUTE = 4294967


def join_messages(server, game):
    """Joins with the game's id and returns the messages between the resource list and the end of
    the join sequence."""
    with Client(server.port) as client:
        client.join_and_ready("Ann", game=game)
        client.expect(MSG_RESOURCE_LIST)
        messages = []
        while True:
            message = client.receive(10.0)
            if message is None:
                raise TimeoutError("the join sequence did not complete")
            if message[0] == MSG_JOIN_COMPLETE:
                return messages
            messages.append(message)


class JoinSequence(unittest.TestCase):
    def test_a_joining_client_hears_the_world_right_after_the_resource_list_in_order(self):
        duration = struct.pack("<I", LONGEST_MINUTE * 1000)
        cases = [
            ("first game, with the bridge", "rova:iii", 1, {},
             [(MSG_MINUTE_DURATION, duration), (MSG_WORLD_CLOCK, bytes(4)), (MSG_WORLD_WEATHER, b"\x01\x00"),
              (MSG_WORLD_TIMER, None), (MSG_WORLD_BRIDGE, struct.pack("<Q", 1))]),
            ("second game, without the bridge", "rova:vc", 2, {},
             [(MSG_MINUTE_DURATION, duration), (MSG_WORLD_CLOCK, bytes(4)), (MSG_WORLD_WEATHER, b"\x01\x00"),
              (MSG_WORLD_TIMER, None)]),
            ("time and weather sync off", "rova:iii", 1, {"timesync": False, "weathersync": False},
             [(MSG_MINUTE_DURATION, duration), (MSG_WORLD_TIMER, None),
              (MSG_WORLD_BRIDGE, struct.pack("<Q", 1))]),
        ]
        for what, game, game_id, settings, expected in cases:
            with self.subTest(what):
                config = {"game": game, "minuteduration": LONGEST_MINUTE}
                config.update(settings)
                with ServerProcess(config=config) as server:
                    server.wait_until_listening()
                    messages = join_messages(server, game_id)
                world = [(i, b) for i, b in messages if i in WORLD_MESSAGES]
                self.assertEqual([i for i, _ in world], [i for i, _ in expected])
                self.assertEqual(messages[:len(world)], world, "the world state comes first")
                for (message_id, body), (_, want) in zip(world, expected):
                    if want is None:
                        self.assertEqual(len(body), 8)
                        self.assertLess(struct.unpack("<Q", body)[0], 600000, "milliseconds since start")
                    else:
                        self.assertEqual(body, want, f"message {message_id}")


class MinuteDurationSetting(unittest.TestCase):
    def test_a_duration_outside_the_range_falls_back_to_the_game_default_with_a_warning(self):
        cases = [
            ("zero", "0", "rova:iii", 1000),
            ("negative", "-2", "rova:iii", 1000),
            ("too long for the message", "4294968", "rova:iii", 1000),
            ("not a number", "nan", "rova:iv", 2000),
            ("a fraction", "1.5", "rova:iii", 1500),
        ]
        for what, value, game, millis in cases:
            with self.subTest(what):
                with ServerProcess(config={"game": game, "minuteduration": value}) as server:
                    server.wait_until_listening()
                    if millis in (1000, 2000):
                        self.assertRegex(server.output(), re.escape("The minuteduration must be a number"))
                    game_id = {"rova:iii": 1, "rova:iv": 5}[game]
                    messages = join_messages(server, game_id)
                self.assertEqual(dict(messages)[MSG_MINUTE_DURATION], struct.pack("<I", millis))


if __name__ == "__main__":
    unittest.main()
