"""Squirrel resources in the real server: scripts run, handle events, commands and timers, report
their errors with source, line and column, keep their globals to themselves, exchange values with
JavaScript, and cannot hold the server up."""

import os
import shutil
import unittest

from halden_client import Client
from test_resources import ResourceServer, resources_xml


def sq_meta(*scripts, extra=""):
    entries = "".join(f'<script src="{name}" type="server" language="squirrel"/>' for name in scripts)
    return f"<meta>{entries}{extra}</meta>"


def js_meta(*scripts, extra=""):
    entries = "".join(f'<script src="{name}" type="server" language="javascript"/>' for name in scripts)
    return f"<meta>{entries}{extra}</meta>"


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "server", "resources")


class ScriptsRun(unittest.TestCase):
    def test_a_squirrel_resource_reacts_to_events_commands_and_timers(self):
        script = """
local ticks = 0;
local timer = null;
addEventHandler("OnResourceStart", function(event, resource) {
    if (resource == thisResource)
        print("started " + resource.name);
});
addCommandHandler("sqping", function(command, parameters, client) {
    print("pong " + parameters + " from " + command);
});
timer = setInterval(function() {
    ticks++;
    print("tick " + ticks);
    if (ticks == 3)
        clearInterval(timer);
}, 100);
"""
        server = ResourceServer(extra_xml=resources_xml("sqevents"))
        server.add_resource("sqevents", sq_meta("server.nut"), {"server.nut": script})
        with server:
            server.wait_for_line(r"^started sqevents$")
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
            server.wait_for_line(r"^tick 3$")
            server.command("sqping a b", r"^pong a b from sqping$")
            server.barrier()
            self.assertNotIn("tick 4", server.output())

    def test_errors_are_logged_with_source_line_column_and_a_stack_dump(self):
        server = ResourceServer(extra_xml=resources_xml("sqbroken", "sqthrows"))
        server.add_resource("sqbroken", sq_meta("bad.nut"), {"bad.nut": "local a = 1;\nlocal b = ;\n"})
        server.add_resource("sqthrows", sq_meta("throw.nut"),
                            {"throw.nut": "function inner() {\n    throw \"deliberate\";\n}\ninner();\n"})
        with server:
            server.wait_for_line(r"^sqvm: '[^']*bad\.nut' \(Ln:2 Col:\d+\) : .+\.$")
            server.wait_for_line(r"^sqvm: deliberate\.$")
            server.wait_for_line(r"^Stack Dump:$")
            server.wait_for_line(r"^\[1\]: function \[inner\(\)\] [^ ]*throw\.nut line \[2\]$")
            server.wait_for_line(r"^0/2 Resources loaded, 2 failed$")
            server.command("frobnicate", r"'frobnicate' is not recognized")

    def test_the_root_table_holds_the_library_but_nothing_that_reaches_files_or_the_system(self):
        script = """
foreach (name in ["system", "remove", "rename", "dofile", "loadfile", "writeclosuretofile", "file", "getenv",
                  "stdout", "stdin", "stderr", "blob", "regexp", "format", "sqrt", "clock", "print", "thread",
                  "addEventHandler", "setTimeout"])
    print("root " + name + " " + (name in getroottable()));
print("stdout is a " + typeof stdout);
"""
        server = ResourceServer(extra_xml=resources_xml("sqroot"))
        server.add_resource("sqroot", sq_meta("root.nut"), {"root.nut": script})
        with server:
            server.wait_for_line(r"^stdout is a file$")
            lines = {line for line in server.lines if line.startswith("root ")}
            for name in ["system", "remove", "rename", "dofile", "loadfile", "writeclosuretofile", "file", "getenv"]:
                self.assertIn(f"root {name} false", lines)
            for name in ["stdout", "stdin", "stderr", "blob", "regexp", "format", "sqrt", "clock", "print", "thread",
                         "addEventHandler", "setTimeout"]:
                self.assertIn(f"root {name} true", lines)

    def test_root_and_constant_tables_are_separate_for_each_resource(self):
        first = """
shared <- "from first";
::print <- null;
setconsttable({FIRST_ONLY = 1});
"""
        second = """
print("second sees shared: " + ("shared" in getroottable()));
print("second print is a " + typeof print);
try { compilestring("return FIRST_ONLY;")(); } catch (e) { print("second: " + e); }
"""
        server = ResourceServer(extra_xml=resources_xml("sqfirst", "sqsecond"))
        server.add_resource("sqfirst", sq_meta("a.nut"), {"a.nut": first})
        server.add_resource("sqsecond", sq_meta("b.nut"), {"b.nut": second})
        with server:
            server.wait_for_line(r"^second sees shared: false$")
            server.wait_for_line(r"^second print is a function$")
            server.wait_for_line(r"^second: the index 'FIRST_ONLY' does not exist$")

    def test_values_keep_their_form_on_a_round_trip_through_javascript(self):
        echo = 'exportFunction("echo", (value) => value);\n'
        script = r"""
local echo = findResourceByName("jsecho").exports.echo;
local function show(value) {
    switch (typeof value) {
    case "array":
        local parts = [];
        foreach (item in value)
            parts.append(show(item));
        return "[" + parts.reduce(@(a, b) a + "," + b) + "]";
    case "string":
        return "'" + value + "'";
    case "blob":
        return "blob " + value.len();
    case "Vec3":
        return "Vec3 " + value.x + " " + value.y + " " + value.z;
    }
    return "" + value;
}
local function f() {}
local cases = [null, true, false, 5, -5, 2147483647, 1.5, "text", "gr\u00fc\u00df", [1, [2, "x"]], blob(3),
               {a = 1}, Vec3(1, 2, 3)];
foreach (i, value in cases) {
    local back = echo(value);
    print("round " + i + ": " + typeof value + " -> " + typeof back + " " + show(back));
}
print("round resource: " + typeof echo(thisResource) + " " + (echo(thisResource) == thisResource));
print("round function: " + (echo(f) == f));
"""
        server = ResourceServer(extra_xml=resources_xml("jsecho", "sqround"))
        server.add_resource("jsecho", js_meta("echo.js"), {"echo.js": echo})
        server.add_resource("sqround", sq_meta("round.nut", extra='<dependency src="jsecho"/>'),
                            {"round.nut": script})
        expected = [
            "round 0: null -> null null",
            "round 1: bool -> bool true",
            "round 2: bool -> bool false",
            "round 3: integer -> integer 5",
            "round 4: integer -> integer -5",
            "round 5: integer -> integer 2147483647",
            "round 6: float -> float 1.5",
            "round 7: string -> string 'text'",
            "round 8: string -> string 'gr\u00fc\u00df'",
            "round 9: array -> array [1,[2,'x']]",
            "round 10: blob -> blob blob 3",
            # Tables reach JavaScript as opaque values, which come back as nothing.
            "round 11: table -> null null",
            "round 12: Vec3 -> Vec3 Vec3 1 2 3",
            "round resource: Resource true",
            "round function: true",
        ]
        with server:
            server.wait_for_line(r"^round function: ")
            lines = [line for line in server.lines if line.startswith("round ")]
            self.assertEqual(lines, expected, server.output())

    def test_the_example_resources_start_and_javascript_calls_the_squirrel_export(self):
        # The greeter calls the Lua example's export too.
        names = ("example", "luaexample", "squirrel-example", "greeter")
        server = ResourceServer(extra_xml=resources_xml(*names))
        for name in names:
            shutil.copytree(os.path.join(EXAMPLES, name), server.path("resources", name))
        with server:
            server.wait_for_line(r"^Squirrel example resource started \(version 1\.0\)$")
            server.wait_for_line(r"^The example has 3 item\(s\)$")
            server.wait_for_line(r"^4/4 Resources loaded, 0 failed$")
            server.command("squirrel", r"^The Squirrel timer has run 0 time\(s\)$")


class Lifetime(unittest.TestCase):
    def test_a_resource_that_stops_itself_finishes_its_call_first(self):
        script = """
addCommandHandler("selfstop", function(command, parameters, client) {
    local name = thisResource.name;
    thisResource.stop();
    print("still running after stopping " + name);
});
addCommandHandler("selfrestart", function(command, parameters, client) {
    consoleCommand("/restart sqself");
    print("still running after the restart command");
});
print("sqself script ran");
"""
        # Privileged: its scripts may run the server's own console commands.
        server = ResourceServer(extra_xml='<resources><resource src="sqself" privileged="true"/></resources>')
        server.add_resource("sqself", sq_meta("self.nut"), {"self.nut": script})
        with server:
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
            start = server.line_count()
            server.send_console("selfstop")
            server.wait_for_line(r"^still running after stopping sqself$", start=start)
            server.command("selfstop", r"'selfstop' is not recognized")
            server.command("start sqself", r"^Started resource sqself$")
            server.command("selfstop", r"^still running after stopping sqself$")
            server.command("start sqself", r"^Started resource sqself$")
            start = server.line_count()
            server.send_console("selfrestart")
            server.wait_for_line(r"^still running after the restart command$", start=start)
            server.wait_for_line(r"^sqself script ran$", start=start)
            server.command("selfstop", r"^still running after stopping sqself$")

    def test_scriptmemorylimit_bounds_what_squirrel_scripts_hold(self):
        script = """
local hoard = [];
try {
    while (true)
        hoard.append(blob(65536));
} catch (e) {
    print("hoarding stopped: " + e + " after " + hoard.len() + " blobs");
}
hoard = null;
collectgarbage();
print("after the limit: " + blob(1024).len());
"""
        server = ResourceServer(extra_xml="<scriptmemorylimit>16</scriptmemorylimit>" + resources_xml("sqhoard"))
        server.add_resource("sqhoard", sq_meta("hoard.nut"), {"hoard.nut": script})
        with server:
            blobs = int(server.wait_for_line(r"^hoarding stopped: out of memory after (\d+) blobs$").group(1))
            self.assertGreater(blobs, 128)
            self.assertLess(blobs, 320)
            server.wait_for_line(r"^after the limit: 1024$")

    def test_an_endless_loop_is_stopped_while_a_joined_client_keeps_its_connection(self):
        script = """
addEventHandler("OnPlayerJoined", function(event, client) { print("joined " + client.name); });
addEventHandler("OnPlayerQuit", function(event, client, reason) { print("quit " + client.name); });
addCommandHandler("spin", function(command, parameters, client) {
    try { while (true) {} } catch (e) { print("caught the stop"); }
});
addCommandHandler("alive", function(command, parameters, client) { print("alive"); });
"""
        server = ResourceServer(extra_xml=resources_xml("sqspin"))
        server.add_resource("sqspin", sq_meta("spin.nut"), {"spin.nut": script})
        with server:
            server.wait_until_listening()
            with Client(server.port) as client:
                client.join_and_ready("Spinner")
                server.wait_for_line(r"^joined Spinner$")
                start = server.line_count()
                server.send_console("spin")
                server.wait_for_line(r"A script ran for more than 10000 ms and was stopped", 60, start)
                server.command("alive", r"^alive$")
                client.pump(0.5)
                self.assertTrue(client.connected)
                output = server.output()
                self.assertNotIn("caught the stop", output)
                self.assertNotIn("quit Spinner", output)


if __name__ == "__main__":
    unittest.main()
