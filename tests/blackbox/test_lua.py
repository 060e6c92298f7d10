"""Lua resources in the real server: scripts run, handle events, commands and timers, report their
errors with file and line, stay inside their sandbox and their own globals, exchange values with
JavaScript through exports, and cannot take the server down with endless loops or memory bombs."""

import os
import re
import time
import unittest

from halden_client import MSG_CLIENT_ADDED, Client
from test_resources import ResourceServer, resources_xml


def lua_meta(*scripts, extra=""):
    entries = "".join(f'<script src="{name}" type="server" language="lua"/>' for name in scripts)
    return f"<meta>{entries}{extra}</meta>"


def js_meta(*scripts, extra=""):
    entries = "".join(f'<script src="{name}" type="server" language="javascript"/>' for name in scripts)
    return f"<meta>{entries}{extra}</meta>"


class ScriptsRun(unittest.TestCase):
    SCRIPT = """
local ticks = 0
addEvent("OnPing", 1)
addEventHandler("OnPing", function(event, value) print("first handler " .. value) end)
addEventHandler("onping", function(event, value) print("second handler " .. value) event:preventDefault() end)
addEventHandler("OnResourceStart", function(event, resource)
    if resource == thisResource then print("started " .. thisResource.name) end
end)
addCommandHandler("ping", function(command, parameters)
    local prevented = triggerEvent("OnPing", nil, parameters)
    print("ping answered, default prevented: " .. tostring(prevented))
end)
local timer
timer = setInterval(function()
    ticks = ticks + 1
    print("tick " .. ticks)
    if ticks == 3 then
        clearInterval(timer)
        thread.create(function()
            thread.wait(250)
            print("waited a while")
        end)
    end
end, 100)
"""

    def test_a_lua_resource_reacts_to_events_commands_and_timers(self):
        server = ResourceServer(extra_xml=resources_xml("pinger"))
        server.add_resource("pinger", lua_meta("ping.lua"), {"ping.lua": self.SCRIPT})
        with server:
            server.wait_for_line(r"^started pinger$")
            server.wait_for_line(r"^START: Resource pinger started\.$")
            server.wait_for_line(r"^tick 3$")
            server.wait_for_line(r"^waited a while$")
            server.barrier()
            self.assertNotIn("tick 4", server.output())
            start = server.line_count()
            server.send_console("PING 42")
            server.wait_for_line(r"^first handler 42$", start=start)
            server.wait_for_line(r"^second handler 42$", start=start)
            server.wait_for_line(r"^ping answered, default prevented: true$", start=start)

    def test_syntax_and_runtime_errors_name_file_and_line_and_the_server_keeps_running(self):
        server = ResourceServer(extra_xml=resources_xml("broken", "throws", "later"))
        server.add_resource("broken", lua_meta("bad.lua"), {"bad.lua": "local a = 1\nlocal = 2\n"})
        server.add_resource("throws", lua_meta("throw.lua"),
                            {"throw.lua": "print('before')\n\nerror('deliberate')\n"})
        server.add_resource("later", lua_meta("later.lua"),
                            {"later.lua": "addCommandHandler('fail', function()\n  local t = nil\n  return t.x\nend)\n"})
        with server:
            server.wait_for_line(r"^SCRIPT ERROR: /resources/broken/bad\.lua:2: ")
            server.wait_for_line(r"^START: Resource broken failed to load!$")
            server.wait_for_line(r"^SCRIPT ERROR: /resources/throws/throw\.lua:3: deliberate$")
            server.wait_for_line(r"^START: Resource later started\.$")
            server.command("fail", r"^SCRIPT ERROR: /resources/later/later\.lua:3: attempt to index a nil value")
            server.command("frobnicate", r"'frobnicate' is not recognized")


class Sandbox(unittest.TestCase):
    SANDBOX = """
local absent = {"dofile", "loadfile", "require", "package", "os.execute", "os.getenv", "os.remove",
    "os.rename", "os.tmpname", "os.exit", "os.setlocale", "io.open", "io.popen", "io.lines",
    "io.input", "io.output", "io.read", "io.close", "io.stdin", "io.tmpfile", "debug.getinfo",
    "debug.getregistry", "debug.getupvalue", "debug.setupvalue", "debug.sethook",
    "debug.getlocal", "debug.getmetatable", "debug.setmetatable", "debug.upvaluejoin"}
for _, name in ipairs(absent) do
    local value = load("return " .. name)()
    print("sandbox " .. name .. " " .. (value == nil and "nil" or "PRESENT"))
end
local wrote = pcall(function() io.output("server.xml") end)
print("sandbox io.output(server.xml) " .. (wrote and "WORKED" or "impossible"))
local binary, message = load(string.dump(function() return 1 end), "dumped", "b")
print("sandbox binary chunk " .. (binary == nil and "refused" or "LOADED"))
print("sandbox string metatable " .. tostring(getmetatable("")))
"""

    def test_removed_functions_are_nil_files_cannot_be_written_and_binary_chunks_are_refused(self):
        server = ResourceServer(extra_xml=resources_xml("boxed"))
        server.add_resource("boxed", lua_meta("box.lua"), {"box.lua": self.SANDBOX})
        with server:
            server.wait_for_line(r"^START: Resource boxed started\.$")
            lines = [line for line in server.lines if line.startswith("sandbox ")]
            self.assertEqual(len(lines), 32, "\n".join(lines))
            for line in lines[:-3]:
                self.assertTrue(line.endswith(" nil"), line)
            self.assertEqual(lines[-3:], ["sandbox io.output(server.xml) impossible", "sandbox binary chunk refused",
                                          "sandbox string metatable false"])
            with open(server.path("server.xml")) as handle:
                self.assertIn("<server>", handle.read())

    def test_two_resources_keep_their_globals_and_library_tables_apart(self):
        first = """
shared = "first's"
string.first = function() return "first" end
table.insert = nil
Resource.sneaky = true
"""
        second = """
print("isolation global " .. tostring(shared))
print("isolation string.first " .. tostring(string.first))
print("isolation table.insert " .. type(table.insert))
print("isolation class " .. tostring(Resource.sneaky))
print("isolation method " .. tostring(("x").first))
"""
        server = ResourceServer(extra_xml=resources_xml("first", "second"))
        server.add_resource("first", lua_meta("first.lua"), {"first.lua": first})
        server.add_resource("second", lua_meta("second.lua"), {"second.lua": second})
        with server:
            server.wait_for_line(r"^START: Resource second started\.$")
            lines = [line for line in server.lines if line.startswith("isolation ")]
            self.assertEqual(lines, ["isolation global nil", "isolation string.first nil",
                                     "isolation table.insert function", "isolation class nil",
                                     "isolation method nil"])


class Exports(unittest.TestCase):
    LUA = """
exportFunction("values", function()
    return {1, 2.5, 2147483647, -2147483649, 9007199254740993, "text", true, {nested = {deeper = "yes"}},
            {list = {10, 20, 30}}, false}
end)
exportFunction("selfish", function()
    local t = {}
    t.me = t
    return t
end)
exportFunction("describe", function(value)
    local function show(v)
        if type(v) ~= "table" then return (math.type(v) or type(v)) .. ":" .. tostring(v) end
        local keys = {}
        for k in pairs(v) do keys[#keys + 1] = tostring(k) end
        table.sort(keys)
        local parts = {}
        for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. show(v[tonumber(k) or k]) end
        return "{" .. table.concat(parts, ",") .. "}"
    end
    return show(value)
end)
exportFunction("callBack", function(callback) return callback("from lua") end)
"""
    JS = """
const lua = findResourceByName("luaside").exports;
const values = lua.values();
console.log("js sees " + JSON.stringify(values));
console.log("lua sees " + lua.describe(values));
console.log("lua sees nil " + lua.describe(null));
try { lua.selfish(); console.log("selfish returned"); } catch (e) { console.log("selfish failed: " + e.message); }
console.log("callback " + lua.callBack((text) => "js got " + text));
const loop = {name: "loop"};
loop.self = loop;
console.log("loop gives " + lua.describe(loop));
"""

    def test_values_cross_from_lua_to_javascript_and_back_through_exports(self):
        server = ResourceServer(extra_xml=resources_xml("luaside", "jsside"))
        server.add_resource("luaside", lua_meta("lua.lua"), {"lua.lua": self.LUA})
        server.add_resource("jsside", js_meta("js.js", extra='<dependency src="luaside"/>'), {"js.js": self.JS})
        with server:
            server.wait_for_line(r"^START: Resource jsside started\.$")
            js = server.wait_for_line(r"^js sees (.*)$").group(1)
            self.assertEqual(js, '[1,2.5,2147483647,-2147483649,9007199254740992,"text",true,'
                                 '{"nested":{"deeper":"yes"}},{"list":[10,20,30]},false]')
            lua = server.wait_for_line(r"^lua sees \{(.*)$").group(0)
            self.assertEqual(lua, "lua sees {1=integer:1,10=boolean:false,2=float:2.5,3=integer:2147483647,"
                                  "4=float:-2147483649.0,5=float:9.007199254741e+15,6=string:text,"
                                  "7=boolean:true,8={nested={deeper=string:yes}},9={list={1=integer:10,"
                                  "2=integer:20,3=integer:30}}}")
            server.wait_for_line(r"^lua sees nil nil:nil$")
            server.wait_for_line(r"^SCRIPT ERROR: Value contains itself and cannot be converted$")
            server.wait_for_line(r"^callback js got from lua$")
            # The Lua function refuses the self-containing object; the caller gets nothing back.
            server.wait_for_line(r"^SCRIPT ERROR: Value contains itself and cannot be converted$",
                                 start=server.last_index)
            server.wait_for_line(r"^loop gives undefined$")


class RunawayScripts(unittest.TestCase):
    SCRIPT = """
addCommandHandler("spin", function() while true do end end)
addCommandHandler("hog", function()
    local t = {}
    for i = 1, 1e10 do t[i] = string.rep("x", 64) .. i end
end)
addEventHandler("OnPlayerJoined", function(event, client) print("lua saw " .. client.name .. " join") end)
"""
    JS = """
addCommandHandler("jshog", () => {
    const kept = [];
    for (;;) kept.push(new Array(1 << 16).fill(kept.length));
});
addCommandHandler("jsalive", () => console.log("javascript still answers"));
"""

    def pump_until(self, server, client, pattern, timeout, start=0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return server.wait_for_line(pattern, timeout=0.2, start=start)
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
            client.pump(0.05)

    def test_an_endless_loop_and_a_memory_bomb_are_stopped_and_the_server_keeps_serving(self):
        server = ResourceServer(config={"scriptmemorylimit": 64}, extra_xml=resources_xml("runaway", "jsrunaway"))
        server.add_resource("runaway", lua_meta("run.lua"), {"run.lua": self.SCRIPT})
        server.add_resource("jsrunaway", js_meta("run.js"), {"run.js": self.JS})
        with server:
            server.wait_for_line(r"^START: Resource runaway started\.$")
            with Client(server.port) as ann:
                ann.join_and_ready("Ann")
                self.pump_until(server, ann, r"^lua saw Ann join$", 10)
                start = server.line_count()
                server.send_console("hog")
                self.pump_until(server, ann, r"^SCRIPT ERROR: not enough memory \(Lua scripts may hold 64 MiB", 60,
                                start)
                start = server.line_count()
                server.send_console("spin")
                self.pump_until(server, ann, r"^A script ran for more than 10000 ms and was stopped$", 60, start)
                self.pump_until(server, ann, r"^SCRIPT ERROR: .*ran for more than 10000 ms", 10, start)
                # Without a limit, this handler grew the server past 2.5 GB before the time limit.
                start = server.line_count()
                before = server.rss_kib()
                server.send_console("jshog")
                self.pump_until(server, ann, r"^A script took more than 64 MiB of memory and was stopped$", 60, start)
                server.command("jsalive", r"^javascript still answers$")
                print(f"\nresident memory before the JavaScript memory bomb: {before} KiB, "
                      f"peak: {server.peak_rss_kib()} KiB")
                with Client(server.port) as bob:
                    bob.join_and_ready("Bob")
                    ann.expect(MSG_CLIENT_ADDED, 10)
                    self.pump_until(server, bob, r"^lua saw Bob join$", 10)


class Memory(unittest.TestCase):
    def test_starting_and_stopping_a_lua_resource_two_hundred_times_keeps_memory_flat(self):
        script = """
addEventHandler("OnProcess", function() end)
addCommandHandler("probe", function() end)
setInterval(function() end, 1000)
local data = {}
for i = 1, 1000 do data[i] = {index = i, text = "entry " .. i} end
exportFunction("size", function() return #data end)
"""
        # Freed memory is reused at once, so resident memory shows what is really kept.
        options = os.environ.get("ASAN_OPTIONS", "abort_on_error=1:detect_leaks=1")
        options += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        server = ResourceServer(extra_xml=resources_xml("cycled"), env={"ASAN_OPTIONS": options})
        server.add_resource("cycled", lua_meta("cycle.lua"), {"cycle.lua": script})

        def cycle(times):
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
            cycle(1)
            first = server.rss_kib()
            cycle(200)
            last = server.rss_kib()
            print(f"\nresident memory after the first restart: {first} KiB, after 200 more: {last} KiB "
                  f"({(last - first) * 100.0 / first:+.1f}%)")
            self.assertLess(last, first * 1.10)


if __name__ == "__main__":
    unittest.main()
