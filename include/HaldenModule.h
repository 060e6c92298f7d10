#pragma once
// The native module SDK: everything a module library needs to add functions, classes,
// properties and defines to the server's scripts. A module sees only these interfaces; it never
// sees the server's own classes.
//
// Rules every module follows:
// - Each interface is a table of operations in the order declared here (never reorder: the
//   server and the module agree on slots, not names). The first three are those of IUnknown.
// - Every interface pointer handed out carries one reference; release it when done. Counts are
//   plain integers: use the interfaces only on the thread that called the module.
// - Operations that are not plain queries answer a tResult (see the codes below).
// - A callback (native, getter, setter, constructor, hook) returns true after success, with at
//   most one value returned through INativeState, or false after INativeState::SetError.
//
// A module exports, with C linkage:
//   HALDEN_MODULE_EXPORT void* RegisterModule(void* namespaceHandle, Corvane3D::Interfaces::IModuleInterface*);
//   HALDEN_MODULE_NAME("name");                          (optional: exports MODULE_NAME)
//   HALDEN_MODULE_EXPORT void UnregisterModule(void*);  (optional; receives RegisterModule's value)
// RegisterModule normally calls SetInternalName, then GetNamespace, and registers through the
// namespace. Any error reported through IModuleInterface::SetError during RegisterModule makes
// the registration fail and the library is closed again.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define HALDEN_MODULE_VISIBLE __declspec(dllexport)
#else
#define HALDEN_MODULE_VISIBLE __attribute__((visibility("default")))
#endif
// For the exported functions.
#define HALDEN_MODULE_EXPORT extern "C" HALDEN_MODULE_VISIBLE
// Defines the optional "MODULE_NAME" export: HALDEN_MODULE_NAME("example");
#define HALDEN_MODULE_NAME(name)                                                                                   \
    extern "C" {                                                                                                   \
    HALDEN_MODULE_VISIBLE const char* MODULE_NAME = name;                                                        \
    }

namespace Corvane3D {
namespace Interfaces {

// 16 bytes, compared as two 64-bit words.
struct tUUID {
    uint8_t m_bytes[16];
};

inline bool operator==(const tUUID& a, const tUUID& b)
{
    for (int i = 0; i < 16; ++i) {
        if (a.m_bytes[i] != b.m_bytes[i])
            return false;
    }
    return true;
}

using tResult = int32_t;

enum : tResult {
    // Success; for IsA and ToBoolean also "yes".
    RESULT_OK = 0,
    // "No" (IsA, ToBoolean).
    RESULT_NO = 1,
    // Failed with an error text set.
    RESULT_FAILED = -1,
    RESULT_NOT_SUPPORTED = -2,
    RESULT_CREATE_FAILED = -3,
    RESULT_OUT_OF_RANGE = -4,
    RESULT_NOT_FOUND = -5,
    RESULT_INVALID_ARGUMENT = -6,
    RESULT_WRONG_STATE = -7,
};

// Value type ids, as INativeState and IArgument report them.
enum : uint8_t {
    VALUE_NULL = 0,
    VALUE_BOOLEAN = 1,
    VALUE_STRING = 2,
    VALUE_INTEGER = 4,
    VALUE_FLOAT = 5,
    VALUE_ELEMENT = 6,
    VALUE_OBJECT = 7,
    VALUE_VECTOR2D = 8,
    VALUE_VECTOR3D = 9,
    VALUE_VECTOR4D = 10,
    VALUE_MATRIX4X4 = 11,
    VALUE_UNDEFINED = 12,
    VALUE_LONGINTEGER = 15,
    VALUE_DOUBLE = 16,
    VALUE_ARRAY = 17,
    VALUE_DICTIONARY = 18,
    VALUE_FUNCTION = 19,
};

class INativeState;
class IBaseObject;
class IReflectedClass;

// The contract of every module callback: the call's state, the number of arguments the script
// passed and the private pointer given at registration.
using ModuleCallback = bool (*)(INativeState* state, int32_t argumentCount, void* privateData);
// A module destructor: the object being destroyed (valid for the call only) and the private
// pointer given to AddDestructor.
using ModuleDestructor = void (*)(IBaseObject* object, void* privateData);

class IUnknown {
public:
    // Stores the object (or a related one) with one more reference; -5 for an identifier the
    // object does not answer, -6 for a null out pointer.
    virtual tResult GetInterface(const tUUID& id, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class IArgument;
class IArray;
class IFunction;
class IStream;
class IScripting;

class IReflectedClass : public IUnknown {
public:
    virtual const char* GetName() = 0;
    virtual tResult Clear() = 0;
    // 0 when this class is `other` or derives from it, 1 otherwise.
    virtual tResult IsA(IReflectedClass* other) = 0;
    virtual tResult RegisterConstructor(const char* mask, ModuleCallback callback, void* privateData) = 0;
    virtual tResult RegisterClone(ModuleCallback callback, void* privateData) = 0;
    virtual tResult RegisterMove(ModuleCallback callback, void* privateData) = 0;
    virtual tResult RegisterToString(ModuleCallback callback, void* privateData) = 0;
    virtual tResult RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                                     void* privateData) = 0;
    // `setter` null: read-only.
    virtual tResult AddProperty(void* privateData, const char* name, uint8_t valueType, ModuleCallback getter,
                                ModuleCallback setter) = 0;

protected:
    ~IReflectedClass() = default;
};

class IReflectedNamespace : public IUnknown {
public:
    virtual tResult Clear() = 0;
    virtual tResult GetNamespace(const char* name, IReflectedNamespace** out) = 0;
    // The child of that name, created when missing.
    virtual tResult AddNamespace(const char* name, IReflectedNamespace** out) = 0;
    virtual tResult RegisterFunction(const char* name, const char* mask, ModuleCallback callback,
                                     void* privateData) = 0;
    virtual tResult AddProperty(void* privateData, const char* name, uint8_t valueType, ModuleCallback getter,
                                ModuleCallback setter) = 0;
    virtual tResult NewClass(IReflectedClass** out, const char* name, IReflectedClass* parent) = 0;
    virtual const char* GetName() = 0;

protected:
    ~IReflectedNamespace() = default;
};

class IBaseObject : public IUnknown {
public:
    virtual tResult SetPrivate(void* data) = 0;
    virtual void* GetPrivate() = 0;
    virtual tResult IsA(IReflectedClass* cls) = 0;
    // One destructor per object; a second answers -2.
    virtual tResult AddDestructor(ModuleDestructor callback, void* privateData) = 0;
    virtual tResult AssignClass(IReflectedClass* cls) = 0;
    // Null with 0 when the object has no class.
    virtual tResult GetReflectedClass(IReflectedClass** out) = 0;

protected:
    ~IBaseObject() = default;
};

// Carries a stream between module and server; it has no operations of its own.
class IStream : public IUnknown {
protected:
    ~IStream() = default;
};

class IFunction : public IUnknown {
public:
    // Either array may be null; results are moved into `results` on success.
    virtual tResult Call(IArray* arguments, IArray* results) = 0;

protected:
    ~IFunction() = default;
};

class IArgument : public IUnknown {
public:
    virtual tResult Clone(IArgument** out) = 0;
    virtual uint8_t GetType() = 0;
    virtual const char* GetTypeName() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBoolean() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsVector2D() = 0;
    virtual bool IsVector3D() = 0;
    virtual bool IsVector4D() = 0;
    virtual bool IsMatrix4x4() = 0;
    virtual bool IsNumber() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsDictionary() = 0;
    virtual bool IsFunction() = 0;
    // 0 when true, 1 when false.
    virtual tResult ToBoolean() = 0;
    // The text stays valid while the value lives; `length` may be null.
    virtual tResult ToString(const char** text, size_t* length) = 0;
    virtual tResult ToObject(IBaseObject** out, IReflectedClass* cls) = 0;
    virtual tResult ToVector2D(float* x, float* y) = 0;
    virtual tResult ToVector3D(float* x, float* y, float* z) = 0;
    virtual tResult ToVector4D(float* x, float* y, float* z, float* w) = 0;
    virtual tResult ToMatrix4x4(float* matrix16) = 0;
    virtual tResult ToInt32(int32_t* out) = 0;
    virtual tResult ToUInt32(uint32_t* out) = 0;
    virtual tResult ToInt64(int64_t* out) = 0;
    virtual tResult ToUInt64(uint64_t* out) = 0;
    virtual tResult ToSingle(float* out) = 0;
    virtual tResult ToDouble(double* out) = 0;
    virtual tResult ToFunction(IFunction** out) = 0;
    virtual tResult ToStream(IStream** out) = 0;

protected:
    ~IArgument() = default;
};

class IArray : public IUnknown {
public:
    virtual uint32_t GetCount() = 0;
    virtual tResult GetAt(uint32_t index, IArgument** out) = 0;
    virtual tResult Clear() = 0;
    // Empties the array and reserves room for `count` elements.
    virtual tResult Resize(uint32_t count) = 0;
    // Appends a clone of the value.
    virtual tResult Insert(IArgument* value) = 0;
    // Hands every element to `target`, which is emptied first.
    virtual tResult Move(IArray* target) = 0;

protected:
    ~IArray() = default;
};

class IDictionary : public IUnknown {
public:
    virtual tResult Clear() = 0;
    virtual tResult Resize(uint32_t count) = 0;
    virtual tResult Remove(const char* key) = 0;
    virtual tResult Get(const char* key, IArgument** out) = 0;
    // The dictionary keeps the value itself (its own reference).
    virtual tResult Set(const char* key, IArgument* value) = 0;

protected:
    ~IDictionary() = default;
};

class INativeState : public IUnknown {
public:
    // Formats into at most 4,096 bytes and fails the call with that text; returns false.
    virtual bool SetError(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual tResult GetArgument(int32_t index, IArgument** out) = 0;
    virtual bool CheckBoolean(int32_t index, bool* out) = 0;
    virtual bool CheckInt32(int32_t index, int32_t* out) = 0;
    virtual bool CheckUInt32(int32_t index, uint32_t* out) = 0;
    virtual bool CheckInt64(int32_t index, int64_t* out) = 0;
    virtual bool CheckUInt64(int32_t index, uint64_t* out) = 0;
    virtual bool CheckSingle(int32_t index, float* out) = 0;
    virtual bool CheckDouble(int32_t index, double* out) = 0;
    // The text (owned by the argument), or null on failure.
    virtual const char* CheckString(int32_t index, size_t* length) = 0;
    virtual bool CheckVector2D(int32_t index, float* x, float* y) = 0;
    virtual bool CheckVector3D(int32_t index, float* x, float* y, float* z) = 0;
    virtual bool CheckMatrix4x4(int32_t index, float* matrix16) = 0;
    // No value has four components: always false.
    virtual bool CheckVector4D(int32_t index, float* x, float* y, float* z, float* w) = 0;
    virtual bool CheckStream(int32_t index, IStream** out) = 0;
    virtual bool CheckClass(IReflectedClass* cls, int32_t index, bool allowNull, IBaseObject** out) = 0;
    virtual bool CheckObject(int32_t index, IBaseObject** out) = 0;
    virtual bool CheckFunction(int32_t index, IFunction** out) = 0;
    virtual bool CheckThis(IBaseObject** out, IReflectedClass* cls) = 0;
    virtual tResult GetThis(IBaseObject** out, IReflectedClass* cls) = 0;
    // Each Return answers -7 once a value has been returned.
    virtual tResult Return(IArgument* value) = 0;
    virtual tResult ReturnNull() = 0;
    virtual tResult ReturnUndefined() = 0;
    virtual tResult ReturnBoolean(bool value) = 0;
    virtual tResult ReturnString(const char* text, size_t length) = 0;
    virtual tResult ReturnStringZ(const char* text) = 0;
    virtual tResult ReturnInt32(int32_t value) = 0;
    virtual tResult ReturnUInt32(uint32_t value) = 0;
    virtual tResult ReturnInt64(int64_t value) = 0;
    virtual tResult ReturnUInt64(uint64_t value) = 0;
    virtual tResult ReturnSingle(float value) = 0;
    virtual tResult ReturnDouble(double value) = 0;
    virtual tResult ReturnVector2D(float x, float y) = 0;
    virtual tResult ReturnVector3D(float x, float y, float z) = 0;
    virtual tResult ReturnVector4D(float x, float y, float z, float w) = 0;
    virtual tResult ReturnMatrix4x4(const float* matrix16) = 0;
    virtual tResult ReturnObject(IBaseObject* object) = 0;
    virtual tResult ReturnStream(IStream* stream) = 0;

protected:
    ~INativeState() = default;
};

class IDefineHandlers : public IUnknown {
public:
    virtual tResult DefineSigned(const char* name, int32_t value) = 0;
    virtual tResult DefineUnsigned(const char* name, uint32_t value) = 0;

protected:
    ~IDefineHandlers() = default;
};

class IScripting : public IUnknown {
public:
    // The root namespace "global".
    virtual tResult GetGlobal(IReflectedNamespace** out) = 0;
    virtual tResult CollectGarbage() = 0;
    virtual tResult GetDefineHandlers(IDefineHandlers** out) = 0;

protected:
    ~IScripting() = default;
};

class IArgumentFactory : public IUnknown {
public:
    virtual tResult CreateNull(IArgument** out) = 0;
    virtual tResult CreateBoolean(IArgument** out, bool value) = 0;
    virtual tResult CreateString(IArgument** out, const char* text, size_t length) = 0;
    virtual tResult CreateStringZ(IArgument** out, const char* text) = 0;
    virtual tResult CreateObject(IArgument** out, IBaseObject* object) = 0;
    virtual tResult CreateVector2D(IArgument** out, float x, float y) = 0;
    virtual tResult CreateVector3D(IArgument** out, float x, float y, float z) = 0;
    virtual tResult CreateVector4D(IArgument** out, float x, float y, float z, float w) = 0;
    virtual tResult CreateMatrix4x4(IArgument** out, const float* matrix16) = 0;
    virtual tResult CreateInt32(IArgument** out, int32_t value) = 0;
    virtual tResult CreateUInt32(IArgument** out, uint32_t value) = 0;
    virtual tResult CreateInt64(IArgument** out, int64_t value) = 0;
    virtual tResult CreateUInt64(IArgument** out, uint64_t value) = 0;
    virtual tResult CreateSingle(IArgument** out, float value) = 0;
    virtual tResult CreateDouble(IArgument** out, double value) = 0;
    virtual tResult CreateArray(IArgument** out) = 0;
    virtual tResult CreateDictionary(IArgument** out) = 0;
    virtual tResult CreateUndefined(IArgument** out) = 0;
    // A function value whose calls run `callback`.
    virtual tResult CreateFunction(IArgument** out, IScripting* scripting, ModuleCallback callback,
                                   void* privateData) = 0;

protected:
    ~IArgumentFactory() = default;
};

class IModuleInterface : public IUnknown {
public:
    virtual tResult GetAPIVersion(int32_t* major, int32_t* minor) = 0;
    // IArgumentFactory: a new factory; IBaseObject: a new object with no class.
    virtual tResult CreateInstance(const tUUID& id, void** out) = 0;
    virtual tResult GetScripting(IScripting** out) = 0;
    // The module's namespace; fails (and fails the registration) before SetInternalName.
    virtual tResult GetNamespace(IReflectedNamespace** out) = 0;
    // Makes (or reuses) the namespace module.<name>; once only.
    virtual tResult SetInternalName(const char* name) = 0;
    // Levels: 3 information, 4 warning, 5 error, 6 critical.
    virtual tResult Log(int32_t level, const char* text) = 0;
    // Stores the error text and marks the registration failed; returns 1.
    virtual tResult SetError(const char* text) = 0;
    virtual const char* GetError() = 0;

protected:
    ~IModuleInterface() = default;
};

// clang-format off
inline constexpr tUUID IID_IArgument = {{0xDB, 0x3B, 0x90, 0xF3, 0x5E, 0x42, 0x9D, 0x4B, 0xAC, 0x1B, 0x6B, 0x10, 0xC5, 0x02, 0xBF, 0x63}};
inline constexpr tUUID IID_IArray = {{0x65, 0xEF, 0x2B, 0xB8, 0x8A, 0x9B, 0x1E, 0x40, 0x93, 0xDF, 0xAE, 0xF0, 0x5D, 0xA6, 0x5E, 0x8A}};
inline constexpr tUUID IID_IDictionary = {{0x97, 0x82, 0x21, 0xD2, 0x6A, 0x37, 0xD5, 0x46, 0x93, 0x84, 0xFC, 0x43, 0xBF, 0x3B, 0x66, 0x34}};
inline constexpr tUUID IID_IFunction = {{0x29, 0xB0, 0xCA, 0x4B, 0x06, 0x1F, 0x41, 0x4D, 0x96, 0x25, 0x21, 0xD2, 0x77, 0x50, 0xB5, 0x01}};
inline constexpr tUUID IID_INativeState = {{0x63, 0xC8, 0xB5, 0x71, 0x85, 0x89, 0x8C, 0x4A, 0xBC, 0x68, 0xF5, 0x26, 0x4A, 0xEE, 0x78, 0xF9}};
inline constexpr tUUID IID_IBaseObject = {{0x37, 0x85, 0x07, 0x8D, 0x8F, 0xE5, 0x73, 0x43, 0x84, 0x87, 0x5D, 0x2D, 0x09, 0xE6, 0x74, 0x15}};
inline constexpr tUUID IID_IStream = {{0x66, 0x6F, 0xD2, 0x36, 0x21, 0x3E, 0x51, 0x42, 0x85, 0x8B, 0x91, 0xD0, 0x1D, 0xCB, 0x9C, 0xAE}};
inline constexpr tUUID IID_IReflectedNamespace = {{0xA7, 0xC5, 0x36, 0x72, 0xE2, 0x6F, 0x07, 0x46, 0xB7, 0x07, 0x9D, 0xBF, 0x40, 0x11, 0x24, 0xAF}};
inline constexpr tUUID IID_IReflectedClass = {{0x5D, 0xF8, 0xA8, 0x0B, 0x86, 0x98, 0xFF, 0x40, 0x8C, 0xF0, 0x90, 0xCB, 0x1F, 0x9A, 0x6D, 0x8A}};
inline constexpr tUUID IID_IScripting = {{0xC6, 0x55, 0x2D, 0xC1, 0x90, 0x5C, 0xA9, 0x41, 0xAA, 0x43, 0x5E, 0xE2, 0x71, 0x5C, 0x40, 0xA5}};
inline constexpr tUUID IID_IArgumentFactory = {{0x20, 0x07, 0xC3, 0x4A, 0x9F, 0x6D, 0xFD, 0x4D, 0xBC, 0x80, 0x6D, 0x6A, 0x02, 0x3D, 0xD0, 0xD1}};
inline constexpr tUUID IID_IDefineHandlers = {{0x8A, 0x74, 0x62, 0x05, 0x92, 0x73, 0x89, 0x44, 0xB2, 0xF5, 0x10, 0x60, 0x32, 0x7F, 0xA2, 0xC8}};
inline constexpr tUUID IID_IModuleInterface = {{0xA8, 0xDD, 0x54, 0xF8, 0x5A, 0xFD, 0x38, 0x46, 0xB3, 0x91, 0x71, 0xFD, 0x58, 0xE5, 0x8D, 0x57}};
// clang-format on

// The signatures of the exported entry points.
using RegisterModuleFunction = void* (*)(void* namespaceHandle, IModuleInterface* module);
using UnregisterModuleFunction = void (*)(void* registered);

} // namespace Interfaces
} // namespace Corvane3D
