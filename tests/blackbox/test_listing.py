"""The listing announcer of the real server against a listing service on loopback: the
handshake's headers and the announcement byte for byte, news of joins, quits, names and game
modes, the service's log lines, and reconnecting after the service closes or goes down."""

import re
import unittest

from halden_client import Client
from harness import ServerProcess
from listing_service import SUBPROTOCOL, ListingService, string, varuint
from test_resources import ResourceServer, resources_xml

ADMIN_META = '<meta><script src="server.js" type="server" language="javascript"/></meta>'
ADMIN_SCRIPT = """addCommandHandler("rename", (command, text) => { server.name = text; });
addCommandHandler("mode", (command, text) => { server.gameMode = text; });
"""
USER_AGENT = re.compile(r"Corvane3D/1\.2\.0  \(Linux \S+\) HaldenServer/1\.7\.3")


def listed_server(service, config=None):
    settings = {"serverbrowser": True, "serverlistingurl": f"127.0.0.1:{service.port}", "servername": "Listed",
                "gamemode": "Freeroam", "maxplayers": 12, "minclientversion": "1.2.3.4"}
    settings.update(config or {})
    server = ResourceServer(config=settings, extra_xml=resources_xml("admin"))
    server.add_resource("admin", ADMIN_META, {"server.js": ADMIN_SCRIPT})
    return server


def announcement(server, flags, players=()):
    clients = b"".join(varuint(slot) + string(name) + string("rova:iii") for slot, name in players)
    return (b"\x00" + bytes([flags, 1]) + string("rova:iii") + varuint(0) + varuint(server.port) + varuint(12)
            + varuint(len(players)) + clients + varuint(255) + string("Console") + string("rova:iii")
            + string("Listed") + string("Freeroam") + varuint(1) + varuint(2) + varuint(3))


class Announcing(unittest.TestCase):
    def test_the_handshake_and_the_announcement_byte_for_byte(self):
        for what, config, flags in (("open", {}, 0x0D), ("with a password", {"password": "pw"}, 0x0F)):
            with self.subTest(what), ListingService() as service, listed_server(service, config) as server:
                connection = service.wait_for_connection()
                self.assertEqual(connection.path, "/")
                self.assertEqual(connection.headers["Sec-WebSocket-Protocol"], SUBPROTOCOL)
                self.assertEqual(connection.subprotocol, SUBPROTOCOL)
                self.assertRegex(connection.headers["User-Agent"], USER_AGENT)
                # A Host header without the port sends the handshake to the wrong virtual host.
                self.assertEqual(connection.headers["Host"], f"127.0.0.1:{service.port}")
                self.assertEqual(connection.wait_for_message(), announcement(server, flags))
                server.wait_for_line(r"^Connecting to the server listing\.\.\.$")
                server.wait_for_line(r"^Connected to the server listing$")

    def test_joins_quits_names_and_game_modes_are_reported(self):
        with ListingService() as service, listed_server(service) as server:
            connection = service.wait_for_connection()
            connection.wait_for_message()
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
            with Client(server.port) as ann:
                ann.join_and_ready("Ann", client_version=(1, 2, 3, 4))
                self.assertEqual(connection.wait_for_message(), b"\x01\x00" + string("Ann") + string("rova:iii"))
                server.send_console("rename A new name")
                self.assertEqual(connection.wait_for_message(), b"\x04" + string("A new name"))
                server.send_console("mode Racing")
                self.assertEqual(connection.wait_for_message(), b"\x03" + string("Racing"))
                ann.quit()
                ann.wait_disconnect()
            self.assertEqual(connection.wait_for_message(), b"\x02\x00")

    def test_the_services_lines_are_logged_with_their_levels(self):
        with ListingService() as service, listed_server(service) as server:
            connection = service.wait_for_connection()
            connection.wait_for_message()
            connection.send(b"\x05" + varuint(4) + string("Listed as number 7"))
            connection.send(b"\x05" + varuint(9) + string("an odd level"))
            connection.send(b"\x05" + varuint(3) + string("bad\x1b[31m\r\nforged\tline\x07"))
            connection.send(b"\x05")
            connection.send(b"\x06" + string("unknown"))
            connection.send("\x05\x03\x04text")
            connection.send(b"\x05" + varuint(3) + string("last"))
            server.wait_for_line(r"^last$")
            output = server.output()
            self.assertIn("Listed as number 7", output)
            self.assertIn("bad[31mforged\tline", output)
            self.assertNotIn("unknown", output)
            server.stop()
            log = server.log_text()
            self.assertRegex(log, r"\[WARN\]    Listed as number 7\r\n")
            # No tag for a level the log does not know.
            self.assertRegex(log, r"> an odd level\r\n")


class Reconnecting(unittest.TestCase):
    def test_the_server_reconnects_after_the_service_closes_and_after_it_was_down(self):
        with ListingService() as service, listed_server(service) as server:
            first = service.wait_for_connection()
            first.wait_for_message()
            start = server.line_count()
            first.close()
            server.wait_for_line(r"^Disconnected from server listing$", start=start)
            second = service.wait_for_connection(timeout=30)
            self.assertEqual(second.wait_for_message(), announcement(server, 0x0D))

            # Down: the attempt after the drop fails, and a later one finds the service back.
            start = server.line_count()
            service.stop()
            server.wait_for_line(r"^Disconnected from server listing$", start=start)
            server.wait_for_line(r"^Failed to connect to the server listing$", timeout=30, start=start)
            service.start()
            third = service.wait_for_connection(timeout=30)
            self.assertEqual(third.wait_for_message(), announcement(server, 0x0D))

    def test_without_serverbrowser_nothing_connects_or_is_logged(self):
        with ListingService() as service, listed_server(service, {"serverbrowser": False}) as server:
            server.wait_until_listening()
            server.barrier()
            self.assertEqual(service.connections, [])
            self.assertNotIn("server listing", server.output())


if __name__ == "__main__":
    unittest.main()
