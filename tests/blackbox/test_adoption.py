"""Entities that clients make themselves, adopted by the real server over real ENet clients: the
answer (message 112) with the client's local id and tag, the sender as syncer that is never sent
a create record of its own entity, the others getting it by streaming, refusals and failures
answered with -1, and what happens to adopted elements when their adopter leaves."""

import time
import unittest

from halden_client import (ELEMENT_PED, ELEMENT_VEHICLE, MSG_ADOPT_PED, MSG_ADOPT_VEHICLE, MSG_ADOPTION_RESULT,
                           MSG_CREATE_ELEMENTS, MSG_DELETE_ELEMENTS, MSG_NETWORK_EVENT, MSG_PED_VEHICLE_STATE,
                           MSG_SYNCER_CHANGE, ElementRecord, GameElementRecord, PedSync, Reader, Typed, Writer, build_adopt_ped, build_adopt_vehicle,
                           parse_adoption_result, parse_element_change, parse_element_ids,
                           parse_network_event, parse_ped_vehicle_state)
from test_players import Player
from test_resources import ResourceServer, resources_xml

# Players stand where their names say. "ping" answers the client that asks with a network event,
# a marker that every message it sent before was handled. "fill" takes every free element slot
# with dummies out of everyone's sight; "free" gives one back. "lookup" and "exists" tell what
# the registry holds.
SCRIPT = """
"use strict";
const places = { Ann: [0, 0, 0], Bob: [10, 0, 0] };
const filler = [];
addEventHandler("OnPlayerJoined", (event, client) => {
    spawnPlayer(client, places[client.name] || [0, 0, 0], 0, 7, 0);
});
addCommandHandler("ping", (command, text, client) => {
    triggerNetworkEvent("pong", client);
});
addCommandHandler("fill", () => {
    for (;;) {
        const dummy = rova.createDummyElement([100000, 0, 0]);
        if (!dummy || dummy.id == -1)
            break;
        dummy.dimension = 9;
        filler.push(dummy);
    }
    console.log("filled " + filler.length);
});
addCommandHandler("free", () => {
    destroyElement(filler.pop());
    console.log("freed");
});
addCommandHandler("blockers", () => {
    const ids = [];
    for (let k = 1; k <= 8; ++k)
        ids.push(rova.createPed(7, [1000 * k, 0, 0]).id);
    console.log("blockers " + ids.join(" "));
});
addCommandHandler("car", () => {
    const car = rova.createVehicle(400, [5, 0, 0]);
    getClients().find(c => c.name == "Ann").player.warpIntoVehicle(car, 0);
    console.log("car " + car.id);
});
addCommandHandler("wreck", (command, id) => {
    destroyElement(getElementFromId(parseInt(id)));
    const ann = getClients().find(c => c.name == "Ann").player;
    console.log("wrecked " + (ann.vehicle ? ann.vehicle.id : "none"));
});
addCommandHandler("lookup", (command, name) => {
    const element = getElementFromName(name);
    console.log("lookup " + name + " " + (element ? element.id : "none"));
});
addCommandHandler("exists", (command, id) => {
    const element = getElementFromId(parseInt(id));
    console.log("exists " + id + " " + (element ? element.type + " " + (element.syncer ? element.syncer.index : -1) : "none"));
});
"""

META = '<meta><script src="main.js" type="server" language="javascript"/></meta>'


def adoption_server(sync_local_entities=True):
    config = {"streamindistance": 100, "streamoutdistance": 200, "streaminterval": 500,
              "synclocalentities": sync_local_entities}
    server = ResourceServer(config=config, extra_xml=resources_xml("adoption"))
    server.add_resource("adoption", META, {"main.js": SCRIPT})
    return server


def ped_at(x, y=0.0, z=0.0):
    return PedSync(position=(x, y, z))


def created_records(body):
    """Message 11: peds with their class fields read (GameElementRecord), anything else with its
    head only (ElementRecord)."""
    reader = Reader(body)
    records = []
    for _ in range(reader.u16()):
        data = reader.raw(reader.u16())
        head = ElementRecord(data)
        records.append(GameElementRecord(data) if head.type == ELEMENT_PED else head)
    return records


class Adopter(Player):
    """A joined client that asks the server to adopt what it made."""

    def __init__(self, server, name):
        super().__init__(server, name)
        self.seen = []

    def adopt_ped(self, local_id, tag, sync=None, **fields):
        self.client.pump(0)
        self.client.send(MSG_ADOPT_PED, build_adopt_ped(local_id, tag, sync or ped_at(0), **fields))

    def send_raw_adoption(self, message_id, body):
        self.client.pump(0)
        self.client.send(message_id, body)

    def results_until_pong(self, timeout=5.0):
        """Asks for a pong and reads until it comes: every answer 112 that arrived before it.
        Every message read on the way is kept in `seen`."""
        self.client.command("ping")
        results = []
        deadline = time.monotonic() + timeout
        while True:
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise TimeoutError("no pong")
            self.seen.append(message)
            if message[0] == MSG_NETWORK_EVENT and parse_network_event(message[1])[0] == "pong":
                return results
            if message[0] == MSG_ADOPTION_RESULT:
                results.append(parse_adoption_result(message[1]))

    def wait_for_elements(self, ids, timeout=5.0):
        """Reads messages until messages 11 created every element of `ids`; {id: record}."""
        found = {}
        deadline = time.monotonic() + timeout
        while set(found) != set(ids):
            message = self.client.receive(max(0.0, deadline - time.monotonic()))
            if message is None:
                raise AssertionError(f"{self.name} was not sent {set(ids) - set(found)} within {timeout} s")
            self.seen.append(message)
            if message[0] == MSG_CREATE_ELEMENTS:
                found.update({record.id: record for record in created_records(message[1]) if record.id in ids})
        return found

    def created_ids(self):
        """Every element id that the messages 11 in `seen` created."""
        return {record.id for message_id, body in self.seen if message_id == MSG_CREATE_ELEMENTS
                for record in created_records(body)}

    def result(self, timeout=5.0):
        return parse_adoption_result(self.client.expect(MSG_ADOPTION_RESULT, timeout))


class Switch(unittest.TestCase):
    def test_with_synclocalentities_off_adoption_requests_are_ignored_without_an_answer(self):
        with adoption_server(sync_local_entities=False) as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            try:
                ann.adopt_ped(5, 77)
                self.assertEqual(ann.results_until_pong(), [])
                self.assertEqual(server.command("exists 2", r"^exists 2 .*$").group(0), "exists 2 none")
            finally:
                ann.close()


TAG = 0x1122334455667788


class PedAdoption(unittest.TestCase):
    def test_an_adopted_ped_is_answered_with_its_id_synced_by_the_sender_and_streamed_to_the_others(self):
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            bob = Adopter(server, "Bob")
            try:
                # A syncer index outside the slots and a parent nobody has mean nothing here.
                ann.adopt_ped(5, TAG, ped_at(20.0), data={"colour": 3}, syncer=300, parent=31000)
                # A ped is never refused for standing on another entity.
                ann.adopt_ped(6, 1, ped_at(0.0), model=9)
                results = ann.results_until_pong()
                self.assertEqual([result[:3] for result in results], [(ELEMENT_PED, 5, TAG), (ELEMENT_PED, 6, 1)],
                                 "the answer repeats the type, local id and tag")
                first, second = results[0][3], results[1][3]
                self.assertGreater(first, 0)
                self.assertGreater(second, 0)
                self.assertNotEqual(first, second)

                records = bob.wait_for_elements({first, second})
                record = records[first]
                self.assertEqual(record.type, ELEMENT_PED)
                self.assertEqual(record.syncer, ann.slot)
                self.assertEqual(record.parent, -1)
                self.assertEqual(record.data, {"colour": 3})
                self.assertEqual(record.sync.position, (20.0, 0.0, 0.0))
                self.assertEqual((record.model, record.ped_type), (7, 4))
                self.assertEqual(records[second].model, 9)

                # Bob got them at a streaming pass that looked at Ann too: she was sent neither.
                ann.results_until_pong()
                self.assertFalse(ann.created_ids() & {first, second})
                self.assertEqual(server.command(f"exists {first}", rf"^exists {first} .*$").group(0),
                                 f"exists {first} {ELEMENT_PED} {ann.slot}")
            finally:
                ann.close()
                bob.close()

    def test_malformed_requests_are_answered_with_minus_one_and_change_nothing(self):
        def request(**fields):
            return build_adopt_ped(8, 2, ped_at(0.0), **fields)

        whole = request(name="ghost")
        sync_length = len(ped_at(0.0).data())
        cases = [
            # (what, body, expected answer or None for no answer)
            ("only a local id", Writer().i32(8).data(), None),
            ("a tag cut short", Writer().i32(8).u32(2).data(), None),
            ("no create record", Writer().i32(8).u64(2).data(), -1),
            ("a create record cut in the name", whole[:12 + 12 + 3], -1),
            ("a create record cut in the data block", whole[:12 + 12 + 6 + 1], -1),
            ("a data value of a type that cannot be built",
             request(name="ghost", data=Writer().u16(1).string("key").u8(99).data()), -1),
            ("a sync record one byte short", whole[:-1], -1),
            ("a sync record one byte too long", whole + b"\0", -1),
            ("no sync record", whole[:-sync_length], -1),
        ]
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            try:
                for _, body, _ in cases:
                    ann.send_raw_adoption(MSG_ADOPT_PED, body)
                results = ann.results_until_pong()
                expected = [(ELEMENT_PED, 8, 2, answer) for _, _, answer in cases if answer is not None]
                self.assertEqual(results, expected, [what for what, _, _ in cases])
                # The name of a request read whole but for its sync never reached the name table.
                self.assertEqual(server.command("lookup ghost", r"^lookup ghost .*$").group(0), "lookup ghost none")

                ann.send_raw_adoption(MSG_ADOPT_PED, whole)
                (answer,) = ann.results_until_pong()
                self.assertGreater(answer[3], 0, "the server still adopts after the malformed requests")
                self.assertEqual(server.command("lookup ghost", r"^lookup ghost .*$").group(0),
                                 f"lookup ghost {answer[3]}")
            finally:
                ann.close()

    def test_a_failed_registration_is_answered_with_minus_one_and_leaves_no_trace(self):
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            try:
                server.command("fill", r"^filled \d+$", timeout=60.0)
                # Registration fails: the answer is -1, never silence, and the name and data of
                # the dropped ped reach nothing.
                ann.adopt_ped(3, TAG, name="ghost", data={"element": Typed(6, ann.id)})
                self.assertEqual(ann.results_until_pong(), [(ELEMENT_PED, 3, TAG, -1)])
                self.assertEqual(server.command("lookup ghost", r"^lookup ghost .*$").group(0), "lookup ghost none")

                server.command("free", r"^freed$")
                ann.adopt_ped(3, TAG, name="ghost")
                (answer,) = ann.results_until_pong()
                self.assertGreater(answer[3], 0)
                self.assertEqual(server.command("lookup ghost", r"^lookup ghost .*$").group(0),
                                 f"lookup ghost {answer[3]}")
            finally:
                ann.close()


class VehicleAdoption(unittest.TestCase):
    def test_vehicles_of_kinds_1_and_3_are_refused_closer_than_10_units_to_an_entity_and_the_others_are_not(self):
        # (local kind, distance to the nearest entity, adopted)
        table = [(kind, distance, not (kind in (1, 3) and distance < 10.0))
                 for kind in (0, 1, 2, 3) for distance in (9.9, 10.0)]
        # Kind 0 is adopted even on the very spot of another entity.
        table.append((0, 0.0, True))
        # A position that is no point cannot be checked for room: refused where the test applies.
        table += [(1, float("nan"), False), (3, float("inf"), False), (2, float("nan"), True)]
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            try:
                blockers = [int(x) for x in server.command("blockers", r"^blockers (.*)$").group(1).split()]
                self.assertEqual(len(blockers), 8)
                # Each case stands by a blocker of its own (the peds at 1000, 2000, ... 8000), far
                # from every other case; the later ones share the first blockers.
                for case, (kind, distance, _) in enumerate(table):
                    x = 1000.0 * (case % 8 + 1) + distance
                    ann.send_raw_adoption(MSG_ADOPT_VEHICLE, build_adopt_vehicle(
                        case, 100 + case, (x, 0.0, 0.0), local_kind=kind, name=f"car{case}"))
                results = ann.results_until_pong()
                self.assertEqual([result[:3] for result in results],
                                 [(ELEMENT_VEHICLE, case, 100 + case) for case in range(len(table))])
                for (kind, distance, adopted), result in zip(table, results):
                    self.assertEqual(result[3] > 0, adopted, f"kind {kind} at {distance}")
                    self.assertTrue(adopted or result[3] == -1)
                # A refused vehicle never reached the name table.
                self.assertEqual(table[2][:2], (1, 9.9))
                self.assertEqual(server.command("lookup car2", r"^lookup car2 .*$").group(0), "lookup car2 none")
                self.assertEqual(server.command("lookup car3", r"^lookup car3 .*$").group(0),
                                 f"lookup car3 {results[3][3]}")
            finally:
                ann.close()

    def test_destroying_a_vehicle_takes_the_player_out_of_seat_0_and_destroys_the_adopted_ped_in_seat_1(self):
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            bob = Adopter(server, "Bob")
            try:
                car = int(server.command("car", r"^car (\d+)$").group(1))
                ann.adopt_ped(4, 4, PedSync(position=(5.0, 0.0, 0.0), vehicle_id=car, seat=1, entering_state=3))
                ((_, _, _, ped),) = ann.results_until_pong()
                self.assertGreater(ped, 0)
                # The ped in the car reaches Bob with the car.
                bob.wait_for_elements({car, ped})

                self.assertEqual(server.command(f"wreck {car}", r"^wrecked .*$").group(0), "wrecked none")
                out_of_car = deleted = None
                deadline = time.monotonic() + 5.0
                while (out_of_car is None or deleted is None) and time.monotonic() < deadline:
                    message = bob.client.receive(max(0.0, deadline - time.monotonic()))
                    if message is None:
                        break
                    message_id, body = message
                    if message_id == MSG_PED_VEHICLE_STATE and parse_ped_vehicle_state(body)[0] == ann.id:
                        out_of_car = parse_ped_vehicle_state(body)
                    elif message_id == MSG_DELETE_ELEMENTS and ped in parse_element_ids(body):
                        deleted = ped
                self.assertEqual(out_of_car, (ann.id, -1, 0, 0), "the player is taken out (message 101)")
                self.assertEqual(deleted, ped, "the ped no resource made goes with the car")
                self.assertEqual(server.command(f"exists {ped}", rf"^exists {ped} .*$").group(0), f"exists {ped} none")
                self.assertEqual(server.command(f"exists {ann.id}", rf"^exists {ann.id} .*$").group(0),
                                 f"exists {ann.id} 94 {ann.slot}")
            finally:
                ann.close()
                bob.close()


class Departure(unittest.TestCase):
    def test_when_the_adopter_leaves_what_nobody_else_holds_goes_and_the_rest_passes_to_who_holds_it(self):
        with adoption_server() as server:
            server.wait_for_line(r"^START: Resource adoption started\.$")
            ann = Adopter(server, "Ann")
            bob = Adopter(server, "Bob")
            try:
                ann.adopt_ped(1, 1, ped_at(40.0))
                ann.adopt_ped(2, 2, ped_at(1000.0))
                (shared, alone) = [result[3] for result in ann.results_until_pong()]
                bob.wait_for_element(shared)
                # The far ped stays on its syncer at any distance: a pass ran since (Bob got the
                # near one) and Ann was not told to remove it.
                ann.results_until_pong()
                self.assertFalse(any(message_id == MSG_DELETE_ELEMENTS and alone in parse_element_ids(body)
                                     for message_id, body in ann.seen))

                ann.client.disconnect()
                deleted = syncer = None
                deadline = time.monotonic() + 10.0
                while (deleted is None or syncer is None) and time.monotonic() < deadline:
                    message = bob.client.receive(max(0.0, deadline - time.monotonic()))
                    if message is None:
                        break
                    message_id, body = message
                    if message_id == MSG_DELETE_ELEMENTS and alone in parse_element_ids(body):
                        deleted = alone
                    elif message_id == MSG_SYNCER_CHANGE:
                        for element_id, slot in parse_element_change(message_id, body):
                            # Her leaving takes the syncer away first (-1); the next pass
                            # gives the ped to the client that holds it.
                            if element_id == shared and slot != -1:
                                syncer = slot
                self.assertEqual(deleted, alone, "the ped only Ann held went with her")
                self.assertEqual(syncer, bob.slot, "the ped Bob holds passed to him")
                self.assertEqual(server.command(f"exists {alone}", rf"^exists {alone} .*$").group(0),
                                 f"exists {alone} none")
                self.assertEqual(server.command(f"exists {shared}", rf"^exists {shared} .*$").group(0),
                                 f"exists {shared} {ELEMENT_PED} {bob.slot}")
            finally:
                ann.close()
                bob.close()


if __name__ == "__main__":
    unittest.main()
