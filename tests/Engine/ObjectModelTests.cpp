/*
 * Tests the reference-counted base object and the smart pointers built on it. Objects start with
 * one reference, and the last Release destroys them. Weak pointers read null once the object is
 * gone. Per-engine user-data records are asked in turn when the count reaches zero; any of them
 * may hold the object alive until FinishUserData or Obliterate. Other cases cover destructor
 * callbacks that re-enter the object, logging on a null dereference, concurrent strong copies and
 * slot-pool storage. The probe structs write into test-local variables, so each test can see
 * exactly when and how often destruction happened.
 */
#include "Engine/Context.h"
#include "Engine/CorvaneReference.h"
#include "Engine/ObjectValue.h"
#include "Engine/ScriptingVM.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace Corvane3D;

namespace {

// Each destruction adds one to the caller's counter. A double destroy therefore shows up as 2, and
// the counter must outlive the object.
struct CountedProbe : CBaseObject {
    explicit CountedProbe(int* destroyed) : m_destroyed(destroyed) {}
    ~CountedProbe() override { ++*m_destroyed; }
    int* m_destroyed;
};

// Stands in for a script engine record: vetoes destruction while its wrapper is "alive".
struct VetoRecord : IUserData {
    explicit VetoRecord(bool* alive) : m_alive(alive) {}
    // Answers the destruction query from the caller's flag. While it is true, the object survives
    // a last Release with a count of 0.
    bool Destruct() override { return *m_alive; }
    bool* m_alive;
};

// Stands in for a module destructor record whose callback touches the dying object.
struct TouchingRecord : IUserData {
    TouchingRecord(CBaseObject* object, CBaseObject** lateSlot) : m_object(object), m_lateSlot(lateSlot) {}
    // Runs while the object is being torn down. The AddRef/Release pair must not start a second
    // destruction, and the slot registered by CreateReference is expected to read null once
    // teardown ends.
    ~TouchingRecord() override
    {
        m_object->AddRef();
        m_object->Release();
        m_object->CreateReference(m_lateSlot);
    }
    CBaseObject* m_object;
    CBaseObject** m_lateSlot;
};

// An engine's record that notes when it is asked and destroyed; it vetoes while `alive` is set.
struct EngineRecord : IUserData {
    EngineRecord(std::string name, const bool* alive, std::vector<std::string>* trace)
        : m_name(std::move(name)), m_alive(alive), m_trace(trace)
    {
    }
    ~EngineRecord() override { m_trace->push_back("destroyed " + m_name); }
    // Logs the query before answering, so tests can check the order in which engines are asked.
    bool Destruct() override
    {
        m_trace->push_back("asked " + m_name);
        return *m_alive;
    }
    std::string m_name;
    const bool* m_alive;
    std::vector<std::string>* m_trace;
};

// Captures what the context writes to the console.
struct CapturedConsole {
    // Points the global context at this console for the fixture's lifetime. The destructor clears
    // the global before closing the file, so nothing is written to a closed stream.
    CapturedConsole() : file(std::tmpfile()) { context.SetConsole(file); GGlobal.m_pContext = &context; }
    ~CapturedConsole()
    {
        GGlobal.m_pContext = nullptr;
        std::fclose(file);
    }
    std::string Text()
    {
        // Writes may still sit in the stream buffer, and the position is at the end. Flushing and
        // rewinding makes the whole output readable from the start.
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        return text;
    }
    FILE* file;
    Context context;
};

} // namespace

TEST(ObjectModel, CountStartsAtOneAndLastReleaseDestroys)
{
    int destroyed = 0;
    auto* object = new CountedProbe(&destroyed);
    // A new object is already owned by its creator, so no AddRef is needed before the first
    // Release.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectModel, WeakReferencesReadNullAfterDestructionAndDetachSafely)
{
    int destroyed = 0;
    auto strong = MakeStrong<CountedProbe>(&destroyed);
    auto first = std::make_unique<Weak<CountedProbe>>(strong.Get());
    Weak<CountedProbe> second(strong.Get());
    second = strong.Get(); // re-assigning the same object keeps one registration
    // Clear drops the only strong reference. The two weak pointers do not keep the object alive,
    // so it is destroyed here, and both must read null.
    strong.Clear();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(first->Get(), nullptr);
    EXPECT_EQ(second.Get(), nullptr);
    first.reset(); // must not touch the freed object (ASan would report it)
}

TEST(ObjectModel, StrongAssignedItsOwnPointerKeepsTheCount)
{
    int destroyed = 0;
    auto strong = MakeStrong<CountedProbe>(&destroyed);
    CountedProbe* raw = strong.Get();
    // Assigning the held pointer to itself must not let the count touch zero between release and
    // re-acquire. The count stays at 1.
    strong = raw;
    EXPECT_EQ(raw->GetRefCount(), 1);
    // The copy adds one, giving 2. Both Strongs release at scope end, so the probe is destroyed
    // exactly once.
    Strong<CountedProbe> copy = strong;
    EXPECT_EQ(raw->GetRefCount(), 2);
}

TEST(ObjectModel, ReassigningFromTheOnlyOwnerOfTheNewObjectIsSafe)
{
    // A strong reference owned by the old object points to the new one.
    struct Holder : CBaseObject {
        Strong<CBaseObject> next;
    };
    auto holder = MakeStrong<Holder>();
    int destroyed = 0;
    holder->next = MakeStrong<CountedProbe>(&destroyed);
    Strong<CBaseObject> cursor = holder.Get();
    holder.Clear();
    // Before this line the probe's count is 1, held by holder->next, and Holder is held only by
    // cursor. The new target must be AddRef'd first (probe 2). Releasing Holder then destroys it,
    // and its next drops the probe back to 1. Releasing the old value first would destroy the
    // probe here.
    cursor = cursor.Get() ? static_cast<Holder*>(cursor.Get())->next.Get() : nullptr;
    EXPECT_EQ(destroyed, 0);
    cursor.Clear();
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectModel, LiveJavaScriptWrapperKeepsTheObjectUntilObliterated)
{
    int destroyed = 0;
    bool wrapperAlive = true;
    auto* object = new CountedProbe(&destroyed);
    object->SetUserData(CScriptingVM::GetEngineId("SpiderMonkey"), std::make_unique<VetoRecord>(&wrapperAlive));
    // Release reports 0, yet the vetoing record keeps the object alive. Only Obliterate destroys
    // it regardless.
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 0);
    object->Obliterate();
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectModel, EveryEngineRecordMayVetoAndTheObjectWaitsForTheLastWrapper)
{
    // Arbitrary engine ids, so this test does not depend on any engine's name.
    constexpr uint32_t EngineA = 0xA;
    constexpr uint32_t EngineB = 0xB;
    struct Case {
        const char* name;
        bool vetoA;
        bool vetoB;
        // The engines whose wrappers go, in order; the object is destroyed after the last.
        std::vector<uint32_t> finished;
    };
    const Case cases[] = {
        {"no wrapper alive", false, false, {}},
        {"one wrapper alive", true, false, {EngineA}},
        {"the other engine's wrapper alive", false, true, {EngineB}},
        {"both alive, first engine's goes first", true, true, {EngineA, EngineB}},
        {"both alive, second engine's goes first", true, true, {EngineB, EngineA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> trace;
        int destroyed = 0;
        auto* object = new CountedProbe(&destroyed);
        // The records read the case's veto flags at query time, through pointers to the case
        // fields.
        object->SetUserData(EngineA, std::make_unique<EngineRecord>("A", &c.vetoA, &trace));
        object->SetUserData(EngineB, std::make_unique<EngineRecord>("B", &c.vetoB, &trace));
        // Both records are asked, A then B, even when A vetoes. Every engine must hear of the
        // release.
        EXPECT_EQ(object->Release(), 0);
        // Each engine is told, so that each drops its hold on its own wrapper.
        ASSERT_GE(trace.size(), 2u);
        EXPECT_EQ(trace[0], "asked A");
        EXPECT_EQ(trace[1], "asked B");
        // Each FinishUserData drops one engine's hold. The probe must survive until the last
        // listed engine finishes, and with no veto it is destroyed by the Release itself.
        for (size_t i = 0; i < c.finished.size(); ++i) {
            EXPECT_EQ(destroyed, 0) << "before wrapper " << i << " went";
            object->FinishUserData(c.finished[i]);
        }
        EXPECT_EQ(destroyed, 1);
    }
}

TEST(ObjectModel, AnObjectTakenBackBeforeItsWrapperWentLivesOnWithoutThatRecord)
{
    constexpr uint32_t Engine = 0xA;
    std::vector<std::string> trace;
    bool alive = true;
    int destroyed = 0;
    auto* object = new CountedProbe(&destroyed);
    object->SetUserData(Engine, std::make_unique<EngineRecord>("A", &alive, &trace));
    // Release brings the count to 0 and A vetoes. The AddRef then takes the object back.
    object->Release();
    object->AddRef();
    // Finishing the engine now destroys its record but not the object, since the count is 1.
    object->FinishUserData(Engine);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->GetUserData(Engine), nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"asked A", "destroyed A"}));
    // No record is left to ask, so this Release destroys the object at once.
    EXPECT_EQ(object->Release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(ObjectModel, EngineRecordsAreReplacedPerEngineAndDestroyedInTheOrderTheyCame)
{
    std::vector<std::string> trace;
    const bool dead = false;
    int destroyed = 0;
    auto* object = new CountedProbe(&destroyed);
    // The ids are added out of numeric order (3, 1, 2) to show that records follow arrival, not
    // id.
    object->SetUserData(3, std::make_unique<EngineRecord>("squirrel", &dead, &trace));
    object->SetUserData(1, std::make_unique<EngineRecord>("lua", &dead, &trace));
    object->SetUserData(2, std::make_unique<EngineRecord>("js", &dead, &trace));
    // Replacing id 1 destroys the old record immediately. Setting id 2 to null destroys and
    // removes it.
    object->SetUserData(1, std::make_unique<EngineRecord>("lua again", &dead, &trace));
    object->SetUserData(2, nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"destroyed lua", "destroyed js"}));
    EXPECT_NE(object->GetUserData(1), nullptr);
    EXPECT_EQ(object->GetUserData(2), nullptr);
    trace.clear();
    object->Release();
    EXPECT_EQ(destroyed, 1);
    // Squirrel arrived first, so it is asked and destroyed before the replacement record for id 1.
    // All asks come before all destructions.
    EXPECT_EQ(trace, (std::vector<std::string>{"asked squirrel", "asked lua again", "destroyed squirrel",
                                               "destroyed lua again"}));
}

TEST(ObjectModel, DestructorCallbackThatTouchesTheObjectDoesNotDestroyItTwice)
{
    int destroyed = 0;
    CBaseObject* lateSlot = nullptr;
    auto* object = new CountedProbe(&destroyed);
    lateSlot = object;
    // The touching record's destructor runs during teardown. The counter must end at 1, not 2, and
    // its late weak slot must be cleared.
    object->SetUserData(CScriptingVM::GetEngineId("Module"), std::make_unique<TouchingRecord>(object, &lateSlot));
    object->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(lateSlot, nullptr);
}

TEST(ObjectModel, NullDereferenceLogsTheAssertionAndContinues)
{
    CapturedConsole console;
    Strong<CountedProbe> empty;
    // Dereferencing an empty Strong yields null instead of crashing. It writes the failed
    // assertion and its expression to the context console.
    EXPECT_EQ(empty.operator->(), nullptr);
    const std::string text = console.Text();
    EXPECT_NE(text.find("Assertion failed!"), std::string::npos);
    EXPECT_NE(text.find("Expression: m_pRef"), std::string::npos);
}

TEST(ObjectModel, ConcurrentStrongCopiesLoseNoCounts)
{
    int destroyed = 0;
    auto shared = MakeStrong<CountedProbe>(&destroyed);
    Weak<CountedProbe> observer(shared.Get());
    // Each iteration adds two references and drops them again, in both threads at once. The count
    // only returns to 1 if every increment and decrement is atomic.
    auto churn = [&] {
        for (int i = 0; i < 200000; ++i) {
            Strong<CountedProbe> copy = shared;
            Strong<CountedProbe> another(copy);
            another = nullptr;
        }
    };
    std::thread a(churn), b(churn);
    a.join();
    b.join();
    EXPECT_EQ(shared->GetRefCount(), 1);
    EXPECT_EQ(destroyed, 0);
    shared.Clear();
    EXPECT_EQ(destroyed, 1);
    // The weak observer registered before the churn must still be cleared when the object finally
    // dies.
    EXPECT_EQ(observer.Get(), nullptr);
}

TEST(ObjectModel, SlotPoolObjectsReturnTheirSlot)
{
    // A pool of 4 slots, each the size of a probe.
    CSlotPool pool(sizeof(CountedProbe), 4);
    int destroyed = 0;
    void* storage = pool.Allocate(sizeof(CountedProbe));
    ASSERT_NE(storage, nullptr);
    auto* object = new (storage) CountedProbe(&destroyed);
    // Tells the object that its storage came from the pool. On destruction the slot goes back to
    // the pool rather than through delete, which would be wrong for placement-new storage.
    object->SetSlotPool(&pool);
    EXPECT_EQ(pool.GetUsedSlots(), 1u);
    object->Release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(pool.GetUsedSlots(), 0u);
    // The freed slot is handed out again, at the same address.
    EXPECT_EQ(pool.Allocate(sizeof(CountedProbe)), storage);
}
