"""Runs the server and prints figures that depend on the machine, each with its target."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))

from test_resources import ResourceServer, resources_xml  # noqa: E402

MEASURE_SECONDS = float(os.environ.get("IDLE_SECONDS", "3"))

FRAME_COUNTER = """
let frames = 0;
addEventHandler("OnProcess", () => { frames++; });
addCommandHandler("frames", () => console.log("frames " + frames));
"""

CYCLED = """
addEventHandler("OnProcess", () => {});
addCommandHandler("probe", () => {});
setInterval(() => {}, 1000);
const data = [];
for (let i = 0; i < 1000; i++) data.push({ index: i, text: "entry " + i });
exportFunction("size", () => data.length);
"""


def meta(script):
    return f'<meta><script src="{script}" type="server" language="javascript"/></meta>'


def frames(server):
    return int(server.command("frames", r"^frames (\d+)$").group(1))


def idle(report):
    """Frames per second and processor share of a server nobody has joined."""
    server = ResourceServer(extra_xml=resources_xml("counter"))
    server.add_resource("counter", meta("count.js"), {"count.js": FRAME_COUNTER})
    with server:
        server.wait_for_line(r"^START: Resource counter started\.$")
        server.barrier()
        first, cpu, started = frames(server), server.cpu_seconds(), time.monotonic()
        time.sleep(MEASURE_SECONDS)
        last, used, wall = frames(server), server.cpu_seconds() - cpu, time.monotonic() - started
    report("idle frames per second", f"{(last - first) / wall:.1f}", "about 10")
    report("idle processor share", f"{used * 100 / wall:.2f}% of one core", "below 5%",
           used / wall < 0.05)


def restarts(report):
    """Resident memory of 200 restarts of a JavaScript resource, after 50 to warm up."""
    server = ResourceServer(extra_xml=resources_xml("cycled"))
    server.add_resource("cycled", meta("cycle.js"), {"cycle.js": CYCLED})

    def cycle(times):
        start = server.line_count()
        server.send_console_lines(["start cycled", "stop cycled"] * times)
        for _ in range(times):
            server.wait_for_line(r"^Stopped resource cycled$", start=start)
            start = server.last_index + 1

    with server:
        server.wait_for_line(r"^START: Resource cycled started\.$")
        server.command("stop cycled", r"^Stopped resource cycled$")
        cycle(50)
        first = server.rss_kib()
        started = time.monotonic()
        cycle(200)
        elapsed = time.monotonic() - started
        last = server.rss_kib()
    report("resident memory, 200 restarts", f"{first} -> {last} KiB ({last / first:.3f}x)", "below 1.10x",
           last < first * 1.10)
    report("one restart", f"{elapsed * 1000 / 200:.1f} ms", "")


def main():
    met = True

    def report(name, figure, target, ok=True):
        nonlocal met
        met = met and ok
        print(f"{name:32} {figure:32} {target}")

    print(f"{'figure':32} {'measured':32} target")
    idle(report)
    restarts(report)
    print(f"targets: {'met' if met else 'missed'}")


if __name__ == "__main__":
    main()
