"""Players in the real server with real ENet clients: a script spawns each joining client, every
client gets its own player at once and the others' at a streaming pass, player sync is relayed to
the other clients only, malformed sync is dropped record by record, and players stream in and out
by distance."""

import sys
import time
import unittest

from halden_client import (ELEMENT_DUMMY, ELEMENT_OBJECT, ELEMENT_PED, ELEMENT_PLAYER, MSG_CLIENT_PLAYER,
                           MSG_CLIENT_READY, MSG_CREATE_ELEMENTS, MSG_DELETE_ELEMENTS, MSG_ELEMENT_SYNC,
                           MSG_LOCAL_PLAYER, MSG_NETWORK_EVENT, ElementClient, PedSync, PlayerState, Reader,
                           Writer, build_element_sync, parse_element_ids, parse_game_elements, parse_sync,
                           sync_record)
from test_resources import ResourceServer, resources_xml

# Each client is spawned where its name says, with heading 0.5, model 7 and interior 3.
SPAWN_SCRIPT = """
"use strict";
const places = { Ann: [0, 0, 0], Bob: [10, 0, 0], Far: [300, 0, 0] };
addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, places[client.name] || [0, 0, 0], 0.5, 7, 3);
});
addCommandHandler("headings", () => {
    const parts = getClients().filter(c => c.player).map(c => c.name + "=" + c.player.heading.toFixed(2));
    console.log("headings " + parts.join(" "));
});
addCommandHandler("change", () => {
    const bob = getClients().find(c => c.name == "Bob").player;
    bob.modelIndex = 42;
    bob.interior = 9;
    bob.position = [5, 6, 7];
    bob.giveWeapon(22, 300, true);
    bob.removeFromVehicle();
    triggerNetworkEvent("OnChanged", null);
    console.log("changed");
});
addCommandHandler("place", () => {
    const object = game.createObject(1337, [1, 2, 3]);
    object.heading = 0.5;
    const ped = game.createPed(12, [4, 5, 6]);
    const dummy = game.createDummyElement([7, 8, 9]);
    console.log("placed " + [object.id, ped.id, dummy.id].join(" "));
});
addCommandHandler("mark", () => {
    game.createObject(1337, [0, 0, 0]);
    console.log("marked");
});
"""

META = '<meta><script src="spawn.js" type="server" language="javascript"/></meta>'
SETTINGS = {"streamindistance": 100, "streamoutdistance": 200, "streaminterval": 500, "syncinterval": 30,
            "syncpacketreliable": True}


def players_server(**settings):
    config = dict(SETTINGS)
    config.update(settings)
    server = ResourceServer(config=config, extra_xml=resources_xml("spawn"))
    server.add_resource("spawn", META, {"spawn.js": SPAWN_SCRIPT})
    return server


class Player:
    """A client that joined and received its own player."""

    def __init__(self, server, name):
        self.client = ElementClient(server.port)
        self.name = name
        # A client spawned while it is being accepted hears of its player (message 26) among the
        # acceptance messages.
        self.slot = self.client.join_and_ready(name, skip=(MSG_CLIENT_PLAYER,)).slot
        body = self.client.expect(MSG_CREATE_ELEMENTS)
        self.record = parse_game_elements(body)[0]
        self.id = self.record.id
        self.local = Reader(self.client.expect(MSG_LOCAL_PLAYER)).i32()

    def close(self):
        self.client.close()

    def wait_for_element(self, element_id, timeout=5.0):
        """Reads messages until a message 11 creates the element; returns its record."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message and message[0] == MSG_CREATE_ELEMENTS:
                for record in parse_game_elements(message[1]):
                    if record.id == element_id:
                        return record
        raise AssertionError(f"{self.name} was not sent element {element_id} within {timeout} s")

    def wait_for_element_of_type(self, element_type, exclude=None, timeout=5.0):
        """Reads messages until a message 11 creates an element of the type other than `exclude`;
        returns its record."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message and message[0] == MSG_CREATE_ELEMENTS:
                for record in parse_game_elements(message[1]):
                    if record.type == element_type and record.id != exclude:
                        return record
        raise AssertionError(f"{self.name} was not sent an element of type {element_type} within {timeout} s")

    def send_sync(self, sync, element_id=None, element_type=ELEMENT_PLAYER):
        # Sending alone acknowledges nothing; a client that never services its connection is
        # dropped by the server's transport after a few seconds.
        self.client.pump(0)
        record = sync_record(element_type, self.id if element_id is None else element_id, sync.data())
        self.client.send(MSG_ELEMENT_SYNC, build_element_sync([record]), channel=1)


def player_sync(**fields):
    fields.setdefault("player_state", PlayerState())
    return PedSync(**fields)


def latest_sync_of(client, element_id, accept, timeout=5.0):
    """Reads messages until a sync record of the element satisfies `accept`; returns (PedSync,
    the ids of every element whose sync arrived meanwhile)."""
    seen = set()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        message = client.receive(max(0.0, deadline - time.monotonic()))
        if not message or message[0] != MSG_ELEMENT_SYNC:
            continue
        for element_type, record_id, fields in parse_sync(message[1]):
            seen.add(record_id)
            if record_id == element_id:
                sync = PedSync.read(Reader(fields), player=element_type == ELEMENT_PLAYER)
                if accept(sync):
                    return sync, seen
    raise AssertionError(f"no sync of element {element_id} as expected within {timeout} s")


class Spawning(unittest.TestCase):
    def test_each_client_gets_its_own_player_then_message_5_and_the_other_at_a_streaming_pass(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            try:
                for player, position in ((ann, (0.0, 0.0, 0.0)), (bob, (10.0, 0.0, 0.0))):
                    record = player.record
                    self.assertEqual(record.type, ELEMENT_PLAYER)
                    self.assertEqual(player.local, record.id, "message 5 names the player just created")
                    # The head byte for byte: syncer slot, no parent, dimension 0, no name yet, no data.
                    head = Writer().i32(ELEMENT_PLAYER).i32(record.id).i32(player.slot).i32(-1).i32(0)
                    head.varuint(0).u16(0)
                    self.assertEqual(record.raw[:23], head.data())
                    self.assertEqual(record.name, "")
                    self.assertEqual((record.model, record.interior, record.local_kind, record.ped_type),
                                     (7, 3, 0, 0))
                    self.assertEqual(record.sync, player_sync(position=position, current_heading=0.5,
                                                              heading=0.5))
                    # Message 11 comes before message 5.
                    ids = [message_id for message_id, _ in player.client.arrivals]
                    self.assertLess(ids.index(MSG_CREATE_ELEMENTS), ids.index(MSG_LOCAL_PLAYER))
                self.assertNotEqual(ann.id, bob.id)
                other = ann.wait_for_element(bob.id, timeout=3.0)
                self.assertEqual(other.syncer, bob.slot)
                self.assertEqual(other.name, "Bob")
                self.assertEqual(bob.wait_for_element(ann.id, timeout=3.0).name, "Ann")
            finally:
                ann.close()
                bob.close()


# Spawns each client as soon as it is accepted, before it reports that it is ready.
EARLY_SPAWN_SCRIPT = """
"use strict";
addEventHandler("OnPlayerJoin", (event, client) => {
    spawnPlayer(client, [client.name == "Bob" ? 10 : 0, 0, 0], 0, 9);
    console.log("spawned " + client.name);
});
"""


class EarlySpawning(unittest.TestCase):
    def test_a_client_spawned_before_it_is_ready_gets_its_player_at_the_first_pass_after(self):
        server = ResourceServer(config=dict(SETTINGS), extra_xml=resources_xml("spawn"))
        server.add_resource("spawn", META, {"spawn.js": EARLY_SPAWN_SCRIPT})
        with server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            bob = Player(server, "Bob")
            ann = ElementClient(server.port)
            try:
                ann.join("Ann")
                result = ann.receive_acceptance(skip=(MSG_CLIENT_PLAYER,))
                server.wait_for_line(r"^spawned Ann$")
                ann.send_anticheat_digests(result.anticheat_files)
                # Bob getting Ann's player shows that a streaming pass ran since her spawn.
                ann_id = bob.wait_for_element_of_type(ELEMENT_PLAYER, exclude=bob.id).id
                bob.client.pump(0)
                ann.pump(0.05)
                self.assertNotIn(MSG_CREATE_ELEMENTS, [message_id for message_id, _ in ann.arrivals])
                ann.send(MSG_CLIENT_READY)
                records = parse_game_elements(ann.expect(MSG_CREATE_ELEMENTS))
                self.assertIn(ann_id, [record.id for record in records])
                self.assertEqual(Reader(ann.expect(MSG_LOCAL_PLAYER)).i32(), ann_id)
                own = next(record for record in records if record.id == ann_id)
                self.assertEqual((own.model, own.syncer), (9, result.slot))
            finally:
                ann.close()
                bob.close()


class SyncRelay(unittest.TestCase):
    def test_a_players_sync_reaches_the_other_client_on_channel_1_and_never_comes_back(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            try:
                ann.wait_for_element(bob.id)
                bob.wait_for_element(ann.id)
                state = PlayerState(word=0x1234, state_bytes=bytes(range(48)), value=0xCAFEF00D, switched=False,
                                    count=9)
                sent = player_sync(reference=5, position=(1.5, 2.5, 3.5), vector=(0.25, 0.5, 0.75),
                                   velocity=(1.0, 0.0, -1.0), current_heading=1.25, heading=1.5, health=77.0,
                                   weapon=22, ammunition=120, clip_ammunition=17, weapon_state=1, armour=33.0,
                                   ped_byte=6, block=b"ped block", player_state=state)
                ann.send_sync(sent)
                received, _ = latest_sync_of(bob.client, ann.id, lambda sync: sync.health == 77.0, timeout=3.0)
                self.assertEqual(received, sent)
                sync_channels = {channel for message_id, channel in bob.client.arrivals
                                 if message_id == MSG_ELEMENT_SYNC}
                self.assertEqual(sync_channels, {1})
                # Ann keeps getting Bob's player's sync, never her own.
                for _ in range(5):
                    _, seen = latest_sync_of(ann.client, bob.id, lambda sync: True)
                    self.assertNotIn(ann.id, seen)
            finally:
                ann.close()
                bob.close()

    def test_a_chat_flood_from_one_player_leaves_the_other_players_sync_flowing(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            try:
                ann.wait_for_element(bob.id)
                bob.wait_for_element(ann.id)
                started = time.monotonic()
                for i in range(2000):
                    ann.client.chat(f"spam {i}")
                    # Acknowledgements must flow for ENet to keep sending the flood.
                    if i % 50 == 49:
                        ann.client.pump(0)
                flooded = time.monotonic()
                # Bob keeps sending (and servicing his connection) until his sync reaches Ann.
                received = None
                deadline = time.monotonic() + 30
                while received is None:
                    self.assertLess(time.monotonic(), deadline, "Bob's sync never reached Ann during the flood")
                    bob.send_sync(player_sync(health=42.0))
                    try:
                        received, _ = latest_sync_of(ann.client, bob.id, lambda sync: sync.health == 42.0,
                                                     timeout=0.5)
                    except AssertionError:
                        received = None
                synced = time.monotonic()
                server.barrier(timeout=30)
                self.assertEqual(server.output().count("Ann sends chat and commands faster than 20 per second"), 1)
                print(f"\nchat flood of 2000 lines handed to ENet in {flooded - started:.2f} s; Bob's sync reached "
                      f"Ann {synced - flooded:.2f} s later", file=sys.stderr)
            finally:
                ann.close()
                bob.close()

    def test_with_replay_every_message_4_is_answered_once(self):
        with players_server(syncmethod="replay") as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            try:
                ann.wait_for_element(bob.id)
                bob.wait_for_element(ann.id)
                ann.client.skipped.clear()
                # Bob's player changes before each of Ann's messages, so each answer shows which
                # message it answers: a second answer to one message would be read as the next.
                for health in (10.0, 20.0, 30.0, 40.0, 50.0, 60.0):
                    bob.send_sync(player_sync(health=health))
                    self.assertEqual([record[1] for record in parse_sync(
                        bob.client.expect(MSG_ELEMENT_SYNC, timeout=3.0))], [ann.id])
                    ann.send_sync(player_sync(health=health + 1))
                    answer = parse_sync(ann.client.expect(MSG_ELEMENT_SYNC, timeout=3.0))
                    self.assertEqual([record[1] for record in answer], [bob.id])
                    self.assertEqual(PedSync.read(Reader(answer[0][2]), player=True).health, health)
                self.assertNotIn(MSG_ELEMENT_SYNC, [message_id for message_id, _ in ann.client.skipped])
            finally:
                ann.close()
                bob.close()


class ElementMessages(unittest.TestCase):
    def test_changes_to_a_player_reach_exactly_the_clients_that_have_it_in_order(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            far = Player(server, "Far")
            try:
                ann.wait_for_element(bob.id)
                server.command("change", r"^changed$")
                expected = [
                    (105, Writer().i32(bob.id).i32(42).data()),
                    (150, Writer().i32(bob.id).u8(9).data()),
                    (180, Writer().i32(bob.id).f32(5.0).f32(6.0).f32(7.0).data()),
                    (129, Writer().i32(bob.id).i32(22).i32(300).u8(1).data()),
                    (101, Writer().i32(bob.id).i32(-1).u8(0).u8(0).data()),
                ]
                changes = {message_id for message_id, _ in expected}
                for player, has_bob in ((ann, True), (bob, True), (far, False)):
                    with self.subTest(player.name):
                        # The network event goes out on the same channel after the changes.
                        player.client.expect(MSG_NETWORK_EVENT)
                        received = [message for message in player.client.skipped if message[0] in changes]
                        self.assertEqual(received, expected if has_bob else [])
                        arrivals = [channel for message_id, channel in player.client.arrivals
                                    if message_id in changes]
                        self.assertEqual(set(arrivals), {0} if has_bob else set())
                    ann.client.pump(0)
                    bob.client.pump(0)
                    far.client.pump(0)
            finally:
                ann.close()
                bob.close()
                far.close()

    def test_script_made_objects_peds_and_dummies_reach_a_client_with_their_records(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            try:
                ids = [int(part) for part in server.command("place", r"^placed ").string.split()[1:]]
                records = {}
                while len(records) < 3:
                    records.update({record.id: record for record in next_created(ann) if record.id in ids})
                placed_object, ped, dummy = (records[element_id] for element_id in ids)
                self.assertEqual((placed_object.type, placed_object.syncer), (ELEMENT_OBJECT, -1))
                self.assertEqual((placed_object.model, placed_object.interior), (1337, 0))
                cos, sin = 0.8775825618903728, 0.479425538604203
                expected_matrix = (cos, sin, 0.0, 0.0, -sin, cos, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 2.0, 3.0, 1.0)
                for got, want in zip(placed_object.matrix, expected_matrix):
                    self.assertAlmostEqual(got, want, places=6)
                self.assertEqual((placed_object.velocity, placed_object.turn_velocity), ((0.0,) * 3, (0.0,) * 3))
                # A ped gets a syncer at its first creation, as its class asks.
                self.assertEqual((ped.type, ped.syncer, ped.model, ped.ped_type), (ELEMENT_PED, ann.slot, 12, 21))
                self.assertEqual(ped.sync, PedSync(position=(4.0, 5.0, 6.0)))
                self.assertEqual((dummy.type, dummy.syncer, dummy.rest), (ELEMENT_DUMMY, -1, b""))
            finally:
                ann.close()


def next_created(player, timeout=5.0):
    """The records of the next message 11 that reaches the player."""
    return parse_game_elements(player.client.expect(MSG_CREATE_ELEMENTS, timeout=timeout))


class MalformedSync(unittest.TestCase):
    """Each case sends one message 4. A record that must not be applied carries the ped block
    MARK: a ped block stays stored and relayed until a record replaces it, so a record that was
    applied would show in every later relay. The record after it carries its own block when it
    must be applied. A separate record then confirms, with a new health and no block (which
    keeps the stored one), what the player holds."""

    MARK = b"MARK"

    def test_each_malformed_record_is_dropped_alone_and_both_clients_stay(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            bob = Player(server, "Bob")
            try:
                ann.wait_for_element(bob.id)
                bob.wait_for_element(ann.id)
                marked = sync_record(ELEMENT_PLAYER, ann.id, player_sync(health=1.0, block=self.MARK).data())

                def follow(index):
                    return sync_record(ELEMENT_PLAYER, ann.id,
                                       player_sync(health=2.0, block=b"F%d" % index).data())

                cases = [
                    ("a size below 8 ends the message", lambda i: [(4, b"\x00" * 4), follow(i)], False),
                    ("a size past the end of the message ends it",
                     lambda i: [(len(marked) + 100, marked + follow(i))], False),
                    ("an id nobody has is skipped",
                     lambda i: [sync_record(ELEMENT_PLAYER, 30000, marked[8:]), follow(i)], True),
                    ("a negative id is skipped",
                     lambda i: [sync_record(ELEMENT_PLAYER, -3, marked[8:]), follow(i)], True),
                    ("a size longer than the class reads",
                     lambda i: [(len(marked) + 3, marked + b"xyz"), follow(i)], True),
                    ("a size shorter than the class reads",
                     lambda i: [(len(marked) - 3, marked[:-3]), follow(i)], True),
                    ("a record for an element Ann does not sync",
                     lambda i: [sync_record(ELEMENT_PLAYER, bob.id, marked[8:]), follow(i)], True),
                    ("a count beyond the records", lambda i: (3, [follow(i)]), True),
                ]
                expected_block = None
                for index, (what, build, follow_applied) in enumerate(cases):
                    with self.subTest(what):
                        records = build(index)
                        count = None
                        if isinstance(records, tuple):
                            count, records = records
                        ann.client.send(MSG_ELEMENT_SYNC, build_element_sync(records, count), channel=1)
                        if follow_applied:
                            expected_block = b"F%d" % index
                        confirm = 100.0 + index
                        ann.send_sync(player_sync(health=confirm))
                        sync, _ = latest_sync_of(bob.client, ann.id, lambda s, c=confirm: s.health == c)
                        self.assertEqual(sync.block, expected_block)
                        self.assertTrue(ann.client.connected and bob.client.connected)
                # Bob's player never took Ann's record.
                sync, _ = latest_sync_of(ann.client, bob.id, lambda s: True)
                self.assertIsNone(sync.block)
                # The server still serves its console.
                server.command("frobnicate", r"'frobnicate' is not recognized")
            finally:
                ann.close()
                bob.close()


class Streaming(unittest.TestCase):
    """Bob's player moves by its own sync records around Ann's at the origin: strictly closer than
    the stream-in distance (100) creates it on Ann, up to the stream-out distance (200) keeps it,
    beyond removes it with message 12, and in between nothing changes."""

    def test_a_player_streams_in_and_out_around_the_limits(self):
        with players_server() as server:
            server.wait_for_line(r"^START: Resource spawn started\.$")
            ann = Player(server, "Ann")
            far = Player(server, "Far")
            try:
                created = False
                steps = [
                    ("spawned beyond the stream-in distance", None, False),
                    ("exactly at the stream-in distance", 100.0, False),
                    ("just inside the stream-in distance", 99.5, True),
                    ("between the two distances", 150.0, True),
                    ("exactly at the stream-out distance", 200.0, True),
                    ("just beyond the stream-out distance", 200.5, False),
                    ("back between the two distances", 150.0, False),
                    ("well inside", 50.0, True),
                ]
                for step, (what, distance, expected) in enumerate(steps):
                    with self.subTest(what):
                        if distance is not None:
                            heading = round(0.1 * step, 2)
                            far.send_sync(player_sync(position=(distance, 0.0, 0.0), heading=heading))
                            self.wait_for_heading(server, far, heading)
                        created = self.follow_two_passes(server, ann, far, created)
                        self.assertEqual(created, expected)
            finally:
                ann.close()
                far.close()

    def wait_for_heading(self, server, player, heading):
        """Asks the script for the players' headings until the player's shows `heading`: the
        server has then applied the record that carried it."""
        deadline = time.monotonic() + 5.0
        expected = f"{player.name}={heading:.2f}"
        while expected not in server.command("headings", r"^headings ").string.split():
            self.assertLess(time.monotonic(), deadline, f"{expected} never applied")
            player.client.pump(0)

    def follow_two_passes(self, server, ann, other, created):
        """Marks two streaming passes with an object each and follows the other player's creation
        and removal on Ann's client until the second mark arrives; returns whether it is created."""
        element_id = other.id
        for _ in range(2):
            server.command("mark", r"^marked$")
            marked = False
            deadline = time.monotonic() + 5.0
            while not marked:
                self.assertLess(time.monotonic(), deadline, "no streaming pass")
                other.client.pump(0)
                message = ann.client.receive(min(0.1, max(0.0, deadline - time.monotonic())))
                if not message:
                    continue
                if message[0] == MSG_CREATE_ELEMENTS:
                    for record in parse_game_elements(message[1]):
                        if record.id == element_id:
                            self.assertFalse(created, "created twice")
                            created = True
                        marked = marked or record.type == ELEMENT_OBJECT
                elif message[0] == MSG_DELETE_ELEMENTS and element_id in parse_element_ids(message[1]):
                    self.assertTrue(created, "removed without being created")
                    created = False
        return created


if __name__ == "__main__":
    unittest.main()
