// Every global function and value of the base library, with argument variants and errors.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
show("version", @() _versionnumber_ + " " + _version_ + " " + _charsize_ + " " + _intsize_ + " " + _floatsize_);
foreach (v in [1, 1.5, "s", null, [], {}, print, @() 1, true, class {}, blob(), newthread(@() 1), regexp("a"), (function() { yield 1; })(), [].weakref()])
    print(type(v) + " ");
print("\n");
show("type()", @() type());

// getroottable/setroottable and getconsttable/setconsttable answer the tables they replace
local root = getroottable();
show("getroottable", @() (root == getroottable()) + " " + ("print" in root) + " " + (root.print == print));
local alternative = { print = print, marker = 1 };
local previous = setroottable(alternative);
local seen = compilestring("return ::marker")();
setroottable(previous);
show("setroottable", @() (previous == root) + " " + seen + " " + (getroottable() == root));
show("setroottable(1)", @() setroottable(1));
show("setroottable(null)", function() { local r = setroottable(null); setroottable(r); return typeof r; });
const ANSWER = 42;
local consts = getconsttable();
show("getconsttable", @() consts.ANSWER + " " + typeof consts);
local oldConsts = setconsttable({ OTHER = "other" });
show("setconsttable", @() (oldConsts == consts) + " " + compilestring("return OTHER")() + " " + getconsttable().OTHER);
setconsttable(oldConsts);
show("setconsttable(1)", @() setconsttable(1));

// assert
show("assert(true)", @() assert(true));
show("assert(1, \"msg\")", @() assert(1, "msg"));
show("assert(0)", @() assert(0));
show("assert(null, \"msg\")", @() assert(null, "custom message"));
show("assert(false, 12)", @() assert(false, 12));
show("assert()", @() assert());

// compilestring: a function of the text, named after the second argument
local f = compilestring("return vargv.len() + (this.rawin(\"marker\") ? 100 : 0)", "chunk.nut");
show("compilestring", @() typeof f + " " + f() + " " + f.call({ marker = 1 }, 1, 2) + " " + f.getinfos().src);
show("compilestring default name", @() compilestring("return 1").getinfos().src);
show("compilestring error", @() compilestring("local = 1"));
show("compilestring(1)", @() compilestring(1));
show("compiled code throws with its name", function() { local g = compilestring("throw \"from chunk\"", "thrower.nut"); return g(); });

// array
show("array(3)", function() { local a = array(3); return a.len() + " " + a[0]; });
show("array(2, \"x\")", function() { local a = array(2, "x"); return a[0] + a[1]; });
show("array(2.9)", @() array(2.9).len());
show("array(0)", @() array(0).len());
show("array(\"2\")", @() array("2"));

// callee, dummy
function whoCalls() { return callee(); }
show("callee", @() (whoCalls() == whoCalls) + " " + typeof callee());
show("dummy", @() dummy() + " " + dummy(1, 2, 3));

// print and error take one value and print its text form
show("print returns null", @() print(""));
show("print(1, 2)", @() print(1, 2));
show("error(\"\")", @() error(""));

// enabledebuginfo, setdebughook, seterrorhandler
show("enabledebuginfo", @() enabledebuginfo(true) + " " + enabledebuginfo(0));
enabledebuginfo(true);
local events = [];
setdebughook(function(kind, source, line, name) { if (name == "traced") events.append(kind.tochar() + line); });
function traced() {
    local x = 1;
    return x;
}
traced();
setdebughook(null);
show("setdebughook", @() events.reduce(@(a, b) a + " " + b));
show("setdebughook(1) is ignored", @() setdebughook(1));
local handled = [];
seterrorhandler(function(e) { handled.append(e); });
local failing = newthread(function() { throw "in a thread"; });
try { failing.call(); } catch (e) { handled.append("caught " + e); }
seterrorhandler(null);
show("seterrorhandler", @() handled.reduce(@(a, b) a + " | " + b));
show("seterrorhandler(1) is ignored", @() seterrorhandler(1));

// getstackinfos: func, src, line and locals (with the captured and the hidden ones)
function level2(p) {
    local q = p + 1;
    return getstackinfos(1);
}
local info = level2(5);
local names = [];
foreach (k, v in info) names.append(k);
names.sort();
local locals = [];
foreach (k, v in info.locals) locals.append(k + "=" + (typeof v == "table" ? "a table" : v));
locals.sort();
show("getstackinfos fields", @() names.reduce(@(a, b) a + " " + b) + " | " + info.func + " " + info.src + " " + info.line);
show("getstackinfos locals", @() locals.reduce(@(a, b) a + " " + b));
show("getstackinfos(0)", function() { local i = getstackinfos(0); return i.func + " " + i.src + " " + i.line + " " + i.locals.len(); });
show("getstackinfos beyond the stack", @() getstackinfos(100));
local captured = "outer value";
local inLoop = "";
foreach (x in [1]) {
    local withOuter = function() { local mine = captured; return getstackinfos(1).locals; };
    local l = withOuter();
    local keys = [];
    foreach (k, v in l) keys.append(k);
    keys.sort();
    inLoop = keys.reduce(@(a, b) a + " " + b);
}
show("getstackinfos of a caller in a loop", @() inLoop);
show("getstackinfos(\"1\")", @() getstackinfos("1"));

// collectgarbage and resurrectunreachable (the weak reference family checks what they free)
show("collectgarbage", @() typeof collectgarbage());
show("resurrectunreachable", @() resurrectunreachable());
