"""Content delivery of the real server: a client that becomes ready is told which resources run
(message 8), fetches every client script and file they name from the download server by its hash
name, and hears of resources that start (8) and stop (9). The download server is driven with curl
and with Python's own HTTP client."""

import hashlib
import http.client
import os
import socket
import subprocess
import tempfile
import time
import unittest
import zlib

from halden_client import MSG_RESOURCE_LIST, Client, Reader
from harness import ServerProcess, free_port
from test_resources import ResourceServer, resources_xml

MSG_RESOURCE_STATE = 9

CLIENT_JS = b"addEventHandler('OnResourceStart', () => {});\n"
CLIENT_LUA = b"print('client')\n"
CLIENT_MAP = b"<map><vehicle model='400'/></map>\n"
LOGO = bytes(range(256)) * 300
BIG = os.urandom(3 * 1024 * 1024 + 7)
README = "d\u00e9j\u00e0 vu\n".encode("utf-8")
SECRET = b"the owner's secret\n"

RACE_META = """<meta author="bb" version="1.0">
  <script src="client/main.js" type="client" language="javascript"/>
  <script src="client/extra.lua" type="client" language="lua"/>
  <map src="Maps/Start.xml" type="client"/>
  <script src="server.js" type="server" language="javascript"/>
  <file src="images/Logo.PNG" type="client"/>
  <file src="data/big.bin" type="client" download="0"/>
  <file src="docs/readme.txt" type="client"/>
</meta>"""
RACE_FILES = {
    "client/main.js": CLIENT_JS,
    "client/extra.lua": CLIENT_LUA,
    "Maps/Start.xml": CLIENT_MAP,
    "server.js": b"console.log('server side');\n",
    "images/Logo.PNG": LOGO,
    "data/big.bin": BIG,
    "docs/readme.txt": README,
}
RACE_CLIENT_FILES = {"images/Logo.PNG": LOGO, "data/big.bin": BIG, "docs/readme.txt": README}


def hash_name(path):
    return hashlib.sha256(path.lower().encode("utf-8")).hexdigest().upper()


def read_record(reader):
    """One client-info record: the resource's name, its client scripts and its client files."""
    record = {"name": reader.string(), "scripts": [], "files": []}
    for _ in range(reader.u32()):
        kind = reader.u8()
        name = reader.string()
        record["scripts"].append((kind, name, reader.raw(reader.u32())))
    for _ in range(reader.u32()):
        record["files"].append({"path": reader.string(), "hash": reader.string(), "size": reader.u32(),
                                "crc": reader.u32()})
    return record


def parse_resource_list(body):
    reader = Reader(body)
    records = [read_record(reader) for _ in range(reader.i32())]
    if not reader.at_end():
        raise AssertionError("bytes after the last record")
    return records


class DownloadServer(ResourceServer):
    """A server with the download server on, the resource "race" started and "other" stopped."""

    def __init__(self, config=None, **kwargs):
        settings = {"httpserver": True}
        settings.update(config or {})
        super().__init__(config=settings, extra_xml=resources_xml("race"), **kwargs)
        self.add_resource("race", RACE_META, RACE_FILES)
        self.add_resource("other", '<meta><file src="o.txt" type="client"/></meta>', {"o.txt": b"other"})
        self.write_file("secret.txt", SECRET)

    def wait_until_serving(self, timeout=30.0):
        return self.wait_for_line(r"^HTTP server is now listening on port \d+\.\.\.$", timeout)

    def url(self, path):
        return f"http://127.0.0.1:{self.http_port}{path}"

    def get(self, path, headers=None, method="GET"):
        """(status, headers, body) from Python's HTTP client on a fresh connection."""
        connection = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict((k.lower(), v) for k, v in response.getheaders()), response.read()
        finally:
            connection.close()

    def http_connections(self, states=("01",)):
        """The server's own sockets on its HTTP port in these TCP states (01 established), by
        matching its descriptors against the kernel's connection table."""
        port = f"{self.http_port:04X}"
        inodes = set()
        for name in os.listdir(f"/proc/{self.process.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{self.process.pid}/fd/{name}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        count = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as handle:
                    next(handle)
                    for line in handle:
                        fields = line.split()
                        local, state, inode = fields[1], fields[3], fields[9]
                        if local.endswith(":" + port) and inode in inodes and (states is None or state in states):
                            count += 1
            except OSError:
                pass
        return count

    def wait_until_no_http_connections(self, timeout=20.0):
        """Until the server holds no connection on its HTTP port in any state but listening."""
        every_state_but_listening = tuple(f"{state:02X}" for state in range(1, 12) if state != 0x0A)
        deadline = time.monotonic() + timeout
        while self.http_connections(every_state_but_listening) and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.http_connections(every_state_but_listening) == 0

    def curl(self, *args):
        """(status code, body) from the curl program; 0 when no answer came."""
        with tempfile.NamedTemporaryFile() as body:
            result = subprocess.run(["curl", "-s", "-o", body.name, "-w", "%{http_code}", *args],
                                    capture_output=True, timeout=30)
            body.seek(0)
            return int(result.stdout or b"0"), body.read()


class ClientsAreToldAndDownload(unittest.TestCase):
    def test_a_ready_client_gets_the_record_and_every_named_file_downloads_byte_identical(self):
        with DownloadServer() as server:
            server.wait_for_line(r"^START: Resource race started\.$")
            with Client(server.port) as client:
                client.join_and_ready("Reader")
                records = parse_resource_list(client.expect(MSG_RESOURCE_LIST))
            self.assertEqual([record["name"] for record in records], ["race"], "stopped resources are not listed")
            race = records[0]
            self.assertEqual([(kind, name) for kind, name, _ in race["scripts"]],
                             [(4, "/resources/race/Maps/Start.xml"), (3, "/resources/race/client/main.js"),
                              (1, "/resources/race/client/extra.lua")])
            self.assertEqual([contents for _, _, contents in race["scripts"]], [CLIENT_MAP, CLIENT_JS, CLIENT_LUA])
            self.assertEqual([entry["path"] for entry in race["files"]], list(RACE_CLIENT_FILES))

            for entry in race["files"]:
                expected = RACE_CLIENT_FILES[entry["path"]]
                self.assertEqual(entry["hash"], hash_name(entry["path"]))
                self.assertEqual((entry["size"], entry["crc"]), (len(expected), zlib.crc32(expected)))
                status, headers, body = server.get(f"/resources/race/{entry['hash']}")
                self.assertEqual(status, 200, entry["path"])
                self.assertEqual(body, expected, entry["path"])
                self.assertEqual(headers["content-length"], str(len(expected)))
                self.assertEqual(headers["content-type"], "application/octet-stream")
                self.assertEqual(server.curl(server.url(f"/resources/race/{entry['hash']}")), (200, expected))
            # Client scripts and maps are published too, under the hash name of their src.
            for src, contents in (("client/main.js", CLIENT_JS), ("client/extra.lua", CLIENT_LUA),
                                  ("Maps/Start.xml", CLIENT_MAP)):
                self.assertEqual(server.curl(server.url(f"/resources/race/{hash_name(src)}")), (200, contents))
            # A stopped resource's files are there too, from the moment its meta file was read.
            self.assertEqual(server.get(f"/resources/other/{hash_name('o.txt')}")[2], b"other")
            self.assertEqual(server.get(f"/resources/race/{hash_name('server.js')}")[0], 404,
                             "server scripts stay on the server")

    def test_sig_in_any_letter_case_answers_vske_and_closes(self):
        with DownloadServer() as server:
            server.wait_until_serving()
            for path in ("/sig", "/SIG", "/Sig"):
                with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as connection:
                    connection.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    answer = b""
                    while True:
                        piece = connection.recv(4096)
                        if not piece:
                            break
                        answer += piece
                head, _, body = answer.partition(b"\r\n\r\n")
                lines = head.decode().split("\r\n")
                self.assertEqual(lines[0], "HTTP/1.1 200 OK", path)
                self.assertIn("content-type: text/html", lines)
                self.assertIn("connection: close", lines)
                self.assertEqual(body, b"VSKE", path)
            self.assertEqual(server.curl(server.url("/sig/extra"))[0], 404)

    def test_wrong_hashes_are_404_folders_are_never_listed_and_only_get_and_head_are_served(self):
        with DownloadServer() as server:
            server.wait_until_serving()
            cases = [
                ("/resources/race/" + "0" * 64, 404),
                ("/resources/race/" + hash_name("images/logo.png").lower(), 404),
                ("/resources/nothing/" + hash_name("o.txt"), 404),
                ("/resources/", 403),
                ("/resources/race/", 403),
                ("/resources/race", 403),
                ("/", 403),
            ]
            for path, status in cases:
                with self.subTest(path):
                    code, body = server.curl(server.url(path))
                    self.assertEqual(code, status)
                    self.assertNotIn(hash_name("images/logo.png").encode(), body)
            for method in ("POST", "PUT", "DELETE", "OPTIONS", "PATCH"):
                with self.subTest(method):
                    code, _ = server.curl("-X", method, "--data", "x", server.url("/resources/"))
                    self.assertEqual(code, 405)

    def test_nothing_outside_htdocs_is_served(self):
        with DownloadServer() as server:
            server.wait_until_serving()
            htdocs = server.path("htdocs")
            os.symlink(server.path("secret.txt"), os.path.join(htdocs, "absolute-link"))
            os.symlink("../secret.txt", os.path.join(htdocs, "relative-link"))
            os.symlink("/etc", os.path.join(htdocs, "etc-link"))
            cases = [
                "/../secret.txt",
                "/resources/../../secret.txt",
                "/resources/race/../../../secret.txt",
                "/%2e%2e/secret.txt",
                "/%2E%2E/%2e%2E/secret.txt",
                "/.%2e/secret.txt",
                "/%2e%2e%2fsecret.txt",
                "/resources%2f..%2f..%2fsecret.txt",
                "/..%2fsecret.txt",
                "/..%5csecret.txt",
                "/resources\\..\\..\\secret.txt",
                "/%5c..%5csecret.txt",
                "/secret.txt%00.png",
                "/%00",
                "//secret.txt",
                "/" + server.path("secret.txt"),
                "/%2f" + server.path("secret.txt")[1:],
                "/absolute-link",
                "/relative-link",
                "/etc-link/passwd",
                "/etc/passwd",
                "/../../../../../../etc/passwd",
                "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                "/server.xml",
                "/../server.xml",
            ]
            for path in cases:
                with self.subTest(path):
                    code, body = server.curl("--path-as-is", server.url(path))
                    self.assertNotEqual(code, 200)
                    self.assertNotIn(b"secret", body)
                    self.assertNotIn(b"root:", body)
                    self.assertNotIn(b"<server>", body)
            # An absolute URI in the request line names no file outside either.
            with socket.create_connection(("127.0.0.1", server.http_port), timeout=10) as connection:
                connection.sendall(b"GET http://127.0.0.1/../secret.txt HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = connection.recv(65536)
                self.assertNotIn(SECRET, answer)
            self.assertEqual(server.curl(server.url("/sig")), (200, b"VSKE"), "the server still serves")

    def test_head_ranges_conditional_requests_and_keep_alive(self):
        with DownloadServer() as server:
            server.wait_until_serving()
            path = f"/resources/race/{hash_name('data/big.bin')}"
            status, headers, body = server.get(path, method="HEAD")
            self.assertEqual((status, body), (200, b""))
            self.assertEqual(headers["content-length"], str(len(BIG)))
            self.assertEqual(headers["accept-ranges"], "bytes")
            etag, modified = headers["etag"], headers["last-modified"]

            cases = [
                ({"Range": "bytes=0-9"}, 206, BIG[:10], f"bytes 0-9/{len(BIG)}"),
                ({"Range": "bytes=-5"}, 206, BIG[-5:], f"bytes {len(BIG) - 5}-{len(BIG) - 1}/{len(BIG)}"),
                ({"Range": f"bytes={len(BIG) - 3}-"}, 206, BIG[-3:], None),
                ({"Range": f"bytes={len(BIG)}-"}, 416, None, f"bytes */{len(BIG)}"),
                ({"Range": "bytes=0-1", "If-Range": '"stale"'}, 200, BIG, None),
                ({"Range": "bytes=0-1", "If-Range": etag}, 206, BIG[:2], None),
                ({"If-None-Match": etag}, 304, b"", None),
                ({"If-Modified-Since": modified}, 304, b"", None),
                ({"If-Modified-Since": "Thu, 01 Jan 1970 00:00:01 GMT"}, 200, BIG, None),
                ({"If-Match": '"stale"'}, 412, None, None),
            ]
            for request_headers, status, expected, content_range in cases:
                with self.subTest(request_headers):
                    got_status, got_headers, got_body = server.get(path, request_headers)
                    self.assertEqual(got_status, status)
                    if expected is not None:
                        self.assertEqual(got_body, expected)
                    if content_range:
                        self.assertEqual(got_headers["content-range"], content_range)
            # curl's own range and conditional options agree.
            self.assertEqual(server.curl("-r", "100-199", server.url(path)), (206, BIG[100:200]))
            self.assertEqual(server.curl("-H", f"If-None-Match: {etag}", server.url(path))[0], 304)

            # Several requests on one kept-alive connection.
            connection = http.client.HTTPConnection("127.0.0.1", server.http_port, timeout=10)
            try:
                for _ in range(3):
                    connection.request("GET", f"/resources/race/{hash_name('docs/readme.txt')}")
                    response = connection.getresponse()
                    self.assertEqual(response.read(), README)
                    self.assertNotEqual(response.getheader("connection"), "close")
            finally:
                connection.close()

    def test_the_folder_served_is_the_one_published_to_whatever_the_working_folder(self):
        elsewhere = tempfile.mkdtemp(prefix="halden-bb-cwd-")
        server = DownloadServer(cwd=elsewhere)
        # The configuration is read relative to the working folder: it is named in full.
        server.args = ["-config", server.path("server.xml")]
        try:
            with server:
                server.wait_for_line(r"^START: Resource race started\.$")
                code, body = server.curl(server.url(f"/resources/race/{hash_name('docs/readme.txt')}"))
                self.assertEqual((code, body), (200, README))
                self.assertEqual(os.listdir(elsewhere), [])
        finally:
            os.rmdir(elsewhere)


class ResourceState(unittest.TestCase):
    def test_console_stop_and_start_send_9_and_8_to_the_ready_client(self):
        with DownloadServer() as server:
            server.wait_for_line(r"^START: Resource race started\.$")
            with Client(server.port) as client:
                client.join_and_ready("Watcher")
                self.assertEqual(len(parse_resource_list(client.expect(MSG_RESOURCE_LIST))), 1)

                server.command("stop race", r"^Stopped resource race$")
                body = client.expect(MSG_RESOURCE_STATE)
                self.assertEqual(Reader(body).u32(), zlib.crc32(b"race"))
                self.assertEqual(len(body), 4)

                server.command("start race", r"^Started resource race$")
                records = parse_resource_list(client.expect(MSG_RESOURCE_LIST))
                self.assertEqual([record["name"] for record in records], ["race"])
                self.assertEqual(len(records[0]["files"]), 3)

                server.command("start other", r"^Started resource other$")
                self.assertEqual([r["name"] for r in parse_resource_list(client.expect(MSG_RESOURCE_LIST))],
                                 ["other"])

    def test_starts_and_stops_by_scripts_and_by_stopall_are_announced_too(self):
        server = DownloadServer()
        server.add_resource("manager", '<meta><script src="m.js" type="server" language="javascript"/></meta>',
                            {"m.js": 'addCommandHandler("bring", () => findResourceByName("other").start());\n'
                                     'addCommandHandler("drop", () => findResourceByName("other").stop());\n'})
        with server:
            server.wait_for_line(r"^START: Resource race started\.$")
            server.command("start manager", r"^Started resource manager$")
            with Client(server.port) as client:
                client.join_and_ready("Watcher")
                client.expect(MSG_RESOURCE_LIST)
                server.send_console("bring")
                self.assertEqual([r["name"] for r in parse_resource_list(client.expect(MSG_RESOURCE_LIST))],
                                 ["other"])
                server.send_console("drop")
                self.assertEqual(Reader(client.expect(MSG_RESOURCE_STATE)).u32(), zlib.crc32(b"other"))
                server.command("stopall", r"^Stopped 2 resources$")
                stopped = {Reader(client.expect(MSG_RESOURCE_STATE)).u32() for _ in range(2)}
                self.assertEqual(stopped, {zlib.crc32(b"race"), zlib.crc32(b"manager")})

    def test_a_client_that_is_not_ready_hears_nothing_until_it_is_and_then_gets_the_current_list(self):
        with DownloadServer() as server:
            server.wait_for_line(r"^START: Resource race started\.$")
            with Client(server.port) as client:
                client.join("Late")
                result = client.receive_acceptance()
                server.command("start other", r"^Started resource other$")
                server.command("stop race", r"^Stopped resource race$")
                server.barrier()
                client.pump(0.2)
                self.assertEqual([m for m, _ in client.skipped + client._inbox
                                  if m in (MSG_RESOURCE_LIST, MSG_RESOURCE_STATE)], [])
                client.send_anticheat_digests(result.anticheat_files)
                client.send(3)
                records = parse_resource_list(client.expect(MSG_RESOURCE_LIST))
                self.assertEqual([record["name"] for record in records], ["other"])


class StartAndStop(unittest.TestCase):
    def test_an_occupied_http_port_fails_the_start_with_status_1(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            server = ServerProcess(config={"httpserver": True, "httpport": port}, stdin=False)
            try:
                self.assertEqual(server.run_to_exit(), 1)
                self.assertIn("Failed to start the HTTP server!", server.output())
                self.assertRegex(server.output(), r"Cannot listen on 127\.0\.0\.1:\d+: Address already in use")
            finally:
                server.close()

    def test_sigint_during_a_rate_limited_download_ends_the_server_cleanly(self):
        server = DownloadServer()
        with server:
            server.wait_for_line(r"^START: Resource race started\.$")
            # A client that takes a few bytes at a time: the answer cannot be out when the stop comes.
            with socket.socket() as slow:
                slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                slow.connect(("127.0.0.1", server.http_port))
                slow.sendall(f"GET /resources/race/{hash_name('data/big.bin')} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                self.assertTrue(slow.recv(1024).startswith(b"HTTP/1.1 200"))
                self.assertEqual(server.http_connections(), 1)
                self.assertEqual(server.stop(10), 0)
                self.assertIn("Server shutting down...", server.output())

    def test_with_the_http_server_off_nothing_listens_and_no_thread_runs(self):
        with ServerProcess(config={"httpserver": False}) as server:
            server.wait_until_listening()
            self.assertNotIn("HttpMgr", server.thread_names())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", server.http_port), timeout=2).close()
            self.assertNotIn("download server", server.output())


if __name__ == "__main__":
    unittest.main()
