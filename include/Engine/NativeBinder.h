#pragma once
// Natives written as typed C++ functions. BindNative<F> turns a function or a captureless lambda
// into a NativeFunction that reads each script argument by the C++ type of its parameter (with the
// checks of CNativeState, so failures carry their usual texts), calls F, and returns F's result:
//
//     global->RegisterFunction("hasCommandHandler", "s",
//         BindNative<[](PrivateData<CCommandHandlers> table, const char* name) { return table->HasCommandHandler(name); }>,
//         this);
//
// Parameters, in order; each one that reads a script argument takes the next argument index:
//   CNativeState& (or *)        the call itself; reads no argument
//   PrivateData<T>              the registration's private pointer as a T*; reads no argument
//   MethodThis<T>               the object a method was called on, of T's reflected class; reads none
//   bool                        a boolean
//   int8_t ... uint64_t         an integer (CheckNumber: numbers convert, nothing else does)
//   float, double               a number
//   const char*                 a string, owned by the argument
//   std::string_view            a string with its length (it may hold NUL)
//   std::string                 a copy of a string
//   CVector2D, CVector3D        a vector, or an array of two (three) numbers
//   CMatrix4x4                  a matrix
//   CFunction*                  a function value holding a function
//   Stream*                     an open script stream
//   CBaseObject*                an instance or element holding an object
//   T* (T a CBaseObject)        an object of T's reflected class (see CScripting::SetNativeClass)
//   OrNull<T>                   the same, or null/undefined (giving null)
//   const CArgument*            any value, borrowed; null when the argument is missing
//   std::optional<P>            P, or nothing when the script passed no argument there
// The first failing check reports its error and the native fails without calling F.
//
// F's result is the native's result: nothing for void; booleans, numbers (ReturnNumber), texts
// (const char*, std::string, std::string_view), vectors and matrices as values; objects (T*,
// Strong<T>) as the object's value or null; streams (Stream*, Strong<Stream>) wrapped as script
// streams; const CArgument* cloned, Strong<CArgument> handed over; std::optional<R> as R or null.
// F reports a failure with state.Error (or a check) and returns anything: a state with an error
// makes the native fail, and F's result is dropped.

#include "Engine/CorvaneNative.h"
#include "Engine/ReflectedClass.h"
#include "Engine/Scripting.h"
#include "Engine/Stream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Corvane3D {

// A typed native's private pointer, as registered.
template <typename T>
class PrivateData {
public:
    explicit PrivateData(T* data) : m_pData(data) {}
    T* Get() const { return m_pData; }
    T* operator->() const { return m_pData; }
    operator T*() const { return m_pData; }

private:
    T* m_pData;
};

// The object a typed method was called on; never null once the native runs.
template <typename T>
class MethodThis {
public:
    explicit MethodThis(T* object) : m_pObject(object) {}
    T* Get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    operator T*() const { return m_pObject; }

private:
    T* m_pObject;
};

// An object argument of T's reflected class that may be null or undefined.
template <typename T>
class OrNull {
public:
    explicit OrNull(T* object) : m_pObject(object) {}
    T* Get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    operator T*() const { return m_pObject; }

private:
    T* m_pObject;
};

namespace NativeBinding {

template <typename T>
inline constexpr bool IsStreamPointer = std::is_pointer_v<T> && std::is_base_of_v<Stream, std::remove_pointer_t<T>>;

template <typename T>
inline constexpr bool IsObjectPointer =
    std::is_pointer_v<T> && std::is_base_of_v<CBaseObject, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <typename T>
struct tIsOptional : std::false_type {
};
template <typename T>
struct tIsOptional<std::optional<T>> : std::true_type {
};

template <typename T>
struct tIsStrong : std::false_type {
};
template <typename T>
struct tIsStrong<Strong<T>> : std::true_type {
};

template <typename T>
inline constexpr bool DependentFalse = false;

// The class a C++ type's objects must have; null when none was set or the call has no scripting
// core (class hooks): any object of the C++ type is taken then.
template <typename T>
const ReflectedClass* ClassOf(const CNativeState& state)
{
    return state.GetScripting() ? state.GetScripting()->GetNativeClass<T>() : nullptr;
}

// How one parameter of a typed native is read. `Consumes`: whether it reads a script argument.
template <typename P, typename = void>
struct tParameter {
    using Value = std::remove_cv_t<std::remove_reference_t<P>>;
    static constexpr bool Consumes = true;
    using Storage = std::conditional_t<std::is_same_v<Value, std::string_view>, std::string_view, Value>;

    static bool Read(CNativeState& state, size_t index, void*, Storage& out)
    {
        if constexpr (std::is_same_v<Value, bool>) {
            return state.CheckBoolean(index, out);
        } else if constexpr (std::is_arithmetic_v<Value>) {
            return state.CheckNumber(index, out);
        } else if constexpr (std::is_same_v<Value, const char*>) {
            return state.CheckString(index, out);
        } else if constexpr (std::is_same_v<Value, std::string_view> || std::is_same_v<Value, std::string>) {
            const char* text = nullptr;
            size_t length = 0;
            if (!state.CheckString(index, text, &length))
                return false;
            out = Value(text, length);
            return true;
        } else if constexpr (std::is_same_v<Value, CVector2D>) {
            return state.CheckVector2D(index, out);
        } else if constexpr (std::is_same_v<Value, CVector3D>) {
            return state.CheckVector3D(index, out);
        } else if constexpr (std::is_same_v<Value, CMatrix4x4>) {
            return state.CheckMatrix4x4(index, out);
        } else if constexpr (std::is_same_v<Value, CFunction*>) {
            if (!state.CheckFunction(index, out))
                return false;
            return out || state.ArgumentError("Function", index);
        } else if constexpr (std::is_same_v<Value, Stream*>) {
            return state.CheckStream(index, out);
        } else if constexpr (std::is_same_v<Value, CBaseObject*>) {
            if (!state.CheckReferenceable(index, out))
                return false;
            return out || state.ArgumentError("Instance", index);
        } else if constexpr (std::is_same_v<Value, const CArgument*>) {
            out = state.GetArgument(index);
            return true;
        } else if constexpr (IsObjectPointer<Value>) {
            using Object = std::remove_pointer_t<Value>;
            return state.CheckClass(ClassOf<Object>(state), index, false, out);
        } else {
            static_assert(DependentFalse<P>, "no script argument reads into this parameter type");
            return false;
        }
    }
    static P Pass(Storage& storage) { return static_cast<P>(std::move(storage)); }
};

template <>
struct tParameter<CNativeState&> {
    static constexpr bool Consumes = false;
    using Storage = CNativeState*;
    static bool Read(CNativeState& state, size_t, void*, Storage& out)
    {
        out = &state;
        return true;
    }
    static CNativeState& Pass(Storage& storage) { return *storage; }
};

template <>
struct tParameter<CNativeState*> {
    static constexpr bool Consumes = false;
    using Storage = CNativeState*;
    static bool Read(CNativeState& state, size_t, void*, Storage& out)
    {
        out = &state;
        return true;
    }
    static CNativeState* Pass(Storage& storage) { return storage; }
};

template <typename T>
struct tParameter<PrivateData<T>> {
    static constexpr bool Consumes = false;
    using Storage = T*;
    static bool Read(CNativeState&, size_t, void* privateData, Storage& out)
    {
        out = static_cast<T*>(privateData);
        return true;
    }
    static PrivateData<T> Pass(Storage& storage) { return PrivateData<T>(storage); }
};

template <typename T>
struct tParameter<MethodThis<T>> {
    static constexpr bool Consumes = false;
    using Storage = T*;
    static bool Read(CNativeState& state, size_t, void*, Storage& out)
    {
        return state.GetThis(ClassOf<T>(state), out);
    }
    static MethodThis<T> Pass(Storage& storage) { return MethodThis<T>(storage); }
};

template <typename T>
struct tParameter<OrNull<T>> {
    static constexpr bool Consumes = true;
    using Storage = T*;
    static bool Read(CNativeState& state, size_t index, void*, Storage& out)
    {
        return state.CheckClass(ClassOf<T>(state), index, true, out);
    }
    static OrNull<T> Pass(Storage& storage) { return OrNull<T>(storage); }
};

template <typename P>
struct tParameter<std::optional<P>> {
    using Inner = tParameter<P>;
    static_assert(Inner::Consumes, "only script arguments can be optional");
    static constexpr bool Consumes = true;
    using Storage = std::optional<typename Inner::Storage>;
    static bool Read(CNativeState& state, size_t index, void* privateData, Storage& out)
    {
        if (index >= state.GetArgumentCount())
            return true;
        out.emplace();
        return Inner::Read(state, index, privateData, *out);
    }
    static std::optional<P> Pass(Storage& storage)
    {
        if (!storage)
            return std::nullopt;
        return Inner::Pass(*storage);
    }
};

// Const and reference forms of the value types read like the values themselves.
template <typename P>
struct tParameter<const P&, std::enable_if_t<!std::is_same_v<P, CNativeState>>> : tParameter<P> {
};
template <typename P>
struct tParameter<const P, std::enable_if_t<!std::is_pointer_v<P>>> : tParameter<P> {
};

// The argument index of each parameter: how many parameters before it read one.
template <typename... P>
constexpr std::array<size_t, sizeof...(P)> ArgumentIndices()
{
    std::array<size_t, sizeof...(P)> indices{};
    const bool consumes[] = {tParameter<P>::Consumes..., false};
    size_t next = 0;
    for (size_t i = 0; i < sizeof...(P); ++i) {
        indices[i] = next;
        next += consumes[i] ? 1 : 0;
    }
    return indices;
}

template <typename R>
void ReturnResult(CNativeState& state, R&& result)
{
    using Value = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<Value, bool>) {
        state.ReturnBoolean(result);
    } else if constexpr (std::is_arithmetic_v<Value>) {
        state.ReturnNumber(result);
    } else if constexpr (std::is_same_v<Value, const char*> || std::is_same_v<Value, char*>) {
        state.ReturnString(result);
    } else if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::string_view>) {
        state.ReturnString(result.data(), result.size());
    } else if constexpr (std::is_same_v<Value, CVector2D>) {
        state.ReturnVector2D(result);
    } else if constexpr (std::is_same_v<Value, CVector3D>) {
        state.ReturnVector3D(result);
    } else if constexpr (std::is_same_v<Value, CMatrix4x4>) {
        state.ReturnMatrix4x4(result);
    } else if constexpr (std::is_same_v<Value, std::nullptr_t>) {
        state.ReturnNull();
    } else if constexpr (std::is_same_v<Value, const CArgument*> || std::is_same_v<Value, CArgument*>) {
        state.Return(result);
    } else if constexpr (IsStreamPointer<Value>) {
        state.ReturnStream(result);
    } else if constexpr (IsObjectPointer<Value>) {
        state.ReturnObject(const_cast<CBaseObject*>(static_cast<const CBaseObject*>(result)));
    } else if constexpr (tIsStrong<Value>::value) {
        using Object = std::remove_pointer_t<decltype(result.Get())>;
        if constexpr (std::is_base_of_v<CArgument, Object>)
            state.ReturnAndOwn(Strong<CArgument>(std::forward<R>(result)));
        else
            ReturnResult(state, result.Get());
    } else if constexpr (tIsOptional<Value>::value) {
        if (result)
            ReturnResult(state, *std::forward<R>(result));
        else
            state.ReturnNull();
    } else {
        static_assert(DependentFalse<R>, "no script value is returned for this result type");
    }
}

template <typename F>
struct tSignature : tSignature<decltype(&std::remove_cv_t<F>::operator())> {
};
template <typename R, typename... P>
struct tSignature<R (*)(P...)> {
    using Result = R;
    using Parameters = std::tuple<P...>;
};
template <typename R, typename C, typename... P>
struct tSignature<R (C::*)(P...) const> : tSignature<R (*)(P...)> {
};
template <typename R, typename C, typename... P>
struct tSignature<R (C::*)(P...)> : tSignature<R (*)(P...)> {
};

template <auto F, typename... P, size_t... I>
bool Invoke(CNativeState& state, [[maybe_unused]] void* privateData, std::tuple<P...>*, std::index_sequence<I...>)
{
    [[maybe_unused]] constexpr std::array<size_t, sizeof...(P)> indices = ArgumentIndices<P...>();
    std::tuple<typename tParameter<P>::Storage...> storage{};
    // Left to right, stopping at the first argument that fails its check.
    if (!(tParameter<P>::Read(state, indices[I], privateData, std::get<I>(storage)) && ...))
        return false;
    using Result = typename tSignature<decltype(F)>::Result;
    if constexpr (std::is_void_v<Result>) {
        F(tParameter<P>::Pass(std::get<I>(storage))...);
        return !state.HasError();
    } else {
        Result result = F(tParameter<P>::Pass(std::get<I>(storage))...);
        if (state.HasError())
            return false;
        ReturnResult(state, std::move(result));
        return true;
    }
}

} // namespace NativeBinding

// The NativeFunction of a typed native (a function or a captureless lambda); see the top of this file.
template <auto F>
bool BindNative(CNativeState* state, int, void* privateData)
{
    using Signature = NativeBinding::tSignature<decltype(F)>;
    using Parameters = typename Signature::Parameters;
    return NativeBinding::Invoke<F>(*state, privateData, static_cast<Parameters*>(nullptr),
                                    std::make_index_sequence<std::tuple_size_v<Parameters>>());
}

} // namespace Corvane3D
