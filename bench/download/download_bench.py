"""Download throughput of the server against nginx serving the same folder, and the game loop's
frame times while the downloads run. Both servers get the same load in the same run, in turns."""

import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "blackbox"))

from halden_client import Client  # noqa: E402
from harness import free_port  # noqa: E402
from test_resources import ResourceServer, resources_xml  # noqa: E402

CLIENTS = 50
ROUNDS = int(os.environ.get("ROUNDS", "3"))
BIG_SIZE = 20 * 1024 * 1024
SCRIPTS = [f"client/script{i}.js" for i in range(5)]

FRAME_PROBE = """
let frames = 0, total = 0, longest = 0, last = Date.now();
addEventHandler("OnProcess", () => {
    const now = Date.now();
    const took = now - last;
    last = now;
    frames++;
    total += took;
    if (took > longest) longest = took;
});
addCommandHandler("frames", () => {
    console.log("frames " + frames + " mean " + (frames ? total / frames : 0).toFixed(2) + " max " + longest);
    frames = 0; total = 0; longest = 0;
});
"""


def hash_name(path):
    return hashlib.sha256(path.lower().encode()).hexdigest().upper()


def make_server():
    meta = ["<meta>", '<script src="probe.js" type="server" language="javascript"/>']
    files = {"probe.js": FRAME_PROBE, "data/big.bin": os.urandom(BIG_SIZE)}
    for script in SCRIPTS:
        meta.append(f'<script src="{script}" type="client" language="javascript"/>')
        files[script] = ("// client script\n" + "let x = 1;\n" * 1000).encode()
    meta.append('<file src="data/big.bin" type="client"/>')
    meta.append("</meta>")
    limits = {"httpserver": True, "httpmaxconnections": 1024, "httpmaxconnectionsperaddress": 1024,
              "httpsendtimeout": 60}
    server = ResourceServer(config=limits, extra_xml=resources_xml("content"))
    server.add_resource("content", "\n".join(meta), files)
    paths = [f"/resources/content/{hash_name(p)}" for p in SCRIPTS + ["data/big.bin"]]
    size = sum(len(files[p]) for p in SCRIPTS) + BIG_SIZE
    return server, paths, size


def start_nginx(root, port, folder):
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as handle:
        handle.write(f"""
user root;
worker_processes auto;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 15;
    default_type application/octet-stream;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root};
        location / {{ }}
    }}
}}
""")
    process = subprocess.Popen(["/usr/sbin/nginx", "-c", config, "-p", folder], stderr=subprocess.PIPE)
    for _ in range(100):
        if subprocess.run(["curl", "-s", "-o", os.devnull, f"http://127.0.0.1:{port}/"]).returncode == 0:
            return process
        time.sleep(0.05)
    process.kill()
    raise RuntimeError("nginx did not start: " + process.stderr.read().decode())


def load(port, paths, folder):
    """Seconds for CLIENTS concurrent clients, each fetching every path once (curl in parallel mode)."""
    listing = os.path.join(folder, "urls")
    with open(listing, "w") as handle:
        for _ in range(CLIENTS):
            for path in paths:
                handle.write(f'url = "http://127.0.0.1:{port}{path}"\noutput = "/dev/null"\n')
    started = time.monotonic()
    # curl prints its parallel progress meter even when silenced; -f still fails the run on an error.
    result = subprocess.run(["curl", "-s", "-f", "--parallel", "--parallel-max", str(CLIENTS), "-K", listing],
                            stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError(f"a download failed (curl status {result.returncode})")
    return elapsed


def frame_times(server):
    match = server.command("frames", r"^frames (\d+) mean ([\d.]+) max (\d+)$")
    return int(match.group(1)), float(match.group(2)), int(match.group(3))


def main():
    server, paths, size = make_server()
    folder = tempfile.mkdtemp(prefix="halden-bench-")
    nginx = None
    try:
        with server:
            server.wait_for_line(r"^START: Resource content started\.$")
            nginx_port = free_port()
            nginx = start_nginx(server.path("htdocs"), nginx_port, folder)
            # A joined player keeps the loop at its busy pace (a frame every 5 ms).
            player = Client(server.port)
            player.join_and_ready("Bench")
            stop = threading.Event()

            def keep_pumping():
                while not stop.is_set():
                    player.pump(0.05)

            pump = threading.Thread(target=keep_pumping, daemon=True)
            pump.start()
            try:
                time.sleep(1)
                frame_times(server)
                time.sleep(3)
                idle = frame_times(server)
                ours, theirs = [], []
                for _ in range(ROUNDS):
                    theirs.append(load(nginx_port, paths, folder))
                    frame_times(server)
                    ours.append(load(server.http_port, paths, folder))
                    busy = frame_times(server)
            finally:
                stop.set()
                pump.join(5)
                player.close()
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        subprocess.run(["rm", "-rf", folder])

    total = CLIENTS * size
    ours_rate = total / min(ours) / 1e6
    theirs_rate = total / min(theirs) / 1e6
    ratio = ours_rate / theirs_rate
    print(f"{'figure':40} {'measured':34} target")
    print(f"{'nginx, 50 clients (best of ' + str(ROUNDS) + ')':40} {theirs_rate:8.0f} MB/s"
          f"{'':21} baseline (rounds {', '.join(f'{t:.2f}' for t in theirs)} s)")
    print(f"{'download server, 50 clients':40} {ours_rate:8.0f} MB/s"
          f"{'':21} (rounds {', '.join(f'{t:.2f}' for t in ours)} s)")
    print(f"{'ratio to nginx':40} {ratio:8.2f}{'':26} at least 0.80")
    print(f"{'frame time idle (mean / max)':40} {idle[1]:6.2f} / {idle[2]} ms over {idle[0]} frames")
    print(f"{'frame time under load (mean / max)':40} {busy[1]:6.2f} / {busy[2]} ms over {busy[0]} frames"
          f"   unchanged")
    print(f"targets: {'met' if ratio >= 0.8 else 'missed'}")


if __name__ == "__main__":
    main()
