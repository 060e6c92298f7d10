"""Elements of the real server reach real clients: streaming by distance and dimension, the change
messages about elements a client has, and removal of a stopped resource's elements."""

import re
import unittest

from halden_client import (ELEMENT_DUMMY, MSG_ELEMENT_SYNC, MSG_NETWORK_EVENT, MSG_SYNCER_REQUEST, Reader, Writer,
                           build_element_ids, build_sync, parse_sync, read_argument, MSG_CREATE_ELEMENTS, MSG_DELETE_ELEMENTS, MSG_ELEMENT_DATA, MSG_ELEMENT_DATA_CLEARED,
                           MSG_ELEMENT_DIMENSION, MSG_ELEMENT_NAME, MSG_PARENT_CHANGE, MSG_SYNCER_CHANGE, Client,
                           ElementView)
from test_resources import ResourceServer, resources_xml


def js_meta(script="main.js"):
    return f'<meta><script src="{script}" type="server" language="javascript"/></meta>'


# Elements stream in strictly inside 100 and out strictly beyond 200 of a client's player, a
# dummy the script gives the client when it joins; "place" puts a dummy at each distance of the
# table, "move" moves some beyond or onto the stream-out limit and one to another dimension.
STREAMING_SCRIPT = """
"use strict";
const made = {};
function place(name, x, dimension) {
    const element = rova.createDummyElement([x, 0, 0]);
    element.streamInDistance = 100;
    element.streamOutDistance = 200;
    element.dimension = dimension;
    made[name] = element;
    return element;
}
addEventHandler("OnPlayerJoined", (event, client) => {
    client.player = place("player", 0, 0);
    console.log("player " + client.player.id);
});
addCommandHandler("place", () => {
    const table = [["inside", 99.9, 0], ["limit", 100, 0], ["between", 150, 0], ["kept", 50, 0],
                   ["beyond", 50, 0], ["elsewhere", 10, 1], ["hops", 20, 0]];
    for (const [name, x, dimension] of table)
        place(name, x, dimension);
    console.log("placed " + table.map(([name]) => name + "=" + made[name].id).join(" "));
});
addCommandHandler("move", () => {
    made.kept.position = [0, 200, 0];
    made.beyond.position = [0, 0, 200.5];
    made.hops.dimension = 1;
    console.log("moved");
});
addCommandHandler("back", () => {
    made.hops.dimension = 0;
    console.log("back");
});
"""


def placed_ids(match_line):
    return {name: int(value) for name, value in re.findall(r"(\w+)=(-?\d+)", match_line)}


class Streaming(unittest.TestCase):
    def test_distances_around_the_limits_and_a_dimension_change_decide_creation_and_removal(self):
        server = ResourceServer(config={"streaminterval": 500}, extra_xml=resources_xml("streaming"))
        server.add_resource("streaming", js_meta(), {"main.js": STREAMING_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource streaming started\.$")
            with Client(server.port) as client:
                view = ElementView(client)
                client.join_and_ready("Walker")
                player = int(server.wait_for_line(r"^player (\d+)$").group(1))
                self.assertEqual(view.wait_for(MSG_CREATE_ELEMENTS), [player])

                ids = placed_ids(server.command("place", r"^placed .*$").group(0))
                created = view.wait_for(MSG_CREATE_ELEMENTS)
                # One pass creates everything it should, in slot order, in one message.
                self.assertEqual(created, sorted(created))
                self.assertEqual(set(created), {ids["inside"], ids["kept"], ids["beyond"], ids["hops"]},
                                 "strictly inside the stream-in distance and in the player's dimension")

                server.command("move", r"^moved$")
                dimension = view.wait_for(MSG_ELEMENT_DIMENSION)
                self.assertEqual(dimension, [(ids["hops"], 1)])
                removed = view.wait_for(MSG_DELETE_ELEMENTS)
                self.assertEqual(set(removed), {ids["beyond"], ids["hops"]},
                                 "exactly the stream-out distance keeps; beyond it and another dimension remove")
                self.assertIn(ids["kept"], view.elements)

                server.command("back", r"^back$")
                self.assertEqual(view.wait_for(MSG_CREATE_ELEMENTS), [ids["hops"]])
                self.assertEqual(view.elements[ids["hops"]].dimension, 0)
                self.assertEqual(set(view.elements), {player, ids["inside"], ids["kept"], ids["hops"]})


# Every element here streams to every client whatever its place: no distance, all dimensions.
CHANGES_SCRIPT = """
"use strict";
const made = {};
function everywhere(name) {
    const element = rova.createDummyElement([0, 0, 0]);
    element.netFlags.distanceStreaming = false;
    element.netFlags.onAllDimensions = true;
    made[name] = element;
    return element;
}
addEventHandler("OnPlayerJoined", (event, client) => console.log("joined " + client.name));
addCommandHandler("make", (command, parameters) => {
    for (const name of ["first", "second", "third"])
        everywhere(name);
    // The third exists only for the client in the slot given.
    for (const client of getClients()) {
        if (client.index != Number(parameters))
            made.third.setExistsFor(client, false);
    }
    console.log("made " + Object.keys(made).map(name => name + "=" + made[name].id).join(" "));
});
addCommandHandler("change", (command, parameters) => {
    const third = made.third;
    third.setData("score", 12);
    third.setData("label", "gold");
    third.removeData("score");
    third.removeAllData();
    third.name = "treasure";
    third.dimension = 7;
    third.parent = made.first;
    third.syncerId = Number(parameters);
    // Seen by everybody: the end of what the change sends.
    made.second.name = "done";
    console.log("changed");
});
addCommandHandler("refuse", () => {
    let refused = 0;
    try { made.first.setData("bad", new Array(300).fill(1)); }
    catch (error) { refused++; console.log("refused: " + error.message); }
    console.log("refusals " + refused);
});
addEventHandler("OnResourceStop", (event, resource) => {
    if (resource !== thisResource) return;
    // Still usable while the resource stops, at shutdown too.
    for (const element of getElementsByType(0))
        element.setData("stopping", true);
    console.log("stop handler saw " + getElementsByType(0).length + " elements");
    // The game's own natives still work.
    destroyElement(rova.createDummyElement([1, 2, 3]));
});
"""


class ElementChanges(unittest.TestCase):
    def test_changes_reach_exactly_the_clients_that_have_the_element_and_stop_removes_everything(self):
        server = ResourceServer(config={"streaminterval": 500}, extra_xml=resources_xml("changes"))
        server.add_resource("changes", js_meta(), {"main.js": CHANGES_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource changes started\.$")
            with Client(server.port) as first, Client(server.port) as second:
                views = [ElementView(first), ElementView(second)]
                joined = first.join_and_ready("First")
                second.join_and_ready("Second")
                slot = joined.slot
                server.wait_for_line(r"^joined First$")
                server.wait_for_line(r"^joined Second$")

                ids = placed_ids(server.command(f"make {slot}", r"^made .*$").group(0))
                self.assertEqual(views[0].wait_for(MSG_CREATE_ELEMENTS),
                                 [ids["first"], ids["second"], ids["third"]])
                self.assertEqual(views[1].wait_for(MSG_CREATE_ELEMENTS), [ids["first"], ids["second"]])

                server.command(f"change {slot}", r"^changed$")
                third = ids["third"]
                views[0].wait_for(MSG_ELEMENT_NAME)
                views[0].wait_for(MSG_ELEMENT_NAME)
                changes = [entry for entry in views[0].log[1:] if entry[0] != MSG_CREATE_ELEMENTS]
                self.assertEqual(changes, [
                    (MSG_ELEMENT_DATA, [(third, {"score": 12})]),
                    (MSG_ELEMENT_DATA, [(third, {"label": "gold"})]),
                    (MSG_ELEMENT_DATA, [(third, {"score": None})]),
                    (MSG_ELEMENT_DATA_CLEARED, [(third, None)]),
                    (MSG_ELEMENT_NAME, [(third, "treasure")]),
                    (MSG_ELEMENT_DIMENSION, [(third, 7)]),
                    (MSG_PARENT_CHANGE, [(third, ids["first"])]),
                    (MSG_SYNCER_CHANGE, [(third, slot)]),
                    (MSG_ELEMENT_NAME, [(ids["second"], "done")]),
                ])
                record = views[0].elements[third]
                self.assertEqual((record.name, record.dimension, record.parent, record.syncer, record.data),
                                 ("treasure", 7, ids["first"], slot, {}))
                # The other client hears only of the element it has.
                self.assertEqual(views[1].wait_for(MSG_ELEMENT_NAME), [(ids["second"], "done")])
                self.assertEqual([entry[0] for entry in views[1].log], [MSG_CREATE_ELEMENTS, MSG_ELEMENT_NAME])

                # Data without a wire form is refused with a script error and never sent.
                server.command("refuse", r"^refusals 1$")
                self.assertIn("refused: data is not storable", server.output())

                server.command("stop changes", r"^Stopped resource changes$")
                self.assertIn("stop handler saw 3 elements", server.output())
                for view, expected in ((views[0], set(ids.values())), (views[1], {ids["first"], ids["second"]})):
                    removed = set()
                    while not expected <= removed:
                        removed.update(view.wait_for(MSG_DELETE_ELEMENTS))
                    self.assertEqual(view.elements, {})

    def test_a_stop_handler_that_touches_elements_at_shutdown_runs_before_the_game_goes(self):
        # Hazard: resources used to stop after the game's element manager was torn down.
        server = ResourceServer(extra_xml=resources_xml("changes"))
        server.add_resource("changes", js_meta(), {"main.js": CHANGES_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource changes started\.$")
            server.command("make -1", r"^made .*$")
        self.assertEqual(server.returncode, 0)
        self.assertIn("stop handler saw 3 elements", server.output())


# The type id of an argument array, whose payload a network event's arguments are.
ARGUMENT_ARRAY = 17

LOOKUP_SCRIPT = """
"use strict";
addCommandHandler("lookup", () => {
    const alpha = rova.createDummyElement([0, 0, 0]);
    const beta = rova.createDummyElement([5, 0, 0]);
    alpha.name = "alpha";
    const answers = [
        getElementFromId(alpha.id).id === alpha.id,
        getElementFromName("alpha").id === alpha.id,
        getElementFromName("nobody") === null,
        getElementFromId(-1) === null,
        getElementsByType(ELEMENT_DUMMY).map(element => element.id).join("+") === alpha.id + "+" + beta.id,
        getElementsByType(ELEMENT_VEHICLE).length === 0,
        alpha.isType(ELEMENT_DUMMY) && !alpha.isType(ELEMENT_VEHICLE),
        alpha.netFlags.registered && !alpha.netFlags.findSyncer && alpha.netFlags.networked,
        registerNetObject(alpha) && addToWorld(beta),
    ];
    const alphaId = alpha.id;
    answers.push(destroyElement(alpha), alpha.id === INVALID_NETWORK_ID, getElementFromId(alphaId) === null,
                 getElementFromName("alpha") === null, !destroyElement(alpha));
    console.log("lookup " + answers.map(answer => answer ? "yes" : "no").join(" "));
});
addEventHandler("OnPlayerJoined", (event, client) => console.log("joined " + client.name));
addCommandHandler("shout", () => {
    triggerNetworkEvent("OnShout", null, 5, "loud");
    triggerNetworkEventUnreliable("OnWhisper", getClients().find(client => !client.console), true);
    console.log("shouted");
});
"""


class Natives(unittest.TestCase):
    def test_element_lookups_destruction_and_network_events(self):
        server = ResourceServer(extra_xml=resources_xml("lookup"))
        server.add_resource("lookup", js_meta(), {"main.js": LOOKUP_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource lookup started\.$")
            answers = server.command("lookup", r"^lookup .*$").group(0).split()[1:]
            self.assertEqual(answers, ["yes"] * len(answers))
            self.assertEqual(len(answers), 14)
            with Client(server.port) as client:
                client.join_and_ready("Listener")
                server.wait_for_line(r"^joined Listener$")
                server.command("shout", r"^shouted$")
                events = []
                for _ in range(2):
                    reader = Reader(client.expect(MSG_NETWORK_EVENT))
                    events.append((reader.string(), read_argument(reader, ARGUMENT_ARRAY)))
                self.assertEqual(events, [("OnShout", [5, "loud"]), ("OnWhisper", [True])])


SYNC_SCRIPT = """
"use strict";
addEventHandler("OnPlayerJoined", (event, client) => console.log("joined " + client.name));
addCommandHandler("syncable", (command, parameters) => {
    const element = rova.createDummyElement([0, 0, 0]);
    element.netFlags.distanceStreaming = false;
    element.netFlags.onAllDimensions = true;
    element.netFlags.sendSync = true;
    element.syncerId = Number(parameters);
    console.log("syncable " + element.id);
});
"""


class SyncRelay(unittest.TestCase):
    def test_sync_from_the_syncer_reaches_the_others_and_a_syncer_request_moves_the_role(self):
        server = ResourceServer(extra_xml=resources_xml("sync"))
        server.add_resource("sync", js_meta(), {"main.js": SYNC_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource sync started\.$")
            with Client(server.port) as first, Client(server.port) as second:
                views = [ElementView(first), ElementView(second)]
                slots = [first.join_and_ready("First").slot, second.join_and_ready("Second").slot]
                server.wait_for_line(r"^joined First$")
                server.wait_for_line(r"^joined Second$")
                element = int(server.command(f"syncable {slots[0]}", r"^syncable (\d+)$").group(1))
                for view in views:
                    self.assertEqual(view.wait_for(MSG_CREATE_ELEMENTS), [element])
                    self.assertEqual(view.elements[element].syncer, slots[0])

                # The syncer's record is taken, and the element's sync goes to the other client.
                first.send(MSG_ELEMENT_SYNC, build_sync([(ELEMENT_DUMMY, element, b"")]), channel=1)
                while True:
                    message = second.receive(5.0)
                    self.assertIsNotNone(message, "no sync reached the other client")
                    if message[0] == MSG_ELEMENT_SYNC:
                        relayed = parse_sync(message[1])
                        break
                self.assertEqual(relayed, [(ELEMENT_DUMMY, element, b"")])

                second.send(MSG_SYNCER_REQUEST, Writer().i32(element).data())
                for view in views:
                    self.assertEqual(view.wait_for(MSG_SYNCER_CHANGE), [(element, slots[1])])

                # Released by the second client, it comes back at the next pass: it should exist there.
                second.send(MSG_DELETE_ELEMENTS, build_element_ids([element]))
                self.assertEqual(views[1].wait_for(MSG_CREATE_ELEMENTS), [element])

    def test_a_client_that_stops_reading_holds_back_neither_the_others_sync_nor_its_own_later_sync(self):
        server = ResourceServer(extra_xml=resources_xml("sync"))
        server.add_resource("sync", js_meta(), {"main.js": SYNC_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource sync started\.$")
            with Client(server.port) as first, Client(server.port) as second, Client(server.port) as stalled:
                views = [ElementView(first), ElementView(second), ElementView(stalled)]
                slots = [client.join_and_ready(name).slot
                         for client, name in ((first, "First"), (second, "Second"), (stalled, "Stalled"))]
                for name in ("First", "Second", "Stalled"):
                    server.wait_for_line(rf"^joined {name}$")
                element = int(server.command(f"syncable {slots[0]}", r"^syncable (\d+)$").group(1))
                for view in views:
                    self.assertEqual(view.wait_for(MSG_CREATE_ELEMENTS), [element])

                # From here the stalled client neither reads nor acknowledges; the syncer keeps
                # sending and the other client keeps getting the relayed sync, pass after pass.
                relayed = 0
                for _ in range(20):
                    first.send(MSG_ELEMENT_SYNC, build_sync([(ELEMENT_DUMMY, element, b"")]), channel=1,
                               reliable=False)
                    message = second.receive(5.0)
                    while message is not None and message[0] != MSG_ELEMENT_SYNC:
                        message = second.receive(5.0)
                    self.assertIsNotNone(message, "the other client's sync stopped while one client stalled")
                    self.assertEqual(parse_sync(message[1]), [(ELEMENT_DUMMY, element, b"")])
                    relayed += 1
                    first.pump(0.0)
                self.assertEqual(relayed, 20)

                # Reading again, the stalled client is still there and gets the sync too.
                message = stalled.receive(5.0)
                while message is not None and message[0] != MSG_ELEMENT_SYNC:
                    message = stalled.receive(5.0)
                self.assertIsNotNone(message, "the stalled client gets no sync once it reads again")
                self.assertTrue(stalled.connected)


if __name__ == "__main__":
    unittest.main()
