// String literals: escapes, verbatim strings, and bytes that pass through unchanged.
function bytes(s) {
    local out = "";
    foreach (c in s) out += (c & 0xff) + " ";
    return out;
}
print("escapes: " + bytes("\t\n\r\a\b\v\f\0\\\"\'") + "\n");
print("hex escapes: " + bytes("\x41\x4a\x7e\xff\x0") + "| two digits at most: " + bytes("\x414") + "\n");
print("unicode escapes: " + bytes("\u00e9") + "| " + bytes("\u20ac") + "| " + bytes("\U0001F600") + "| " + bytes("\u41") + "\n");
print("lengths: " + "\u00e9".len() + " " + "\U0001F600".len() + " " + "a\0b".len() + " " + "".len() + "\n");
print(@"verbatim: \n \t stay, ""quotes"" double" + "\n");
print(@"verbatim strings
span lines" + "\n");
print("single quotes inside: 'x' and escaped \"y\"\n");
// non-ASCII source text stays as its bytes
local text = "grüß ✓";
print("source bytes: " + text.len() + " " + bytes(text) + "\n");
print("printed as is: " + text + "\n");
print("sliced by bytes: " + bytes(text.slice(0, 3)) + "| " + text.slice(2, 4) + "\n");
print("found by bytes: " + text.find("ß") + " " + text.find("✓") + "\n");
local t = { "schlüssel": "wert" };
print("as a key: " + t["schlüssel"] + " " + ("schlüssel" in t) + "\n");
print("compared bytewise: " + ("ü" > "z") + " " + ("a" < "ü") + "\n");
