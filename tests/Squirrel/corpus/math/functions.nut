// Every function of the mathematics library, with numbers of both kinds and the values that go wrong.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
foreach (name, f in { sqrt = sqrt, sin = sin, cos = cos, asin = asin, acos = acos, log = log, log10 = log10,
                      tan = tan, atan = atan, floor = floor, ceil = ceil, exp = exp, fabs = fabs }) {
    local out = "";
    foreach (x in [0, 1, -1, 0.5, 2, -2.5, 100])
        out += f(x) + " ";
    print(name + ": " + out + "\n");
}
show("results are floats", @() typeof sqrt(4) + " " + typeof floor(2) + " " + typeof fabs(-1) + " " + typeof pow(2, 2));
show("atan2", @() atan2(1, 1) + " " + atan2(-1, -1) + " " + atan2(0, -1) + " " + atan2(1, 0));
show("pow", @() pow(2, 10) + " " + pow(2, -1) + " " + pow(-8, 1.0 / 3) + " " + pow(10, 38) + " " + pow(10, 39) + " " + pow(0, 0));
// abs works on integers cut to 32 bits; fabs on floats
show("abs", @() abs(-7) + " " + abs(7) + " " + abs(-2.9) + " " + typeof abs(-1.5));
show("abs(true)", @() abs(true));
show("abs beyond 32 bits", @() abs(-2147483647) + " " + abs(-2147483648) + " " + abs(4294967295) + " " + abs(-4294967297) + " " + abs(6000000000));
show("fabs", @() fabs(-7) + " " + fabs(-0.25) + " " + fabs(3));
show("constants", @() PI + " " + RAND_MAX + " " + typeof PI + " " + typeof RAND_MAX);
show("floor and ceil of halves", @() floor(-0.5) + " " + ceil(-0.5) + " " + floor(0.5) + " " + ceil(0.5));
// rand: the same sequence after the same seed, between 0 and RAND_MAX
srand(1);
local seq1 = [rand(), rand(), rand()];
show("after srand(1)", @() seq1[0] + " " + seq1[1] + " " + seq1[2]);
srand(42);
show("after srand(42)", @() rand() + " " + rand());
srand(0);
show("srand(0) is srand(1)", @() rand() == seq1[0]);
srand(1.9);
show("srand of a float", @() rand() == seq1[0]);
srand(4294967297);
show("srand of a seed beyond 32 bits", @() rand() == seq1[0]);
// argument checks
show("sqrt(\"x\")", @() sqrt("x"));
show("sqrt()", @() sqrt());
show("pow(2)", @() pow(2));
show("rand(1)", @() rand(1));
show("srand(\"1\")", @() srand("1"));
show("abs(null)", @() abs(null));
