// XML documents read by a JavaScript resource from its own files.

#include "JSResourceTestSupport.h"

#include <vector>

namespace {

using namespace JSTest;

// The root's attributes cover each parse rule the script checks: a lowercase and a capitalised
// boolean, digits followed by letters, a plain word, a value beyond 32 bits, and a float with an
// exponent.
const char* const Document = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<!-- a map of the test -->
<a flag="true" capital="True" mixed="12abc" word="abc" wide="4294967297" exp="1.5e1">
  <b name="first"><inner/></b>
  <c/>
</a>
)XML";

// Each step logs a line starting with 'xml: ', in the order of the test's expected list. Errors
// from bad attribute reads, and from load given a path instead of a stream, are caught and logged,
// so the script runs to its end.
const char* const Script = R"JS(
"use strict";
const say = text => console.log("xml: " + text);
const doc = new XmlDocument();
say("empty root " + doc.rootElement);
const file = openFile("doc.xml");
say("loaded " + doc.load(file));
file.close();
const root = doc.rootElement;
say("root " + root.name + " " + root.childrenCount + " [" + root.children.map(c => c.name).join(",") + "]");
say("parents " + root.children.every(c => c.parent === root) + " " + root.parent);
say("bool " + root.getBoolAttribute("flag"));
try { root.getBoolAttribute("capital"); } catch (e) { say("error " + e.message); }
try { root.getStringAttribute("absent"); } catch (e) { say("error " + e.message); }
say("integers " + root.getIntegerAttribute("mixed") + " " + root.getIntegerAttribute("word") + " " +
    root.getIntegerAttribute("wide"));
say("float " + root.getFloatAttribute("exp"));
const attributes = root.attributes;
attributes.flag = "changed";
say("copy " + attributes.flag + " " + root.getStringAttribute("flag"));
const kept = root.children[0];
root.clear();
say("cleared " + root.childrenCount + " " + root.children.length + " kept " + kept.name + " " + kept.parent +
    " " + kept.children[0].name + " " + kept.getStringAttribute("name"));
const bad = openFile("bad.txt");
say("bad load " + doc.load(bad) + " same root " + (doc.rootElement === root));
bad.close();
const again = openFile("doc.xml");
say("reload " + doc.load(again) + " new root " + (doc.rootElement !== root) + " old root " + root.name);
again.close();
const element = new XmlElement();
say("new [" + element.name + "][" + element.text + "] " + element.childrenCount + " " +
    Object.keys(element.attributes).length + " " + element.parent);
try { doc.load("doc.xml"); } catch (e) { say("error " + e.message); }
)JS";

TEST_F(JSResourceTest, AScriptReadsItsDocumentWalksTheTreeReadsAttributesAndClears)
{
    // The resource gets the script plus two files: a valid document, and a text file that does not
    // parse.
    WriteResource("maps", Script, {{"doc.xml", Document}, {"bad.txt", "this is not a document"}});
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("maps")->Start()) << Output();
    // The expected lines show that capital 'True' is rejected, that '12abc' reads as 12, 'abc' as
    // 0 and 4294967297 as 1 (its low 32 bits). attributes is a copy, so changing it leaves flag
    // 'true'. clear detaches children, which keep their subtree but lose their parent. A failed
    // load keeps the old root, while a successful one replaces it.
    const std::vector<std::string> expected = {
        "xml: empty root null",
        "xml: loaded true",
        "xml: root a 2 [b,c]",
        "xml: parents true null",
        "xml: bool true",
        "xml: error attribute capital doesn't exist",
        "xml: error attribute absent doesn't exist",
        "xml: integers 12 0 1",
        "xml: float 15",
        "xml: copy changed true",
        "xml: cleared 0 0 kept b null inner first",
        "xml: bad load false same root true",
        "xml: reload true new root true old root a",
        "xml: new [][] 0 0 null",
        "xml: error Expected Stream for argument 1",
    };
    std::vector<std::string> seen;
    // rfind at position 0 tests for the prefix, so other log output from starting the resource
    // does not affect the comparison.
    for (const auto& line : log.lines) {
        if (line.text.rfind("xml: ", 0) == 0)
            seen.push_back(line.text);
    }
    EXPECT_EQ(seen, expected) << Output();
}

} // namespace
