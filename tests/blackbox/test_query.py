"""The query protocol on the real game port: raw UDP requests from loopback, real ENet clients
for the player list, the 1,400-byte cap, requests that get no answer, and a flood from one
address that is answered at its rate while a joined client keeps playing."""

import time
import unittest
import xml.sax.saxutils

from halden_client import MSG_CLIENT_ADDED, Client
from harness import ServerProcess
from query_client import (HEADER, INFO, PLAYERS, RESERVED, RULES, QuerySocket, information_request,
                          parse_reply, request, text_bytes)

# The per-address allowance the server gives queries: a burst, then a steady rate.
BURST = 8
PER_SECOND = 4.0


def rules_xml(rules):
    return "\n".join(f'  <rule name="{xml.sax.saxutils.escape(name)}" value="{xml.sax.saxutils.escape(value)}"/>'
                     for name, value in rules)


class Sources:
    """A fresh loopback source address for every use: the rate limit is per address."""

    def __init__(self, base):
        self.next = base

    def __call__(self):
        self.next += 1
        return f"127.0.{self.next // 250}.{self.next % 250 + 2}"


class QueryReplies(unittest.TestCase):
    CONFIG = {"game": "rova:iii", "servername": "Query test", "gamemode": "Racing", "maxplayers": 16}
    RULES = [("weather", "sunny"), ("map", "downtown")]

    def test_the_query_table_on_a_server_with_two_players(self):
        source = Sources(100)
        with ServerProcess(config=self.CONFIG, extra_xml=rules_xml(self.RULES)) as server:
            server.wait_until_listening()
            # Queries are answered from the first frame on.
            server.barrier()
            with Client(server.port) as ann, Client(server.port) as bob:
                ann.join_and_ready("Ann")
                bob.join_and_ready("Bob")
                ann.expect(MSG_CLIENT_ADDED)
                # The snapshot is refreshed at the end of each frame; a console command is
                # answered after the frame that handled both joins.
                server.barrier()

                cases = [
                    ("a ping", request(0), HEADER + b"\x80"),
                    ("another type is a ping", request(9, 1, 2, 3), HEADER + b"\x80"),
                    ("no sections", request(1, 0), HEADER + b"\x81\x01\x00"),
                    ("every information field", request(1, INFO, info=0x7F),
                     HEADER + b"\x81\x01\x01\x7f" + text_bytes("Halden Online") + b"\x04"
                     + text_bytes("Query test") + text_bytes("Racing") + b"\x01\x00" + b"\x02\x10"),
                    ("players with slot and name", request(1, PLAYERS, players=0x03),
                     HEADER + b"\x81\x01\x02\x02\x03\x00" + text_bytes("Ann") + b"\x01" + text_bytes("Bob")),
                    ("the reserved bytes", request(1, PLAYERS | RESERVED, reserved=0x00, players=0x41, player_reserved=0x00),
                     HEADER + b"\x81\x01\x06\x00\x02\x01\x00\x01"),
                    ("rules in their order", request(1, RULES),
                     HEADER + b"\x81\x01\x08\x03" + text_bytes("Version") + text_bytes("1.7.3")
                     + text_bytes("weather") + text_bytes("sunny") + text_bytes("map") + text_bytes("downtown")),
                ]
                for what, data, expected in cases:
                    with self.subTest(what), QuerySocket(server.port, source()) as query:
                        self.assertEqual(query.ask(data), expected)
                    ann.pump(0)
                    bob.pump(0)

                with QuerySocket(server.port, source()) as query:
                    reply = parse_reply(query.ask(information_request(INFO | PLAYERS | RESERVED | RULES)))
                self.assertEqual(reply["players"], 2)
                self.assertEqual(reply["player_list"], [(0, "Ann"), (1, "Bob")])
                self.assertEqual(len(reply["rules"]), 3)

                # Bob leaves: the next frame's snapshot lists Ann alone.
                bob.disconnect()
                server.barrier()
                with QuerySocket(server.port, source()) as query:
                    reply = parse_reply(query.ask(information_request(INFO | PLAYERS)))
                names = [name for _, name in reply["player_list"]]
                self.assertNotIn("Bob", names)
                self.assertIn("Ann", names)

    def test_malformed_requests_get_no_answer_and_harm_nothing(self):
        source = Sources(300)
        with ServerProcess(config=self.CONFIG) as server:
            server.wait_until_listening()
            # Queries are answered from the first frame on.
            server.barrier()
            cases = [
                ("only FF FF", b"\xff\xff"),
                ("a wrong magic", b"\xff\xffQGX\x00\x01\x00"),
                ("version 2", b"\xff\xffQGP\x00\x02\x00"),
                ("no type", HEADER),
                ("no sections", request(1)),
                ("no information fields", request(1, INFO)),
                ("no reserved byte", request(1, RESERVED)),
                ("no player fields", request(1, PLAYERS)),
                ("player fields bit 6 without its byte", request(1, PLAYERS, players=0x43)),
                ("FF 00 goes to ENet, which drops it", b"\xff\x00QGP\x00\x01\x00"),
                ("a long datagram of garbage", b"\xff\xff" + bytes(range(256)) * 5),
            ]
            for what, data in cases:
                with self.subTest(what), QuerySocket(server.port, source()) as query:
                    query.send(data)
                    # Datagrams are handled in order: the ping's answer comes after any answer
                    # to the request before it.
                    self.assertEqual(query.ask(request(0)), HEADER + b"\x80")
                    self.assertEqual(query.pending(), [])
            with Client(server.port) as ann:
                self.assertEqual(ann.join_and_ready("Ann").slot, 0)

    def test_with_serverquery_off_nothing_is_answered(self):
        config = dict(self.CONFIG, serverquery=False)
        with ServerProcess(config=config) as server:
            server.wait_until_listening()
            # Queries are answered from the first frame on.
            server.barrier()
            with QuerySocket(server.port, "127.0.1.10") as query:
                for data in (request(0), information_request(INFO | PLAYERS | RULES)):
                    query.send(data)
                # Later datagrams on the same port are handled after these: once a client has
                # joined, any answer would have been sent.
                server.join_barrier()
                self.assertEqual(query.pending(), [])


class QueryLimits(unittest.TestCase):
    def test_255_long_rules_are_cut_at_1400_bytes_with_a_count_that_matches(self):
        rules = [(f"rule{index:03d}-" + "n" * 100, "v" * 150) for index in range(255)]
        with ServerProcess(config={"game": "rova:iii"}, extra_xml=rules_xml(rules)) as server:
            server.wait_until_listening()
            # Queries are answered from the first frame on.
            server.barrier()
            with QuerySocket(server.port, "127.0.2.10") as query:
                data = query.ask(information_request(INFO | PLAYERS | RULES))
            self.assertLessEqual(len(data), 1400)
            reply = parse_reply(data)
            self.assertGreater(len(reply["rules"]), 1)
            self.assertLess(len(reply["rules"]), 255)
            self.assertEqual(reply["rules"][0], ("Version", "1.7.3"))
            self.assertEqual(reply["rules"][1], rules[0])
            self.assertEqual(reply["rules"][-1], rules[len(reply["rules"]) - 2])
            # One more rule would not have fitted.
            self.assertGreater(len(data) + (len(rules[0][0]) + 2) + (len(rules[0][1]) + 2), 1400)

    def test_a_flood_from_one_address_is_answered_at_its_rate_while_a_client_keeps_playing(self):
        with ServerProcess(config={"multithreaded": True}) as server:
            server.wait_until_listening()
            # Queries are answered from the first frame on.
            server.barrier()
            with Client(server.port) as ann, QuerySocket(server.port, "127.0.3.10") as flood:
                ann.join_and_ready("Ann")
                start = time.monotonic()
                replies = 0
                # Paced over about two and a half seconds, so that the rate shows, in batches that
                # the socket buffers take whole.
                for batch in range(250):
                    for _ in range(40):
                        flood.send(request(0))
                    replies += len(flood.pending())
                    ann.pump(0.01)
                sent_for = time.monotonic() - start
                # Replies already on their way arrive within a moment; the positive marker that
                # the server has taken everything is a client that joins after the flood.
                with Client(server.port) as bob:
                    self.assertEqual(bob.join_and_ready("Bob").slot, 1)
                    ann.expect(MSG_CLIENT_ADDED)
                replies += len(flood.pending())
                elapsed = time.monotonic() - start
                allowed = BURST + PER_SECOND * elapsed + 1
                print(f"\nflood: 10000 queries sent in {sent_for:.2f} s, {replies} answered in "
                      f"{elapsed:.2f} s (allowance {allowed:.1f})")
                self.assertGreaterEqual(replies, BURST + int(PER_SECOND * sent_for * 0.5))
                self.assertLessEqual(replies, allowed)
                self.assertTrue(ann.connected)

                # The game loop kept serving: a console command is answered, and another address
                # is answered at once.
                server.barrier()
                with QuerySocket(server.port, "127.0.3.11") as other:
                    self.assertEqual(other.ask(request(0)), HEADER + b"\x80")

                # Once the flood stops, the address earns its replies back.
                time.sleep(1.0 / PER_SECOND + 0.05)
                self.assertEqual(flood.ask(request(0)), HEADER + b"\x80")


if __name__ == "__main__":
    unittest.main()
