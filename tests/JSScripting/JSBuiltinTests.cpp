// The core's built-in library as JavaScript sees it: vector and matrix results become objects,
// streams from files, and the global "platform".

#include "JSResourceTestSupport.h"

#include <vector>

namespace {

using namespace JSTest;

// Each say call yields one expected line, in order; for example, the stream length 14 is a 4-byte
// int32, plus a one-byte count and the six UTF-8 bytes of "héllo", plus three raw bytes.
const char* const Script = R"JS(
"use strict";
const say = text => console.log("builtin: " + text);
say("platform " + (platform == "Linux") + " " + ("" + platform) + " " + platform.name + " " +
    (typeof platform.ticks) + " " + sdl.platform + " " + sdl.getModState() + " " + platform.modState);
const v = new Vec3(3, 4, 0);
const mid = v.midPoint(new Vec3(1, 0, 0));
say("vector " + (mid instanceof Vec3) + " " + mid.x + " " + v.length + " " + v.dotProduct([1, 1, 1]));
say("normalised " + v.normalise() + " " + v.x.toFixed(3) + " " + v.y.toFixed(3));
const polar = new Vec2(0, 2).cartesianToPolar();
say("polar " + (polar instanceof Vec2) + " " + polar.x);
const m = new Matrix4x4();
m.setTranslate([1, 2, 3]);
const moved = m.transformCoordinate(new Vec3(0, 0, 0));
say("matrix " + moved.x + "," + moved.y + "," + moved.z + " " + m.m42);
const n = new Matrix4x4();
n.setScale(new Vec3(2, 2, 2));
const flat = new Matrix4x4();
flat.setScale([0, 1, 1]);
say("inverse " + new Matrix4x4().setInverse(n) + " " + new Matrix4x4().setInverse(flat));
say("colour " + toColour(255, 0, 0) + " " + inPoly([1, 1], [0, 0], [2, 0], [2, 2], [0, 2]));
const out = createFile("data.bin");
out.writeInt32(-2);
out.writeString("héllo");
out.writeBytes(new Uint8Array([1, 2, 250]).buffer);
out.close();
const input = openFile("data.bin");
say("stream " + input.length + " " + input.readInt32() + " " + input.readString() + " " +
    Array.from(new Uint8Array(input.readBytes(3))).join(","));
try { input.readBytes(1e9); } catch (e) { say("error " + e.message); }
input.close();
try { input.readInt8(); } catch (e) { say("error " + e.message); }
const text = openFile("lines.txt");
const reader = new TextReader(text);
text.close();
say("reader " + reader.readLine() + "|" + reader.readLine() + "|" + reader.readLine());
)JS";

TEST_F(JSResourceTest, VectorsMatricesStreamsAndThePlatformWorkFromJavaScript)
{
    // lines.txt ends its first line with CRLF, so the reader lines also check that line ends are
    // stripped.
    WriteResource("lib", Script, {{"lines.txt", "first\r\nsecond"}});
    // The refresh lets the manager see the resource just written before Find looks it up.
    manager->RefreshResources(false);
    ASSERT_TRUE(Find("lib")->Start()) << Output();
    // Worked values: the midpoint of (3,4,0) and (1,0,0) has x 2, the length is 5 and the dot
    // product with [1,1,1] is 7; normalise returns the old length 5 and leaves 0.6, 0.8;
    // setInverse gives null for the zero-scale matrix; the TextReader still yields both lines
    // after its stream was closed.
    const std::vector<std::string> expected = {
        "builtin: platform true Linux Linux number Linux 0 0",
        "builtin: vector true 2 5 7",
        "builtin: normalised 5 0.600 0.800",
        "builtin: polar true 2",
        "builtin: matrix 1,2,3 2",
        "builtin: inverse 0.125 null",
        "builtin: colour -65536 true",
        "builtin: stream 14 -2 h\xC3\xA9llo 1,2,250",
        "builtin: error unable to read",
        "builtin: error stream closed",
        "builtin: reader first|second|null",
    };
    std::vector<std::string> seen;
    // Only lines with the prefix are kept, because the log also holds other output.
    for (const auto& line : log.lines) {
        if (line.text.rfind("builtin: ", 0) == 0)
            seen.push_back(line.text);
    }
    EXPECT_EQ(seen, expected) << Output();
}

} // namespace
