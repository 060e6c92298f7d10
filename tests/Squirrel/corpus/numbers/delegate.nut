// The number default delegate (integers, floats and bools) and how numbers print.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
foreach (v in [0, 7, -7, 3.9, -3.9, 0.5, 1e10, -1e-5, true, false])
    show(typeof v + " " + v, @() v.tointeger() + " " + v.tofloat() + " " + v.tostring() + " " + typeof v.tointeger() + " " + typeof v.tofloat());
show("tochar", @() (65).tochar() + (97.9).tochar() + true.tochar().len() + (0x141).tochar() + " " + (-56).tochar().len());
show("weakref of a number is the number", @() (5).weakref() + " " + typeof (5).weakref() + " " + typeof (1.5).weakref() + " " + typeof true.weakref());
show("tointeger of huge floats", @() (1e30).tointeger() + " " + (-1e30).tointeger());
show("tointeger(2)", @() (5).tointeger(2));
show("tostring(1)", @() (5).tostring(1));

// floats print with six significant digits
foreach (v in [1.0, 0.1, 1.5, 100.25, 123456.7, 1234567.0, 0.0001, 0.00001, 1e-10, -0.0, 2.0 / 3, 1e15, 3.0e38])
    print(v + " ");
print("\n");
// integer and float arithmetic
show("mixed", @() (1 + 0.5) + " " + (3 * 1.5) + " " + (7 / 2.0) + " " + (2 - 0.25) + " " + typeof (1 + 1.0));
show("int division truncates", @() (7 / 2) + " " + (-7 / 2) + " " + (7 / -2) + " " + (7 % 3) + " " + (-7 % 3) + " " + (7 % -3));
show("float modulo", @() (7.5 % 2) + " " + (-7.5 % 2) + " " + (1 % 0.3));
show("float division by zero", @() (1 / 0.0) + " " + (-1 / 0.0) + " " + (0.0 / 0.0 == 0.0 / 0.0));
show("integer division by zero", @() 1 / 0);
show("integer modulo by zero", @() 1 % 0);
show("float modulo by zero", @() (1.0 % 0) != (1.0 % 0));
show("bitwise", @() (6 & 3) + " " + (6 | 3) + " " + (6 ^ 3) + " " + (~6) + " " + (1 << 62) + " " + (1 << 64) + " " + (-16 >> 2) + " " + (-16 >>> 60));
show("bitwise on floats", @() 1.5 & 1);
show("bitwise not on a float", @() ~1.5);
show("negation", @() (-(5)) + " " + (-(2.5)) + " " + (-(-9223372036854775807 - 1)));
show("comparisons", @() (1 < 1.5) + " " + (2 == 2.0) + " " + (2 != 2.0) + " " + (1 <=> 2) + " " + (2.5 <=> 2.5) + " " + (3 <=> 2.5));
show("increments", function() { local i = 1; local f = 1.5; i++; ++i; f++; local s = "a"; s++; return i + " " + f + " " + s; });
show("compound assignment", function() { local n = 10; n += 5; n -= 3; n *= 2; n /= 5; n %= 3; return n; });
show("bools in arithmetic", @() true + 1);
show("null in arithmetic", @() null + 1);
