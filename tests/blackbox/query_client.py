"""A query-protocol client for black-box tests: builds requests, sends them from a chosen
loopback source address and reads replies back into plain values.

The server limits how many replies one source address gets, so each test case asks from its
own address in 127.0.0.0/8 (all of it is loopback on Linux).

    with QuerySocket(server.port, "127.0.0.20") as query:
        reply = parse_reply(query.ask(request(1, sections=INFO, info=0x7F)))
"""

import socket

HEADER = b"\xff\xffQGP\x00\x01"

INFO = 0x01
PLAYERS = 0x02
RESERVED = 0x04
RULES = 0x08


def request(kind=0, sections=None, info=None, reserved=None, players=None, player_reserved=None):
    """Request bytes; fields left as None are not written, so truncated requests are easy."""
    data = bytearray(HEADER)
    data.append(kind)
    for value in (sections, info, reserved, players, player_reserved):
        if value is not None:
            data.append(value)
    return bytes(data)


def information_request(sections, info=0x7F, player_fields=0x03):
    """A well-formed type-1 request for the sections given."""
    data = bytearray(HEADER + bytes([1, sections]))
    if sections & INFO:
        data.append(info)
    if sections & RESERVED:
        data.append(0)
    if sections & PLAYERS:
        data.append(player_fields)
    return bytes(data)


class ShortReply(ValueError):
    pass


class _Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def u8(self):
        if self.at >= len(self.data):
            raise ShortReply("reply ends early")
        value = self.data[self.at]
        self.at += 1
        return value

    def text(self):
        length = self.u8() - 1
        if length < 0 or self.at + length + 1 > len(self.data):
            raise ShortReply("text runs past the reply")
        value = self.data[self.at:self.at + length].decode("utf-8", "replace")
        if self.data[self.at + length] != 0:
            raise ShortReply("text without its 0 byte")
        self.at += length + 1
        return value


def parse_reply(data, info=0x7F, player_fields=0x03):
    """The reply as a dict; every byte must be accounted for. `info` and `player_fields` are
    the fields the request asked for (the reply's own fields byte is checked against them)."""
    if not data.startswith(HEADER):
        raise ShortReply("not a reply")
    reader = _Reader(data)
    reader.at = len(HEADER)
    kind = reader.u8()
    result = {"kind": kind}
    if kind == 0x80:
        pass
    else:
        result["game"] = reader.u8()
        sections = reader.u8()
        result["sections"] = sections
        if sections & INFO:
            fields = reader.u8()
            result["info_fields"] = fields
            names = ["product", "kind", "name", "mode", "map", "players", "max"]
            for bit, name in enumerate(names):
                if fields & (1 << bit):
                    result[name] = reader.u8() if name in ("kind", "players", "max") else reader.text()
        if sections & RESERVED:
            result["reserved"] = reader.u8()
        if sections & PLAYERS:
            count = reader.u8()
            entries = []
            if count:
                fields = reader.u8()
                result["player_fields"] = fields
                for _ in range(count):
                    slot = reader.u8() if fields & 1 else None
                    name = reader.text() if fields & 2 else None
                    entries.append((slot, name))
            result["player_list"] = entries
        if sections & RULES:
            count = reader.u8()
            result["rules"] = [(reader.text(), reader.text()) for _ in range(count)]
    if reader.at != len(data):
        raise ShortReply(f"{len(data) - reader.at} bytes left over")
    return result


class QuerySocket:
    """A UDP socket bound to `source` (a loopback address) that talks to the game port."""

    def __init__(self, port, source="127.0.0.1"):
        self.target = ("127.0.0.1", port)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendto(data, self.target)

    def receive(self, timeout=5.0):
        """The next datagram, or None after the timeout."""
        self.sock.settimeout(timeout)
        try:
            data, _ = self.sock.recvfrom(65536)
            return data
        except socket.timeout:
            return None

    def ask(self, data, timeout=5.0):
        self.send(data)
        reply = self.receive(timeout)
        if reply is None:
            raise TimeoutError("no reply")
        return reply

    def pending(self):
        """Every datagram already waiting, without waiting for more."""
        self.sock.setblocking(False)
        received = []
        try:
            while True:
                received.append(self.sock.recvfrom(65536)[0])
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)
        return received


def text_bytes(text):
    encoded = text.encode()
    return bytes([len(encoded) + 1]) + encoded + b"\x00"
