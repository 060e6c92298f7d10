// The "Element" and "NetObjectFlags" script classes and the global element functions.

#include "Multiplayer/NetObjectMgr.h"

#include "Engine/NativeBinder.h"
#include "Engine/ReflectedClass.h"
#include "Engine/Scripting.h"
#include "Multiplayer/NetMachines.h"
#include "Scripting/Resource.h"

#include <optional>
#include <string_view>

namespace Corvane3D {

namespace {

// What scripts get from an element's "netFlags": its flags, reached through a weak reference, so
// a flags object kept after the element was destroyed reaches nothing.
class CNetObjectFlags : public CBaseObject {
public:
    // Stores the element only as a weak reference, so holding a flags object does not keep the
    // element registered or alive.
    explicit CNetObjectFlags(CNetObject* element) : m_pElement(element) {}
    // Gives null once the element is gone; each flag getter and setter checks for that before it
    // touches any bits.
    CNetObject* GetElement() const { return m_pElement.Get(); }

private:
    Weak<CNetObject> m_pElement;
};

using Manager = PrivateData<CNetObjectMgr>;
using ThisElement = MethodThis<CNetObject>;
using ThisFlags = MethodThis<CNetObjectFlags>;

// One script-visible flag: the property name, the bit it reads or writes in the element's net
// flags, and whether scripts may assign it.
struct tFlagProperty {
    const char* name;
    uint16_t flag;
    bool writable;
};

constexpr tFlagProperty g_FlagProperties[] = {
    {"registered", NETOBJECT_REGISTERED, false},
    {"deleting", NETOBJECT_DELETING, false},
    {"onAllDimensions", NETOBJECT_ON_ALL_DIMENSIONS, true},
    {"forcedSyncer", NETOBJECT_FORCED_SYNCER, true},
    {"findSyncer", NETOBJECT_FIND_SYNCER, true},
    {"sendSync", NETOBJECT_SEND_SYNC, true},
    {"distanceStreaming", NETOBJECT_DISTANCE_STREAMING, true},
    {"alwaysExistForSyncer", NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true},
    {"defaultExistance", NETOBJECT_DEFAULT_EXISTANCE, true},
    {"transient", NETOBJECT_TRANSIENT, true},
    {"onlySyncIfDetached", NETOBJECT_ONLY_SYNC_IF_DETACHED, true},
    {"networked", NETOBJECT_NETWORKED, true},
};

// Each flag's getter and setter, one pair per table entry.
template <size_t I>
bool GetFlag(CNativeState* state, int argumentCount, void* privateData)
{
    return BindNative<[](CNativeState& call, ThisFlags flags) {
        CNetObject* element = flags->GetElement();
        if (!element)
            return call.Error("The element no longer exists");
        return element->HasNetFlag(g_FlagProperties[I].flag);
    }>(state, argumentCount, privateData);
}

// Instantiated only for entries marked writable. For the others, RegisterFlagProperties passes
// nullptr as the setter, so the property is read-only.
template <size_t I>
bool SetFlag(CNativeState* state, int argumentCount, void* privateData)
{
    return BindNative<[](CNativeState& call, ThisFlags flags, bool value) {
        CNetObject* element = flags->GetElement();
        if (!element) {
            call.Error("The element no longer exists");
            return;
        }
        element->SetNetFlag(g_FlagProperties[I].flag, value);
    }>(state, argumentCount, privateData);
}

// A comma-operator fold expands into one AddProperty call per index. Called with
// make_index_sequence of the table size, it registers every entry exactly once, in table order.
template <size_t... I>
void RegisterFlagProperties(ReflectedClass* cls, void* privateData, std::index_sequence<I...>)
{
    (cls->AddProperty(privateData, g_FlagProperties[I].name, ARGUMENT_BOOLEAN, GetFlag<I>,
                      g_FlagProperties[I].writable ? SetFlag<I> : nullptr),
     ...);
}

// The syncer property takes a slot index, a client or null.
void SetSyncerProperty(CNativeState& state, ThisElement element, Manager manager, const CArgument* value)
{
    // A number is used as a raw slot index and set directly. The forced-syncer check below does
    // not apply on this path.
    if (value && value->IsNumber()) {
        int32_t index = -1;
        value->ToNumber(index);
        element->SetSyncerId(index);
        return;
    }
    CNetMachine* client = nullptr;
    // Any value that is not a number must pass the client class check; if it fails, the element is
    // left unchanged.
    if (!state.CheckClass(manager->GetClientClass(), 0, true, client))
        return;
    // Through this property a forced syncer is never replaced, and a syncer assigned here is never
    // forced, since the second argument is false.
    if (!element->HasNetFlag(NETOBJECT_FORCED_SYNCER))
        element->SetSyncer(client, false);
}

void SetNameProperty(CNativeState& state, ThisElement element, const CArgument* value)
{
    // Null or an absent value removes the name rather than storing an empty one.
    if (!value || value->IsNull()) {
        element->ClearName();
        return;
    }
    const char* text = nullptr;
    size_t length = 0;
    // The length is passed on, so the string_view keeps the whole string even if it contains zero
    // bytes.
    if (state.CheckString(0, text, &length))
        element->SetName(std::string_view(text, length));
}

// The value may be of any type (the '.' in "ts.|b"). When the script omits the trailing boolean,
// sync defaults to true. An absent value is reported against argument 1. A value the element
// refuses to store becomes a script error.
bool SetData(CNativeState& state, ThisElement element, std::string_view key, const CArgument* value,
             std::optional<bool> sync)
{
    if (!value)
        return state.ArgumentError("Value", 1);
    if (!element->SetData(key, value, sync.value_or(true)))
        return state.Error("data is not storable");
    return true;
}

// A position the element cannot report becomes a script error rather than a silent default;
// SetPositionOf treats a refused move the same way.
CVector3D GetPositionOf(CNativeState& state, ThisElement element)
{
    CVector3D position;
    if (!element->GetPosition(position))
        state.Error("Unable to get position");
    return position;
}

void SetPositionOf(CNativeState& state, ThisElement element, CVector3D position)
{
    if (!element->SetPosition(position))
        state.Error("Unable to set position");
}

// Shared by the rotation property and the getRotation function, so both report the same error.
CVector3D GetRotationOf(CNativeState& state, ThisElement element)
{
    CVector3D rotation;
    if (!element->GetRotation(rotation))
        state.Error("Unable to get rotation");
    return rotation;
}

void SetRotationOf(CNativeState& state, ThisElement element, CVector3D rotation)
{
    if (!element->SetRotation(rotation))
        state.Error("Unable to set the rotation");
}

// Adds the elements in the order given; an empty vector gives an empty array.
Strong<CArgumentArray> ElementList(const std::vector<CNetObject*>& elements)
{
    auto list = MakeStrong<CArgumentArray>(elements.size());
    for (CNetObject* element : elements)
        list->AddObject(element);
    return list;
}

} // namespace

// Creates both script classes and maps the native types to them. m_pClientClass is mapped here but
// not created here, so it must already exist when this runs.
void CNetObjectMgr::RegisterElementFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();
    m_pElementClass = global->NewClass("Element");
    m_pFlagsClass = global->NewClass("NetObjectFlags");
    m_pScripting->SetNativeClass<CNetObject>(m_pElementClass);
    m_pScripting->SetNativeClass<CNetObjectFlags>(m_pFlagsClass);
    m_pScripting->SetNativeClass<CNetMachine>(m_pClientClass);

    // The flag properties go on the flags class, not on Element; scripts reach them through
    // element.netFlags.
    RegisterFlagProperties(m_pFlagsClass, this, std::make_index_sequence<std::size(g_FlagProperties)>());

    ReflectedClass* element = m_pElementClass;
    // Every registration passes the manager as its private data. Lambdas that take a Manager
    // parameter receive it from there.
    element->AddProperty(this, "id", ARGUMENT_INTEGER, BindNative<[](ThisElement e) { return e->GetId(); }>);
    element->AddProperty(this, "type", ARGUMENT_INTEGER, BindNative<[](ThisElement e) { return e->GetType(); }>);
    // In the signature string, 't' is the element itself and 'i' is the integer mask.
    element->RegisterFunction("isType", "ti", BindNative<[](ThisElement e, int32_t mask) { return e->IsType(mask); }>,
                              this);
    // Each read builds a new flags object, so two reads give two distinct objects that reach the
    // same element.
    element->AddProperty(this, "netFlags", ARGUMENT_OBJECT, BindNative<[](ThisElement e, Manager manager) {
                             auto flags = MakeStrong<CNetObjectFlags>(e);
                             flags->SetReflectedClass(manager->GetNetObjectFlagsClass());
                             return flags;
                         }>);
    element->AddProperty(this, "isLocal", ARGUMENT_BOOLEAN, BindNative<[](ThisElement e) { return e->IsLocal(); }>);
    // An unregistered element always counts as synced here. A registered one counts only if its
    // syncer is our machine, and never when there is no machine list.
    element->AddProperty(this, "isSyncer", ARGUMENT_BOOLEAN, BindNative<[](ThisElement e, Manager manager) {
                             CNetMachines* machines = manager->GetMachines();
                             return !e->IsRegistered() || (machines && e->GetSyncer() == machines->GetOurMachine());
                         }>);
    // The value does not depend on the element: it is true for every element when the manager is
    // server side, and false otherwise.
    element->AddProperty(this, "isOwner", ARGUMENT_BOOLEAN,
                         BindNative<[](Manager manager) { return manager->IsServerSide(); }>);
    element->AddProperty(this, "syncer", ARGUMENT_OBJECT, BindNative<[](ThisElement e) { return e->GetSyncer(); }>,
                         BindNative<SetSyncerProperty>);
    // The setter goes straight to SetSyncerId, just like a number assigned to syncer.
    element->AddProperty(this, "syncerId", ARGUMENT_INTEGER, BindNative<[](ThisElement e) { return e->GetSyncerId(); }>,
                         BindNative<[](ThisElement e, int32_t index) { e->SetSyncerId(index); }>);
    element->AddProperty(this, "dimension", ARGUMENT_INTEGER,
                         BindNative<[](ThisElement e) { return e->GetDimension(); }>,
                         BindNative<[](ThisElement e, int32_t dimension) { e->SetDimension(dimension); }>);
    // A refused move (a cycle, a full parent) leaves the element where it was; the setter says nothing.
    element->AddProperty(this, "parent", ARGUMENT_NETOBJECT, BindNative<[](ThisElement e) { return e->GetParent(); }>,
                         BindNative<[](ThisElement e, OrNull<CNetObject> parent) { e->SetParent(parent); }>);
    // Checks every child slot up to MaxChildren and skips empty ones, so the array has no holes
    // and stays in slot order.
    element->AddProperty(this, "children", ARGUMENT_ARRAY, BindNative<[](ThisElement e) {
                             std::vector<CNetObject*> children;
                             for (size_t slot = 0; slot < CNetObject::MaxChildren; ++slot) {
                                 if (CNetObject* child = e->GetChild(slot))
                                     children.push_back(child);
                             }
                             return ElementList(children);
                         }>);
    // An element without a name reads as null (nullopt), which scripts can tell apart from an
    // empty string.
    element->AddProperty(this, "name", ARGUMENT_STRING, BindNative<[](ThisElement e) {
                             return e->HasName() ? std::optional<std::string>(e->GetName()) : std::nullopt;
                         }>,
                         BindNative<SetNameProperty>);
    element->AddProperty(this, "resource", ARGUMENT_OBJECT, BindNative<[](ThisElement e) { return e->GetResource(); }>,
                         BindNative<[](ThisElement e, OrNull<CResource> resource) { e->SetResource(resource); }>);
    element->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT,
                         BindNative<[](ThisElement e) { return e->GetStreamInDistance(); }>,
                         BindNative<[](ThisElement e, float distance) { e->SetStreamInDistance(distance); }>);
    element->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT,
                         BindNative<[](ThisElement e) { return e->GetStreamOutDistance(); }>,
                         BindNative<[](ThisElement e, float distance) { e->SetStreamOutDistance(distance); }>);
    // A missing key returns undefined instead of raising an error.
    element->RegisterFunction("getData", "ts", BindNative<[](CNativeState& state, ThisElement e, std::string_view key) {
                                  if (const CArgument* value = e->GetData(key))
                                      state.Return(value);
                                  else
                                      state.ReturnUndefined();
                              }>,
                              this);
    element->RegisterFunction("setData", "ts.|b", BindNative<SetData>, this);
    element->RegisterFunction(
        "removeData", "ts", BindNative<[](ThisElement e, std::string_view key) { e->RemoveData(key); }>, this);
    element->RegisterFunction("removeAllData", "t", BindNative<[](ThisElement e) { e->ClearData(); }>, this);
    // Unlike the syncer property, this function passes a forced flag (default false) and applies
    // no forced-syncer guard of its own.
    element->RegisterFunction("setSyncer", "tx|b",
                              BindNative<[](ThisElement e, OrNull<CNetMachine> client, std::optional<bool> forced) {
                                  e->SetSyncer(client, forced.value_or(false));
                              }>,
                              this);
    // Takes a client object, not null, and looks up per-machine state by that client's slot index,
    // as do existsFor and setExistsFor.
    element->RegisterFunction(
        "isCreatedFor", "tx",
        BindNative<[](ThisElement e, CNetMachine* client) { return e->IsCreatedFor(client->GetIndex()); }>, this);
    element->RegisterFunction(
        "existsFor", "tx", BindNative<[](ThisElement e, CNetMachine* client) { return e->ExistsFor(client->GetIndex()); }>,
        this);
    element->RegisterFunction("setExistsFor", "txb",
                              BindNative<[](ThisElement e, CNetMachine* client, bool exists) {
                                  e->SetExistsFor(client->GetIndex(), exists);
                              }>,
                              this);
    element->RegisterFunction("clearExistsFor", "t", BindNative<[](ThisElement e) { e->ClearExistsFor(); }>, this);
    // The rotation property below and the getRotation/setRotation functions share the same two
    // accessors.
    element->AddProperty(this, "position", ARGUMENT_VECTOR3D, BindNative<GetPositionOf>, BindNative<SetPositionOf>);
    element->AddProperty(this, "rotation", ARGUMENT_VECTOR3D, BindNative<GetRotationOf>, BindNative<SetRotationOf>);
    element->RegisterFunction("getRotation", "t", BindNative<GetRotationOf>, this);
    element->RegisterFunction("setRotation", "tv", BindNative<SetRotationOf>, this);

    global->RegisterFunction("getElementsByType", "i", BindNative<[](Manager manager, int32_t mask) {
                                 return ElementList(manager->GetElementsByType(mask));
                             }>,
                             this);
    // A negative id returns null without consulting the manager.
    global->RegisterFunction(
        "getElementFromId", "i",
        BindNative<[](Manager manager, int32_t id) { return id < 0 ? nullptr : manager->GetElement(id); }>, this);
    global->RegisterFunction("getElementFromName", "s", BindNative<[](Manager manager, std::string_view name) {
                                 return manager->GetElementFromName(name);
                             }>,
                             this);
    global->RegisterFunction("destroyElement", "x", BindNative<[](Manager manager, CNetObject* e) {
                                 return manager->DestroyObject(e, true, false);
                             }>,
                             this);
    // registerNetObject and addToWorld are the same manager call under two names.
    global->RegisterFunction(
        "registerNetObject", "x",
        BindNative<[](Manager manager, CNetObject* e) { return manager->RegisterNetObject(e); }>, this);
    global->RegisterFunction(
        "addToWorld", "x", BindNative<[](Manager manager, CNetObject* e) { return manager->RegisterNetObject(e); }>,
        this);
}

} // namespace Corvane3D
