"""The download server of the real binary under hostile load: crowds, clients that send a byte a
second, malformed requests and address floods. The server must stay up, keep running its game
loop for the players, still serve a normal download, and give back every descriptor."""

import os
import selectors
import socket
import threading
import time
import unittest

from halden_client import MSG_RESOURCE_LIST, Client
from test_downloads import BIG, README, DownloadServer, hash_name, parse_resource_list

LIMITS = {
    "httpmaxconnections": 400,
    "httpmaxconnectionsperaddress": 300,
    "httprequesttimeout": 2,
    "httpidletimeout": 2,
    "httpsendtimeout": 5,
}

MALFORMED = [
    b"\x00\x01\x02\x03garbage\r\n\r\n",
    b"GET\r\n\r\n",
    b"GET /sig\r\n\r\n",
    b"GET /sig HTTP/9.9\r\nHost: x\r\n\r\n",
    b"GET /sig HTTP/1.1\r\nNo colon here\r\n\r\n",
    b"GET /sig HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n",
    b"GET /" + b"b" * 70000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET /sig HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    b"POST /sig HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
    b"GET /%zz%00%ff HTTP/1.1\r\nHost: x\r\n\r\n",
    b"\xff\xfe\xfd" * 1000,
    b"GET /sig HTTP/1.1\r\n" + b"X: y\r\n" * 5000 + b"\r\n",
    b"GET /resources/../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
    b"GET /sig HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\nConnection: Upgrade, HTTP2-Settings\r\n"
    b"HTTP2-Settings: AAMAAABkAAQAAP__\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
]


def descriptors(server):
    return len(os.listdir(f"/proc/{server.process.pid}/fd"))


def fetch_many(port, path, count):
    """`count` connections at once, each sending one GET; the bodies of the answers in order."""
    selector = selectors.DefaultSelector()
    request = f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
    sockets = []
    for _ in range(count):
        connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        sockets.append(connection)
    for connection in sockets:
        connection.sendall(request)
        connection.setblocking(False)
    answers = {connection: b"" for connection in sockets}
    for connection in sockets:
        selector.register(connection, selectors.EVENT_READ)
    deadline = time.monotonic() + 60
    pending = set(sockets)

    def complete(data):
        head, separator, body = data.partition(b"\r\n\r\n")
        if not separator:
            return False
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                return len(body) >= int(line.split(b":")[1])
        return False

    while pending and time.monotonic() < deadline:
        for key, _ in selector.select(1.0):
            connection = key.fileobj
            try:
                piece = connection.recv(65536)
            except BlockingIOError:
                continue
            answers[connection] += piece
            if not piece or complete(answers[connection]):
                selector.unregister(connection)
                pending.discard(connection)
    results = [answers[connection].partition(b"\r\n\r\n")[2] for connection in sockets]
    for connection in sockets:
        connection.close()
    selector.close()
    return results


class SlowClients(threading.Thread):
    """Clients that each send one byte of a request a second, and note when the server ends them."""

    def __init__(self, port, count):
        super().__init__(daemon=True)
        self.sockets = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
        self.request = b"GET /sig HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"z" * 100 + b"\r\n\r\n"
        self.ended = set()
        self.answered = set()
        self.stop = threading.Event()

    def run(self):
        position = 0
        while not self.stop.is_set() and len(self.ended) < len(self.sockets) and position < len(self.request):
            for index, connection in enumerate(self.sockets):
                if index in self.ended:
                    continue
                try:
                    connection.send(self.request[position:position + 1])
                    connection.setblocking(False)
                    data = connection.recv(4096)
                    if data:
                        self.answered.add(index)
                    else:
                        self.ended.add(index)
                except BlockingIOError:
                    pass
                except OSError:
                    self.ended.add(index)
                finally:
                    connection.setblocking(True)
            position += 1
            self.stop.wait(1.0)

    def close(self):
        self.stop.set()
        self.join(10)
        for connection in self.sockets:
            connection.close()


class HostileLoad(unittest.TestCase):
    def test_crowds_slow_clients_and_garbage_leave_the_game_loop_and_downloads_working(self):
        with DownloadServer(config=LIMITS) as server:
            server.wait_for_line(r"^START: Resource race started\.$")
            readme = f"/resources/race/{hash_name('docs/readme.txt')}"
            # Once, so that whatever the server opens lazily for serving is open for the count.
            self.assertEqual(server.get(readme)[2], README)
            self.assertTrue(server.wait_until_no_http_connections())
            before = descriptors(server)

            with Client(server.port) as player:
                player.join_and_ready("Player")
                self.assertEqual(len(parse_resource_list(player.expect(MSG_RESOURCE_LIST))), 1)

                slow = SlowClients(server.http_port, 50)
                slow.start()
                try:
                    # 200 at once, all answered in full.
                    bodies = fetch_many(server.http_port, readme, 200)
                    self.assertEqual(bodies.count(README), 200)

                    for junk in MALFORMED * 4:
                        with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as connection:
                            try:
                                connection.sendall(junk)
                                connection.settimeout(10)
                                answer = connection.recv(65536)
                            except OSError:
                                answer = b""
                            self.assertNotIn(b"root:", answer)
                            self.assertFalse(answer.startswith(b"HTTP/1.1 101"), junk[:40])

                    # The game loop still runs: the console answers, a player still joins and is
                    # told which resources run.
                    server.barrier()
                    with Client(server.port) as late:
                        late.join_and_ready("Late")
                        self.assertEqual(len(parse_resource_list(late.expect(MSG_RESOURCE_LIST))), 1)
                    # And a normal download still comes whole.
                    self.assertEqual(server.get(f"/resources/race/{hash_name('data/big.bin')}")[2], BIG)

                    # The slow clients are cut off, unanswered, by the request time limit.
                    deadline = time.monotonic() + 30
                    while len(slow.ended) < 50 and time.monotonic() < deadline:
                        time.sleep(0.2)
                    self.assertEqual(len(slow.ended), 50)
                    self.assertEqual(slow.answered, set())
                finally:
                    slow.close()
            self.assertTrue(server.wait_until_no_http_connections())
            self.assertEqual(descriptors(server), before, "every descriptor of the load is given back")

    def test_one_address_cannot_take_every_connection(self):
        config = dict(LIMITS, httpmaxconnectionsperaddress=5)
        with DownloadServer(config=config) as server:
            server.wait_for_line(r"^START: Resource race started\.$")
            held = []
            try:
                for _ in range(5):
                    connection = socket.socket()
                    connection.bind(("127.0.0.9", 0))
                    connection.connect(("127.0.0.1", server.http_port))
                    held.append(connection)
                extra = socket.socket()
                extra.bind(("127.0.0.9", 0))
                extra.connect(("127.0.0.1", server.http_port))
                extra.settimeout(10)
                try:
                    extra.sendall(b"GET /sig HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(extra.recv(4096), b"", "the sixth connection of one address is closed")
                except ConnectionResetError:
                    pass
                finally:
                    extra.close()
                self.assertEqual(server.get(f"/resources/race/{hash_name('docs/readme.txt')}")[2], README)
            finally:
                for connection in held:
                    connection.close()


if __name__ == "__main__":
    unittest.main()
