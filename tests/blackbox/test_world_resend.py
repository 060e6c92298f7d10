"""The world's periodic resend: every ten seconds of frame time each joined client hears the
timer, the clock and the weather again, in that order. The period is fixed, so this file runs
for about 25 seconds on its own."""

import struct
import time
import unittest

from halden_client import (MSG_JOIN_COMPLETE, MSG_WORLD_CLOCK, MSG_WORLD_TIMER, MSG_WORLD_WEATHER, WORLD_MESSAGES,
                           Client)
from harness import ServerProcess

WINDOW = 25.0


class PeriodicResend(unittest.TestCase):
    def test_timer_clock_and_weather_are_resent_about_every_ten_seconds(self):
        with ServerProcess(config={"minuteduration": 4294967}) as server:
            server.wait_until_listening()
            with Client(server.port) as client:
                client.join_and_ready("Ann")
                client.expect(MSG_JOIN_COMPLETE)
                world = []
                deadline = time.monotonic() + WINDOW
                while time.monotonic() < deadline:
                    message = client.receive(max(0.0, deadline - time.monotonic()))
                    if message is not None and message[0] in WORLD_MESSAGES:
                        world.append(message)
        ids = [message_id for message_id, _ in world]
        resends = len(ids) // 3
        self.assertIn(resends, (2, 3), ids)
        self.assertEqual(ids, [MSG_WORLD_TIMER, MSG_WORLD_CLOCK, MSG_WORLD_WEATHER] * resends)
        timers = [struct.unpack("<Q", body)[0] for message_id, body in world if message_id == MSG_WORLD_TIMER]
        self.assertEqual(timers, sorted(timers), "the world timer only grows")
        for message_id, body in world:
            if message_id == MSG_WORLD_WEATHER:
                self.assertEqual(body, b"\x00\x00", "the resend carries the last forced flag, not the join's")


if __name__ == "__main__":
    unittest.main()
