#pragma once
// One Lua globals table per resource: the safe base functions, its own copies of the standard
// libraries, the defines, the published namespaces and classes, and the thread prelude.

#include "Engine/BaseObject.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/ScriptingVM.h"

#include <cstddef>
#include <memory>

struct lua_State;

namespace Corvane3D {

class CLuaScripting;
struct CLuaStateHandle;

class CLuaScriptEnvironment final : public CBaseObject, public CScriptEnvironment {
public:
    // Runs a text chunk read from the stream (a leading UTF-8 byte-order mark is skipped;
    // precompiled chunks are refused).
    bool DoFile(Stream* stream, const char* name) override;
    // Runs text under the chunk name `name`; the chunk's first result is appended to `result`
    // when one is given. Errors are logged; false when the chunk failed.
    bool DoText(const char* text, size_t length, const char* name, CReturnValue* result = nullptr);

    bool IsDestroyed() const { return m_bDestroyed; }
    // The engine; null once it has shut down.
    CLuaScripting* GetScripting() const;
    // Pushes the globals table (nil once destroyed) onto the stack of `L`.
    void PushGlobals(lua_State* L) const;

private:
    friend class CLuaScripting;

    explicit CLuaScriptEnvironment(CLuaScripting* scripting);
    ~CLuaScriptEnvironment() override;

    // Drops the globals table and the creator's reference. Functions of this environment that
    // native code still holds stop being callable.
    void Destroy() override;

    bool Initialise();

    std::shared_ptr<CLuaStateHandle> m_pHandle;
    // Registry reference of the globals table; LUA_NOREF once destroyed.
    int m_iGlobals;
    bool m_bDestroyed = false;
    bool m_bReleased = false;
};

} // namespace Corvane3D
