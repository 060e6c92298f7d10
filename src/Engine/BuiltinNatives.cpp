// The root functions of the core's library and the "platform" and "sdl" namespaces.

#include "BuiltinNatives.h"

#include "Engine/NativeBinder.h"
#include "Engine/OS.h"
#include "Engine/Scripting.h"

#include <vector>

namespace Corvane3D {

namespace {

constexpr const char* PlatformName = "Linux";
// More vertices than this are refused before any is looked at.
constexpr size_t MaxPolygonVertices = 128;

// 0xAARRGGBB from the low 8 bits of each component; an alpha of 128 or more reads negative.
int32_t FunctionToColour(int32_t red, int32_t green, int32_t blue, std::optional<int32_t> alpha)
{
    const uint32_t packed = (uint32_t(alpha.value_or(255)) & 0xFF) << 24 | (uint32_t(red) & 0xFF) << 16 |
                            (uint32_t(green) & 0xFF) << 8 | (uint32_t(blue) & 0xFF);
    return int32_t(packed);
}

void FunctionCollectAllGarbage(PrivateData<CScripting> scripting)
{
    scripting->CollectGarbage();
}

bool FunctionInPoly(CNativeState& state, CVector2D point)
{
    const size_t count = state.GetArgumentCount() > 1 ? state.GetArgumentCount() - 1 : 0;
    if (count > MaxPolygonVertices) {
        state.Error("Too many points");
        return false;
    }
    std::vector<CVector2D> vertices(count);
    for (size_t i = 0; i < count; ++i) {
        if (!state.CheckVector2D(i + 1, vertices[i]))
            return false;
    }
    return IsPointInPolygon(point, vertices.data(), vertices.size());
}

// The low 32 bits of the milliseconds since the time base started, read as signed.
int32_t FunctionTicks()
{
    return int32_t(OS::GetTicks());
}

const char* FunctionPlatformName()
{
    return PlatformName;
}

int32_t FunctionModState()
{
    return 0;
}

} // namespace

namespace BuiltinNatives {

void RegisterGeneralFunctions(CScripting& scripting)
{
    ReflectedNamespace* global = scripting.GetGlobal();
    global->RegisterFunction("toColour", "iii|i", BindNative<FunctionToColour>);
    global->RegisterFunction("collectAllGarbage", "", BindNative<FunctionCollectAllGarbage>, &scripting);
    global->RegisterFunction("inPoly", "z*", BindNative<FunctionInPoly>);
}

} // namespace BuiltinNatives

void CScripting::RegisterSDLFunctions()
{
    ReflectedNamespace* sdl = m_pGlobal->AddNamespace("sdl");
    ReflectedNamespace* platform = m_pGlobal->AddNamespace("platform");
    platform->AddProperty(nullptr, "name", ARGUMENT_STRING, BindNative<FunctionPlatformName>);
    sdl->AddProperty(nullptr, "platform", ARGUMENT_STRING, BindNative<FunctionPlatformName>);
    platform->AddProperty(nullptr, "modState", ARGUMENT_INTEGER, BindNative<FunctionModState>);
    sdl->RegisterFunction("getModState", "", BindNative<FunctionModState>);
    platform->AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, BindNative<FunctionTicks>);
    sdl->AddProperty(nullptr, "ticks", ARGUMENT_INTEGER, BindNative<FunctionTicks>);
    // Scripts also read the global "platform" as the platform's name ("Linux"). One global name
    // cannot be both a text and a namespace, so the namespace is the global and converts to the
    // name wherever an engine turns an object into text or a primitive: platform == "Linux" and
    // "" + platform hold as well as platform.ticks does.
    platform->RegisterFunction("toString", "", BindNative<FunctionPlatformName>);
    platform->RegisterFunction("valueOf", "", BindNative<FunctionPlatformName>);
}

} // namespace Corvane3D
