"""XML documents and streams in the real server: a resource reads its own documents (from a folder
and from a TAR archive), hostile documents load as false without harming the server, and binary
data written through a stream reads back."""

import unittest

from test_resources import ResourceServer, resources_xml

DOCUMENT = """<?xml version="1.0" encoding="UTF-8"?>
<map name="harbour" spawns="3" gravity="9.81" night="1">
  <spawn x="1" y="2"><note>first</note></spawn>
  <spawn x="-4" y="5"/>
</map>
"""

# Each loads as false and never takes the server down.
HOSTILE = {
    "empty.xml": "",
    "truncated.xml": "<map><spawn x=\"1\"",
    "unclosed.xml": "<map><spawn></map>",
    "garbage.xml": "\x00\x01\x02 not a document \xff",
    "deep.xml": "<a>" * 100000 + "</a>" * 100000,
    "laughs.xml": """<?xml version="1.0"?>
<!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">
<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;">
<!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;"><!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;">
<!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">]>
<l>&h;</l>""",
    "external.xml": """<?xml version="1.0"?>
<!DOCTYPE m [<!ENTITY secret SYSTEM "file:///etc/passwd">]><m>&secret;</m>""",
}

SCRIPT = r"""
"use strict";
const say = text => console.log(`xml ${thisResource.name}: ${text}`);
function load(name) {
    const doc = new XmlDocument();
    const file = openFile(name);
    const loaded = doc.load(file);
    file.close();
    return loaded ? doc.rootElement : null;
}
const root = load("map.xml");
say(`root ${root.name} ${root.getStringAttribute("name")} ${root.childrenCount} ` +
    `${root.getIntegerAttribute("spawns")} ${root.getFloatAttribute("gravity").toFixed(2)} ` +
    `${root.getBoolAttribute("night")}`);
const spawns = root.children.map(c => `${c.getIntegerAttribute("x")},${c.getIntegerAttribute("y")}`);
say("spawns " + spawns.join(" "));
const first = root.children[0];
root.clear();
say(`cleared ${root.childrenCount} kept ${first.children[0].name}=${first.children[0].text} ` +
    `parent ${first.parent}`);
for (const name of HOSTILE) {
    const hostile = load(name);
    let text = "";
    if (hostile) text = " " + hostile.name + " " + hostile.text.length;
    say(`hostile ${name} ${hostile !== null}${text}`);
}
function streams() {
    const out = createFile("data.bin");
    if (!out) { say("no writable files"); return; }
    out.writeInt32(-5); out.writeUInt16(65535); out.writeDouble(0.1); out.writeString("naïve"); out.writeBytes("");
    out.close();
    const back = openFile("data.bin");
    say(`stream ${back.length} ${back.readInt32()} ${back.readUInt16()} ${back.readDouble()} ${back.readString()} ` +
        `${back.position}`);
    try { back.readBytes(0x7fffffff); } catch (e) { say("hostile length " + e.message); }
    back.close();
}
streams();
say("done");
"""


class Documents(unittest.TestCase):
    def test_a_resource_reads_its_documents_and_hostile_ones_load_as_false(self):
        names = list(HOSTILE)
        script = SCRIPT.replace("HOSTILE", repr(names))
        meta = '<meta><script src="s.js" type="server" language="javascript"/></meta>'
        files = {"s.js": script, "map.xml": DOCUMENT}
        files.update(HOSTILE)
        server = ResourceServer(extra_xml=resources_xml("maps", "packed"))
        server.add_resource("maps", meta, files)
        server.add_resource("packed", meta, files)
        server.pack_resource("packed", "packed")
        with server:
            for resource in ("maps", "packed"):
                line = lambda text: server.wait_for_line(rf"^xml {resource}: {text}$")
                line(r"root map harbour 2 3 9\.81 true")
                line(r"spawns 1,2 -4,5")
                line(r"cleared 0 kept note=first parent null")
                for name in names:
                    line(rf"hostile {name} false")
                line(r"done")
            server.wait_for_line(r"^xml maps: stream \d+ -5 65535 0\.1 naïve \d+$")
            server.wait_for_line(r"^xml maps: hostile length unable to read$")
            server.wait_for_line(r"^2/2 Resources loaded, 0 failed$")
            # Still serving the console afterwards.
            server.command("frobnicate", r"'frobnicate' is not recognized")


if __name__ == "__main__":
    unittest.main()
