#pragma once
// The ordered list of named integer constants that every script engine publishes as globals.
// Defines are only ever appended: no lookup, no de-duplication, nothing removed.

#include "Engine/ModuleWrapperLink.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Corvane3D {

class Stream;

class CDefineHandlers {
public:
    struct IntDefine {
        std::string m_name;
        // Whether m_value is read as unsigned.
        bool m_bUnsigned = false;
        uint32_t m_value = 0;

        int32_t GetSigned() const { return int32_t(m_value); }
        uint32_t GetUnsigned() const { return m_value; }
    };

    CDefineHandlers() = default;
    ~CDefineHandlers()
    {
        if (m_pModuleInterface)
            m_pModuleInterface->OnTargetDestroyed();
    }
    // The list moves; a module's wrapper stays with the object it was made for.
    CDefineHandlers(CDefineHandlers&& other) noexcept : m_Defines(std::move(other.m_Defines)) {}
    CDefineHandlers& operator=(CDefineHandlers&& other) noexcept
    {
        m_Defines = std::move(other.m_Defines);
        return *this;
    }

    // Inline so that the native module interface in the engine library can append too.
    void Define(const char* name, int32_t value) { m_Defines.push_back({name ? name : "", false, uint32_t(value)}); }
    void Define(const char* name, uint32_t value) { m_Defines.push_back({name ? name : "", true, value}); }

    // Appends every enumerator of the enum declarations in a header read from the stream's
    // position on. A malformed header is logged as "displayName(line): message"; the enumerators
    // before the error stay defined.
    void Process(Stream* stream, const char* displayName);

    const std::vector<IntDefine>& GetDefines() const { return m_Defines; }

    // The module interface's wrapper of the list; told when the list goes.
    IModuleWrapperLink* GetModuleInterface() const { return m_pModuleInterface; }
    void SetModuleInterface(IModuleWrapperLink* wrapper) { m_pModuleInterface = wrapper; }

private:
    IModuleWrapperLink* m_pModuleInterface = nullptr;
    std::vector<IntDefine> m_Defines;
};

} // namespace Corvane3D
