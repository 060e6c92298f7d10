"""The documentation dump of the real server lists the game's whole script interface: the
namespaces, the element classes with their bases and members, the creating functions, the element
lists and counts, the world and camera functions and the server settings, each with its mask,
value type and read-only and obsolete marks."""

import unittest
import xml.etree.ElementTree as ElementTree

from harness import ServerProcess

# The game's classes and the class each derives from (None: no base).
CLASSES = {
    "World": None, "Entity": "Element", "Physical": "Entity", "Ped": "Physical", "Player": "Ped",
    "Object": "Physical", "Building": "Entity", "Blip": "Element", "Pickup": "Element", "Marker": "Element",
    "Dummy": "Element", "CarGenerator": "Element", "Vehicle": "Physical", "Train": "Vehicle",
}

ELEMENT_KINDS = ["Blip", "Building", "Element", "Marker", "Object", "Ped", "Physical", "Pickup", "Player", "Train",
                 "Vehicle"]

# (place, function, mask, obsolete); the place is a namespace path ("" for the root) or a class.
FUNCTIONS = [
    ("rova", "createPed", "i|v", False),
    ("rova", "createPlayer", "i|v", False),
    ("rova", "createObject", "i|v", False),
    ("rova", "createBuilding", "i|v", False),
    ("rova", "createBlip", "iv|ii", False),
    ("rova", "createBlipAttachedTo", "xi|iibb", False),
    ("rova", "createPickup", "i|vi", False),
    ("rova", "createSphere", "v|f", False),
    ("rova", "createDummyElement", "v", False),
    ("rova", "createVehicle", "i|v", False),
    ("rova", "quickMatch", "xii", False),
    ("rova", "hostSession", "xii", False),
    ("rova", "joinSession", "xx", False),
    ("Vehicle", "setColours", "tii", False),
    ("Vehicle", "setRGBColours", "tii", False),
    ("Vehicle", "randomiseColours", "t", False),
    ("Vehicle", "fix", "t", False),
    ("Vehicle", "getOccupant", "ti", False),
    ("Vehicle", "getOccupants", "t", False),
    ("rova", "forceWeather", "i", False),
    ("rova", "fadeCamera", "xb|fi", False),
    ("", "fadeCamera", "xb|fi", True),
    ("", "spawnPlayer", "xv|fiii", False),
    ("server", "getCVar", "s", False),
    ("server", "setCVar", "s*", False),
    ("server", "setPassword", "s", False),
    ("Ped", "warpIntoVehicle", "txi", False),
    ("Ped", "removeFromVehicle", "t", False),
    ("Ped", "giveWeapon", "tii|b", False),
] + [("", f"get{kind}s", "", False) for kind in ELEMENT_KINDS] + [
    ("", f"get{kind}Count", "", False) for kind in ELEMENT_KINDS]

# (place, property, type, read-only).
PROPERTIES = [
    ("rova", "weather", "int", False),
    ("rova", "ssvBridgeEnabled", "bool", False),
    ("rova.time", "minuteDuration", "int", False),
    ("rova.time", "hour", "int", False),
    ("rova.time", "minute", "int", False),
    ("rova.time", "second", "number", False),
    ("rova.time", "day", "number", False),
    ("Entity", "modelIndex", "int", False),
    ("Entity", "interior", "int", False),
    ("Entity", "matrix", "Matrix4x4", False),
    ("Entity", "heading", "number", False),
    ("Physical", "velocity", "Vector3D", False),
    ("Physical", "turnVelocity", "Vector3D", False),
    ("Ped", "skin", "int", False),
    ("Ped", "vehicle", "NetObject", True),
    ("Ped", "seat", "int", True),
    ("Ped", "health", "number", True),
    ("Ped", "armour", "number", True),
    ("Ped", "weapon", "int", True),
    ("Ped", "weaponAmmunition", "int", True),
    ("Ped", "weaponClipAmmunition", "int", True),
    ("Ped", "weaponState", "int", True),
    ("Ped", "isEnteringVehicle", "bool", True),
    ("Ped", "isExitingVehicle", "bool", True),
    ("Client", "trainers", "bool", False),
    ("Client", "cameraInterior", "int", False),
    ("Vehicle", "locked", "bool", False),
    ("Vehicle", "lockedStatus", "int", False),
    ("Vehicle", "engine", "bool", False),
    ("Vehicle", "colour1", "int", False),
    ("Vehicle", "colour2", "int", False),
    ("Vehicle", "colour3", "int", False),
    ("Vehicle", "colour4", "int", False),
    ("Vehicle", "strongGrip", "bool", False),
    ("Train", "track", "int", False),
    ("Train", "trackPosition", "number", False),
    ("Train", "speed", "number", False),
    ("Train", "derailed", "bool", False),
    ("Train", "headlights", "bool", False),
    ("Train", "taillights", "bool", False),
    ("server", "rcon", "bool", True),
    ("server", "rconPort", "int", True),
    ("server", "listed", "bool", True),
    ("server", "httpServer", "bool", True),
    ("server", "httpPort", "int", True),
    ("server", "httpURL", "string", True),
    ("server", "minClientVersion", "string", True),
    ("server", "syncInterval", "int", True),
    ("server", "syncMethod", "int", True),
    ("server", "duplicateNames", "bool", True),
    ("server", "streamInDistance", "number", False),
    ("server", "streamOutDistance", "number", False),
    ("server", "pickupStreamInDistance", "number", False),
    ("server", "pickupStreamOutDistance", "number", False),
    ("server", "logPath", "string", True),
    ("server", "syncLocalEntities", "bool", True),
    ("server", "bindIP", "string", True),
]


class Dump:
    """The documentation tree as lookup tables: classes by name (their base class: a derived class
    is written inside its base, wherever that lives) and members by (place, name)."""

    def __init__(self, path):
        self.classes = {}
        self.functions = {}
        self.properties = {}
        self.namespaces = set()
        root = ElementTree.parse(path).getroot()
        for child in root:
            if child.tag == "Namespace":
                self._namespace(child, None)

    def _namespace(self, element, parent_path):
        # The root namespace's own name is not part of any path.
        name = element.get("Name") or ""
        if parent_path is None:
            path = ""
        elif parent_path == "":
            path = name
        else:
            path = parent_path + "." + name
        self.namespaces.add(path)
        self._members(element, path, path, None)

    def _members(self, element, place, namespace, base):
        for child in element:
            if child.tag == "Function":
                self.functions[(place, child.get("Name"))] = child
            elif child.tag == "Property":
                self.properties[(place, child.get("Name"))] = child
            elif child.tag == "Class":
                name = child.get("Name")
                self.classes[name] = base
                self._members(child, name, namespace, name)
            elif child.tag == "Namespace":
                self._namespace(child, namespace)


class GameInterfaceDocumentation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        server = ServerProcess(args=["-dumpdoc"])
        with server:
            server.wait_for_line(r"^Documentation dumped$")
            cls.dump = Dump(server.path("Documentation", "Documentation.xml"))

    def test_the_namespaces_and_classes_are_listed_with_their_bases(self):
        for namespace in ["rova", "rova.time", "server"]:
            self.assertIn(namespace, self.dump.namespaces)
        for name, base in CLASSES.items():
            with self.subTest(name):
                self.assertIn(name, self.dump.classes)
                self.assertEqual(self.dump.classes[name], base)

    def test_every_function_is_listed_with_its_mask_and_obsolete_mark(self):
        for place, name, mask, obsolete in FUNCTIONS:
            with self.subTest(f"{place}.{name}"):
                function = self.dump.functions.get((place, name))
                self.assertIsNotNone(function)
                self.assertEqual(function.get("Mask"), mask)
                self.assertEqual(function.get("Obsolete"), "true" if obsolete else "false")

    def test_every_property_is_listed_with_its_type_and_read_only_mark(self):
        for place, name, kind, read_only in PROPERTIES:
            with self.subTest(f"{place}.{name}"):
                prop = self.dump.properties.get((place, name))
                self.assertIsNotNone(prop)
                self.assertEqual(prop.get("Type"), kind)
                self.assertEqual(prop.get("ReadOnly"), "true" if read_only else "false")


if __name__ == "__main__":
    unittest.main()
