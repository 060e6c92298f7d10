// The embedding interface as a host uses it: compiling through a reader, calling in both directions, native
// classes with user pointers and release hooks, threads with their own root tables, handles and errors.

#include "Squirrel/SqStdLib.h"
#include "Squirrel/Squirrel.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Sink for everything the hooks report, reached through the shared foreign pointer set in SetUp.
// Nothing here is cleared between runs inside one test, so `out` is the concatenation of every
// print so far; that is why later checks expect strings like "firstfirst" or "35".
struct CCapture {
    std::string out;
    std::string err;
    // One entry per call of the compile error handler, copied out of the compiler's arguments.
    struct CompileError {
        std::string desc;
        std::string source;
        SQInteger line;
        SQInteger column;
    };
    std::vector<CompileError> compileErrors;
    std::vector<std::string> runtimeErrors;
    // Function names from every error the handler saw, level 1 first, appended run after run.
    std::vector<std::string> stackFunctions;
};

// Valid only after SetUp has stored &capture as the shared foreign pointer. Threads made with
// sq_newthread print into the same capture, as the environment test's "firstfirst" shows.
CCapture* CaptureOf(HSQUIRRELVM v) { return static_cast<CCapture*>(sq_getsharedforeignptr(v)); }

void CapturePrint(HSQUIRRELVM v, const SQChar* fmt, ...) {
    // Output longer than the buffer is cut short by vsnprintf rather than overflowing.
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    // Appended with no separator, so a test compares the joined text of all its prints.
    CaptureOf(v)->out += buf;
}

void CaptureErrorPrint(HSQUIRRELVM v, const SQChar* fmt, ...) {
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof(buf), fmt, args);
    va_end(args);
    CaptureOf(v)->err += buf;
}

void CaptureCompileError(HSQUIRRELVM v, const SQChar* desc, const SQChar* source, SQInteger line, SQInteger column) {
    // The strings are copied into std::string, so the compiler's pointers need not outlive this
    // call.
    CaptureOf(v)->compileErrors.push_back({desc, source, line, column});
}

// A runtime error handler as a host writes it: the message, then the function of every level.
SQInteger CaptureRuntimeError(HSQUIRRELVM v) {
    CCapture* c = CaptureOf(v);
    const SQChar* msg = nullptr;
    // The error value is at stack index 2. A non-string error, such as a thrown table, is recorded
    // as "(not a string)" so the entry count still matches the errors.
    c->runtimeErrors.push_back(SQ_SUCCEEDED(sq_getstring(v, 2, &msg)) ? msg : "(not a string)");
    SQStackInfos si;
    // Level 1 is the function that raised the error. The loop climbs until sq_stackinfos fails, so
    // a failure in inner called from outer called from the script gives inner, outer, main.
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); ++level)
        c->stackFunctions.push_back(si.funcname ? si.funcname : "unknown_function");
    // Returning 0 means the handler pushes no value of its own.
    return 0;
}

// UTF-32 text, so a test can hand the compiler code points above 0xFF and see how it treats them.
struct CStringReader {
    std::u32string text;
    size_t pos = 0;
};

// Hands out one code point per call, wide ones unchanged. Returning 0 at the end of the text tells
// the compiler that the input is over.
SQInteger ReadChar(SQUserPointer p) {
    auto* r = static_cast<CStringReader*>(p);
    if (r->pos >= r->text.size())
        return 0;
    return static_cast<SQInteger>(r->text[r->pos++]);
}

class SquirrelApi : public ::testing::Test {
protected:
    // The shared pointer is set before any hook is installed, because every hook reaches `capture`
    // through it. SetUp leaves the stack empty, and the tests that expect a top of 0 rely on that.
    void SetUp() override {
        v = sq_open(1024);
        sq_setsharedforeignptr(v, &capture);
        sq_setprintfunc(v, CapturePrint, CaptureErrorPrint);
        sq_setcompilererrorhandler(v, CaptureCompileError);
        // A native closure with no free variables becomes the handler for uncaught runtime errors.
        sq_newclosure(v, CaptureRuntimeError, 0);
        sq_seterrorhandler(v);
        // The root table stays pushed while the libraries register into it, and it is popped at
        // the end.
        sq_pushroottable(v);
        sqstd_register_bloblib(v);
        sqstd_register_iolib(v);
        sqstd_register_mathlib(v);
        sqstd_register_systemlib(v);
        sqstd_register_stringlib(v);
        sq_pop(v, 1);
    }
    // A test that closes the machine itself sets v to null, so TearDown must not close it a second
    // time.
    void TearDown() override {
        if (v)
            sq_close(v);
    }

    // Compiles `src` on machine m and calls it with m's root table as `this`.
    bool Run(const std::string& src, HSQUIRRELVM m = nullptr) {
        // Compiling with raiseerror on sends compile errors to CaptureCompileError. A failed
        // compile returns before anything is pushed, so there is nothing to restore.
        if (!m)
            m = v;
        SQInteger top = sq_gettop(m);
        if (SQ_FAILED(sq_compilebuffer(m, src.data(), static_cast<SQInteger>(src.size()), "test.nut", SQTrue)))
            return false;
        sq_pushroottable(m);
        // One parameter (the root table as `this`), no return value kept, and raiseerror on, so an
        // uncaught error reaches CaptureRuntimeError.
        bool ok = SQ_SUCCEEDED(sq_call(m, 1, SQFalse, SQTrue));
        // Drops the closure and anything the call left, even after a failure, so consecutive Runs
        // start from the same top.
        sq_settop(m, top);
        return ok;
    }
    // Pushes the last error, reads it as a string ("" if it is not a string), then pops it,
    // leaving the stack as it was.
    std::string LastError(HSQUIRRELVM m = nullptr) {
        if (!m)
            m = v;
        sq_getlasterror(m);
        const SQChar* s = nullptr;
        std::string text = SQ_SUCCEEDED(sq_getstring(m, -1, &s)) ? s : "";
        sq_pop(m, 1);
        return text;
    }
    // nparams counts the `this` slot. For example, 2 with ".c" means `this` of any type plus one
    // closure. A null mask checks only the count.
    void RegisterGlobal(const char* name, SQFUNCTION f, SQInteger nparams = 0, const char* mask = nullptr) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        sq_setparamscheck(v, nparams, mask);
        // Naming the native gives stack infos a readable function name for it.
        sq_setnativeclosurename(v, -1, name);
        // The stack holds root, name, closure; newslot into root at -3 pops the name and the
        // closure, and the root is popped next.
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }

    // Set to null by a test that has already closed the machine.
    HSQUIRRELVM v = nullptr;
    CCapture capture;
};

TEST_F(SquirrelApi, CompileErrorsReachTheHandlerWithSourceLineAndColumn) {
    CStringReader reader{U"local a = 1\nlocal b = );\n"};
    EXPECT_TRUE(SQ_FAILED(sq_compile(v, ReadChar, &reader, "broken.nut", SQTrue)));
    ASSERT_EQ(capture.compileErrors.size(), 1u);
    EXPECT_EQ(capture.compileErrors[0].desc, "expression expected");
    EXPECT_EQ(capture.compileErrors[0].source, "broken.nut");
    EXPECT_EQ(capture.compileErrors[0].line, 2);
    EXPECT_EQ(capture.compileErrors[0].column, 11);
    EXPECT_EQ(LastError(), "expression expected");
    // A failed compile leaves nothing on the stack.
    EXPECT_EQ(sq_gettop(v), 0);

    CStringReader quiet{U"local = 1"};
    // With raiseerror off, the failure is only returned, so the handler count stays at the 1 from
    // the first compile.
    EXPECT_TRUE(SQ_FAILED(sq_compile(v, ReadChar, &quiet, "quiet.nut", SQFalse)));
    EXPECT_EQ(capture.compileErrors.size(), 1u) << "raiseerror off: the handler stays silent";
}

TEST_F(SquirrelApi, ReaderCharactersAboveFFAreRefusedAndLatinOneCharactersArriveAsBytes) {
    // The wide character comes right after "local s = \"smile ", which is 17 characters, so the
    // error is reported at column 18.
    CStringReader wide{U"local s = \"smile \u263A\";"};
    EXPECT_TRUE(SQ_FAILED(sq_compile(v, ReadChar, &wide, "wide.nut", SQTrue)));
    ASSERT_EQ(capture.compileErrors.size(), 1u);
    EXPECT_EQ(capture.compileErrors[0].desc, "Invalid character");
    EXPECT_EQ(capture.compileErrors[0].column, 18);

    CStringReader latin{U"return \"caf\u00E9\";"};
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(v, ReadChar, &latin, "latin.nut", SQTrue)));
    sq_pushroottable(v);
    // Called with retval on, so the returned string stays on top to be read.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
    const SQChar* s = nullptr;
    SQInteger len = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstringandsize(v, -1, &s, &len)));
    EXPECT_EQ(std::string(s, static_cast<size_t>(len)), "caf\xE9");
}

TEST_F(SquirrelApi, UncaughtRuntimeErrorsReachTheHandlerWithTheFailingLevelsOnTheStack) {
    // inner reads a missing key with nothing to catch it, so Run fails and the handler sees three
    // levels.
    EXPECT_FALSE(Run("function inner() { local t = {}; return t.nope; }\n"
                     "function outer() { local r = inner(); return r; }\n"
                     "outer();\n"));
    ASSERT_EQ(capture.runtimeErrors.size(), 1u);
    EXPECT_EQ(capture.runtimeErrors[0], "the index 'nope' does not exist");
    // At least three levels: the script's top level appears as "main" above outer.
    ASSERT_GE(capture.stackFunctions.size(), 3u);
    EXPECT_EQ(capture.stackFunctions[0], "inner");
    EXPECT_EQ(capture.stackFunctions[1], "outer");
    EXPECT_EQ(capture.stackFunctions[2], "main");
}

TEST_F(SquirrelApi, ErrorsCaughtByTheScriptDoNotReachTheHandler) {
    // A caught throw never calls the runtime handler; print receives the thrown string itself.
    EXPECT_TRUE(Run("try { throw \"inside\"; } catch (e) { print(e); }"));
    EXPECT_TRUE(capture.runtimeErrors.empty());
    EXPECT_EQ(capture.out, "inside");
}

// When called, `this` is at index 1 and the closure (enforced by ".c") is at 2. sq_call pops the
// three parameters and pushes the result, which `return 1` hands back. On failure, returning
// SQ_ERROR passes the callee's error on to the caller, as the next-but-one test shows.
SQInteger CallBack(HSQUIRRELVM v) {
    // calls the script function given as parameter 2 with (root, 20, 22) and returns its result
    sq_push(v, 2);
    sq_pushroottable(v);
    sq_pushinteger(v, 20);
    sq_pushinteger(v, 22);
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQTrue)))
        return SQ_ERROR;
    return 1;
}

TEST_F(SquirrelApi, NativesCallScriptFunctionsAndScriptsCallNatives) {
    // 2 parameters: `this` and the closure.
    RegisterGlobal("callback", CallBack, 2, ".c");
    EXPECT_TRUE(Run("print(callback(@(a, b) a + b));"));
    EXPECT_EQ(capture.out, "42");

    ASSERT_TRUE(Run("function twice(x) { return x * 2; }"));
    sq_pushroottable(v);
    sq_pushstring(v, "twice", -1);
    // sq_get replaces the key with the value, leaving root, twice.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    sq_pushinteger(v, 21);
    // The two parameters are root as `this` and 21. The call pops them but keeps the function
    // under the pushed result, hence a top of 3.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 2, SQTrue, SQTrue)));
    SQInteger result = 0;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinteger(v, -1, &result)));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sq_gettop(v), 3) << "root, the function and its result";
    sq_pop(v, 3);
}

TEST_F(SquirrelApi, AnErrorInACallbackPropagatesThroughTheNativeToTheScriptsTry) {
    RegisterGlobal("callback", CallBack, 2, ".c");
    // The lambda reads a global `c` that does not exist. That error comes back through CallBack's
    // SQ_ERROR, and the script's catch gets the callee's own message.
    EXPECT_TRUE(Run("try { callback(@(a, b) c); } catch (e) { print(\"caught \" + e); }"));
    EXPECT_EQ(capture.out, "caught the index 'c' does not exist");
}

// The stack is `this` at 1 and the argument at 2, then the free variables in the order they were
// pushed (100 at -2, 20 at -1). sum(3) therefore gives 100 + 20 + 3 = 123.
SQInteger SumFreeVariables(HSQUIRRELVM v) {
    // free variables sit above the parameters, at the top of the stack
    SQInteger a = 0, b = 0, arg = 0;
    sq_getinteger(v, -2, &a);
    sq_getinteger(v, -1, &b);
    sq_getinteger(v, 2, &arg);
    sq_pushinteger(v, a + b + arg);
    return 1;
}

TEST_F(SquirrelApi, NativeClosuresCarryFreeVariablesAndCheckTheirParameters) {
    sq_pushroottable(v);
    sq_pushstring(v, "sum", -1);
    sq_pushinteger(v, 100);
    sq_pushinteger(v, 20);
    // Two free variables: the two integers just pushed are taken into the closure, leaving root,
    // "sum", closure.
    sq_newclosure(v, SumFreeVariables, 2);
    // Exactly 2 slots: `this` of any type and one number.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, 2, ".n")));
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_TRUE(Run("print(sum(3));"));
    EXPECT_EQ(capture.out, "123");
    // Parameter numbering in the message starts after `this`, so the string is "parameter 1".
    EXPECT_FALSE(Run("sum(\"x\");"));
    EXPECT_EQ(capture.runtimeErrors.back(), "parameter 1 has an invalid type 'string' ; expected: 'integer|float'");
    // A positive nparams is an exact count, so one extra argument fails before the native runs.
    EXPECT_FALSE(Run("sum(1, 2);"));
    EXPECT_EQ(capture.runtimeErrors.back(), "wrong number of parameters");

    sq_newclosure(v, SumFreeVariables, 0);
    // The check refuses this mask. The closure is popped either way, so the stack returns to
    // empty.
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 1, "nz")));
    sq_pop(v, 1);
}

// The native object an instance wraps. `releases` points at a counter in the test's frame, which
// the release hook bumps; the instance never owns the object.
struct CNativeThing {
    int value = 0;
    int* releases = nullptr;
};

// Only this variable's address serves as the type tag. Another variable holding the same value,
// like otherTag below, is a different tag.
const char kThingTag = 0;

// Counts calls so tests can check that the hook ran exactly once; the size argument is ignored.
SQInteger ThingRelease(SQUserPointer p, SQInteger) {
    auto* thing = static_cast<CNativeThing*>(p);
    ++*thing->releases;
    return 1;
}

SQInteger ThingGet(HSQUIRRELVM v) {
    SQUserPointer p = nullptr;
    // The tag check fails unless `this` is an instance of a class carrying kThingTag, directly or
    // through a base class.
    if (SQ_FAILED(sq_getinstanceup(v, 1, &p, const_cast<char*>(&kThingTag))))
        return SQ_ERROR;
    sq_pushinteger(v, static_cast<CNativeThing*>(p)->value);
    return 1;
}

// Installed as _inherited, so a script `extends Thing` runs it, and its throw makes the class
// declaration fail.
SQInteger RefuseInheritance(HSQUIRRELVM v) { return sq_throwerror(v, "this class cannot be inherited"); }

class SquirrelNativeClass : public SquirrelApi {
protected:
    // The stack holds root, "Thing", the class while methods are added. "x" makes get accept only
    // an instance as `this`.
    void SetUp() override {
        SquirrelApi::SetUp();
        sq_pushroottable(v);
        sq_pushstring(v, "Thing", -1);
        sq_newclass(v, SQFalse);
        sq_settypetag(v, -1, const_cast<char*>(&kThingTag));
        sq_pushstring(v, "get", -1);
        sq_newclosure(v, ThingGet, 0);
        sq_setparamscheck(v, 1, "x");
        sq_newslot(v, -3, SQFalse);
        sq_pushstring(v, "_inherited", -1);
        sq_newclosure(v, RefuseInheritance, 0);
        sq_newslot(v, -3, SQFalse);
        // The class is read and given its own reference before newslot moves it into root, so
        // PushThing can use it even after a script deletes the global.
        sq_getstackobj(v, -1, &thingClass);
        sq_addref(v, &thingClass);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    void TearDown() override {
        // The handle refers into the machine, so it must be released before the close. It is
        // skipped when a test already closed the machine and nulled v.
        if (v)
            sq_release(v, &thingClass);
        SquirrelApi::TearDown();
    }
    // Pushes an instance wrapping `thing`, as a binding wraps a native object.
    void PushThing(CNativeThing& thing) {
        sq_pushobject(v, thingClass);
        sq_createinstance(v, -1);
        sq_setinstanceup(v, -1, &thing);
        sq_setreleasehook(v, -1, ThingRelease);
        sq_remove(v, -2);
    }
    void SetGlobalThing(const char* name, CNativeThing& thing) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        PushThing(thing);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    // Handle for the class that keeps it alive for the whole test.
    HSQOBJECT thingClass;
};

TEST_F(SquirrelNativeClass, InstancesLeadToTheirUserPointerAndTheHookRunsOnceWhenTheLastReferenceGoes) {
    int releases = 0;
    CNativeThing thing{7, &releases};
    SetGlobalThing("thing", thing);
    EXPECT_TRUE(Run("print(thing.get() + \" \" + typeof thing + \" \" + (thing instanceof Thing));"));
    EXPECT_EQ(capture.out, "7 instance true");
    EXPECT_EQ(releases, 0);
    // keep is the last reference once the global is deleted; setting it to null frees the instance
    // at once, without waiting for a collection.
    EXPECT_TRUE(Run("local keep = thing; delete ::thing; keep = null;"));
    EXPECT_EQ(releases, 1);
    // A collection after the release must not run the hook a second time.
    sq_collectgarbage(v);
    EXPECT_EQ(releases, 1);
}

TEST_F(SquirrelNativeClass, AnInstanceInsideACycleIsReleasedByTheCollectorExactlyOnce) {
    int releases = 0;
    CNativeThing thing{1, &releases};
    SetGlobalThing("thing", thing);
    // holder refers to itself through `self`, so reference counting never frees it after the
    // script ends; only the collector can.
    EXPECT_TRUE(Run("local holder = { t = thing }; holder.self <- holder; delete ::thing;"));
    EXPECT_EQ(releases, 0) << "the cycle still holds the instance";
    // The return value is the number of objects the collection freed, so the cycle counts at least
    // one. A second pass finds nothing left (0).
    EXPECT_GE(sq_collectgarbage(v), 1);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(sq_collectgarbage(v), 0);
    EXPECT_EQ(releases, 1);
}

TEST_F(SquirrelNativeClass, ClosingTheStateReleasesLiveInstancesOnce) {
    int releases = 0;
    CNativeThing a{1, &releases}, b{2, &releases};
    SetGlobalThing("a", a);
    SetGlobalThing("b", b);
    // a ends up inside a cycle kept by ::keep, and b is a plain global. Closing must release both,
    // each once.
    EXPECT_TRUE(Run("local cycle = { x = a }; cycle.me <- cycle; ::keep <- cycle;"));
    // Released before sq_close because v is nulled next, which makes TearDown skip its own
    // release.
    sq_release(v, &thingClass);
    sq_close(v);
    v = nullptr;
    EXPECT_EQ(releases, 2);
    sq_resetobject(&thingClass);
}

TEST_F(SquirrelNativeClass, TypeTagsAreCheckedThroughBaseClassesAndScriptsCannotDeriveFromTheClass) {
    EXPECT_FALSE(Run("class Sub extends Thing {}"));
    EXPECT_EQ(capture.runtimeErrors.back(), "this class cannot be inherited");

    // natively derived classes are made without asking the base
    sq_pushobject(v, thingClass);
    // SQTrue takes the class on top as the base.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQTrue)));
    sq_createinstance(v, -1);
    int releases = 0;
    CNativeThing thing{5, &releases};
    sq_setinstanceup(v, -1, &thing);
    SQUserPointer p = nullptr;
    // The new class has no tag of its own set here, so this match comes through its base.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, const_cast<char*>(&kThingTag))));
    EXPECT_EQ(p, &thing);
    const char otherTag = 0;
    // otherTag has the same value as kThingTag but a different address, so the check fails.
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, const_cast<char*>(&otherTag))));
    sq_pushinteger(v, 3);
    // An integer is not an instance, so the call fails even when no tag is requested.
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, nullptr)));
    sq_settop(v, 0);
}

// Registered as a _get with two parameters: `this` at 1 and the key at 2.
SQInteger NamespaceGet(HSQUIRRELVM v) {
    const SQChar* key = nullptr;
    sq_getstring(v, 2, &key);
    if (std::string(key) == "version") {
        sq_pushinteger(v, 3);
        return 1;
    }
    // an unknown property is a plain missing key
    sq_pushnull(v);
    // Per this test, a null thrown from _get is reported as the usual missing-index error rather
    // than as a thrown null.
    return sq_throwobject(v);
}

TEST_F(SquirrelApi, ADelegateGetThatThrowsNullMakesTheLookupAPlainMissingKey) {
    sq_pushroottable(v);
    sq_newtable(v);
    sq_pushstring(v, "_get", -1);
    sq_newclosure(v, NamespaceGet, 0);
    sq_setparamscheck(v, 2, "..");
    sq_newslot(v, -3, SQFalse);
    // The new table becomes the root's delegate and is popped; lookups that miss in the root then
    // go to its _get.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
    sq_pop(v, 1);
    EXPECT_TRUE(Run("print(version);"));
    EXPECT_EQ(capture.out, "3");
    EXPECT_FALSE(Run("print(unknownThing);"));
    EXPECT_EQ(capture.runtimeErrors.back(), "the index 'unknownThing' does not exist");
    // Per the expectation, assigning to a missing global fails with the same message as reading
    // it.
    EXPECT_FALSE(Run("unknownThing = 1;"));
    EXPECT_EQ(capture.runtimeErrors.back(), "the index 'unknownThing' does not exist");
    // `<-` creates the slot in the root itself, so the delegate is not involved. "35" is this "5"
    // appended after the earlier "3".
    EXPECT_TRUE(Run("newGlobal <- 5; print(newGlobal);"));
    EXPECT_EQ(capture.out, "35");
}

TEST_F(SquirrelApi, ThreadsWithTheirOwnRootTablesKeepTheirGlobalsApart) {
    // The thread is pushed on v. Its handle gets a reference, so the thread survives being popped.
    auto makeEnvironment = [&](HSQOBJECT& handle) {
        HSQUIRRELVM t = sq_newthread(v, 1024);
        sq_getstackobj(v, -1, &handle);
        sq_addref(v, &handle);
        sq_pop(v, 1);
        // copy a few shared entries into a fresh root table, as an environment does
        sq_newtable(t);
        for (const char* name : {"print", "format"}) {
            sq_pushstring(t, name, -1);
            sq_pushroottable(t);
            sq_pushstring(t, name, -1);
            // Stack: table, name, root, value after the get. Removing the root at -2 leaves table,
            // name, value for newslot.
            sq_get(t, -2);
            sq_remove(t, -2);
            sq_newslot(t, -3, SQFalse);
        }
        // Pops the table and makes it t's root. From here on, e1 and e2 see only their own
        // globals.
        sq_setroottable(t);
        return t;
    };
    HSQOBJECT h1, h2;
    HSQUIRRELVM e1 = makeEnvironment(h1);
    HSQUIRRELVM e2 = makeEnvironment(h2);
    EXPECT_TRUE(Run("mine <- \"first\"; print(mine);", e1));
    EXPECT_FALSE(Run("print(mine);", e2));
    EXPECT_EQ(capture.runtimeErrors.back(), "the index 'mine' does not exist");
    EXPECT_FALSE(Run("print(blob);", e1)) << "entries that were not copied are out of reach";
    EXPECT_TRUE(Run("print(::mine);", e1));
    // Two prints of "first": one from the first run and one from ::mine, which resolves in e1's
    // own root.
    EXPECT_EQ(capture.out, "firstfirst");
    sq_release(v, &h1);
    sq_release(v, &h2);
    // The check only needs the collection to run after the threads lose their last handle
    // references.
    EXPECT_GE(sq_collectgarbage(v), 0);
}

TEST_F(SquirrelApi, AnEnvironmentsConstantTableIsInstalledWhileItCompiles) {
    // 4000000000 does not fit in 32 bits; the test expects it printed whole, which needs a 64-bit
    // SQInteger.
    sq_newtable(v);
    sq_pushstring(v, "LIMIT", -1);
    sq_pushinteger(v, 4000000000LL);
    sq_newslot(v, -3, SQFalse);
    HSQOBJECT envConsts;
    sq_getstackobj(v, -1, &envConsts);
    sq_addref(v, &envConsts);
    sq_pop(v, 1);

    // The current constant table gets its own reference so it can be put back after the compile.
    sq_pushconsttable(v);
    HSQOBJECT saved;
    sq_getstackobj(v, -1, &saved);
    sq_addref(v, &saved);
    sq_pop(v, 1);
    sq_pushobject(v, envConsts);
    sq_setconsttable(v);
    // Constants resolve through the table installed at compile time, so LIMIT is found only while
    // envConsts is set.
    EXPECT_TRUE(Run("print(LIMIT);"));
    sq_pushobject(v, saved);
    sq_setconsttable(v);
    EXPECT_FALSE(Run("print(LIMIT);"));
    EXPECT_EQ(capture.out, "4000000000");
    sq_release(v, &envConsts);
    sq_release(v, &saved);
}

TEST_F(SquirrelApi, HandlesKeepValuesAliveUntilTheirLastRelease) {
    ASSERT_TRUE(Run("::made <- { data = [1, 2, 3] };"));
    sq_pushroottable(v);
    sq_pushstring(v, "made", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    HSQOBJECT held;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getstackobj(v, -1, &held)));
    // Two references taken, so the table outlives the script's delete.
    sq_addref(v, &held);
    sq_addref(v, &held);
    sq_settop(v, 0);
    ASSERT_TRUE(Run("delete ::made;"));
    EXPECT_EQ(sq_getrefcount(v, &held), 2u);
    // The first release returns false because one reference remains, and the value survives the
    // collection.
    EXPECT_FALSE(sq_release(v, &held));
    sq_collectgarbage(v);
    sq_pushobject(v, held);
    sq_pushstring(v, "data", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    EXPECT_EQ(sq_getsize(v, -1), 3);
    sq_settop(v, 0);
    // The last release returns true and the count drops to 0.
    EXPECT_TRUE(sq_release(v, &held));
    EXPECT_EQ(sq_getrefcount(v, &held), 0u);
}

TEST_F(SquirrelApi, StackIndicesOutsideTheWindowReadAsNullAndBadCallsFail) {
    // On an empty stack, indices outside the window read as null instead of failing.
    EXPECT_EQ(sq_gettype(v, 5), OT_NULL);
    EXPECT_EQ(sq_gettype(v, -3), OT_NULL);
    HSQOBJECT o;
    EXPECT_TRUE(SQ_FAILED(sq_getstackobj(v, 1, &o)));
    // Asks for three parameters when the stack holds none, so the call fails.
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 3, SQFalse, SQFalse)));
    sq_pushinteger(v, 1);
    sq_pushnull(v);
    // The integer is in the function slot and null is `this`, giving "attempt to call 'integer'".
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)));
    EXPECT_EQ(LastError(), "attempt to call 'integer'");
    // Popping more than the stack holds is expected to leave the top at 0.
    sq_pop(v, 10);
    EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(SquirrelApi, BlobsCrossTheInterfaceInBothDirections) {
    // The blob is pushed and its memory returned, so the host writes bytes straight into it.
    SQUserPointer mem = sqstd_createblob(v, 3);
    ASSERT_NE(mem, nullptr);
    static_cast<unsigned char*>(mem)[0] = 'a';
    static_cast<unsigned char*>(mem)[1] = 'b';
    static_cast<unsigned char*>(mem)[2] = 'c';
    sq_pushroottable(v);
    sq_pushstring(v, "fromHost", -1);
    // The stack is blob, root, "fromHost", so -3 copies the blob as the value.
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_settop(v, 0);
    EXPECT_TRUE(Run("print(fromHost.len() + \" \" + fromHost[1] + \" \" + typeof fromHost); ::fromScript <- blob(2); fromScript[0] = 9;"));
    // fromHost[1] is read as the integer value of the byte 'b', which is 98.
    EXPECT_EQ(capture.out, "3 98 blob");
    sq_pushroottable(v);
    sq_pushstring(v, "fromScript", -1);
    sq_get(v, -2);
    SQUserPointer data = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &data)));
    EXPECT_EQ(sqstd_getblobsize(v, -1), 2);
    EXPECT_EQ(static_cast<unsigned char*>(data)[0], 9);
    sq_pushinteger(v, 1);
    // An integer is not a blob, so the lookup fails.
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &data)));
    sq_settop(v, 0);
    EXPECT_NE(sqstd_createblob(v, 0), nullptr) << "an empty blob still has an address";
    sq_settop(v, 0);
}

TEST_F(SquirrelApi, StdinReadsNothingWhileTheHostOwnsStandardInput) {
    EXPECT_TRUE(Run("print(stdin.eos()); try { stdin.readn('c'); } catch (e) { print(\" \" + e); }"
                    "try { stdin.readblob(1); } catch (e) { print(\" \" + e); }"));
    // eos prints 1; the two reads fail with "io error" and "no data left to read".
    EXPECT_EQ(capture.out, "1 io error no data left to read");
}

TEST_F(SquirrelApi, AThreadStartedByAScriptCanBeWokenByTheHost) {
    // worker.call(5) runs until suspend(10), which prints 10 and leaves the thread suspended.
    ASSERT_TRUE(Run("::worker <- newthread(function(x) { local got = suspend(x * 2); return got + 1; });"
                    "print(worker.call(5));"));
    sq_pushroottable(v);
    sq_pushstring(v, "worker", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    HSQUIRRELVM t = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getthread(v, -1, &t)));
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_SUSPENDED);
    // The pushed 41 is the value suspend returns. The flags ask for that value to be used and for
    // the result to be kept, so got + 1 leaves 42 on t.
    sq_pushinteger(t, 41);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(t, SQTrue, SQTrue, SQTrue, SQFalse)));
    SQInteger result = 0;
    sq_getinteger(t, -1, &result);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(sq_getvmstate(t), SQ_VMSTATE_IDLE);
    EXPECT_EQ(capture.out, "10");
    sq_settop(v, 0);
}

// Scripts print tables in the order the language's own hash layout gives, whatever the insertion order.
TEST_F(SquirrelApi, TablesIterateThroughNextInTheLanguagesHashOrder) {
    sq_newtable(v);
    for (const char* k : {"b", "a", "c"}) {
        sq_pushstring(v, k, -1);
        sq_pushinteger(v, 1);
        sq_newslot(v, -3, SQFalse);
    }
    std::string order;
    // A null starts the iteration. Each sq_next pushes key and value, which are popped before the
    // next step.
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* key = nullptr;
        sq_getstring(v, -2, &key);
        order += key;
        sq_pop(v, 2);
    }
    // Pops the iterator and the table.
    sq_pop(v, 2);
    EXPECT_EQ(order, "acb");
    EXPECT_EQ(sq_gettop(v), 0);
}

TEST_F(SquirrelApi, AnUnreachableThreadThatHoldsItselfIsCollected) {
    // The thread gets itself as its argument and suspends holding it, so only the collector can
    // free it.
    ASSERT_TRUE(Run("local t = newthread(function(me) { suspend(me); }); t.call(t);"));
    EXPECT_GE(sq_collectgarbage(v), 1);
    EXPECT_EQ(sq_collectgarbage(v), 0);
}

SQInteger CountRelease(SQUserPointer p, SQInteger size) {
    // the user data's own memory starts with the address of the counter
    int* counter = *static_cast<int**>(p);
    *counter += static_cast<int>(size);
    return 1;
}

TEST_F(SquirrelApi, UserDataAndUserPointersAreValuesWithTheirOwnTypes) {
    int released = 0;
    // The userdata's own bytes store the counter's address, which CountRelease reads back.
    auto** slot = static_cast<int**>(sq_newuserdata(v, sizeof(int*)));
    *slot = &released;
    sq_setreleasehook(v, -1, CountRelease);
    // released's address is used only as a tag to compare.
    sq_settypetag(v, -1, &released);
    sq_newtable(v);
    sq_pushstring(v, "kind", -1);
    sq_pushstring(v, "mine", -1);
    sq_newslot(v, -3, SQFalse);
    // The table holding `kind` becomes ud's delegate and is popped, so ud.kind reads "mine".
    ASSERT_TRUE(SQ_SUCCEEDED(sq_setdelegate(v, -2)));
    SQUserPointer tag = nullptr;
    SQUserPointer data = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &data, &tag)));
    EXPECT_EQ(tag, &released);
    EXPECT_EQ(data, static_cast<SQUserPointer>(slot));
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    // The stack is ud, root, "ud", so -3 copies the userdata as the value.
    sq_push(v, -3);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, "ptr", -1);
    sq_pushuserpointer(v, &released);
    sq_newslot(v, -3, SQFalse);
    // After this, only the global holds ud, so `delete ::ud` frees it and the hook adds
    // sizeof(int*).
    sq_settop(v, 0);
    EXPECT_TRUE(Run("print(typeof ud + \" \" + ud.kind + \" \" + typeof ptr); delete ::ud;"));
    EXPECT_EQ(capture.out, "userdata mine userdata"); // the language names both kinds "userdata"
    EXPECT_EQ(released, static_cast<int>(sizeof(int*)));
}

TEST_F(SquirrelApi, ScriptErrorsAreValuesOfAnyTypeForTheHost) {
    // A thrown table gives the handler a non-string error.
    EXPECT_FALSE(Run("throw { code = 12 };"));
    EXPECT_EQ(capture.runtimeErrors.back(), "(not a string)");
    sq_getlasterror(v);
    // The last error keeps the thrown value's own type.
    EXPECT_EQ(sq_gettype(v, -1), OT_TABLE);
    sq_pop(v, 1);
}

// ---------------------------------------------------------------- runaway scripts

int g_budgetChecks = 0;
// Budget checks that pass before the hook starts refusing. Both counters are reset in SetUp and
// again for each case.
int g_budgetAllowed = 0;

// A host's time limit, counted in budget checks instead of milliseconds.
SQRESULT LimitedBudget(HSQUIRRELVM v) {
    // The first g_budgetAllowed calls pass; every call after that throws the host's message.
    if (++g_budgetChecks <= g_budgetAllowed)
        return SQ_OK;
    return sq_throwerror(v, "the script ran too long");
}

class SquirrelBudget : public SquirrelApi {
protected:
    void SetUp() override {
        SquirrelApi::SetUp();
        g_budgetChecks = 0;
        g_budgetAllowed = 50;
        // Every test of this fixture runs with 50 passing checks.
        sq_setbudgethook(v, LimitedBudget, 1000);
    }
};

TEST_F(SquirrelBudget, EndlessLoopsAndRecursionsStopWithTheHostsErrorWhateverTheScriptCatches) {
    struct Case {
        const char* script;
    };
    // Endless loops of every form: recursion with two calls per level (depth stays at 61 but the
    // call count explodes), a loop in a native callback, in a thread and in a generator, and a
    // loop that tries to catch its own stop.
    const Case cases[] = {
        {"while (true) {}"},
        {"for (;;) {}"},
        {"do {} while (1);"},
        {"local i = 0; while (i >= 0) i++;"},
        {"foreach (x in [1]) while (x) {}"},
        {"while (true) { try { while (true) {} } catch (e) { print(\"caught \"); } }"},
        {"function spin(n) { if (n > 60) return 0; spin(n + 1); spin(n + 1); } spin(0);"},
        {"[1, 2].map(function(x) { while (true) {} });"},
        {"local t = newthread(function() { while (true) {} }); t.call();"},
        {"function g() { yield 1; while (true) {} } local it = g(); resume it; resume it;"},
    };
    for (const Case& c : cases) {
        capture.runtimeErrors.clear();
        capture.out.clear();
        g_budgetChecks = 0;
        // The counter is reset so each case starts with the full allowance.
        EXPECT_FALSE(Run(c.script)) << c.script;
        ASSERT_FALSE(capture.runtimeErrors.empty()) << c.script;
        EXPECT_EQ(capture.runtimeErrors.back(), "the script ran too long") << c.script;
        // "caught" in the output would mean the script's catch intercepted the host's stop.
        EXPECT_EQ(capture.out.find("caught"), std::string::npos) << "try/catch swallowed the stop: " << c.script;
    }
    // once the host has control again, scripts run and catch their own errors as ever
    g_budgetChecks = 0;
    // With the counter reset, the allowance covers this bounded loop, and the script's own throw
    // is caught as usual.
    EXPECT_TRUE(Run("try { throw \"own\"; } catch (e) { print(e); } for (local i = 0; i < 10000; i++) {}"));
    EXPECT_EQ(capture.out, "own");
}

TEST_F(SquirrelBudget, AHookThatFailsWithoutAnErrorStopsTheScriptWithADefaultText) {
    // The hook fails without setting an error, so the stop carries a default text.
    sq_setbudgethook(v, [](HSQUIRRELVM) -> SQRESULT { return SQ_ERROR; }, 10);
    EXPECT_FALSE(Run("while (true) {}"));
    ASSERT_FALSE(capture.runtimeErrors.empty());
    EXPECT_EQ(capture.runtimeErrors.back(), "the script ran out of time");
    // A null hook removes the limit, so the long loop finishes.
    sq_setbudgethook(v, nullptr, 0);
    EXPECT_TRUE(Run("local n = 0; for (local i = 0; i < 100000; i++) n++; print(n);"));
    EXPECT_EQ(capture.out, "100000");
}

TEST_F(SquirrelApi, DeepRecursionIsAnErrorTheScriptCanCatch) {
    // Plain script recursion fails with "stack overflow", and recursion through map's native call
    // with "Native stack overflow". Both are caught, so the handler stays silent.
    EXPECT_TRUE(Run("function down(n) { return 1 + down(n + 1); }"
                    "try { down(0); } catch (e) { print(e); }"
                    "function viaNative(n) { return [n].map(@(x) viaNative(x + 1)); }"
                    "try { viaNative(0); } catch (e) { print(\" \" + e); }"));
    EXPECT_EQ(capture.out, "stack overflow Native stack overflow");
    EXPECT_TRUE(capture.runtimeErrors.empty());
}

TEST_F(SquirrelApi, AllocationsBeyondTheMemoryLimitFailWithACatchableError) {
    SQUnsignedInteger base = sq_getmemoryusage(v);
    // The limit is 1 MiB above what the freshly set up machine already uses.
    sq_setmemorylimit(v, base + (1u << 20));
    struct Case {
        const char* grow;
    };
    const Case cases[] = {
        {"local a = []; while (true) a.append(\"item\" + a.len());"},
        {"local t = {}; for (local i = 0; ; i++) t[i] <- i;"},
        {"local s = \"x\"; while (true) s += s;"},
        {"local a = array(10000000, 0);"},
        {"local b = blob(0); while (true) b.writen(1, 'l');"},
        {"function deep(n) { local a = n, b = n, c = n; return 1 + deep(n + 1); } deep(0);"},
        {"class Node { next = null; } local head = Node(); while (true) { local n = Node(); n.next = head; head = n; }"},
    };
    for (const Case& c : cases) {
        capture.out.clear();
        // Every growth case is wrapped in a try, so Run succeeds and the catch prints the error.
        std::string script = std::string("try { ") + c.grow + " } catch (e) { print(e); }";
        EXPECT_TRUE(Run(script)) << c.grow;
        // The deep recursion case may reach the stack limit before the memory limit.
        EXPECT_TRUE(capture.out == "out of memory" || capture.out == "stack overflow") << c.grow << ": " << capture.out;
        EXPECT_LE(sq_getmemoryusage(v), base + (1u << 20)) << c.grow;
    }
    // what the failed scripts held is given back, and an uncaught failure reaches the handler
    EXPECT_LT(sq_getmemoryusage(v), base + (64u << 10));
    EXPECT_FALSE(Run("local a = []; while (true) a.append([1, 2, 3]);"));
    ASSERT_FALSE(capture.runtimeErrors.empty());
    EXPECT_EQ(capture.runtimeErrors.back(), "out of memory");
    // the host's own values are never refused
    std::string big(2u << 20, 'h');
    sq_pushstring(v, big.data(), static_cast<SQInteger>(big.size()));
    EXPECT_EQ(sq_getsize(v, -1), static_cast<SQInteger>(big.size()));
    sq_pop(v, 1);
    // 0 removes the limit.
    sq_setmemorylimit(v, 0);
    EXPECT_TRUE(Run("local a = array(200000, 1); print(a.len());"));
}

// Running out of memory at any allocation of any kind of work (collection included) leaves neither a leak nor a
// broken machine.
TEST_F(SquirrelApi, RunningOutOfMemoryAtAnyPointLeavesTheMachineWhole) {
    const char* work =
        "local t = {}; for (local i = 0; i < 40; i++) t[\"k\" + i] <- [i, i * 2, { v = i }];"
        "class P { x = 0; constructor(v) { x = v; } function _tostring() { return \"P\" + x; } }"
        "local ps = t.keys().map(@(k) P(k.len())); ps.sort(@(a, b) a.x <=> b.x);"
        "local s = \"\"; foreach (p in ps) s += p; local parts = split(s, \"P\");"
        "function gen(n) { for (local i = 0; i < n; i++) yield i; } foreach (v in gen(20)) s += v;"
        "local th = newthread(function(a) { local b = suspend(a + 1); return [a, b]; }); th.call(1); th.wakeup(2);"
        "local fns = []; for (local i = 0; i < 10; i++) fns.append(@() i + s.len());"
        "local b = blob(); for (local i = 0; i < 64; i++) b.writen(i, 'i'); b.seek(0); b.readblob(16);"
        "regexp(\"(\\\\w+)=(\\\\d+)\").capture(\"key=123\"); format(\"%d %s %f\", 1, s.slice(0, 3), 2.5);"
        "local c = clone t; c.clear(); escape(s); s.toupper();"
        "local cyc = { kind = class { a = 1; function f() {} } }; cyc.me <- cyc; cyc = null; collectgarbage();";
    SQUnsignedInteger base = sq_getmemoryusage(v);
    int failures = 0;
    // 160 limits, from base to base + 159000 in steps of 1000. Each run either completes or fails
    // with "out of memory" at a different allocation.
    for (SQUnsignedInteger extra = 0; extra < 160000; extra += 1000) {
        sq_setmemorylimit(v, base + extra);
        capture.runtimeErrors.clear();
        if (!Run(work)) {
            ++failures;
            ASSERT_FALSE(capture.runtimeErrors.empty()) << extra;
            EXPECT_EQ(capture.runtimeErrors.back(), "out of memory") << extra;
        }
        // The limit is lifted before collecting, so the cleanup itself can't run out of memory.
        sq_setmemorylimit(v, 0);
        sq_collectgarbage(v);
        EXPECT_LT(sq_getmemoryusage(v), base + 16384) << "memory kept after a failure at " << extra;
        EXPECT_EQ(sq_gettop(v), 0) << extra;
        // A small script must still run after every failure.
        EXPECT_TRUE(Run("local probe = [1, 2, 3].map(@(x) x * 2); assert(probe[2] == 6);")) << extra;
    }
    EXPECT_GT(failures, 10) << "the limits tried should make the work fail at many points";
    EXPECT_TRUE(Run(work)) << "without a limit the work completes";
}

// The length comes from sq_getstringandsize, so the comparison is byte for byte over the full
// length.
SQInteger ByteLength(HSQUIRRELVM v) {
    const SQChar* s = nullptr;
    SQInteger len = 0;
    sq_getstringandsize(v, 2, &s, &len);
    std::string bytes(s, static_cast<size_t>(len));
    sq_pushbool(v, bytes == "gr\xC3\xBC\xC3\x9F \xE2\x9C\x93");
    return 1;
}

// UTF-8 source reaches the compiler byte by byte, and its strings reach natives byte for byte.
TEST_F(SquirrelApi, NonAsciiSourceTextReachesNativesUnchanged) {
    // ".s": `this` plus one string.
    RegisterGlobal("exact", ByteLength, 2, ".s");
    // The literal is 10 bytes, so s.len() reports 10.
    EXPECT_TRUE(Run("local s = \"gr\xC3\xBC\xC3\x9F \xE2\x9C\x93\"; print(s.len() + \" \" + exact(s) + \" \" + exact(\"x\"));"));
    EXPECT_EQ(capture.out, "10 true false");
}

} // namespace
