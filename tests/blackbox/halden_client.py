"""A game client for black-box tests of the halden server.

It speaks to the game port the way a game client does: ENet with the range-coder
compressor on and no checksum (the server's host sets none, and both ends must
agree), 32 channels, and every message framed by the 8-byte header (UInt32
0x54523402, UInt32 message id). Bodies are built and read with `Writer` and
`Reader`, which follow the server's stream encodings: little-endian scalars,
VarUInt (seven bits per byte, least significant group first) and String
(VarUInt byte count, then UTF-8 bytes, no terminator).

Run with Debian's /usr/bin/python3, which sees the python3-enet package.

    with Client(port) as client:
        client.join("Tester")
        body = client.expect(2)
        ...
        client.send(16, Writer().i32(6).data())
        reason = client.wait_disconnect()
"""

import hashlib
import struct
import time

import enet

HEADER_MAGIC = 0x54523402
HEADER = struct.Struct("<II")
DEFAULT_CHANNELS = 32

# The server's network version; it refuses any other value.
NETWORK_VERSION = 0

# Message ids of the connection lifecycle.
MSG_JOIN_REQUEST = 1
MSG_JOIN_ACCEPTED = 2
MSG_CLIENT_READY = 3
MSG_LOCAL_PLAYER = 5
MSG_CHAT = 6
MSG_COMMAND = 7
MSG_RESOURCE_LIST = 8
MSG_NETWORK_EVENT = 10
MSG_JOIN_COMPLETE = 14
MSG_QUIT = 16
MSG_GAME_MODE = 17
MSG_CLIENT_LIST = 19
MSG_CLIENT_ADDED = 20
MSG_CLIENT_REMOVED = 21
MSG_KEY_EVENT = 27
MSG_SERVER_NAME = 29
MSG_CVARS = 30
MSG_ANTICHEAT = 149

# What the server sends after accepting a join request, in this order.
ACCEPTANCE_SEQUENCE = (MSG_ANTICHEAT, MSG_CVARS, MSG_JOIN_ACCEPTED, MSG_GAME_MODE, MSG_SERVER_NAME,
                       MSG_CLIENT_LIST)

# Disconnect reasons, sent as the transport's disconnect data.
DISCONNECT_TIMEOUT = 0
DISCONNECT_FULL = 1
DISCONNECT_UNSUPPORTEDCLIENT = 2
DISCONNECT_UNSUPPORTEDENGINE = 3
DISCONNECT_WRONGPASSWORD = 4
DISCONNECT_GRACEFUL = 6
DISCONNECT_BANNED = 7
DISCONNECT_FAILED = 8
DISCONNECT_INVALIDNICKNAME = 9
DISCONNECT_NICKNAMEINUSE = 12
DISCONNECT_KICKED = 13
DISCONNECT_ANTICHEAT = 14


class ShortRead(ValueError):
    """A read needed more bytes than the message holds, or met a malformed value."""


class Disconnected(Exception):
    """The server ended the connection; `reason` is its disconnect data."""

    def __init__(self, reason):
        super().__init__(f"disconnected with reason {reason}")
        self.reason = reason


class Writer:
    """Builds a message body. Every method returns the writer, so calls chain."""

    def __init__(self):
        self._buffer = bytearray()

    def _pack(self, fmt, value):
        self._buffer += struct.pack(fmt, value)
        return self

    def u8(self, value):
        return self._pack("<B", value)

    def i8(self, value):
        return self._pack("<b", value)

    def u16(self, value):
        return self._pack("<H", value)

    def i16(self, value):
        return self._pack("<h", value)

    def u32(self, value):
        return self._pack("<I", value)

    def i32(self, value):
        return self._pack("<i", value)

    def u64(self, value):
        return self._pack("<Q", value)

    def f32(self, value):
        return self._pack("<f", value)

    def f64(self, value):
        return self._pack("<d", value)

    def bool(self, value):
        return self.u8(1 if value else 0)

    def varuint(self, value):
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError(f"VarUInt out of range: {value}")
        while value > 0x7F:
            self._buffer.append((value & 0x7F) | 0x80)
            value >>= 7
        self._buffer.append(value)
        return self

    def string(self, text):
        """A String: `text` (str as UTF-8, or bytes as they are) with its VarUInt byte count."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        return self.varuint(len(data)).raw(data)

    def raw(self, data):
        self._buffer += bytes(data)
        return self

    def data(self):
        return bytes(self._buffer)


class Reader:
    """Reads a message body; every read needs its full width or raises ShortRead."""

    def __init__(self, data):
        self._data = bytes(data)
        self._position = 0

    @property
    def remaining(self):
        return len(self._data) - self._position

    def at_end(self):
        return self.remaining == 0

    def raw(self, count):
        if count < 0 or count > self.remaining:
            raise ShortRead(f"need {count} bytes, {self.remaining} remain")
        start = self._position
        self._position += count
        return self._data[start:self._position]

    def _unpack(self, fmt, size):
        return struct.unpack(fmt, self.raw(size))[0]

    def u8(self):
        return self._unpack("<B", 1)

    def i8(self):
        return self._unpack("<b", 1)

    def u16(self):
        return self._unpack("<H", 2)

    def i16(self):
        return self._unpack("<h", 2)

    def u32(self):
        return self._unpack("<I", 4)

    def i32(self):
        return self._unpack("<i", 4)

    def u64(self):
        return self._unpack("<Q", 8)

    def f32(self):
        return self._unpack("<f", 4)

    def f64(self):
        return self._unpack("<d", 8)

    def bool(self):
        return self.u8() != 0

    def varuint(self):
        value = 0
        for group in range(5):
            byte = self.u8()
            value |= (byte & 0x7F) << (7 * group)
            if not byte & 0x80:
                return value & 0xFFFFFFFF
        raise ShortRead("VarUInt longer than five bytes")

    def string_bytes(self):
        count = self.varuint()
        if count & 0x80000000:
            raise ShortRead(f"String count {count} has bit 31 set")
        return self.raw(count)

    def string(self):
        return self.string_bytes().decode("utf-8", errors="surrogateescape")


def frame(message_id, body=b""):
    """The bytes of one message: header, then body."""
    return HEADER.pack(HEADER_MAGIC, message_id) + bytes(body)


def parse_frame(data):
    """(message id, body) of a received message, or None when it lacks the header."""
    if len(data) < HEADER.size:
        return None
    magic, message_id = HEADER.unpack_from(data)
    if magic != HEADER_MAGIC:
        return None
    return message_id, bytes(data[HEADER.size:])


def build_join_request(nickname, password="", game=1, client_version=(1, 0, 0, 0),
                       network_version=NETWORK_VERSION):
    """The body of the join request (message 1), in its field order:

    UInt32 network version; four Int32 client version parts, most significant first;
    String password; UInt16 nickname byte count; the nickname bytes; UInt8 game id.

    `nickname` and `password` may be str (sent as UTF-8) or bytes (sent as they are),
    so tests can send empty, over-long or NUL-led names. Cut the result short to
    send a request that ends before its last field.
    """
    name = nickname.encode("utf-8") if isinstance(nickname, str) else bytes(nickname)
    writer = Writer().u32(network_version)
    for part in client_version:
        writer.i32(part)
    return (writer.string(password)
            .u16(len(name)).raw(name)
            .u8(game)
            .data())


# Script values (argument wire form): the payload layouts of the types a message can carry.
_FIXED_ARGUMENTS = {
    1: ("<B", lambda v: v[0] != 0),       # boolean
    4: ("<i", lambda v: v[0]),            # integer
    5: ("<f", lambda v: v[0]),            # float
    6: ("<i", lambda v: ("element", v[0])),  # element id
    8: ("<2f", tuple),                    # vector 2D
    9: ("<3f", tuple),                    # vector 3D
    11: ("<16f", tuple),                  # matrix, row by row
    15: ("<q", lambda v: v[0]),           # long integer
    16: ("<d", lambda v: v[0]),           # double
}
# Types whose payload is empty: nil, undefined, function, the script references.
_EMPTY_ARGUMENTS = {0: None, 12: None, 13: None, 14: None, 19: None, 20: None}
MAX_ARGUMENT_DEPTH = 32


def read_argument(reader, type_id, depth=0):
    """The value of one script argument whose type byte has been read already."""
    if depth >= MAX_ARGUMENT_DEPTH:
        raise ShortRead("argument nesting too deep")
    if type_id in _EMPTY_ARGUMENTS:
        return None
    if type_id in _FIXED_ARGUMENTS:
        fmt, convert = _FIXED_ARGUMENTS[type_id]
        return convert(struct.unpack(fmt, reader.raw(struct.calcsize(fmt))))
    if type_id == 2:
        return reader.string()
    if type_id == 21:
        return reader.string_bytes()
    if type_id == 17:
        return [read_argument(reader, reader.u8(), depth + 1) for _ in range(reader.u8())]
    if type_id == 18:
        result = {}
        for _ in range(reader.varuint()):
            value_type = reader.u8()
            key = reader.string()
            result[key] = read_argument(reader, value_type, depth + 1)
        return result
    raise ShortRead(f"argument type {type_id} has no wire form")


class Typed:
    """A script value with an explicit type id, for `write_argument`: Typed(5, 1.5) is a float,
    Typed(6, 12) an element id; the payload is packed as that type's wire form."""

    def __init__(self, type_id, value):
        self.type_id = type_id
        self.value = value


def write_argument(writer, value, depth=0):
    """Appends one script value (type byte, then payload) in the argument wire form. None is nil,
    bool a boolean, int an integer (a long integer outside 32 bits), float a double, str a
    string, bytes a bytes value, list an array, dict a map, Typed anything else."""
    if depth >= MAX_ARGUMENT_DEPTH:
        raise ValueError("argument nesting too deep")
    if isinstance(value, Typed):
        type_id, payload = value.type_id, value.value
    elif value is None:
        type_id, payload = 0, None
    elif isinstance(value, bool):
        type_id, payload = 1, value
    elif isinstance(value, int):
        type_id, payload = (4, value) if -2**31 <= value < 2**31 else (15, value)
    elif isinstance(value, float):
        type_id, payload = 16, value
    elif isinstance(value, str):
        type_id, payload = 2, value
    elif isinstance(value, (bytes, bytearray)):
        type_id, payload = 21, bytes(value)
    elif isinstance(value, (list, tuple)):
        type_id, payload = 17, list(value)
    elif isinstance(value, dict):
        type_id, payload = 18, value
    else:
        raise TypeError(f"no wire form for {value!r}")
    writer.u8(type_id)
    if type_id in _EMPTY_ARGUMENTS:
        pass
    elif type_id in _FIXED_ARGUMENTS:
        fmt = _FIXED_ARGUMENTS[type_id][0]
        packed = payload if isinstance(payload, (list, tuple)) else (int(payload) if type_id == 1 else payload,)
        writer.raw(struct.pack(fmt, *packed))
    elif type_id in (2, 21):
        writer.string(payload)
    elif type_id == 17:
        write_arguments(writer, payload, depth + 1)
    elif type_id == 18:
        writer.varuint(len(payload))
        for key, item in payload.items():
            item_writer = Writer()
            write_argument(item_writer, item, depth + 1)
            encoded = item_writer.data()
            writer.u8(encoded[0]).string(key).raw(encoded[1:])
    else:
        raise TypeError(f"type {type_id} has no wire form")
    return writer


def write_arguments(writer, values, depth=0):
    """An argument array: UInt8 count, then each value with its type byte."""
    if len(values) > 255:
        raise ValueError("an argument array holds at most 255 values")
    writer.u8(len(values))
    for value in values:
        write_argument(writer, value, depth)
    return writer


def read_arguments(reader):
    """An argument array as a list of values (see `read_argument`)."""
    return [read_argument(reader, reader.u8()) for _ in range(reader.u8())]


def build_chat(text, length=None):
    """Message 6 to the server: UInt32 byte count (the text's own unless given), then the bytes
    (str as UTF-8, bytes as they are)."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return Writer().u32(len(data) if length is None else length).raw(data).data()


def parse_chat(body):
    """Message 6 from the server: (ARGB colour, text as str; bytes that are not UTF-8 raise)."""
    reader = Reader(body)
    length = reader.u32()
    colour = reader.u32()
    text = reader.raw(length).decode("utf-8")
    if not reader.at_end():
        raise ShortRead("bytes after the chat text")
    return colour, text


def build_command(name, arguments=""):
    """Message 7: the command name and its arguments, each as a UInt32 byte count and bytes."""
    return build_chat(name) + build_chat(arguments)


def build_network_event(name, values=(), raw_arguments=None):
    """Message 10 to the server: String name, then the argument array of `values` (see
    `write_argument`), or `raw_arguments` bytes as they are."""
    writer = Writer().string(name)
    if raw_arguments is not None:
        return writer.raw(raw_arguments).data()
    return write_arguments(writer, list(values)).data()


def parse_network_event(body):
    """Message 10 from the server: (name, [values])."""
    reader = Reader(body)
    name = reader.string()
    values = read_arguments(reader) if not reader.at_end() else []
    if not reader.at_end():
        raise ShortRead("bytes after the argument array")
    return name, values


def build_key_event(down, key_code, scan_code=0, modifiers=0, repeat=0):
    """Message 27: UInt8 flags (bit 0 down), Int32 scan code, Int32 key code, UInt16 modifier
    state, Int32 repeat count."""
    return (Writer().u8(1 if down else 0).i32(scan_code).i32(key_code).u16(modifiers).i32(repeat)
            .data())


def read_data_block(reader):
    """Client or element data: UInt16 count, then String key, UInt8 type and payload each."""
    data = {}
    for _ in range(reader.u16()):
        key = reader.string()
        data[key] = read_argument(reader, reader.u8())
    return data


class ClientRecord:
    """One client as the join messages describe it."""

    ADMINISTRATOR = 1
    CONSOLE = 2

    def __init__(self, reader):
        self.flags = reader.u8()
        self.game = reader.i8()
        self.player = reader.i32()
        self.name = reader.string()
        self.data = read_data_block(reader)

    @property
    def administrator(self):
        return bool(self.flags & self.ADMINISTRATOR)

    @property
    def console(self):
        return bool(self.flags & self.CONSOLE)

    def __repr__(self):
        return (f"ClientRecord(name={self.name!r}, flags={self.flags}, game={self.game}, "
                f"player={self.player}, data={self.data!r})")


def parse_anticheat_files(body):
    """Message 149 from the server: the game paths whose digests the client must report."""
    reader = Reader(body)
    return [reader.string() for _ in range(reader.u32())]


def build_anticheat_digests(digests):
    """Message 149 to the server: UInt32 count, then each file's 16-byte MD5 digest in order."""
    writer = Writer().u32(len(digests))
    for digest in digests:
        if len(digest) != 16:
            raise ValueError("an MD5 digest has 16 bytes")
        writer.raw(digest)
    return writer.data()


def parse_cvars(body):
    """Message 30: [(name, value)], each entry prefixed by its VarUInt block length."""
    reader = Reader(body)
    result = []
    for _ in range(reader.u16()):
        block = Reader(reader.raw(reader.varuint()))
        result.append((block.string(), block.string()))
    return result


def parse_join_accepted(body):
    """Message 2: slot, HTTP port and address, sync interval, a zero byte and the sync method."""
    reader = Reader(body)
    return {
        "slot": reader.i32(),
        "http_port": reader.u16(),
        "http_url": reader.string(),
        "sync_interval": reader.u16(),
        "reserved": reader.u8(),
        "sync_method": reader.u8(),
    }


def parse_client_list(body):
    """Message 19: (maximum players, [(slot, ClientRecord)]) in slot order."""
    reader = Reader(body)
    count = reader.u16()
    max_players = reader.u16()
    clients = [(reader.i32(), ClientRecord(reader)) for _ in range(count)]
    return max_players, clients


def parse_client_added(body):
    """Message 20: (slot, ClientRecord)."""
    reader = Reader(body)
    if reader.u16() != 1:
        raise ShortRead("message 20 names one client")
    return reader.i32(), ClientRecord(reader)


def parse_client_removed(body):
    """Message 21: the slot that emptied."""
    reader = Reader(body)
    if reader.u16() != 1:
        raise ShortRead("message 21 names one client")
    return reader.i32()


class JoinResult:
    """What the server sent in answer to an accepted join request."""

    def __init__(self):
        self.anticheat_files = []
        self.cvars = []
        self.accepted = None
        self.game_mode = None
        self.server_name = None
        self.max_players = None
        self.clients = []

    @property
    def slot(self):
        return self.accepted["slot"]


class Client:
    """One ENet connection to the server's game port.

    Messages that arrive while waiting for another id are kept, in order, in
    `skipped` as (id, body); messages without the header in `malformed`.
    """

    def __init__(self, port, host="127.0.0.1", channels=DEFAULT_CHANNELS, connect_timeout=5.0,
                 connect_data=0):
        self.channels = channels
        self.skipped = []
        self.malformed = []
        self.disconnect_reason = None
        self._inbox = []
        self._host = enet.Host(None, 1, channels, 0, 0)
        self._host.compress_with_range_coder()
        self._peer = self._host.connect(enet.Address(host.encode(), port), channels, connect_data)
        deadline = time.monotonic() + connect_timeout
        while True:
            event = self._service(deadline)
            if event is None:
                raise TimeoutError(f"no connection to {host}:{port} within {connect_timeout} s")
            if event.type == enet.EVENT_TYPE_CONNECT:
                return
            if event.type == enet.EVENT_TYPE_DISCONNECT:
                raise ConnectionError(f"connection to {host}:{port} refused")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    @property
    def connected(self):
        return self.disconnect_reason is None and self._peer is not None

    def send(self, message_id, body=b"", channel=0, reliable=True, unsequenced=False):
        """Sends one message with its header."""
        self.send_raw(frame(message_id, body), channel, reliable, unsequenced)

    def send_raw(self, data, channel=0, reliable=True, unsequenced=False):
        """Sends bytes as they are: for messages without, or with a damaged, header."""
        flags = 0
        if reliable:
            flags |= enet.PACKET_FLAG_RELIABLE
        if unsequenced:
            flags |= enet.PACKET_FLAG_UNSEQUENCED
        if self._peer.send(channel, enet.Packet(bytes(data), flags)) < 0:
            raise ConnectionError("ENet refused the packet")
        self._host.flush()

    def join(self, nickname, password="", game=1, client_version=(1, 0, 0, 0),
             network_version=NETWORK_VERSION):
        """Sends the join request (message 1) built by `build_join_request`.

        The server answers a refusal by disconnecting with a reason (see
        `wait_disconnect`), and an acceptance with messages 149, 30, 2, 17, 29
        and 19 in that order (see `expect` and `receive`).
        """
        self.send(1, build_join_request(nickname, password, game, client_version, network_version))

    def receive_acceptance(self, timeout=5.0, skip=()):
        """Reads the acceptance messages (149, 30, 2, 17, 29, 19), which must come next and in
        that order; returns a JoinResult. Raises Disconnected when the join was refused.
        Messages whose id is in `skip` may come in between; they are kept in `skipped`."""
        result = JoinResult()
        for expected in ACCEPTANCE_SEQUENCE:
            message = self.receive(timeout)
            while message is not None and message[0] in skip:
                self.skipped.append(message)
                message = self.receive(timeout)
            if message is None:
                raise TimeoutError(f"message {expected} did not arrive within {timeout} s")
            message_id, body = message
            if message_id != expected:
                raise AssertionError(f"expected message {expected}, got {message_id}")
            if message_id == MSG_ANTICHEAT:
                result.anticheat_files = parse_anticheat_files(body)
            elif message_id == MSG_CVARS:
                result.cvars = parse_cvars(body)
            elif message_id == MSG_JOIN_ACCEPTED:
                result.accepted = parse_join_accepted(body)
            elif message_id == MSG_GAME_MODE:
                result.game_mode = Reader(body).string()
            elif message_id == MSG_SERVER_NAME:
                result.server_name = Reader(body).string()
            else:
                result.max_players, result.clients = parse_client_list(body)
        return result

    def send_anticheat_digests(self, paths, files=None):
        """Answers message 149: the MD5 of files[path] (bytes) for every path asked for; a
        path missing from `files` is answered with the digest of nothing."""
        files = files or {}
        self.send(MSG_ANTICHEAT, build_anticheat_digests(
            [hashlib.md5(files.get(path, b"")).digest() for path in paths]))

    def join_and_ready(self, nickname, files=None, password="", game=1, client_version=(1, 0, 0, 0),
                       timeout=5.0, skip=()):
        """Joins, reads the acceptance, answers the anticheat request with the digests of
        `files` (game path -> content bytes) and reports ready (message 3). Returns the
        JoinResult; the messages that follow "ready" are left for `expect`. `skip` is passed
        to `receive_acceptance`."""
        self.join(nickname, password, game, client_version)
        result = self.receive_acceptance(timeout, skip)
        self.send_anticheat_digests(result.anticheat_files, files)
        self.send(MSG_CLIENT_READY)
        return result

    def chat(self, text):
        """Says `text` (message 6)."""
        self.send(MSG_CHAT, build_chat(text))

    def command(self, name, arguments=""):
        """Runs a command (message 7), as a player typing "/name arguments" does."""
        self.send(MSG_COMMAND, build_command(name, arguments))

    def network_event(self, name, values=()):
        """Sends a script network event (message 10) with the values (see `write_argument`)."""
        self.send(MSG_NETWORK_EVENT, build_network_event(name, values))

    def key_event(self, down, key_code, scan_code=0, modifiers=0, repeat=0):
        """Reports a key press or release (message 27)."""
        self.send(MSG_KEY_EVENT, build_key_event(down, key_code, scan_code, modifiers, repeat))

    def expect_chat(self, timeout=5.0):
        """The next chat message (6) as (colour, text); other messages are kept in `skipped`."""
        return parse_chat(self.expect(MSG_CHAT, timeout))

    def quit(self, reason=None):
        """Message 16, with the reason as its Int32 body, or without a body."""
        self.send(MSG_QUIT, b"" if reason is None else Writer().i32(reason).data())

    def pump(self, seconds=0.05):
        """Services the connection for a while (acknowledgements go out, arrivals are kept)."""
        deadline = time.monotonic() + seconds
        while self._host is not None and self._service(deadline) is not None:
            pass

    def receive(self, timeout=5.0):
        """The next message as (id, body), or None when none arrives in time.

        Raises Disconnected when the server has ended the connection.
        """
        if self._inbox:
            return self._inbox.pop(0)
        deadline = time.monotonic() + timeout
        while not self._inbox:
            if self.disconnect_reason is not None:
                raise Disconnected(self.disconnect_reason)
            if self._service(deadline) is None:
                return None
        return self._inbox.pop(0)

    def expect(self, message_id, timeout=5.0):
        """The body of the next message with this id; others are kept in `skipped`.

        Raises TimeoutError when none arrives in time and Disconnected when the
        server ends the connection first.
        """
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise TimeoutError(f"message {message_id} did not arrive within {timeout} s")
            if message[0] == message_id:
                return message[1]
            self.skipped.append(message)

    def wait_disconnect(self, timeout=5.0):
        """The server's disconnect reason; messages that arrive before it are kept in `skipped`."""
        deadline = time.monotonic() + timeout
        while self.disconnect_reason is None:
            self.skipped.extend(self._inbox)
            self._inbox.clear()
            if self._service(deadline) is None:
                raise TimeoutError(f"still connected after {timeout} s")
        self.skipped.extend(self._inbox)
        self._inbox.clear()
        return self.disconnect_reason

    def disconnect(self, reason=0, timeout=2.0):
        """Leaves gracefully with `reason` as the disconnect data."""
        if not self.connected:
            return
        self._peer.disconnect(reason)
        deadline = time.monotonic() + timeout
        while self.disconnect_reason is None:
            if self._service(deadline) is None:
                self._peer.reset()
                break
        self._peer = None

    def close(self):
        """Leaves at once without waiting for the server."""
        if self.connected:
            self._peer.disconnect_now(0)
        self._peer = None
        self._host = None

    def _service(self, deadline):
        """Services until one event arrives (returned) or the deadline passes (None)."""
        while True:
            remaining_ms = int((deadline - time.monotonic()) * 1000)
            event = self._host.service(max(0, min(remaining_ms, 50)))
            if event is not None and event.type != enet.EVENT_TYPE_NONE:
                self._record(event)
                return event
            if remaining_ms <= 0:
                return None

    def _record(self, event):
        if event.type == enet.EVENT_TYPE_RECEIVE:
            message = parse_frame(event.packet.data)
            if message is None:
                self.malformed.append(bytes(event.packet.data))
            else:
                self._inbox.append(message)
        elif event.type == enet.EVENT_TYPE_DISCONNECT:
            self.disconnect_reason = event.data


# ---- Elements: create, delete and change messages, sync records ----

MSG_ELEMENT_SYNC = 4
MSG_NETWORK_EVENT = 10
MSG_CREATE_ELEMENTS = 11
MSG_DELETE_ELEMENTS = 12
MSG_SYNCER_CHANGE = 13
MSG_PARENT_CHANGE = 15
MSG_ELEMENT_NAME = 18
MSG_ELEMENT_DATA = 22
MSG_ELEMENT_DATA_CLEARED = 23
MSG_ELEMENT_DIMENSION = 28
MSG_SYNCER_REQUEST = 31
MSG_STREAMING_SWITCH = 33

INVALID_NETWORK_ID = -1
ELEMENT_PLAYER = 94
ELEMENT_VEHICLE = 142
ELEMENT_OBJECT = 526
ELEMENT_DUMMY = 16386


class ElementRecord:
    """The head every create record starts with; `rest` holds the bytes of the element's class
    fields and sync fields, which the game's element classes define."""

    def __init__(self, record):
        reader = Reader(record)
        self.type = reader.i32()
        self.id = reader.i32()
        self.syncer = reader.i32()
        self.parent = reader.i32()
        self.dimension = reader.i32()
        self.name = reader.string()
        self.data = read_data_block(reader)
        self.rest = reader.raw(reader.remaining)

    def __repr__(self):
        return (f"ElementRecord(type={self.type}, id={self.id}, syncer={self.syncer}, parent={self.parent}, "
                f"dimension={self.dimension}, name={self.name!r})")


def _sized_records(body):
    """UInt16 count, then each record as UInt16 size and that many bytes."""
    reader = Reader(body)
    records = [reader.raw(reader.u16()) for _ in range(reader.u16())]
    if not reader.at_end():
        raise ShortRead("bytes after the last record")
    return records


def parse_create_elements(body):
    """Message 11: the element records, in the order they came."""
    return [ElementRecord(record) for record in _sized_records(body)]


def parse_element_ids(body):
    """Message 12 (either way): UInt16 count, then Int32 ids."""
    reader = Reader(body)
    ids = [reader.i32() for _ in range(reader.u16())]
    if not reader.at_end():
        raise ShortRead("bytes after the last id")
    return ids


def build_element_ids(ids):
    writer = Writer().u16(len(ids))
    for element_id in ids:
        writer.i32(element_id)
    return writer.data()


def parse_element_change(message_id, body):
    """Messages 13, 15, 18, 22, 23 and 28: a list of (id, value) entries. The value is the syncer
    slot (13), parent id (15), name (18), {key: value} with None for a removal (22), None (23) or
    the dimension (28)."""
    reader = Reader(body)
    entries = []
    for _ in range(reader.u16()):
        element_id = reader.i32()
        if message_id in (MSG_SYNCER_CHANGE, MSG_PARENT_CHANGE, MSG_ELEMENT_DIMENSION):
            value = reader.i32()
        elif message_id == MSG_ELEMENT_NAME:
            value = reader.string()
        elif message_id == MSG_ELEMENT_DATA:
            value = read_data_block(reader)
        elif message_id == MSG_ELEMENT_DATA_CLEARED:
            value = None
        else:
            raise ValueError(f"message {message_id} is not an element change")
        entries.append((element_id, value))
    if not reader.at_end():
        raise ShortRead("bytes after the last entry")
    return entries


def parse_sync(body):
    """Message 4: a list of (type, id, field bytes)."""
    result = []
    for record in _sized_records(body):
        reader = Reader(record)
        result.append((reader.i32(), reader.i32(), reader.raw(reader.remaining)))
    return result


def build_sync(records):
    """Message 4 from a client: (type, id, field bytes) each, sized by their real length."""
    writer = Writer().u16(len(records))
    for element_type, element_id, fields in records:
        record = Writer().i32(element_type).i32(element_id).raw(fields).data()
        writer.u16(len(record)).raw(record)
    return writer.data()


class ElementView:
    """What a client knows of the elements: the records it was sent, kept up to date by the
    delete and change messages. Feed it with `take` or let `wait_for` read the client."""

    CHANGES = (MSG_SYNCER_CHANGE, MSG_PARENT_CHANGE, MSG_ELEMENT_NAME, MSG_ELEMENT_DATA,
               MSG_ELEMENT_DATA_CLEARED, MSG_ELEMENT_DIMENSION)

    def __init__(self, client):
        self.client = client
        self.elements = {}
        # Every element message as (id, parsed content), in order.
        self.log = []

    def take(self, message_id, body):
        """Applies one message; False for a message that is not about elements."""
        if message_id == MSG_CREATE_ELEMENTS:
            records = parse_create_elements(body)
            for record in records:
                self.elements[record.id] = record
            self.log.append((message_id, [record.id for record in records]))
        elif message_id == MSG_DELETE_ELEMENTS:
            ids = parse_element_ids(body)
            for element_id in ids:
                self.elements.pop(element_id, None)
            self.log.append((message_id, ids))
        elif message_id in self.CHANGES:
            entries = parse_element_change(message_id, body)
            for element_id, value in entries:
                record = self.elements.get(element_id)
                if record is None:
                    continue
                if message_id == MSG_SYNCER_CHANGE:
                    record.syncer = value
                elif message_id == MSG_PARENT_CHANGE:
                    record.parent = value
                elif message_id == MSG_ELEMENT_NAME:
                    record.name = value
                elif message_id == MSG_ELEMENT_DIMENSION:
                    record.dimension = value
                elif message_id == MSG_ELEMENT_DATA_CLEARED:
                    record.data = {}
                else:
                    for key, item in value.items():
                        if item is None:
                            record.data.pop(key, None)
                        else:
                            record.data[key] = item
            self.log.append((message_id, entries))
        else:
            return False
        return True

    def wait_for(self, message_id, timeout=5.0):
        """Reads the client until a message with this id arrives (applying every element message
        on the way, keeping the others in the client's `skipped`); returns its log entry."""
        deadline = time.monotonic() + timeout
        while True:
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise TimeoutError(f"message {message_id} did not arrive within {timeout} s")
            if not self.take(*message):
                self.client.skipped.append(message)
            elif message[0] == message_id:
                return self.log[-1][1]


# ---- Game elements: the class fields of entities, physicals, peds and players ----

MSG_CLIENT_PLAYER = 26

ELEMENT_ENTITY = 6
ELEMENT_PHYSICAL = 14
ELEMENT_PED = 30
ELEMENT_BUILDING = 1030

# The game whose ped records carry the entity block instead of the weapon fields and the ped
# block, and whose player records have no player state.
GAME_WITH_ENTITY_BLOCK = 5


def _read_vector(reader):
    return (reader.f32(), reader.f32(), reader.f32())


def _write_vector(writer, vector):
    for value in vector:
        writer.f32(value)
    return writer


class PlayerState:
    """The fields a player's record relays outside the entity-block game; the server gives them
    no meaning."""

    SIZE = 2 + 48 + 4 + 1 + 2

    def __init__(self, word=0, state_bytes=bytes(48), value=0, switched=True, count=4):
        self.word = word
        self.state_bytes = bytes(state_bytes)
        self.value = value
        self.switched = switched
        self.count = count

    @classmethod
    def read(cls, reader):
        return cls(reader.u16(), reader.raw(48), reader.u32(), reader.bool(), reader.u16())

    def write(self, writer):
        if len(self.state_bytes) != 48:
            raise ValueError("the player state holds 48 bytes")
        return writer.u16(self.word).raw(self.state_bytes).u32(self.value).bool(self.switched).u16(self.count)

    def __eq__(self, other):
        return isinstance(other, PlayerState) and vars(self) == vars(other)

    def __repr__(self):
        return f"PlayerState({vars(self)!r})"


class PedSync:
    """A ped's sync fields, in record order. `block` is the entity block in the entity-block game
    and the ped block elsewhere (sent behind a flag only when not None). `block_length` overrides
    the length written before the block's bytes, for records whose length and bytes disagree."""

    FIELDS = ("reference", "position", "vector", "velocity", "current_heading", "heading", "health",
              "entering_state", "vehicle_id", "seat", "weapon", "ammunition", "clip_ammunition",
              "weapon_state", "armour", "ped_byte", "block", "block_length", "player_state")

    def __init__(self, **fields):
        self.reference = -1
        self.position = (0.0, 0.0, 0.0)
        self.vector = (0.0, 0.0, 0.0)
        self.velocity = (0.0, 0.0, 0.0)
        self.current_heading = 0.0
        self.heading = 0.0
        self.health = 100.0
        self.entering_state = 0
        self.vehicle_id = -1
        self.seat = 0
        self.weapon = 0
        self.ammunition = 0
        self.clip_ammunition = 0
        self.weapon_state = 0
        self.armour = 0.0
        self.ped_byte = 0
        self.block = None
        self.block_length = None
        self.player_state = None
        for name, value in fields.items():
            if name not in self.FIELDS:
                raise TypeError(f"PedSync has no field {name}")
            setattr(self, name, value)

    @classmethod
    def read(cls, reader, game=1, player=False):
        sync = cls()
        sync.reference = reader.i32()
        sync.position = _read_vector(reader)
        sync.vector = _read_vector(reader)
        sync.velocity = _read_vector(reader)
        sync.current_heading = reader.f32()
        sync.heading = reader.f32()
        sync.health = reader.f32()
        sync.entering_state = reader.u8()
        sync.vehicle_id = reader.i32()
        sync.seat = reader.u8()
        sync.weapon = reader.u16()
        if game == GAME_WITH_ENTITY_BLOCK:
            sync.block = reader.raw(reader.u16())
            return sync
        sync.ammunition = reader.u16()
        sync.clip_ammunition = reader.u16()
        sync.weapon_state = reader.u8()
        sync.armour = reader.f32()
        sync.ped_byte = reader.u8()
        if reader.u8():
            sync.block = reader.raw(reader.u16())
        if player:
            sync.player_state = PlayerState.read(reader)
        return sync

    def write(self, writer, game=1):
        writer.i32(self.reference)
        for vector in (self.position, self.vector, self.velocity):
            _write_vector(writer, vector)
        writer.f32(self.current_heading).f32(self.heading).f32(self.health)
        writer.u8(self.entering_state).i32(self.vehicle_id).u8(self.seat).u16(self.weapon)
        block = bytes(self.block or b"")
        length = len(block) if self.block_length is None else self.block_length
        if game == GAME_WITH_ENTITY_BLOCK:
            return writer.u16(length).raw(block)
        writer.u16(self.ammunition).u16(self.clip_ammunition).u8(self.weapon_state).f32(self.armour)
        writer.u8(self.ped_byte)
        if self.block is None:
            writer.u8(0)
        else:
            writer.u8(1).u16(length).raw(block)
        if self.player_state is not None:
            self.player_state.write(writer)
        return writer

    def data(self, game=1):
        return self.write(Writer(), game).data()

    def __eq__(self, other):
        return isinstance(other, PedSync) and vars(self) == vars(other)

    def __repr__(self):
        return f"PedSync({vars(self)!r})"


class GameElementRecord(ElementRecord):
    """One record of message 11 with the class fields read as well: entities carry `model`,
    `interior` and `local_kind`; peds and players `ped_type` and `sync` (a PedSync); objects and
    buildings `matrix` (16 reals), objects also `velocity` and `turn_velocity`. `raw` is the
    record after its size."""

    def __init__(self, data, game=1):
        super().__init__(data)
        self.raw = bytes(data)
        reader = Reader(self.rest)
        self.model = self.interior = self.local_kind = self.ped_type = None
        self.sync = self.matrix = self.velocity = self.turn_velocity = None
        if self.type & ELEMENT_ENTITY == ELEMENT_ENTITY:
            self.model = reader.i32()
            self.interior = reader.u8()
            self.local_kind = reader.u8()
        if self.type & ELEMENT_PED == ELEMENT_PED:
            self.ped_type = reader.i32()
            self.sync = PedSync.read(reader, game, player=self.type == ELEMENT_PLAYER)
        elif self.type & ELEMENT_ENTITY == ELEMENT_ENTITY:
            self.matrix = tuple(reader.f32() for _ in range(16))
            if self.type & ELEMENT_PHYSICAL == ELEMENT_PHYSICAL:
                self.velocity = _read_vector(reader)
                self.turn_velocity = _read_vector(reader)
        if not reader.at_end():
            raise ShortRead(f"{reader.remaining} bytes left after element {self.id} of type {self.type}")


def parse_game_elements(body, game=1):
    """Message 11: [GameElementRecord] in message order."""
    return [GameElementRecord(record, game) for record in _sized_records(body)]


def sync_record(element_type, element_id, fields):
    """A sync record (identifier and field bytes) without its size."""
    return Writer().i32(element_type).i32(element_id).raw(fields).data()


def build_element_sync(records, count=None):
    """Message 4 to the server. Each entry is a record's bytes (sent with their own size) or a
    (declared size, bytes) pair whose size may disagree with the bytes; `count` overrides the
    record count."""
    writer = Writer().u16(len(records) if count is None else count)
    for entry in records:
        size, data = entry if isinstance(entry, tuple) else (len(entry), entry)
        writer.u16(size).raw(data)
    return writer.data()


class ElementClient(Client):
    """A Client that also keeps the channel of every message it received, as (id, channel) in
    `arrivals`, in arrival order."""

    def __init__(self, *args, **kwargs):
        self.arrivals = []
        super().__init__(*args, **kwargs)

    def _record(self, event):
        if event.type == enet.EVENT_TYPE_RECEIVE:
            message = parse_frame(event.packet.data)
            if message is not None:
                self.arrivals.append((message[0], event.channelID))
        super()._record(event)


# The world state (clock, weather, timer, bridge, minute duration).
MSG_WORLD_CLOCK = 103
MSG_WORLD_WEATHER = 104
MSG_WORLD_TIMER = 109
MSG_WORLD_BRIDGE = 110
MSG_MINUTE_DURATION = 130
WORLD_MESSAGES = (MSG_MINUTE_DURATION, MSG_WORLD_CLOCK, MSG_WORLD_WEATHER, MSG_WORLD_TIMER, MSG_WORLD_BRIDGE)


# The game's own messages: ped actions, pickups, the native multiplayer match and its events.
MSG_PED_WASTED = 107
MSG_PED_FALL = 123
MSG_PED_JUMP = 124
MSG_PED_CROUCH = 125
MSG_PED_UNCROUCH = 126
MSG_PED_RELAY_128 = 128
MSG_PICKUP_COLLECTED = 132
MSG_NATIVE_DATA = 133
MSG_MATCH_EPISODE = 134
MSG_QUICK_MATCH = 135
MSG_HOST_SESSION = 136
MSG_JOIN_SESSION = 137
MSG_MATCH_STATE = 138
MSG_MATCH_REQUEST = 139
MSG_HOST_DATA = 140
MSG_HOST_DATA_QUERY = 141
MSG_HOST_DATA_ANSWER = 142
MSG_NATIVE_DATA_TAGGED = 143
MSG_PED_RELAY_144 = 144
MSG_PED_RELAY_145 = 145
MSG_PED_RELAY_146 = 146
MSG_PED_RELAY_147 = 147
MSG_PED_RELAY_148 = 148
MSG_STATE_BYTE = 151
MSG_MATCH_JOINED = 152
MSG_NATIVE_EVENT = 154


def expect_local_player(client, timeout=5.0):
    """The id of the client's own player (message 5); earlier messages are kept in `skipped`."""
    return Reader(client.expect(MSG_LOCAL_PLAYER, timeout)).i32()


def build_ped_action(ped_id, fields=b""):
    """Messages 123 to 126, 128, 144 to 146 and 148: Int32 ped id, then the action's fields."""
    return Writer().i32(ped_id).raw(fields).data()


def build_ped_relay_147(ped_id, t, kind=1, vectors=bytes(24)):
    """Message 147: UInt8 kind, Int32 ped id; kind 2 adds two 12-byte vectors; then Single t."""
    writer = Writer().u8(kind).i32(ped_id)
    if kind == 2:
        writer.raw(vectors)
    return writer.f32(t).data()


def build_native_data(target_slot, data, length=None, tag=None):
    """Message 133 (or 143 with a tag): [UInt16 tag;] UInt16 target slot; UInt16 length (that of
    `data` unless given); the data."""
    writer = Writer()
    if tag is not None:
        writer.u16(tag)
    return writer.u16(target_slot).u16(len(data) if length is None else length).raw(data).data()


def parse_native_data(body, tagged=False):
    """Messages 133 and 143 from the server: (tag or None, sender slot, data), the data being
    exactly as long as its length field says."""
    reader = Reader(body)
    tag = reader.u16() if tagged else None
    slot = reader.u16()
    data = reader.raw(reader.u16())
    if not reader.at_end():
        raise ValueError("bytes after the relayed data")
    return tag, slot, data


def build_native_event(event_type, first=b"", second=b""):
    """Message 154: UInt8 event type; UInt16 length and bytes, twice."""
    return Writer().u8(event_type).u16(len(first)).raw(first).u16(len(second)).raw(second).data()

# ---- Adoption: entities a client made itself ----

MSG_ADOPT_VEHICLE = 111
MSG_ADOPTION_RESULT = 112
MSG_ADOPT_PED = 116


def write_element_head(writer, syncer=-1, parent=-1, dimension=0, name="", data=None):
    """The head every create record starts with: syncer, parent id, dimension, name and the data
    block (a dict written with `write_argument`, or raw bytes for a hand-made block)."""
    writer.i32(syncer).i32(parent).i32(dimension).string(name)
    if isinstance(data, (bytes, bytearray)):
        return writer.raw(data)
    data = data or {}
    writer.u16(len(data))
    for key, value in data.items():
        writer.string(key)
        write_argument(writer, value)
    return writer


def build_adopt_ped(local_id, tag, sync, model=7, interior=0, local_kind=0, ped_type=4, game=1, **head):
    """Message 116: local id, tag, a ped's create record without identifier or size (head, model,
    interior, local-entity kind, ped type) and its sync fields (a PedSync)."""
    writer = Writer().i32(local_id).u64(tag)
    write_element_head(writer, **head)
    writer.i32(model).u8(interior).u8(local_kind).i32(ped_type)
    return sync.write(writer, game).data()


def parse_adoption_result(body):
    """Message 112: (type, local id, tag, new id or -1)."""
    reader = Reader(body)
    result = (reader.i32(), reader.i32(), reader.u64(), reader.i32())
    if not reader.at_end():
        raise ShortRead("bytes after the adoption result")
    return result


def build_adopt_vehicle(local_id, tag, position=(0.0, 0.0, 0.0), model=400, interior=0, local_kind=0, flags=0,
                        locked=1, colours=(0, 0, 0, 0), health=1000.0, game=1, **head):
    """Message 111: local id, tag, a vehicle's create record without identifier or size (head,
    model, interior, local-entity kind, flag word, lock status, palette or RGB colours by bit 1)
    and its sync fields (matrix at `position`, still, flag word 0, health, reals; outside game 5
    an undamaged block of mode 0 without a damage pair)."""
    writer = Writer().i32(local_id).u64(tag)
    write_element_head(writer, **head)
    writer.i32(model).u8(interior).u8(local_kind).u32(flags).u8(locked)
    for colour in colours:
        writer.u32(colour) if flags & 2 else writer.u8(colour)
    matrix = [1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, *position, 1.0]
    for value in matrix:
        writer.f32(value)
    _write_vector(writer, (0.0, 0.0, 0.0))
    _write_vector(writer, (0.0, 0.0, 0.0))
    writer.u32(0).f32(health).f32(0.0).f32(0.0).f32(0.0)
    if game != GAME_WITH_ENTITY_BLOCK:
        writer.u8(0).u32(0).u8(0).u8(0)
    return writer.data()


MSG_PED_VEHICLE_STATE = 101


def parse_ped_vehicle_state(body):
    """Message 101: (ped id, vehicle id, seat, entering state)."""
    reader = Reader(body)
    result = (reader.i32(), reader.i32(), reader.u8(), reader.u8())
    if not reader.at_end():
        raise ShortRead("bytes after the vehicle state")
    return result
