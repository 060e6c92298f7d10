// The string library's functions with their argument variants and errors.
function show(label, f) {
    try { print(label + ": [" + f() + "]\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
// format: flags, widths and precisions of up to two digits, and each conversion's argument type
show("integers", @() format("%d|%i|%5d|%-5d|%05d|%+d|% d|%x|%X|%#x|%o|%u|%c", 42, -7, 42, 42, 42, 42, 42, 255, 255, 255, 8, 3, 65));
show("floats", @() format("%f|%.2f|%8.3f|%-8.1f|%e|%E|%g|%G|%.0f|%+.1f", 1.5, 3.14159, 2.5, 2.5, 12345.678, 0.00012, 0.0001, 1e20, 2.5, 1.25));
show("strings", @() format("%s|%10s|%-6s|%.2s|%5.1s|%%|100%%", "str", "right", "left", "truncate", "xyz"));
show("numbers convert", @() format("%d %d %f %c", 1.9, -1.9, 2, 66.6));
show("booleans are integers", @() format("%d %d", true, false));
show("no conversions", @() format("plain text"));
show("zero byte in the text", @() format("a\x00b%d", 1).len());
foreach (bad in [["%d"], ["%d %d", 1], ["%d", "str"], ["%f", "1.5"], ["%f", true], ["%s", 1], ["%s", null], ["%q", 1], ["%F", 1.0],
                 ["%123d", 1], ["%.123f", 1.0], ["%99.99f|%1.1s", 1.0, "x"], ["trailing %"], ["trailing %", 1], ["%-------------------------d", 1], ["%ld", 1]]) {
    local label = "format(\"" + bad[0] + "\"" + (bad.len() > 1 ? ", ..." : "") + ")";
    show(label, @() format.acall([this].extend(bad)).len());
}
show("format()", @() format());
show("format(1)", @() format(1));

// strip, lstrip and rstrip remove blanks: space, tab, newline, carriage return, vertical tab, form feed
local padded = " \t\n\r\v\f a b \f\v\r\n\t ";
show("strip", @() strip(padded) + "|" + lstrip(padded).len() + "|" + rstrip(padded).len());
foreach (text in ["", "   ", "x", " x", "x "])
    show("strip(\"" + text + "\")", @() strip(text) + "|" + lstrip(text) + "|" + rstrip(text));
show("strip(1)", @() strip(1));

// split breaks at every separator character and drops empty pieces
foreach (args in [["a,b;;c", ",;"], [",a,,b,", ","], ["", ","], [",,,", ","], ["abc", ""], ["abc", "x"], ["one two  three", " "], ["a-b_c", "_-"]]) {
    local parts = split(args[0], args[1]);
    local joined = "";
    foreach (p in parts) joined += "<" + p + ">";
    show("split(\"" + args[0] + "\", \"" + args[1] + "\")", @() parts.len() + " " + joined);
}
show("split(1, \",\")", @() split(1, ","));
show("split(\"a\")", @() split("a"));

// escape: backslash escapes for quotes, backslashes and zero bytes; \xNN for everything else that is not
// printable ASCII
show("escape", @() escape("plain text"));
show("escape quotes", @() escape("say \"hi\" it's a\\b"));
show("escape controls", @() escape("tab\tnl\ncr\rbell\x07esc\x1bdel\x7f"));
show("escape zero", @() escape("a\x00b"));
show("escape high bytes", @() escape("caf\xc3\xa9"));
show("escape empty", @() escape(""));

// startswith and endswith compare bytes
foreach (args in [["prefix-rest", "prefix"], ["pre", "prefix"], ["same", "same"], ["x", ""], ["", ""], ["", "x"], ["abc", "ABC"]])
    show("startswith/endswith(\"" + args[0] + "\", \"" + args[1] + "\")", @() startswith(args[0], args[1]) + " " + endswith(args[0], args[1]));
show("endswith(\"file.nut\", \".nut\")", @() endswith("file.nut", ".nut"));
show("startswith(1, \"1\")", @() startswith(1, "1"));
