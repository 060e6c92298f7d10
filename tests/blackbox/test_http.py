"""HTTP requests of scripts in the real server, against Python HTTP(S) servers on loopback: what the
target sees, bodies in pieces, failures told once, the limits, stopped resources and a busy loop."""

import http.server
import os
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

from halden_client import Client
from test_resources import ResourceServer, resources_xml

BIG = 100 * 1024 * 1024
PIECES = 256 * 1024


class Target:
    """An HTTP (or, with a certificate, HTTPS) server on 127.0.0.1 that records each request and
    answers by path."""

    def __init__(self, certificate=None):
        self.requests = []
        self.lock = threading.Lock()
        self.release = threading.Event()
        self.big_sent = 0
        self.big_finished = threading.Event()
        self.holds_abandoned = 0
        self.holds_finished = threading.Semaphore(0)
        target = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.answer()

            def do_POST(self):
                self.answer()

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                with target.lock:
                    target.requests.append({
                        "method": self.command, "path": self.path, "agent": self.headers.get("User-Agent"),
                        "type": self.headers.get("Content-Type"), "body": body})
                route = getattr(target, "route_" + self.path.strip("/").replace("-", "_"), None)
                if route is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                route(self, body)

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            request_queue_size = 1024

        self.server = Server(("127.0.0.1", 0), Handler)
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()

    def seen(self, path):
        with self.lock:
            return [request for request in self.requests if request["path"] == path]

    @staticmethod
    def reply(handler, status, body=b"", length=True, headers=()):
        handler.send_response(status)
        for name, value in headers:
            handler.send_header(name, value)
        if length:
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)

    def route_echo(self, handler, body):
        self.reply(handler, 200, handler.command.encode() + b":" + body)

    def route_redirect(self, handler, body):
        self.reply(handler, 302, headers=[("Location", "/final")])

    def route_final(self, handler, body):
        self.reply(handler, 200, b"final")

    def route_pieces(self, handler, body):
        handler.send_response(200)
        handler.send_header("Content-Length", str(PIECES))
        handler.end_headers()
        for _ in range(PIECES // 4096):
            handler.wfile.write(b"p" * 4096)

    def route_big(self, handler, body):
        """100 MB made as they go, without a declared length."""
        handler.send_response(200)
        handler.end_headers()
        chunk = b"b" * 65536
        try:
            while self.big_sent < BIG:
                handler.wfile.write(chunk)
                self.big_sent += len(chunk)
        except OSError:
            pass
        self.big_finished.set()

    def route_big_declared(self, handler, body):
        handler.send_response(200)
        handler.send_header("Content-Length", str(BIG))
        handler.end_headers()
        try:
            handler.wfile.write(b"d" * 65536)
        except OSError:
            pass

    def route_hold(self, handler, body):
        """"first" now, the rest once released; a client that went away meanwhile is counted."""
        handler.send_response(200)
        handler.end_headers()
        handler.wfile.write(b"first")
        handler.wfile.flush()
        self.release.wait(60)
        connection = handler.connection
        try:
            gone = connection.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b""
        except BlockingIOError:
            gone = False
        except OSError:
            gone = True
        if gone:
            with self.lock:
                self.holds_abandoned += 1
        else:
            try:
                handler.wfile.write(b" rest")
            except OSError:
                pass
        self.holds_finished.release()


SCRIPT = r"""
"use strict";
const base = "BASE";
const secure = "SECURE";
let many = 0;
function text(data) { return String.fromCharCode.apply(null, new Uint8Array(data)); }
function fetch(tag, url, post, onPiece) {
    let pieces = 0, bytes = 0, head = "";
    const started = httpGet(url, post, data => {
        pieces++;
        bytes += data.byteLength;
        if (head.length < 20) head += text(data.slice(0, 20));
        if (onPiece) return onPiece(data);
    }, (result, status) => {
        console.log(`done ${tag} result=${result} status=${status} pieces=${pieces} bytes=${bytes} head=${head.slice(0, 20)}`);
        if (tag.startsWith("many") && ++many === 200) console.log("many finished");
    });
    if (!tag.startsWith("many")) console.log(`started ${tag} ${started}`);
    return started;
}
addCommandHandler("fetch", (command, parameters) => {
    const [tag, path, post] = parameters.split(" ");
    const url = path.startsWith("http") ? path : (tag.startsWith("tls") ? secure : base) + path;
    fetch(tag, url, post || "");
});
addCommandHandler("refuse", (command, parameters) => {
    fetch("refused", parameters, "", data => 0);
});
addCommandHandler("noisy", () => {
    fetch("held", base + "/hold", "", data => { console.log("piece held " + text(data)); });
});
addCommandHandler("flood", () => {
    let started = 0, refused = 0, finished = 0;
    for (let i = 0; i < 1025; i++) {
        const ok = httpGet(base + "/echo", "", () => {}, (result, status) => {
            if (++finished === 1024) console.log("flood finished");
        });
        if (ok) started++; else refused++;
    }
    console.log(`flood started=${started} refused=${refused}`);
});
addCommandHandler("selfstop", (command, when) => {
    // The resource stops itself from inside one of its own callbacks.
    const started = httpGet(base + "/pieces", "", data => {
        console.log("piece before stop");
        if (when === "write") thisResource.stop();
    }, (result, status) => {
        console.log(`done selfstop result=${result}`);
        if (when === "done") thisResource.stop();
    });
    console.log(`started selfstop ${started}`);
});
addCommandHandler("many", () => {
    for (let i = 0; i < 200; i++) fetch("many" + i, base + "/hold", "");
    console.log("many started");
});
"""


def make_certificate(folder):
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class HttpServerTest(unittest.TestCase):
    """One plain and one TLS target for the whole class; a server per test."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="halden-http-")
        cls.plain = Target()
        cls.secure = Target(make_certificate(cls.folder.name))

    @classmethod
    def tearDownClass(cls):
        cls.plain.close()
        cls.secure.close()
        cls.folder.cleanup()

    def start_server(self, config=None):
        script = SCRIPT.replace("BASE", f"http://127.0.0.1:{self.plain.port}") \
                       .replace("SECURE", f"https://127.0.0.1:{self.secure.port}")
        server = ResourceServer(config=config, extra_xml=resources_xml("web"))
        server.add_resource("web", '<meta><script src="web.js" type="server" language="javascript"/></meta>',
                            {"web.js": script})
        server.start()
        self.addCleanup(server.close)
        server.wait_for_line(r"^START: Resource web started\.$")
        return server

    def done(self, server, tag, timeout=30.0):
        match = server.wait_for_line(rf"^done {tag} result=(-?\d+) status=(\d+) pieces=(\d+) bytes=(\d+) head=(.*)$",
                                     timeout)
        return {"result": int(match.group(1)), "status": int(match.group(2)), "pieces": int(match.group(3)),
                "bytes": int(match.group(4)), "head": match.group(5)}

    def fetch(self, server, tag, path, post=""):
        server.command(f"fetch {tag} {path} {post}".rstrip(), rf"^started {tag} true$")
        return self.done(server, tag)

    def finish(self, server):
        self.assertEqual(server.stop(), 0, server.output())


class Requests(HttpServerTest):
    def test_get_and_post_reach_the_target_with_the_user_agent_and_the_body(self):
        server = self.start_server()
        get = self.fetch(server, "get", "/echo")
        self.assertEqual((get["result"], get["status"], get["head"]), (0, 200, "GET:"))
        post = self.fetch(server, "post", "/echo", "a=1&b=2")
        self.assertEqual((post["result"], post["status"], post["head"]), (0, 200, "POST:a=1&b=2"))
        seen = self.plain.seen("/echo")
        posts = [request for request in seen if request["method"] == "POST"]
        self.assertEqual(posts[-1]["body"], b"a=1&b=2")
        self.assertEqual(posts[-1]["type"], "application/x-www-form-urlencoded")
        for request in seen:
            self.assertRegex(request["agent"], r"^Corvane3D/\d+\.\d+\.\d+ +\(Linux \S+\) HaldenServer/1\.7\.3$")
        self.finish(server)

    def test_a_redirect_is_followed_and_the_body_arrives_in_pieces(self):
        server = self.start_server()
        redirected = self.fetch(server, "redirect", "/redirect")
        self.assertEqual((redirected["result"], redirected["status"], redirected["head"]), (0, 200, "final"))
        self.assertTrue(self.plain.seen("/final"))
        pieces = self.fetch(server, "pieces", "/pieces")
        self.assertEqual((pieces["result"], pieces["bytes"]), (0, PIECES))
        self.assertGreater(pieces["pieces"], 1)
        self.finish(server)

    def test_a_closed_port_and_a_write_error_are_each_told_once(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            closed = probe.getsockname()[1]
        server = self.start_server()
        server.command(f"fetch closed http://127.0.0.1:{closed}/", r"^started closed true$")
        server.command(f"refuse http://127.0.0.1:{self.plain.port}/pieces", r"^started refused true$")
        self.assertEqual(self.done(server, "refused")["result"], 23)
        server.barrier()
        output = server.output()
        self.assertEqual(len(re.findall(r"^done closed result=7 status=0 pieces=0 ", output, re.M)), 1, output)
        self.assertEqual(len(re.findall(r"^done refused ", output, re.M)), 1, output)
        self.finish(server)

    def test_1024_requests_are_open_at_once_and_the_1025th_is_refused(self):
        server = self.start_server()
        server.command("flood", r"^flood started=1024 refused=1$")
        server.wait_for_line(r"^flood finished$", 60)
        # Every slot came back: a new request starts.
        self.assertEqual(self.fetch(server, "after", "/echo")["result"], 0)
        self.finish(server)

    def test_https_needs_a_trusted_certificate_unless_verification_is_turned_off(self):
        server = self.start_server()
        refused = self.fetch(server, "tls-checked", "/echo")
        self.assertEqual((refused["result"], refused["status"]), (60, 0))
        self.finish(server)
        trusting = self.start_server(config={"scripthttpverifytls": False})
        accepted = self.fetch(trusting, "tls-trusting", "/echo")
        self.assertEqual((accepted["result"], accepted["status"], accepted["head"]), (0, 200, "GET:"))
        self.finish(trusting)


class Limits(HttpServerTest):
    def test_a_100_mb_response_ends_at_the_body_cap(self):
        server = self.start_server()
        big = self.fetch(server, "big", "/big")
        self.assertEqual((big["result"], big["status"]), (63, 200))
        self.assertLessEqual(big["bytes"], 16 * 1024 * 1024)
        # The target stops long before 100 MB: the transfer was ended, not drained.
        self.assertTrue(self.plain.big_finished.wait(30))
        self.assertLess(self.plain.big_sent, BIG // 2)
        declared = self.fetch(server, "declared", "/big-declared")
        self.assertEqual((declared["result"], declared["bytes"]), (63, 0))
        self.finish(server)

    def test_the_cap_is_set_in_server_xml_and_a_bad_value_is_refused_with_a_message(self):
        server = self.start_server(config={"scripthttpmaxbody": "100000"})
        self.assertEqual(self.fetch(server, "capped", "/pieces")["result"], 63)
        self.finish(server)
        lenient = self.start_server(config={"scripthttpmaxbody": "16MB"})
        lenient.wait_for_line(r"^Invalid scripthttpmaxbody specified, using 16777216!$")
        self.assertEqual(self.fetch(lenient, "default", "/pieces")["result"], 0)
        self.finish(lenient)


class Lifetimes(HttpServerTest):
    def setUp(self):
        self.plain.release.clear()
        self.plain.holds_abandoned = 0
        self.plain.holds_finished = threading.Semaphore(0)

    def test_a_resource_stopped_in_mid_transfer_hears_nothing_more(self):
        server = self.start_server()
        server.command("noisy", r"^started held true$")
        server.wait_for_line(r"^piece held first$")
        server.command("stop web", r"^Stopped resource web$")
        self.plain.release.set()
        self.assertTrue(self.plain.holds_finished.acquire(timeout=30))
        self.assertEqual(self.plain.holds_abandoned, 1)
        server.barrier()
        self.assertNotIn("done held", server.output())
        self.assertEqual(server.output().count("piece held"), 1)
        self.finish(server)

    def test_a_resource_that_stops_itself_from_a_callback_hears_nothing_more(self):
        # Hazard: the stop tears the script environment down while libcurl is inside the transfer.
        for when, dones in (("write", 0), ("done", 1)):
            with self.subTest(when=when):
                server = self.start_server()
                server.command(f"selfstop {when}", r"^started selfstop true$")
                server.wait_for_line(r"^STOP: Resource web stopped\.$")
                server.barrier()
                output = server.output()
                self.assertEqual(output.count("done selfstop"), dones, output)
                if when == "write":
                    self.assertEqual(output.count("piece before stop"), 1, output)
                else:
                    self.assertIn("done selfstop result=0", output)
                # A new request of a restarted resource runs normally.
                server.command("start web", r"^START: Resource web started\.$")
                self.assertEqual(self.fetch(server, "again", "/echo")["result"], 0)
                self.finish(server)

    def wait_for_holds(self, count, timeout=30.0):
        """Until the target has been asked for `count` more held responses."""
        deadline = time.monotonic() + timeout
        while len(self.plain.seen("/hold")) < count:
            self.assertLess(time.monotonic(), deadline, "the target was not asked in time")
            time.sleep(0.05)

    def test_a_server_that_shuts_down_cancels_its_requests_without_callbacks(self):
        server = self.start_server()
        asked = len(self.plain.seen("/hold"))
        server.command("many", r"^many started$")
        self.wait_for_holds(asked + 200)
        self.assertEqual(server.stop(), 0, server.output())
        self.assertNotIn("done many", server.output())
        self.plain.release.set()
        for _ in range(200):
            self.assertTrue(self.plain.holds_finished.acquire(timeout=30))
        self.assertEqual(self.plain.holds_abandoned, 200)

    def test_the_game_loop_keeps_serving_while_200_requests_run(self):
        server = self.start_server()
        server.command("many", r"^many started$")
        # Console lines and a joining client are served while every request waits on the target.
        server.barrier()
        with Client(server.port) as client:
            client.join("Watcher")
            client.receive_acceptance()
        server.barrier()
        self.assertNotIn("done many", server.output())
        self.plain.release.set()
        server.wait_for_line(r"^many finished$", 60)
        self.assertEqual(len(re.findall(r"^done many\d+ result=0 status=200 ", server.output(), re.M)), 200)
        self.finish(server)


if __name__ == "__main__":
    unittest.main()
