"""Script constants in the real server: the configured game's header becomes constants that
scripts read, every enumerator of it shows in the documentation dump, and a broken header is
reported with its name and line while the constants before the error stay."""

import os
import re
import unittest
import xml.etree.ElementTree as ElementTree

from harness import ROOT
from test_resources import ResourceServer, resources_xml

HEADERS = os.path.join(ROOT, "data", "builtin", "RovaInterface")
ENUMERATOR = re.compile(r"^\s*([A-Z][A-Z0-9_]*)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*,", re.MULTILINE)


def header_enumerators(name):
    """Every enumerator of a built-in header as (name, signed 32-bit value), in file order."""
    with open(os.path.join(HEADERS, name), encoding="utf-8") as handle:
        text = handle.read()
    result = []
    for enumerator, value in ENUMERATOR.findall(text):
        number = int(value, 0)
        result.append((enumerator, number - (1 << 32) if number >= 1 << 31 else number))
    return result


def js_resource(server, name, script):
    server.add_resource(name, '<meta><script src="main.js" type="server" language="javascript"/></meta>',
                        {"main.js": script})


def dumped_defines(server):
    document = ElementTree.parse(server.path("Documentation", "Defines.xml"))
    return [(element.get("Name"), int(element.get("Value"))) for element in document.getroot()]


# Per game: the header, a few well-known constants and the values the game gives them.
GAMES = [
    ("rova:iii", "RovaIIIEnums.h", {"GAME_ROVA_III": 1, "WEAPON_M16": 6, "VEHICLE_INFERNUS": 101,
                                    "PED_COP": 1, "RADIO_LIPS_106": 4, "WEATHER_FOGGY": 3}),
    ("rova:vc", "RovaVCEnums.h", {"GAME_ROVA_VC": 2, "WEAPON_MINIGUN": 33, "VEHICLE_INFERNUS": 141,
                                  "BLIP_TOMMY": 29, "RADIO_V_ROCK": 4, "WEATHER_HURRICANE": 5}),
    ("rova:sa", "RovaSAEnums.h", {"GAME_ROVA_SA": 3, "WEAPON_DESERT_EAGLE": 24, "VEHICLE_INFERNUS": 411,
                                  "PED_SWEET": 270, "BLIP_CJ": 15, "WEAPONSLOT_THROWN": 8}),
    ("rova:iv", "RovaIVEnums.h", {"GAME_ROVA_IV": 5, "WEAPON_AK47": 14, "VEHICLE_INFERNUS": 0x18F25AC7,
                                  "PED_NIKO": 0x6F0783F5, "WEATHER_LIGHTNING": 7, "DISCONNECT_KICKED": 13}),
]


class GameConstants(unittest.TestCase):
    def test_each_game_gives_scripts_its_constants_and_dumps_every_enumerator(self):
        for game, header, expected in GAMES:
            with self.subTest(game=game):
                names = list(expected)
                script = "console.log('constants: ' + [" + ", ".join(names) + "].join(' '));\n"
                server = ResourceServer(config={"game": game}, extra_xml=resources_xml("reader"),
                                        args=["-dumpdoc"])
                js_resource(server, "reader", script)
                with server:
                    line = server.wait_for_line(r"^constants: ")
                    self.assertEqual(line.string, "constants: " + " ".join(str(expected[n]) for n in names))
                    server.wait_for_line(r"^Documentation dumped$")
                    self.assertNotRegex(server.output(), r"Enums\.h\(\d+\)")
                    listed = dumped_defines(server)
                    dumped = set(listed)
                    # A game constant that reused a built-in name would silently change it.
                    listed_names = [name for name, _ in listed]
                    self.assertEqual(sorted({n for n in listed_names if listed_names.count(n) > 1}), [])
                    enumerators = header_enumerators(header)
                    self.assertGreater(len(enumerators), 300)
                    missing = [entry for entry in enumerators if entry not in dumped]
                    self.assertEqual(missing, [])
                    dumped_names = {name for name, _ in dumped}
                    for other_game, other_header, _ in GAMES:
                        if other_header != header:
                            # Only the configured game's header is read.
                            only_there = {n for n, _ in header_enumerators(other_header)} - {
                                n for n, _ in enumerators}
                            self.assertFalse(only_there & dumped_names, other_game)


class GameConstantsInEveryLanguage(unittest.TestCase):
    def test_lua_and_squirrel_scripts_read_the_configured_games_constants_too(self):
        for game, _, expected in GAMES:
            with self.subTest(game=game):
                names = list(expected)
                wanted = " ".join(str(expected[n]) for n in names)
                lua = ("local values = {}\n"
                       "for _, v in ipairs({" + ", ".join(names) + "}) do values[#values + 1] = "
                       "string.format('%d', v) end\n"
                       "print('lua constants: ' .. table.concat(values, ' '))\n")
                squirrel = 'print("squirrel constants: " + ' + ' + " " + '.join(names) + ");\n"
                server = ResourceServer(config={"game": game}, extra_xml=resources_xml("luareader", "sqreader"))
                server.add_resource("luareader", '<meta><script src="main.lua" type="server" language="lua"/></meta>',
                                    {"main.lua": lua})
                server.add_resource("sqreader",
                                    '<meta><script src="main.nut" type="server" language="squirrel"/></meta>',
                                    {"main.nut": squirrel})
                with server:
                    self.assertEqual(server.wait_for_line(r"^lua constants: ").string, "lua constants: " + wanted)
                    self.assertEqual(server.wait_for_line(r"^squirrel constants: ").string,
                                     "squirrel constants: " + wanted)


# A header in the server's folder replaces the built-in one. Each case is one error: the text of the
# header's second line, whether the header ends right after it, and the message logged. The first
# line defines KEPT (still visible afterwards); the third defines LOST (never reached).
BROKEN_SECOND_LINES = [
    ("enum eTwo { HALF = 1 };", False, "got '}' expected ','"),
    ("typedef int eTwo;", False, "unexpected identifier 'typedef'"),
    ("const int eTwo = 1;", False, "unexpected 'TK_CONST'"),
    ("enum eTwo { NEXT = MISSING, };", False, "unexpected identifier 'MISSING'"),
    # An enumerator followed by a stray token is reported instead of being dropped.
    ("enum eTwo { NEXT LATER, };", False, "unexpected identifier 'LATER'"),
    ("enum eTwo { NEXT = 0x123456789, };", False, "too many digits for an Hex number"),
    ("enum eTwo { NEXT = 018, };", False, "invalid octal number"),
    ("enum eTwo { NEXT = 1e, };", False, "exponent expected"),
    ('enum eTwo { NEXT = "open', True, "unfinished string"),
    ('enum eTwo { NEXT = "open', False, "newline in a constant"),
    ('enum eTwo { NEXT = "\\q", };', False, "unrecognised escaper char"),
    ('enum eTwo { NEXT = "\\x", };', False, "hexadecimal number expected"),
    ('enum eTwo { NEXT = "', True, "error parsing the string"),
    ("enum eTwo { NEXT = '', };", False, "empty constant"),
    ("enum eTwo { NEXT = 'ab', };", False, "constant too long"),
    ("enum eTwo { NEXT = .., };", False, "invalid token '..'"),
    ("enum eTwo { NEXT = \x01, };", False, "unexpected character(control)"),
    ("/* never closed", True, 'missing "*/" in comment'),
    # A token longer than the parser's buffer ends the parse instead of overrunning it.
    ("enum eTwo { " + "N" * 300 + ", };", False, "token longer than 255 bytes"),
]


class BrokenHeader(unittest.TestCase):
    def test_each_error_is_logged_with_name_and_line_and_earlier_constants_stay(self):
        script = ("console.log('kept: ' + KEPT + ' lost: ' + typeof LOST);\n"
                  "console.log('built-in: ' + typeof WEAPON_MINIGUN);\n")
        for second, ends, message in BROKEN_SECOND_LINES:
            with self.subTest(message=message):
                text = "enum eOne { KEPT = 4, };\n" + second + ("" if ends else "\nenum eThree { LOST, };\n")
                server = ResourceServer(config={"game": "rova:vc"}, extra_xml=resources_xml("reader"),
                                        files={"RovaInterface/RovaVCEnums.h": text})
                js_resource(server, "reader", script)
                with server:
                    server.wait_for_line("^" + re.escape("RovaVCEnums.h(2): " + message) + "$")
                    server.wait_for_line(r"^kept: 4 lost: undefined$")
                    # The built-in header was not read as well.
                    server.wait_for_line(r"^built-in: undefined$")
                    self.assertEqual(server.output().count("RovaVCEnums.h("), 1)


if __name__ == "__main__":
    unittest.main()
