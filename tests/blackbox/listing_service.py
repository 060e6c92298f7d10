"""A server-listing service on loopback for black-box tests: a WebSocket server (Python's
`websockets`) in a thread of its own that records every connection's handshake and messages,
and lets the test send, close, stop and start again.

    with ListingService() as service:
        ... server.xml: <serverbrowser>true</serverbrowser>
                        <serverlistingurl>127.0.0.1:{service.port}</serverlistingurl>
        connection = service.wait_for_connection()
        first = connection.wait_for_message()
"""

import asyncio
import threading
import time

import websockets

from harness import free_port

SUBPROTOCOL = "ws_serverlisting3"


def varuint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def string(text):
    data = text.encode()
    return varuint(len(data)) + data


class Connection:
    """One connection from the server: its handshake and what it sent."""

    def __init__(self, service, websocket):
        self.service = service
        self.websocket = websocket
        self.path = websocket.path
        self.headers = websocket.request_headers
        self.subprotocol = websocket.subprotocol
        self.messages = []
        self.closed = False

    def wait_for_message(self, timeout=20.0, index=None):
        """The message at `index` (the next unread one when None) once it has arrived."""
        if index is None:
            index = getattr(self, "_read", 0)
        self.service.wait_until(lambda: len(self.messages) > index, timeout,
                                f"message {index} from the server")
        self._read = index + 1
        return self.messages[index]

    def send(self, data):
        self.service.call(self.websocket.send(data))

    def close(self):
        self.service.call(self.websocket.close())


class ListingService:
    def __init__(self, port=0):
        self.port = port or free_port()
        self.connections = []
        self._condition = threading.Condition()
        self._loop = asyncio.new_event_loop()
        self._server = None
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True)
        self._thread.start()

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)

    def call(self, coroutine, timeout=10.0):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(timeout)

    async def _handle(self, websocket, path=None):
        connection = Connection(self, websocket)
        with self._condition:
            self.connections.append(connection)
            self._condition.notify_all()
        try:
            async for message in websocket:
                with self._condition:
                    connection.messages.append(message)
                    self._condition.notify_all()
        except websockets.ConnectionClosed:
            pass
        finally:
            with self._condition:
                connection.closed = True
                self._condition.notify_all()

    async def _serve(self):
        return await websockets.serve(self._handle, "127.0.0.1", self.port, subprotocols=[SUBPROTOCOL],
                                      ping_interval=None, compression=None)

    def start(self):
        """Listens (again) on the same port."""
        self._server = self.call(self._serve())

    def stop(self):
        """Stops listening and drops every connection."""
        if self._server is not None:
            server = self._server
            self._server = None

            async def close():
                server.close()
                await server.wait_closed()

            self.call(close())

    def wait_until(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self._condition:
            while not predicate():
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"no {what} within {timeout} s")
                self._condition.wait(remaining)

    def wait_for_connection(self, index=None, timeout=20.0):
        """The connection at `index` (the next new one when None)."""
        if index is None:
            index = getattr(self, "_seen", 0)
        self.wait_until(lambda: len(self.connections) > index, timeout, f"connection {index}")
        self._seen = index + 1
        return self.connections[index]
