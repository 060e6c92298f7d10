"""JavaScript resources in the real server: scripts run, report their errors, handle events, use
timers and commands, and leave nothing behind when they stop."""

import os
import re
import unittest

from halden_client import Client
from test_resources import ResourceServer, resources_xml


def js_meta(*scripts, extra=""):
    entries = "".join(f'<script src="{name}" type="server" language="javascript"/>' for name in scripts)
    return f"<meta>{entries}{extra}</meta>"


class ScriptsRun(unittest.TestCase):
    def test_a_folder_and_the_same_resource_as_a_tar_archive_run_their_scripts(self):
        script = 'console.log("hello from " + thisResource.name + " at line " + (new Error()).lineNumber);\n'
        server = ResourceServer(extra_xml=resources_xml("plain", "packed"))
        server.add_resource("plain", js_meta("main.js"), {"main.js": script})
        server.add_resource("packed", js_meta("main.js"), {"main.js": script})
        server.pack_resource("packed", "packed")
        with server:
            server.wait_for_line(r"^hello from plain at line 1$")
            server.wait_for_line(r"^hello from packed at line 1$")
            server.wait_for_line(r"^2/2 Resources loaded, 0 failed$")

    def test_errors_are_reported_with_file_and_line_and_the_server_keeps_running(self):
        server = ResourceServer(extra_xml=resources_xml("broken", "throws", "rejects", "endless"))
        server.add_resource("broken", js_meta("bad.js"), {"bad.js": "let a = 1;\nlet = = 2;\n"})
        server.add_resource("throws", js_meta("throw.js"),
                            {"throw.js": "console.log('before');\n\nthrow new Error('deliberate');\n"})
        server.add_resource("rejects", js_meta("reject.js"),
                            {"reject.js": "Promise.reject(new Error('nobody listens'));\n"})
        server.add_resource("endless", js_meta("spin.js"),
                            {"spin.js": "async function spin() { for (;;) await null; }\nspin();\n"})
        with server:
            server.wait_for_line(r"^SyntaxError: ")
            server.wait_for_line(r"^File: /resources/broken/bad\.js Line: 2 Column: \d+$")
            server.wait_for_line(r"^Error: deliberate$")
            server.wait_for_line(r"^File: /resources/throws/throw\.js Line: 3 Column: \d+$")
            server.wait_for_line(r"^Error: nobody listens$")
            server.wait_for_line(r"^File: /resources/rejects/reject\.js Line: 1 Column: \d+$")
            server.wait_for_line(r"^Promise jobs ran for more than \d+ ms in one turn")
            # Still serving the console afterwards.
            server.command("frobnicate", r"'frobnicate' is not recognized")

    def test_async_functions_continue_after_await_in_handlers_and_timers(self):
        script = """
addEventHandler("OnResourceStart", async (event, resource) => {
    if (resource !== thisResource) return;
    await null;
    console.log("handler continued after await");
});
setTimeout(async () => {
    await new Promise(resolve => setTimeout(resolve, 50));
    console.log("timer continued after await");
}, 50);
"""
        server = ResourceServer(extra_xml=resources_xml("waits"))
        server.add_resource("waits", js_meta("wait.js"), {"wait.js": script})
        with server:
            server.wait_for_line(r"^handler continued after await$")
            server.wait_for_line(r"^timer continued after await$")


class EventsCommandsTimers(unittest.TestCase):
    SCRIPT = """
"use strict";
let ticks = 0;
addEvent("OnPing", 1);
addEventHandler("OnPing", (event, value) => { console.log("first handler " + value); });
addEventHandler("onping", (event, value) => { console.log("second handler " + value); event.preventDefault(); });
addCommandHandler("ping", (command, parameters) => {
    const prevented = triggerEvent("OnPing", null, parameters);
    console.log("ping answered, default prevented: " + prevented);
});
const timer = setInterval(() => {
    ticks++;
    console.log("tick " + ticks);
    if (ticks === 3) {
        clearInterval(timer);
        setTimeout(() => console.log("cleared a while ago"), 250);
    }
}, 100);
"""

    def test_a_script_command_runs_handlers_in_order_and_timers_repeat_until_cleared(self):
        server = ResourceServer(extra_xml=resources_xml("pinger"))
        server.add_resource("pinger", js_meta("ping.js"), {"ping.js": self.SCRIPT})
        with server:
            server.wait_for_line(r"^tick 3$")
            # A fourth tick would be due well before this timeout, which starts at the clear.
            server.wait_for_line(r"^cleared a while ago$")
            server.barrier()
            self.assertNotIn("tick 4", server.output())
            start = server.line_count()
            server.send_console("PING 42")
            server.wait_for_line(r"^first handler 42$", start=start)
            second = server.wait_for_line(r"^second handler 42$", start=start)
            server.wait_for_line(r"^ping answered, default prevented: true$", start=start)
            self.assertLess(server.lines.index("first handler 42", start), server.lines.index("second handler 42", start))

    def test_a_stopped_resource_leaves_no_handlers_commands_or_timers(self):
        script = """
addCommandHandler("hello", () => console.log("hello answered"));
addEventHandler("OnProcess", () => {});
setInterval(() => console.log("still ticking"), 100);
"""
        server = ResourceServer(extra_xml=resources_xml("chatty", "witness"))
        server.add_resource("chatty", js_meta("chat.js"), {"chat.js": script})
        # Keeps running beside it: its ticks show that timer passes went on after the stop.
        server.add_resource("witness", js_meta("witness.js"),
                            {"witness.js": 'setInterval(() => console.log("witness tick"), 100);\n'})
        with server:
            server.wait_for_line(r"^still ticking$")
            server.command("hello", r"^hello answered$")
            server.command("stop chatty", r"^Stopped resource chatty$")
            stopped = index = server.last_index
            for _ in range(3):
                server.wait_for_line(r"^witness tick$", start=index + 1)
                index = server.last_index
            server.command("hello", r"'hello' is not recognized as an internal or external command")
            self.assertNotIn("still ticking", "\n".join(server.lines[stopped:]))

    def test_starting_a_running_resource_is_refused_and_a_missing_dependency_fails(self):
        server = ResourceServer(extra_xml=resources_xml("solo"))
        server.add_resource("solo", js_meta("solo.js"), {"solo.js": "console.log('solo runs');"})
        server.add_resource("needy", '<meta><dependency src="ghost"/></meta>')
        with server:
            server.wait_for_line(r"^solo runs$")
            server.command("start solo", r"^Failed to start resource solo$")
            server.command("start needy", r"^Unable to find the resource needy!$")


class ScriptsReachTheServer(unittest.TestCase):
    def test_a_script_ban_refuses_the_join_with_reason_seven(self):
        script = 'server.banIP("127.0.0.1", 0);\nconsole.log("banned: " + server.isIPBanned("127.0.0.1"));\n'
        server = ResourceServer(extra_xml=resources_xml("banner"))
        server.add_resource("banner", js_meta("ban.js"), {"ban.js": script})
        with server:
            server.wait_for_line(r"^banned: true$")
            with Client(server.port) as client:
                client.join("Banned")
                self.assertEqual(client.wait_disconnect(), 7)
            server.wait_for_line(r"CONNECT: 127\.0\.0\.1 revoked connection \[BANNED\]")


class Memory(unittest.TestCase):
    def test_starting_and_stopping_a_resource_two_hundred_times_keeps_memory_flat(self):
        script = """
addEventHandler("OnProcess", () => {});
addCommandHandler("probe", () => {});
setInterval(() => {}, 1000);
const data = [];
for (let i = 0; i < 1000; i++) data.push({ index: i, text: "entry " + i });
exportFunction("size", () => data.length);
"""
        # Freed memory is reused at once, so resident memory shows what is really kept.
        options = os.environ.get("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1")
        options += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        server = ResourceServer(extra_xml=resources_xml("cycled"), env={"ASAN_OPTIONS": options})
        server.add_resource("cycled", js_meta("cycle.js"), {"cycle.js": script})
        def cycle(times):
            """Every command is typed at once: the frame loop runs them all in a few frames
            instead of one per 100 ms idle frame."""
            start = server.line_count()
            server.send_console_lines(["start cycled", "stop cycled"] * times)
            index = start
            for _ in range(times):
                server.wait_for_line(r"^Stopped resource cycled$", start=index)
                index = server.last_index + 1
            answers = [line for line in server.lines[start:index]
                       if re.match(r"^(Started|Stopped|Failed to \w+) resource cycled$", line)]
            self.assertEqual(answers, ["Started resource cycled", "Stopped resource cycled"] * times)

        with server:
            server.wait_for_line(r"^START: Resource cycled started\.$")
            server.command("stop cycled", r"^Stopped resource cycled$")
            # The allocator's size classes fill up over the first few dozen restarts (and stay
            # level for a thousand more); a kept environment would add about half a megabyte
            # per restart.
            cycle(50)
            first = server.rss_kib()
            cycle(200)
            last = server.rss_kib()
            print(f"\nresident memory after 51 restarts: {first} KiB, after 251: {last} KiB "
                  f"({(last - first) * 100.0 / first:+.1f}%)")
            self.assertLess(last, first * 1.10)


if __name__ == "__main__":
    unittest.main()
