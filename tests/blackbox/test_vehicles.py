"""Vehicles in the real server with two real ENet clients: the create records of a palette- and an
RGB-coloured vehicle byte for byte, a vehicle's sync relayed only while someone sits in it (the
damage block byte for byte in two modes), entering with and without a handler that prevents it,
engine, switch and exit messages from the driver, and destroying a vehicle with a player in the
driver's seat."""

import struct
import time
import unittest

from halden_client import (ELEMENT_VEHICLE, MSG_CREATE_ELEMENTS, MSG_DELETE_ELEMENTS,
                           MSG_ELEMENT_SYNC, MSG_SYNCER_CHANGE, Reader, Writer, build_element_sync,
                           parse_create_elements, parse_element_change, parse_element_ids, parse_sync, sync_record)
from test_players import Player, player_sync
from test_resources import ResourceServer, resources_xml

MSG_PED_VEHICLE_STATE = 101
MSG_VEHICLE_ENTRY = 106
MSG_VEHICLE_FIX = 118
MSG_VEHICLE_ENGINE = 120
MSG_VEHICLE_SWITCH = 121

SCRIPT = """
"use strict";
const places = { Ann: [0, 0, 0], Bob: [10, 0, 0] };
const vehicles = {};
let preventEntry = false;
addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, places[client.name] || [0, 0, 0]);
});
addEventHandler("OnPedEnterVehicle", (event, ped, vehicle, kind) => {
    console.log("entering " + ped.id + " " + vehicle.id + " " + kind + (preventEntry ? " prevented" : ""));
    if (preventEntry)
        event.preventDefault();
});
addEventHandler("OnPedExitVehicle", (event, ped, vehicle) => {
    console.log("exiting " + ped.id + " " + (vehicle ? vehicle.id : "none"));
});
addCommandHandler("mark", () => {
    console.log("marked");
});
addCommandHandler("prevent", (command, parameters) => {
    preventEntry = parameters == "on";
    console.log("prevent " + preventEntry);
});
addCommandHandler("palette", () => {
    const vehicle = game.createVehicle(130, [5, 0, 0]);
    vehicle.setColours(1, 2, 3, 4);
    vehicle.lockedStatus = 3;
    vehicles[vehicle.id] = vehicle;
    console.log("vehicle " + vehicle.id);
});
addCommandHandler("rgb", () => {
    const vehicle = game.createVehicle(131, [6, 0, 0]);
    vehicle.setRGBColours(0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC);
    vehicle.strongGrip = true;
    vehicle.engine = true;
    vehicles[vehicle.id] = vehicle;
    console.log("vehicle " + vehicle.id);
});
addCommandHandler("fix", (command, parameters) => {
    vehicles[parameters].fix();
    console.log("fixed");
});
addCommandHandler("driver", (command, parameters) => {
    const driver = vehicles[parameters].getOccupant(0);
    console.log("driver " + (driver ? driver.id : "none"));
});
addCommandHandler("destroy", (command, parameters) => {
    destroyElement(vehicles[parameters]);
    console.log("destroyed");
});
"""

META = '<meta><script src="vehicles.js" type="server" language="javascript"/></meta>'
SETTINGS = {"streamindistance": 100, "streamoutdistance": 200, "streaminterval": 500, "syncinterval": 30,
            "syncpacketreliable": True}


def floats(*values):
    return struct.pack(f"<{len(values)}f", *values)


def identity_at(x, y, z):
    return (1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1)


def pack_damage(items, pair=(0, 0)):
    """The damage block (23 item values) as the wire carries it, then the flags and the pair."""
    mode = items[0] & 3
    if mode == 1:
        word = mode
        for i in range(6):
            word |= (items[1 + i] & 3) << (2 * (i + 1))
        for i in range(4):
            word |= (items[7 + i] & 1) << (14 + i)
        for k in range(7):
            word |= (items[11 + k] & 3) << (18 + 2 * k)
        further = sum((items[18 + i] & 3) << (2 * i) for i in range(4))
        packed = struct.pack("<IB", word, further)
    elif mode == 2:
        packed = bytes([mode | (items[18] & 3) << 2 | (items[19] & 3) << 4])
    else:
        packed = bytes([mode])
    packed += bytes([items[22]])
    if items[22] & 1:
        packed += struct.pack("<ii", *pair)
    return packed


def vehicle_sync(position, damage=b"\x00\x00", health=1000.0, flag=0, reals=(0, 0, 0), extra_flag=0,
                 extra_word=0, velocity=(0, 0, 0), turn_velocity=(0, 0, 0)):
    """A vehicle's sync fields for the games with the damage block."""
    return (floats(*identity_at(*position)) + floats(*velocity) + floats(*turn_velocity) +
            struct.pack("<If", flag, health) + floats(*reals) + struct.pack("<BI", extra_flag, extra_word) + damage)


def vehicles_server():
    server = ResourceServer(config=dict(SETTINGS), extra_xml=resources_xml("vehicles"))
    server.add_resource("vehicles", META, {"vehicles.js": SCRIPT})
    return server


def created_vehicles(player, vehicle_ids, timeout=5.0):
    """Reads messages until message 11 has created every vehicle; returns {id: record}."""
    found = {}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and not all(vehicle_id in found for vehicle_id in vehicle_ids):
        message = player.client.receive(max(0.0, deadline - time.monotonic()))
        if message and message[0] == MSG_CREATE_ELEMENTS:
            found.update((record.id, record) for record in parse_create_elements(message[1])
                         if record.id in vehicle_ids)
    missing = [vehicle_id for vehicle_id in vehicle_ids if vehicle_id not in found]
    if missing:
        raise AssertionError(f"{player.name} was not sent vehicles {missing}")
    return found


def collect_until(player, accept, timeout=5.0):
    """Reads messages until `accept` (id, body) is true; returns every message read, in order."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        message = player.client.receive(max(0.0, deadline - time.monotonic()))
        if message is None:
            continue
        seen.append(message)
        if accept(*message):
            return seen
    raise AssertionError(f"{player.name}: the awaited message did not arrive; got {[m[0] for m in seen]}")


def sync_records(messages, element_id):
    return [fields for message_id, body in messages if message_id == MSG_ELEMENT_SYNC
            for _, record_id, fields in parse_sync(body) if record_id == element_id]


def send_vehicle_sync(player, vehicle_id, fields):
    player.client.pump(0)
    record = sync_record(ELEMENT_VEHICLE, vehicle_id, fields)
    player.client.send(MSG_ELEMENT_SYNC, build_element_sync([record]), channel=1)


def entry(ped_id, action, vehicle_id=None):
    writer = Writer().i32(ped_id).u8(action)
    if vehicle_id is not None:
        writer.i32(vehicle_id)
    return writer.data()


class Vehicles(unittest.TestCase):
    def setUp(self):
        self.server = vehicles_server()
        self.server.start()
        self.server.wait_for_line(r"^START: Resource vehicles started\.$")
        self.ann = Player(self.server, "Ann")
        self.bob = Player(self.server, "Bob")

    def tearDown(self):
        self.ann.close()
        self.bob.close()
        self.server.close()

    def make(self, command):
        return int(self.server.command(command, r"^vehicle (\d+)$").group(1))

    def drive(self, player, vehicle):
        """The player's sync puts its ped in the driver's seat; waits until the server has it so."""
        player.send_sync(player_sync(position=(5.0, 0.0, 0.0), entering_state=3, vehicle_id=vehicle, seat=0))
        deadline = time.monotonic() + 5.0
        while self.server.command(f"driver {vehicle}", r"^driver ").string != f"driver {player.id}":
            self.assertLess(time.monotonic(), deadline, f"{player.name}'s sync did not seat them")
            player.client.pump(0.05)

    def test_create_records_of_a_palette_and_an_rgb_coloured_vehicle_byte_for_byte(self):
        palette = self.make("palette")
        rgb = self.make("rgb")
        records = created_vehicles(self.ann, (palette, rgb))
        # Entity fields (model, interior, kind), vehicle flags, lock, colours; then the sync fields.
        self.assertEqual(records[palette].rest,
                         struct.pack("<iBBIB", 130, 0, 0, 0, 3) + bytes([1, 2, 3, 4]) + vehicle_sync((5, 0, 0)))
        self.assertEqual(records[rgb].rest,
                         struct.pack("<iBBIB", 131, 0, 0, 7, 1) +
                         struct.pack("<4I", 0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC) +
                         vehicle_sync((6, 0, 0)))
        self.assertEqual(records[palette].type, ELEMENT_VEHICLE)

    def test_entering_hands_over_the_syncer_unless_a_handler_prevents_it(self):
        vehicle = self.make("palette")
        for player in (self.ann, self.bob):
            created_vehicles(player, (vehicle,))
        # Ann drives first, so that the syncer is hers whoever got it from streaming.
        self.ann.client.send(MSG_VEHICLE_ENTRY, entry(self.ann.id, 2, vehicle))
        self.server.wait_for_line(rf"^entering {self.ann.id} {vehicle} 1$")
        collect_until(self.bob, lambda message_id, body: message_id == MSG_VEHICLE_ENTRY)

        self.server.command("prevent on", r"^prevent true$")
        self.bob.client.send(MSG_VEHICLE_ENTRY, entry(self.bob.id, 2, vehicle))
        self.server.wait_for_line(rf"^entering {self.bob.id} {vehicle} 1 prevented$")
        self.server.command(f"fix {vehicle}", r"^fixed$")
        # Message 118 comes after anything the prevented entry would have sent on the same channel.
        seen = collect_until(self.bob, lambda message_id, body: message_id == MSG_VEHICLE_FIX)
        self.assertNotIn(MSG_VEHICLE_ENTRY, [message_id for message_id, _ in seen])
        self.assertNotIn(MSG_SYNCER_CHANGE, [message_id for message_id, _ in seen])

        self.server.command("prevent off", r"^prevent false$")
        self.bob.client.send(MSG_VEHICLE_ENTRY, entry(self.bob.id, 3, vehicle))
        self.server.wait_for_line(rf"^entering {self.bob.id} {vehicle} 0$")
        seen = collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_ENTRY and
                             body == entry(self.bob.id, 3, vehicle))
        self.assertIn((vehicle, self.bob.slot), [change for message_id, body in seen
                                                 if message_id == MSG_SYNCER_CHANGE
                                                 for change in parse_element_change(message_id, body)])

    def test_a_vehicle_syncs_only_while_occupied_and_its_damage_block_is_relayed_byte_for_byte(self):
        vehicle = self.make("palette")
        for player in (self.ann, self.bob):
            created_vehicles(player, (vehicle,))
        self.bob.client.send(MSG_VEHICLE_ENTRY, entry(self.bob.id, 2, vehicle))
        collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_ENTRY)

        # Empty: the sync is stored but goes nowhere. Bob's own sync after it is the marker.
        send_vehicle_sync(self.bob, vehicle, vehicle_sync((5, 1, 0)))
        self.bob.send_sync(player_sync(position=(10.0, 0.0, 0.0), health=99.0))
        marker = player_sync(position=(10.0, 0.0, 0.0), health=99.0).data()
        seen = collect_until(self.ann, lambda message_id, body: marker in sync_records([(message_id, body)],
                                                                                        self.bob.id))
        self.assertEqual(sync_records(seen, vehicle), [], "no sync of an empty vehicle")

        self.drive(self.bob, vehicle)
        full = [0] * 23
        full[0] = 1
        full[1:7] = [3, 2, 1, 0, 3, 2]
        full[7:11] = [1, 0, 1, 1]
        full[11:18] = [0, 1, 2, 3, 0, 1, 2]
        full[18:22] = [2, 1, 3, 0]
        full[22] = 0x05
        partial = [0] * 23
        partial[0] = 2
        partial[18:20] = [3, 1]
        partial[22] = 0x80
        for what, damage in (("mode 1 with the damage pair", pack_damage(full, (123, -4))),
                             ("mode 2", pack_damage(partial))):
            fields = vehicle_sync((5, 2, 0), damage, health=512.5, flag=1, reals=(0.5, 1.5, 2.5), extra_flag=1,
                                  extra_word=0xCAFEF00D, velocity=(1, 0, 0))
            send_vehicle_sync(self.bob, vehicle, fields)
            # Earlier records of the vehicle may come first; this one must come as it was sent.
            collect_until(self.ann, lambda message_id, body: fields in sync_records([(message_id, body)], vehicle))
        # The packer above against a known vector: mode 2 with further states 1 and 2.
        self.assertEqual(pack_damage([2] + [0] * 17 + [1, 2, 0, 0, 0]), bytes([0x26, 0x00]))

    def test_engine_switch_and_exit_from_the_driver_reach_the_other_client(self):
        vehicle = self.make("palette")
        for player in (self.ann, self.bob):
            created_vehicles(player, (vehicle,))
        self.bob.client.send(MSG_VEHICLE_ENTRY, entry(self.bob.id, 2, vehicle))
        collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_ENTRY)

        engine_on = Writer().i32(vehicle).u8(1).data()
        self.bob.client.send(MSG_VEHICLE_ENGINE, Writer().i32(vehicle).u8(9).data())
        seen = collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_ENGINE)
        self.assertEqual(seen[-1][1], engine_on)

        # Ann does not sync the vehicle: her engine and switch messages do nothing. Her command
        # after them marks that the server has read them.
        self.ann.client.send(MSG_VEHICLE_ENGINE, Writer().i32(vehicle).u8(0).data())
        self.ann.client.send(MSG_VEHICLE_SWITCH, Writer().i32(vehicle).u8(0).data())
        self.ann.client.command("mark")
        self.server.wait_for_line(r"^marked$")
        self.bob.client.send(MSG_VEHICLE_SWITCH, Writer().i32(vehicle).u8(4).data())
        seen = collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_SWITCH)
        self.assertEqual([body for message_id, body in seen if message_id in (MSG_VEHICLE_ENGINE, MSG_VEHICLE_SWITCH)],
                         [Writer().i32(vehicle).u8(1).data()])

        self.drive(self.bob, vehicle)
        self.bob.client.send(MSG_VEHICLE_ENTRY, entry(self.bob.id, 1))
        self.server.wait_for_line(rf"^exiting {self.bob.id} {vehicle}$")
        seen = collect_until(self.ann, lambda message_id, body: message_id == MSG_VEHICLE_ENTRY)
        self.assertEqual(seen[-1][1], entry(self.bob.id, 1))

    def test_destroying_a_vehicle_takes_the_driver_out(self):
        vehicle = self.make("palette")
        for player in (self.ann, self.bob):
            created_vehicles(player, (vehicle,))
        self.drive(self.ann, vehicle)
        self.server.command(f"destroy {vehicle}", r"^destroyed$")
        for player in (self.ann, self.bob):
            deleted = []
            states = []

            def both_arrived(message_id, body):
                if message_id == MSG_DELETE_ELEMENTS:
                    deleted.extend(parse_element_ids(body))
                elif message_id == MSG_PED_VEHICLE_STATE:
                    states.append(body)
                return vehicle in deleted and states

            collect_until(player, both_arrived)
            reader = Reader(states[0])
            self.assertEqual((reader.i32(), reader.i32(), reader.u8(), reader.u8()), (self.ann.id, -1, 0, 0),
                             player.name)
            self.assertTrue(reader.at_end())


if __name__ == "__main__":
    unittest.main()
