"""A remote-console client for black-box tests, over Python's `websockets` (asyncio), wrapped so
that tests call it synchronously.

Frames from the client: UInt8 0x86, UInt32 0x54523402, UInt32 id, body. Frames from the server:
UInt32 0x54523402, UInt32 id, body. Ids: 1 command / output line, 2 login / login answer,
3 watch / resource list.

    with RConClient(server.rcon_port) as rcon:
        assert rcon.login("secret")
        lines = rcon.command("/stop demo")   # [(level, text), ...]
"""

import asyncio
import struct

import websockets

MAGIC = 0x54523402
COMMAND = 1
LOGIN = 2
WATCH = 3
OUTPUT = 1
LOGIN_RESULT = 2
RESOURCES = 3

NOT_RECOGNIZED = "' is not recognized as an internal or external command, operable program or batch file."


def varuint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def string(text):
    data = text.encode() if isinstance(text, str) else text
    return varuint(len(data)) + data


def client_frame(message_id, body=b""):
    return b"\x86" + struct.pack("<II", MAGIC, message_id) + body


class Closed(Exception):
    """The server closed the connection; `code` is its close code."""

    def __init__(self, code):
        super().__init__(f"closed with code {code}")
        self.code = code


class Message:
    def __init__(self, data):
        self.raw = data
        magic, self.id = struct.unpack_from("<II", data)
        if magic != MAGIC:
            raise ValueError("bad header")
        self.body = data[8:]
        self.level = None
        self.text = None
        self.value = None
        if self.id in (OUTPUT, LOGIN_RESULT):
            self.value = self.body[0]
        if self.id == OUTPUT:
            self.level = self.value
            length, at = _read_varuint(self.body, 1)
            self.text = self.body[at:at + length].decode("utf-8", "replace")
        if self.id == RESOURCES:
            count, at = _read_varuint(self.body, 0)
            self.resources = []
            for _ in range(count):
                length, at = _read_varuint(self.body, at)
                name = self.body[at:at + length].decode()
                at += length
                self.resources.append((name, self.body[at]))
                at += 1

    def __repr__(self):
        return f"Message({self.id}, {self.value}, {self.text!r})"


def _read_varuint(data, at):
    value = 0
    shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


class RConClient:
    """One WebSocket connection to the remote console, from `source` (a loopback address)."""

    _markers = 0

    def __init__(self, port, host="127.0.0.1", source=None, timeout=10.0):
        self.loop = asyncio.new_event_loop()
        kwargs = {"local_addr": (source, 0)} if source else {}
        # Connected inside the loop, so that the connection belongs to it.
        async def connect():
            return await websockets.connect(f"ws://{host}:{port}/", ping_interval=None, max_size=None,
                                            compression=None, open_timeout=timeout, **kwargs)

        try:
            self.ws = self.loop.run_until_complete(connect())
        except BaseException:
            self.loop.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.ws is not None:
            try:
                self.loop.run_until_complete(asyncio.wait_for(self.ws.close(), 5))
            except Exception:
                pass
            self.ws = None
        self.loop.close()

    def send_raw(self, data):
        """Bytes go as a binary frame, text as a text frame. Raises Closed when the server has
        closed the connection."""
        try:
            self.loop.run_until_complete(self.ws.send(data))
        except websockets.ConnectionClosed as closed:
            raise Closed(closed.code) from None

    def send(self, message_id, body=b""):
        self.send_raw(client_frame(message_id, body))

    def receive(self, timeout=10.0):
        """The next message, or None after the timeout. Raises Closed when the server closed."""
        try:
            data = self.loop.run_until_complete(asyncio.wait_for(self.ws.recv(), timeout))
        except asyncio.TimeoutError:
            return None
        except websockets.ConnectionClosed as closed:
            raise Closed(closed.code) from None
        return Message(data)

    def wait_closed(self, timeout=10.0):
        """The close code once the server has closed; messages before it are skipped."""
        while True:
            try:
                if self.receive(timeout) is None:
                    raise TimeoutError("still open")
            except Closed as closed:
                return closed.code

    def login(self, password, timeout=20.0):
        """True when accepted; the lines that came before the answer are kept in `notes`."""
        self.send(LOGIN, string(password))
        self.notes = []
        while True:
            message = self.receive(timeout)
            if message is None:
                raise TimeoutError("no login answer")
            if message.id == LOGIN_RESULT:
                return message.value == 1
            self.notes.append(message)

    def command(self, line, timeout=10.0):
        """The (level, text) lines the command answered with. A second command nobody has
        follows it; its answer marks the end of the first one's."""
        RConClient._markers += 1
        marker = f"marker-{RConClient._markers}"
        self.send(COMMAND, string(line))
        self.send(COMMAND, string("/" + marker))
        lines = []
        while True:
            message = self.receive(timeout)
            if message is None:
                raise TimeoutError(f"no answer to {line!r}")
            if message.id != OUTPUT:
                continue
            if message.text == f"'{marker}" + NOT_RECOGNIZED:
                # The marker's own level-4 line follows.
                self.receive(timeout)
                return lines
            lines.append((message.level, message.text))
