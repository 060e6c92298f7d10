// Every method of the string default delegate with its argument variants and errors.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
local s = "Hello, World";
show("len", @() s.len() + " " + "".len() + " " + "a\x00b".len());

// tointeger reads the number at the start of the text, in base 10 or the base given
foreach (text in ["42", "-17", "+7", "  12", "12abc", "1.9", "-2.5e1", "1e3", "0x1f", "007", "abc", "", "-", " "])
    show("\"" + text + "\".tointeger()", @() text.tointeger());
foreach (pair in [["ff", 16], ["0x1f", 16], ["FF", 16], ["777", 8], ["101", 2], ["z", 36], ["1e", 16], ["1e", 10], ["12", 3], ["9", 8], ["0x10", 0], ["010", 0]])
    show("\"" + pair[0] + "\".tointeger(" + pair[1] + ")", @() pair[0].tointeger(pair[1]));

// tofloat reads a float the same way
foreach (text in ["2.5", "-0.5", ".25", "1e2", "1e2x", "12abc", "  3", "0x10", "abc", "1e400"])
    show("\"" + text + "\".tofloat()", @() text.tofloat());
show("tostring", @() s.tostring() + " " + typeof "x".tostring());

// slice: negative bounds count from the end; a missing end is the length
foreach (args in [[], [7], [0, 5], [-5], [-5, -1], [3, 3], [0, -12], [12], [-12]])
    show("slice(" + args.reduce(@(a, b) a + ", " + b, "").slice(args.len() ? 2 : 0) + ")", @() "[" + s.slice.acall([s].extend(args)) + "]");
foreach (args in [[5, 2], [0, 13], [-13], [13], [2, -11]])
    show("bad slice(" + args[0] + (args.len() > 1 ? ", " + args[1] : "") + ")", @() s.slice.acall([s].extend(args)));

// find: from the start or a start index; null when not found or when the start is outside the text
foreach (args in [["o"], ["o", 5], ["o", 9], ["xyz"], [""], ["", 12], ["o", 12], ["o", -1], ["World"], ["Hello", 1]])
    show("find(\"" + args[0] + "\"" + (args.len() > 1 ? ", " + args[1] : "") + ")", @() s.find.acall([s].extend(args)));
show("find overlapping", @() "aaaa".find("aa", 1));

// tolower and toupper change the whole text or the part between start and end
foreach (args in [[], [7], [0, 5], [-5], [-5, -1], [1, 1]]) {
    local a = [s].extend(args);
    show("tolower/toupper" + (args.len() ? "(" + args[0] + (args.len() > 1 ? ", " + args[1] : "") + ")" : "()"), @() s.tolower.acall(a) + " " + s.toupper.acall(a));
}
show("bad toupper(3, 1)", @() s.toupper(3, 1));
show("bad tolower(0, 20)", @() s.tolower(0, 20));
show("non-ASCII bytes stay", @() "\xc3\xa9a".toupper().len() + " " + "\xc3\xa9A".tolower()[2]);

// weakref of a string is a weak reference to it
local w = s.weakref();
show("weakref", @() typeof w + " " + w.ref());

// wrong argument types and counts
show("slice(\"1\")", @() s.slice("1"));
show("find(1)", @() s.find(1));
show("len(1)", @() s.len(1));
show("tointeger(\"2\")", @() "1".tointeger("2"));
show("toupper(null)", @() s.toupper(null));

// indexing gives the byte as a signed number; negative indices count from the end
show("index", @() s[0] + " " + s[-1] + " " + "\xff"[0] + " " + "\x7f"[0]);
show("index out", @() s[12]);
show("negative index out", @() s[-13]);
show("in", @() (0 in s) + " " + (-1 in s) + " " + (12 in s) + " " + (-13 in s) + " " + ("len" in s));
local codes = "";
foreach (i, c in "a\xe9") codes += i + ":" + c + " ";
show("foreach", @() codes);

// comparison and concatenation
show("compare", @() ("a" < "b") + " " + ("abc" <=> "abd") + " " + ("b" <=> "a") + " " + ("abc" <=> "ab") + " " + ("" <=> "a") + " " + ("same" <=> "same"));
show("concatenation", @() "a" + 1 + " " + ("a" + 1.5) + " " + ("a" + null) + " " + ("a" + true) + " " + (1 + "a") + " " + (2.25 + "b"));
