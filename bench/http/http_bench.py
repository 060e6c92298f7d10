"""Frames per second and the longest frame of a server with a joined player, without script HTTP
requests and while 200 of them are held open or stream data, each as a ratio to the baseline."""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))

from halden_client import Client  # noqa: E402
from test_http import Target  # noqa: E402
from test_resources import ResourceServer, resources_xml  # noqa: E402

MEASURE_SECONDS = float(os.environ.get("MEASURE_SECONDS", "3"))
REQUESTS = 200

SCRIPT = r"""
"use strict";
const base = "BASE";
let frames = 0, longest = 0, last = 0, finished = 0, bytes = 0;
addEventHandler("OnProcess", () => {
    const now = Date.now();
    if (last) longest = Math.max(longest, now - last);
    last = now;
    frames++;
});
addCommandHandler("measure", () => { console.log(`measure ${frames} ${longest} ${bytes}`); longest = 0; });
addCommandHandler("load", (command, path) => {
    for (let i = 0; i < COUNT; i++)
        httpGet(base + path, "", data => { bytes += data.byteLength; }, () => {
            if (++finished % COUNT === 0) console.log("load finished");
        });
    console.log("load started");
});
"""


class BenchTarget(Target):
    def route_trickle(self, handler, body):
        """1 KB every 10 ms until released."""
        handler.send_response(200)
        handler.end_headers()
        try:
            while not self.release.wait(0.01):
                handler.wfile.write(b"t" * 1024)
                handler.wfile.flush()
        except OSError:
            pass


def measure(server):
    match = server.command("measure", r"^measure (\d+) (\d+) (\d+)$")
    return int(match.group(1)), int(match.group(2)), int(match.group(3))


def phase(server):
    """Frames per second and the longest frame, in ms, over MEASURE_SECONDS."""
    first, _, _ = measure(server)
    started = time.monotonic()
    time.sleep(MEASURE_SECONDS)
    last, longest, _ = measure(server)
    return (last - first) / (time.monotonic() - started), longest


def main():
    target = BenchTarget()
    script = SCRIPT.replace("BASE", f"http://127.0.0.1:{target.port}").replace("COUNT", str(REQUESTS))
    server = ResourceServer(extra_xml=resources_xml("bench"))
    server.add_resource("bench", '<meta><script src="b.js" type="server" language="javascript"/></meta>',
                        {"b.js": script})
    figures = []
    with server:
        server.wait_for_line(r"^START: Resource bench started\.$")
        client = Client(server.port)
        client.join_and_ready("Bench")
        # The client keeps acknowledging while the phases run, so the server keeps it joined.
        stop = threading.Event()
        pump = threading.Thread(target=lambda: [client.pump(0.05) for _ in iter(stop.is_set, True)], daemon=True)
        pump.start()

        baseline = phase(server)
        figures.append(("no requests", baseline))

        target.release.clear()
        server.command("load /hold", r"^load started$")
        figures.append((f"{REQUESTS} requests held open", phase(server)))
        target.release.set()
        server.wait_for_line(r"^load finished$", 60)

        target.release.clear()
        server.command("load /trickle", r"^load started$")
        held = phase(server)
        _, _, streamed = measure(server)
        figures.append((f"{REQUESTS} requests streaming", held))
        target.release.set()
        server.wait_for_line(r"^load finished$", 60)
        stop.set()
        pump.join()
        client.close()
    target.close()

    print(f"{'phase':32} {'frames/s':>10} {'ratio':>8} {'longest frame':>14}")
    for name, (fps, longest) in figures:
        print(f"{name:32} {fps:10.1f} {fps / baseline[0]:8.3f} {longest:11d} ms")
    print(f"bytes received while streaming: {streamed}")
    print("target: ratio about 1.0 in every phase, longest frame well below 50 ms")


if __name__ == "__main__":
    main()
