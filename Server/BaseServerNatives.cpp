// Script functions and properties of the "server" namespace that every server has: bans,
// rules, console variables and the settings read from server.xml.

#include "BaseServer.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneNative.h"
#include "Engine/Scripting.h"

#include <cmath>
#include <cstdio>
#include <string_view>

using namespace Corvane3D;

namespace {

// Every native here is registered with the server as its private data, so this cast gets back the
// CBaseServer that RegisterServerFunctions passed as `this`.
CBaseServer* Server(void* privateData)
{
    return static_cast<CBaseServer*>(privateData);
}

bool FunctionBanIP(CNativeState* state, int argumentCount, void* privateData)
{
    const char* address;
    if (!state->CheckString(0, address))
        return false;
    // The duration is optional: the address alone bans for good, as a duration of 0 does.
    uint32_t duration = 0;
    // The second argument is read only when the script passed one, so a call with just the address
    // keeps duration at 0; a second argument that is not a number fails the call.
    if (argumentCount > 1 && !state->CheckNumber(1, duration))
        return false;
    Server(privateData)->GetBanList().Ban(address, duration);
    return true;
}

bool FunctionUnbanIP(CNativeState* state, int, void* privateData)
{
    const char* address;
    if (!state->CheckString(0, address))
        return false;
    // The script gets back whatever Unban reports for this address.
    state->ReturnBoolean(Server(privateData)->GetBanList().Unban(address));
    return true;
}

bool FunctionUnbanAllIPs(CNativeState*, int, void* privateData)
{
    Server(privateData)->GetBanList().UnbanAll();
    return true;
}

bool FunctionIsIPBanned(CNativeState* state, int, void* privateData)
{
    const char* address;
    if (!state->CheckString(0, address))
        return false;
    state->ReturnBoolean(Server(privateData)->GetBanList().IsBanned(address));
    return true;
}

bool FunctionSetRule(CNativeState* state, int, void* privateData)
{
    const char* name;
    const char* value;
    if (!state->CheckString(0, name) || !state->CheckString(1, value))
        return false;
    Server(privateData)->GetRules().SetRule(name, value);
    return true;
}

bool FunctionGetRule(CNativeState* state, int, void* privateData)
{
    const char* name;
    if (!state->CheckString(0, name))
        return false;
    // A rule that was never set comes back as null, not as an empty string, so a script can tell
    // an unset rule from an empty one.
    if (const std::string* value = Server(privateData)->GetRules().GetRule(name))
        state->ReturnString(value->c_str(), value->size());
    else
        state->ReturnNull();
    return true;
}

bool FunctionGetCVar(CNativeState* state, int, void* privateData)
{
    const char* name;
    if (!state->CheckString(0, name))
        return false;
    // As with rules, an unknown variable is null to the script; a known one is returned with its
    // stored length.
    if (const CVarSystem::tCVar* cvar = Server(privateData)->GetCVars().Find(name))
        state->ReturnString(cvar->m_value.c_str(), cvar->m_value.size());
    else
        state->ReturnNull();
    return true;
}

bool FunctionSetCVar(CNativeState* state, int, void* privateData)
{
    const char* name;
    const char* value;
    if (!state->CheckString(0, name) || !state->CheckString(1, value))
        return false;
    CBaseServer* server = Server(privateData);
    CVarSystem& cvars = server->GetCVars();
    // Only a variable that already exists and is read-only is refused; the error is what the
    // native returns.
    if (const CVarSystem::tCVar* existing = cvars.Find(name); existing && existing->m_readOnly)
        return state->Error("CVar %s is read-only", name);
    // A variable scripts may change is never read-only, and a new one starts writable.
    cvars.Set(name, value, true);
    // Each successful set sends the variables through SendCVars, passed a default-constructed
    // NetPeer rather than a particular client.
    server->SendCVars(NetPeer{});
    return true;
}

bool FunctionSetPassword(CNativeState* state, int, void* privateData)
{
    const char* password;
    if (!state->CheckString(0, password))
        return false;
    // The plain text goes to CStoredPassword::Make, and its result replaces the stored password;
    // the script always gets true back.
    Server(privateData)->GetSettings().m_password = CStoredPassword::Make(password);
    state->ReturnBoolean(true);
    return true;
}

// Read-only and read-write properties over the settings.
template <auto Member>
bool GetBooleanSetting(CNativeState* state, int, void* privateData)
{
    state->ReturnBoolean(Server(privateData)->GetSettings().*Member);
    return true;
}

// Member is a pointer to a CServerSettings member fixed at compile time, so each setting gets its
// own function; the value reaches the script as a 32-bit signed number.
template <auto Member>
bool GetIntegerSetting(CNativeState* state, int, void* privateData)
{
    state->ReturnNumber(int32_t(Server(privateData)->GetSettings().*Member));
    return true;
}

// The length is passed along, so the script gets the whole string even if it holds a NUL byte.
template <auto Member>
bool GetStringSetting(CNativeState* state, int, void* privateData)
{
    const std::string& text = Server(privateData)->GetSettings().*Member;
    state->ReturnString(text.c_str(), text.size());
    return true;
}

// The setting is handed to the script as a float, whatever type it has in the settings.
template <auto Member>
bool GetRealSetting(CNativeState* state, int, void* privateData)
{
    state->ReturnNumber(float(Server(privateData)->GetSettings().*Member));
    return true;
}

// The stream distances: a distance that is not a number or negative would keep elements from
// ever streaming in or out.
template <auto Member>
bool SetDistanceSetting(CNativeState* state, int, void* privateData)
{
    float value;
    if (!state->CheckNumber(0, value))
        return false;
    // isfinite refuses NaN and both infinities. Example: 150.0 is stored, -1.0 and NaN raise the
    // error, and -0.0 passes because it does not compare below 0.0.
    if (!std::isfinite(value) || value < 0.0f)
        return state->Error("A stream distance must be a finite number of at least 0");
    Server(privateData)->GetSettings().*Member = value;
    return true;
}

bool SetServerNameProperty(CNativeState* state, int, void* privateData)
{
    const char* text;
    size_t length = 0;
    // The length comes from the script value, so the string_view below does not depend on strlen.
    if (!state->CheckString(0, text, &length))
        return false;
    // The name goes through SetServerName rather than straight into the settings field, as the
    // game mode does below.
    Server(privateData)->SetServerName(std::string_view(text, length));
    return true;
}

bool SetGameModeProperty(CNativeState* state, int, void* privateData)
{
    const char* text;
    size_t length = 0;
    if (!state->CheckString(0, text, &length))
        return false;
    Server(privateData)->SetGameMode(std::string_view(text, length));
    return true;
}

bool FunctionShutdown(CNativeState*, int, void* privateData)
{
    Say(LOG_INFO, "Script requested server shutdown!");
    // The log line records that the stop came from a script rather than from the console.
    Server(privateData)->RequestStop();
    return true;
}

bool GetSyncMethod(CNativeState* state, int, void* privateData)
{
    // The sync method has its own getter, which casts it to int32_t for the script.
    state->ReturnNumber(int32_t(Server(privateData)->GetSettings().m_syncMethod));
    return true;
}

bool GetMinClientVersion(CNativeState* state, int, void* privateData)
{
    const uint32_t* version = Server(privateData)->GetSettings().m_minClientVersion;
    char text[48];
    // The three parts are joined with dots, e.g. {1, 2, 3} gives "1.2.3"; three 10-digit numbers,
    // two dots and the NUL need 33 bytes, so 48 is enough.
    std::snprintf(text, sizeof text, "%u.%u.%u", version[0], version[1], version[2]);
    state->ReturnString(text);
    return true;
}

} // namespace

void CBaseServer::RegisterServerFunctions(CScripting& scripting)
{
    // Each function gets this server as private data, and Server() above casts it back; the
    // signature strings tell the scripting layer which arguments to expect, as "s|i" gives banIP a
    // string and an optional integer.
    ReflectedNamespace* server = scripting.GetGlobal()->AddNamespace("server");
    server->RegisterFunction("banIP", "s|i", FunctionBanIP, this);
    server->RegisterFunction("unbanIP", "s", FunctionUnbanIP, this);
    server->RegisterFunction("unbanAllIPs", "", FunctionUnbanAllIPs, this);
    server->RegisterFunction("isIPBanned", "s", FunctionIsIPBanned, this);
    server->RegisterFunction("setRule", "ss", FunctionSetRule, this);
    server->RegisterFunction("getRule", "s", FunctionGetRule, this);
    server->RegisterFunction("getCVar", "s", FunctionGetCVar, this);
    server->RegisterFunction("setCVar", "s*", FunctionSetCVar, this);
    server->RegisterFunction("setPassword", "s", FunctionSetPassword, this);
    server->RegisterFunction("shutdown", "", FunctionShutdown, this);

    using S = CServerSettings;
    // A property with a null setter is read-only to scripts: only name, gameMode and the four
    // stream distances can be set, and each has a setter that checks or forwards the value.
    server->AddProperty(this, "game", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_gameId>, nullptr);
    server->AddProperty(this, "name", ARGUMENT_STRING, GetStringSetting<&S::m_serverName>, SetServerNameProperty);
    server->AddProperty(this, "gameMode", ARGUMENT_STRING, GetStringSetting<&S::m_gameMode>, SetGameModeProperty);
    server->AddProperty(this, "port", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_port>, nullptr);
    server->AddProperty(this, "maxClients", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_maxPlayers>, nullptr);
    server->AddProperty(this, "rcon", ARGUMENT_BOOLEAN, GetBooleanSetting<&S::m_rcon>, nullptr);
    server->AddProperty(this, "rconPort", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_rconPort>, nullptr);
    server->AddProperty(this, "listed", ARGUMENT_BOOLEAN, GetBooleanSetting<&S::m_serverBrowser>, nullptr);
    server->AddProperty(this, "httpServer", ARGUMENT_BOOLEAN, GetBooleanSetting<&S::m_httpServer>, nullptr);
    server->AddProperty(this, "httpPort", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_httpPort>, nullptr);
    server->AddProperty(this, "httpURL", ARGUMENT_STRING, GetStringSetting<&S::m_httpURL>, nullptr);
    // minClientVersion is read from the version array and formatted as text rather than returned
    // from a single field.
    server->AddProperty(this, "minClientVersion", ARGUMENT_STRING, GetMinClientVersion, nullptr);
    server->AddProperty(this, "syncInterval", ARGUMENT_INTEGER, GetIntegerSetting<&S::m_syncInterval>, nullptr);
    server->AddProperty(this, "syncMethod", ARGUMENT_INTEGER, GetSyncMethod, nullptr);
    server->AddProperty(this, "duplicateNames", ARGUMENT_BOOLEAN, GetBooleanSetting<&S::m_duplicateNames>, nullptr);
    server->AddProperty(this, "streamInDistance", ARGUMENT_FLOAT, GetRealSetting<&S::m_streamInDistance>,
                        SetDistanceSetting<&S::m_streamInDistance>);
    server->AddProperty(this, "streamOutDistance", ARGUMENT_FLOAT, GetRealSetting<&S::m_streamOutDistance>,
                        SetDistanceSetting<&S::m_streamOutDistance>);
    server->AddProperty(this, "pickupStreamInDistance", ARGUMENT_FLOAT, GetRealSetting<&S::m_pickupStreamInDistance>,
                        SetDistanceSetting<&S::m_pickupStreamInDistance>);
    server->AddProperty(this, "pickupStreamOutDistance", ARGUMENT_FLOAT,
                        GetRealSetting<&S::m_pickupStreamOutDistance>, SetDistanceSetting<&S::m_pickupStreamOutDistance>);
    server->AddProperty(this, "logPath", ARGUMENT_STRING, GetStringSetting<&S::m_logPath>, nullptr);
    server->AddProperty(this, "syncLocalEntities", ARGUMENT_BOOLEAN, GetBooleanSetting<&S::m_syncLocalEntities>,
                        nullptr);
    server->AddProperty(this, "bindIP", ARGUMENT_STRING, GetStringSetting<&S::m_bindIP>, nullptr);
}
