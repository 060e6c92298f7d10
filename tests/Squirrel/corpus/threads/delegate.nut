// The thread default delegate: call, wakeup, wakeupthrow, getstatus, getstackinfos, weakref and tostring.
function show(label, f) {
    try { print(label + ": " + f() + "\n"); } catch (e) { print(label + ": error " + e + "\n"); }
}
function echo(a, b) {
    local got = suspend(a + b);
    local more = suspend(got * 2);
    return "done " + more;
}
local t = newthread(echo);
show("new", @() typeof t + " " + t.getstatus() + " " + t.tostring().slice(0, 9));
show("wakeup before call", @() t.wakeup(1));
show("getstackinfos of an idle thread", @() t.getstackinfos(0));
show("call answers what suspend got", @() t.call(2, 3) + " " + t.getstatus());
show("call while suspended", @() t.call(1, 1));
// level 0 of a suspended thread is the function that called suspend
show("getstackinfos", function() {
    local i0 = t.getstackinfos(0);
    return i0.func + " " + i0.src + " " + i0.line + " locals " + i0.locals.a + " " + i0.locals.b + " " + i0.locals.len() + " | " + t.getstackinfos(1);
});
show("wakeup answers the next suspend", @() t.wakeup(10) + " " + t.getstatus());
show("wakeup answers the return value", @() t.wakeup("x") + " " + t.getstatus());
show("wakeup without a value", function() { local u = newthread(function() { return suspend(1); }); u.call(); return u.wakeup(); });
show("called again", @() t.call(0, 0) + " " + t.wakeup(1) + " " + t.wakeup(2));

// wakeupthrow raises an error where the thread waits; rethrow = false keeps an uncaught one there
function catcher() {
    try { suspend("waiting"); } catch (e) { return "caught " + e; }
}
local c = newthread(catcher);
c.call();
show("wakeupthrow caught by the thread", @() c.wakeupthrow("boom") + " " + c.getstatus());
local d = newthread(@() suspend(1));
d.call();
show("wakeupthrow not caught", @() d.wakeupthrow("unhandled"));
show("status after", @() d.getstatus());
local e = newthread(@() suspend(1));
e.call();
show("wakeupthrow without rethrow", @() e.wakeupthrow("kept", false) + " " + e.getstatus());
show("wakeupthrow of a table", function() {
    local f = newthread(function() { try { suspend(); } catch (x) { return x.code; } });
    f.call();
    return f.wakeupthrow({ code = 42 });
});
show("wakeupthrow(\"x\", 1)", @() newthread(@() 1).wakeupthrow("x", 1));

// errors inside threads reach the caller
show("error in call", @() newthread(function() { throw "thread failed"; }).call());
show("error after wakeup", function() {
    local g = newthread(function() { suspend(); throw "late failure"; });
    g.call();
    return g.wakeup();
});
show("calling a running thread from itself", function() {
    ::selfcaller <- newthread(function() { return ::selfcaller.call(); });
    return ::selfcaller.call();
});
show("wakeup of a running thread", function() {
    ::selfwaker <- newthread(function() { return ::selfwaker.wakeup(); });
    return ::selfwaker.call();
});
show("getstatus while running", function() {
    ::watcher <- newthread(function() { return ::watcher.getstatus(); });
    return ::watcher.call();
});
local w = t.weakref();
show("weakref", @() typeof w + " " + (w.ref() == t));
show("newthread(1)", @() newthread(1));
show("suspend outside a thread", @() suspend(1));
show("getstackinfos(\"0\")", @() t.getstackinfos("0"));
