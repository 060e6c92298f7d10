"""Script network events and key binds between real ENet clients and JavaScript resources in the
real server."""

import unittest

from halden_client import (MSG_NETWORK_EVENT, Client, Reader, Typed, Writer, build_key_event,
                           build_network_event, parse_network_event, read_arguments,
                           write_arguments)
from test_resources import ResourceServer, resources_xml

SDLK_BACKSPACE = 8
SDLK_TAB = 9
SDLK_RETURN = 13
SDLK_ESCAPE = 27
SDLK_SPACE = 32

EVENTS_SCRIPT = r"""
addNetworkHandler("OnScore", (client, points, label, ratio, list, table) => {
    console.log("score from " + client.name + ": " + points + " " + label + " " + ratio + " " +
                JSON.stringify(list) + " " + JSON.stringify(table));
});
addNetworkHandler("onscore", (client) => console.log("second score handler for " + client.name));
addNetworkHandler("Done", (client) => console.log("done for " + client.name));
"""

KEYS_SCRIPT = r"""
bindKey(SDLK_RETURN, KEYSTATE_BOTH, (event, client) => console.log("key: older return " + event.down + " by " + client.name));
bindKey(SDLK_RETURN, KEYSTATE_BOTH, (event) => console.log("key: newer return " + event.down));
bindKey(SDLK_SPACE, KEYSTATE_UP, () => console.log("key: space up"));
bindKey(SDLK_TAB, KEYSTATE_DOWN, () => console.log("key: tab down"));
bindKey(SDLK_ESCAPE, KEYSTATE_DOWN, (event) => console.log("key: escape once " + event.repeat));
bindKey(SDLK_ESCAPE, KEYSTATE_DOWN, (event) => console.log("key: escape repeating " + event.repeat), true);
bindKey(SDLK_BACKSPACE, KEYSTATE_BOTH, (event) => {
    console.log("key: backspace unbinds itself, found " + unbindKey(SDLK_BACKSPACE));
});
"""

WITNESS_SCRIPT = r"""
bindKey(SDLK_RETURN, KEYSTATE_DOWN, (event, client) => console.log("key: witness return by " + client.name));
addNetworkHandler("KeysDone", () => console.log("key: done"));
"""


def js_resource(server, name, script):
    server.add_resource(name, '<meta><script src="main.js" type="server" language="javascript"/></meta>',
                        {"main.js": script})


class NetworkEvents(unittest.TestCase):
    def test_client_events_reach_javascript_handlers_or_are_reported(self):
        server = ResourceServer(extra_xml=resources_xml("events"))
        js_resource(server, "events", EVENTS_SCRIPT)
        with server:
            server.wait_for_line(r"^1/1 Resources loaded, 0 failed$")
            with Client(server.port) as ann:
                ann.join_and_ready("Ann")
                ann.network_event("onSCORE", [42, "points", Typed(5, 1.5), [1, "two"], {"k": True}])
                server.wait_for_line(r'^score from Ann: 42 points 1.5 \[1,"two"\] \{"k":true\}$')
                server.wait_for_line(r"^second score handler for Ann$")

                ann.network_event("OnNothing", [1])
                server.wait_for_line(r"Network event OnNothing not bound serverside$")

                start = server.line_count()
                # Two values announced, the second cut off: nobody is called with the first.
                ann.send(MSG_NETWORK_EVENT, build_network_event("OnScore", raw_arguments=bytes([2, 4, 1, 0, 0, 0, 2, 9])))
                server.wait_for_line(r"Failed to read network arguments for network event OnScore\.$", start=start)
                # Elements cannot come from a client.
                ann.send(MSG_NETWORK_EVENT, build_network_event("OnScore", [Typed(6, 1)]))
                ann.network_event("Done")
                server.wait_for_line(r"^done for Ann$", start=start)
                later = "\n".join(server.lines[start:])
                self.assertEqual(later.count("Failed to read network arguments for network event OnScore."), 2)
                self.assertNotIn("score from", later)
                self.assertNotIn("not bound serverside", later)


class KeyBinds(unittest.TestCase):
    def test_binds_fire_by_state_and_repeat_newest_first_and_leave_with_their_resource(self):
        server = ResourceServer(extra_xml=resources_xml("keys", "witness"))
        js_resource(server, "keys", KEYS_SCRIPT)
        js_resource(server, "witness", WITNESS_SCRIPT)
        with server:
            server.wait_for_line(r"^2/2 Resources loaded, 0 failed$")
            with Client(server.port) as ann:
                ann.join_and_ready("Ann")
                start = server.line_count()
                presses = [
                    (True, SDLK_RETURN, 0), (False, SDLK_RETURN, 0),
                    (True, SDLK_SPACE, 0), (False, SDLK_SPACE, 0),
                    (True, SDLK_TAB, 0), (False, SDLK_TAB, 0),
                    (True, SDLK_ESCAPE, 0), (True, SDLK_ESCAPE, 3),
                    (True, SDLK_BACKSPACE, 0), (True, SDLK_BACKSPACE, 0),
                ]
                for down, key, repeat in presses:
                    ann.key_event(down, key, scan_code=40, repeat=repeat)
                ann.network_event("KeysDone")
                server.wait_for_line(r"^key: done$", start=start)
                self.assertEqual([line for line in server.lines[start:] if line.startswith("key: ")], [
                    "key: witness return by Ann",
                    "key: newer return 1",
                    "key: older return 1 by Ann",
                    "key: newer return 0",
                    "key: older return 0 by Ann",
                    "key: space up",
                    "key: tab down",
                    "key: escape repeating 0",
                    "key: escape once 0",
                    "key: escape repeating 3",
                    "key: backspace unbinds itself, found true",
                    "key: done",
                ])

                server.command("stop keys", r"^Stopped resource keys$")
                start = server.line_count()
                ann.key_event(True, SDLK_RETURN)
                ann.network_event("KeysDone")
                server.wait_for_line(r"^key: done$", start=start)
                self.assertEqual([line for line in server.lines[start:] if line.startswith("key: ")],
                                 ["key: witness return by Ann", "key: done"])


class EventEncoding(unittest.TestCase):
    """The test client's network-event encoders against the argument wire form (no server)."""

    def test_values_are_written_in_the_argument_wire_form(self):
        self.assertEqual(write_arguments(Writer(), [1, "ab"]).data().hex(), "02" "0401000000" "02026162")
        self.assertEqual(write_arguments(Writer(), [{"x": True}]).data().hex(), "01" "12" "01" "01" "0178" "01")
        self.assertEqual(build_key_event(True, 13, scan_code=40, modifiers=3, repeat=2).hex(),
                         "01" "28000000" "0d000000" "0300" "02000000")
        values = [None, False, -5, 2**40, 0.25, "é", b"\x00\x01", [Typed(9, (1.0, 2.0, 3.0))]]
        name, read = parse_network_event(build_network_event("Event", values))
        self.assertEqual((name, read), ("Event", [None, False, -5, 2**40, 0.25, "é", b"\x00\x01", [(1.0, 2.0, 3.0)]]))
        self.assertEqual(read_arguments(Reader(bytes([0]))), [])


if __name__ == "__main__":
    unittest.main()
