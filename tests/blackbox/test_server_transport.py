"""The server's end of the game port, seen from real clients: who hears a broadcast, which client
a script command handler is told of, and a clean stop while the network thread is busy."""

import socket
import threading
import time
import unittest

import enet

from halden_client import (MSG_CLIENT_ADDED, MSG_CLIENT_REMOVED, MSG_CVARS, MSG_JOIN_COMPLETE, Client,
                           build_join_request, frame, parse_client_added, parse_client_removed,
                           parse_cvars)
from test_javascript import js_meta
from test_resources import ResourceServer, resources_xml

BROADCASTER = """
addCommandHandler("setweather", (command, parameters) => {
    server.setCVar("weather", parameters);
    console.log("weather set to " + parameters);
});
addCommandHandler("whoami", (command, parameters, client) => {
    console.log("whoami: " + (client ? client.name : "nobody"));
});
"""


class Audience(unittest.TestCase):
    def test_broadcasts_reach_accepted_clients_and_never_a_peer_that_has_not_joined(self):
        server = ResourceServer(extra_xml=resources_xml("broadcaster"))
        server.add_resource("broadcaster", js_meta("main.js"), {"main.js": BROADCASTER})
        with server:
            server.wait_until_listening()
            with Client(server.port) as lurker, Client(server.port) as ann:
                # The lurker is connected (its acknowledgement of the connect sent) but never asks
                # to join.
                lurker.pump(0.2)
                ann.join_and_ready("Ann")
                ann.expect(MSG_JOIN_COMPLETE)
                with Client(server.port) as bob:
                    bob.join_and_ready("Bob")
                    self.assertEqual(parse_client_added(ann.expect(MSG_CLIENT_ADDED))[1].name, "Bob")
                    server.command("setweather rain", r"^weather set to rain$")
                    self.assertIn(("weather", "rain"), parse_cvars(ann.expect(MSG_CVARS)))
                    self.assertIn(("weather", "rain"), parse_cvars(bob.expect(MSG_CVARS)))
                    bob.quit()
                    bob.wait_disconnect()
                self.assertEqual(parse_client_removed(ann.expect(MSG_CLIENT_REMOVED)), 1)
                # Everything above went out in the same passes that reached Ann.
                lurker.pump(0.3)
                self.assertIsNone(lurker.receive(timeout=0), "the lurker heard a broadcast")
                self.assertTrue(lurker.connected)

    def test_a_script_command_handler_is_told_which_client_ran_the_command(self):
        server = ResourceServer(extra_xml=resources_xml("broadcaster"))
        server.add_resource("broadcaster", js_meta("main.js"), {"main.js": BROADCASTER})
        with server:
            server.wait_until_listening()
            server.command("whoami", r"^whoami: Console$")


def keep_peers_busy(port, count, stop, joined):
    """Peers that connect, join and then send a message every pass until `stop` is set."""
    host = enet.Host(None, count, 32, 0, 0)
    host.compress_with_range_coder()
    address = enet.Address(b"127.0.0.1", port)
    peers = [host.connect(address, 32, 0) for _ in range(count)]
    ready = set()
    while not stop.is_set():
        event = host.service(1)
        while event is not None and event.type != enet.EVENT_TYPE_NONE:
            if event.type == enet.EVENT_TYPE_CONNECT:
                event.peer.send(0, enet.Packet(frame(1, build_join_request(f"Busy{event.peer.incomingPeerID}")),
                                               enet.PACKET_FLAG_RELIABLE))
            elif event.type == enet.EVENT_TYPE_RECEIVE and event.packet.data[4] == 19:
                joined.add(event.peer.incomingPeerID)
                ready.add(event.peer.incomingPeerID)
            event = host.service(0)
        for peer in peers:
            if peer.incomingPeerID in ready:
                peer.send(0, enet.Packet(frame(6, b"\x02\x00\x00\x00hi"), enet.PACKET_FLAG_UNSEQUENCED))
        host.flush()
    for peer in peers:
        peer.disconnect_now(0)
    host.flush()


def keep_querying(port, stop):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
        while not stop.is_set():
            udp.sendto(b"\xff\xffQGP\x00\x01\x01\x0f\x7f\x00\x03", ("127.0.0.1", port))
            time.sleep(0.0005)


class Shutdown(unittest.TestCase):
    def test_the_server_stops_cleanly_while_its_network_thread_serves_peers_and_queries(self):
        server = ResourceServer(config={"multithreaded": True})
        with server:
            server.wait_until_listening()
            stop = threading.Event()
            joined = set()
            workers = [threading.Thread(target=keep_peers_busy, args=(server.port, 6, stop, joined)),
                       threading.Thread(target=keep_querying, args=(server.port, stop))]
            for worker in workers:
                worker.start()
            try:
                deadline = time.monotonic() + 30
                while (len(joined) < 6 or "NetworkThread" not in server.thread_names()) \
                        and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(len(joined), 6)
                self.assertIn("NetworkThread", server.thread_names())
                # Stopped while the peers and the queries keep coming.
                self.assertEqual(server.stop(), 0, server.output())
            finally:
                stop.set()
                for worker in workers:
                    worker.join()
            output = server.output()
            self.assertIn("Server shutting down...", output)
            self.assertNotIn("AddressSanitizer", output)
            self.assertNotIn("runtime error", output)


if __name__ == "__main__":
    unittest.main()
