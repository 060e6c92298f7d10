// The class and instance default delegates, and the rules for changing, iterating and cloning classes.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
class Shape </ kind = "abstract" /> {
    </ unit = "cm" /> size = 1;
    static count = 0;
    constructor(s = 2) { size = s; }
    function area() { return size * size; }
    function _tostring() { return "Shape(" + size + ")"; }
}
show("getattributes", @() Shape.getattributes(null).kind + " " + Shape.getattributes("size").unit + " " + Shape.getattributes("area"));
show("setattributes answers the old ones", @() Shape.setattributes("area", { pure = true }) + " " + Shape.getattributes("area").pure);
show("getattributes of a missing member", @() Shape.getattributes("nothing"));
show("setattributes of a missing member", @() Shape.setattributes("nothing", 1));
show("rawget", @() Shape.rawget("size") + " " + Shape.rawget("count") + " " + typeof Shape.rawget("area"));
show("rawget missing", @() Shape.rawget("nothing"));
show("metamethods are not members", @() Shape.rawin("_tostring") + " " + ("_tostring" in Shape) + " " + Shape.rawin("constructor"));
show("rawin", @() Shape.rawin("size") + " " + Shape.rawin("count") + " " + Shape.rawin("len"));
show("getbase of a root class", @() Shape.getbase());
show("tostring", @() Shape.tostring().slice(0, 8) + " " + typeof Shape);
show("weakref", @() typeof Shape.weakref() + " " + (Shape.weakref().ref() == Shape));
show("newmember answers the class", @() (Shape.newmember("color", "red") == Shape) + " " + Shape.color);
show("newmember with attributes", @() Shape.newmember("depth", 0, { unit = "mm" }).getattributes("depth").unit);
show("newmember static", @() Shape.newmember("total", 0, null, true).rawget("total"));
show("rawnewmember", @() Shape.rawnewmember("label", @() "shape of " + size).rawin("label"));
show("newmember(\"x\")", @() Shape.newmember("x"));

local sq = Shape(3);
show("instance", @() sq + " " + sq.area() + " " + sq.label() + " " + sq.color);
show("instance() skips the constructor", @() Shape.instance().size);
show("getclass", @() sq.getclass() == Shape);
show("instance rawget", @() sq.rawget("size") + " " + typeof sq.rawget("area"));
show("instance rawget missing", @() sq.rawget("nothing"));
show("instance rawset answers the instance", @() (sq.rawset("size", 5) == sq) + " " + sq.size);
show("instance rawset of a method", @() sq.rawset("area", 1));
show("instance rawset of a new member", @() sq.rawset("nothing", 1));
show("instance rawin", @() sq.rawin("size") + " " + sq.rawin("area") + " " + sq.rawin("nothing") + " " + sq.rawin("_tostring"));
show("instance tostring", @() sq.tostring());
show("instance weakref", @() sq.weakref().ref() == sq);
show("a metamethod is no member of the instance", @() sq._tostring());

// once instantiated: methods and static members may still come, fields may not
show("a field after instantiation", function() { Shape.extra <- 1; });
show("a method after instantiation", function() { Shape.perimeter <- function() { return 4 * size; }; return sq.perimeter(); });
show("a static after instantiation", function() { Shape.newmember("limit", 10, null, true); return Shape.limit; });
show("changing a field's default after instantiation", function() { Shape.size <- 7; });
show("assigning to a class member", function() { Shape.count = 5; });
show("assigning to a static through an instance", function() { sq.count = 5; });
show("rawset on a locked class is ignored", function() { Shape.rawset("another", 1); return Shape.rawin("another"); });
show("new slot on an instance", function() { sq.fresh <- 1; });
show("delete on an instance", function() { delete sq.size; });
show("delete on a class", function() { delete Shape.size; });

// before instantiation a class takes anything; a closure given for a field keeps it a field
class Open { f = null; }
Open.f <- @() "closure in a field";
Open.g <- 5;
show("a field that holds a closure", @() Open().f() + " " + Open.g);
show("a field once the class has an instance", function() { Open.g <- 6; return Open.g; });

// iteration: a class lists its members, an instance needs _nexti
local names = [];
foreach (k, v in Shape) names.append(k);
names.sort();
show("class members", @() names.reduce(@(a, b) a + " " + b));
show("iterating an instance without _nexti", function() { foreach (k, v in sq) print(k); });
class Pair {
    a = 1; b = 2;
    function _nexti(prev) { return prev == null ? "a" : prev == "a" ? "b" : prev == "b" ? "missing" : null; }
}
show("_nexti naming a missing member", function() { local s = ""; foreach (k, v in Pair()) s += k + "=" + v + " "; return s; });

// cloning: tables, arrays and instances; nothing else
foreach (value in [1, 1.5, "s", true, null, Shape, @() 1, print])
    show("clone of a " + typeof value, @() clone value);
local copy = clone sq;
show("clone of an instance", @() copy + " " + (copy == sq) + " " + (copy.getclass() == Shape));

// derived classes
class Square extends Shape {
    constructor() { base.constructor(4); }
    function area() { return base.area() + 0.5; }
}
show("derived", @() Square().area() + " " + Square.getbase().tostring().slice(0, 7) + " " + (Square() instanceof Shape));
show("instanceof with a non-class", @() sq instanceof 5);
show("instanceof a non-instance", @() (5 instanceof Shape) + " " + ({} instanceof Shape));
show("extends a non-class", function() { local c = class extends {} {}; });
show("calling an instance without _call", @() sq());

// the class statement creates a slot; it cannot make a local a class, and `class` is no member name
foreach (src in ["local K = 1; class K {}", "local K = 1; function f() { class K {} }", "class K {} return typeof K",
                 "local t = { Inner = {} }; class t.Inner.K { v = 1; } return t.Inner.K().v", "local t = {}; t.class <- 1",
                 "local t = {}; return t.constructor", "local c = class { constructor() {} }; return typeof c.constructor"])
    show("compile \"" + src + "\"", function() { return compilestring(src)(); });
