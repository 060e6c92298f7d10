// The script functions that reach resources, their exports and their files.

#include "Scripting/ResourceMgr.h"

#include "Engine/NativeBinder.h"
#include "Engine/TextStream.h"

#include <optional>
#include <string>
#include <string_view>

namespace Corvane3D {

namespace {

using Manager = PrivateData<CResourceMgr>;
using ThisResource = MethodThis<CResource>;

// A null name comes back as null from the manager.
CResource* FunctionFindResourceByName(Manager manager, const char* name)
{
    return manager->FindResourceByName(name);
}

Strong<CArgumentArray> FunctionGetResources(Manager manager)
{
    const std::vector<Strong<CResource>> resources = manager->GetResources();
    // Sized to the snapshot, and each resource is added as an object.
    auto list = MakeStrong<CArgumentArray>(resources.size());
    for (const Strong<CResource>& resource : resources)
        list->AddObject(resource);
    return list;
}

bool FunctionExportFunction(CNativeState& state, const char* name, CFunction* function)
{
    // The resource whose code is running. Without one, the script gets an error instead of a false
    // result.
    CResource* resource = state.GetResource();
    if (!resource)
        return state.Error("exportFunction needs a calling resource");
    return resource->ExportFunction(name, function);
}

Strong<Stream> FunctionOpenFile(CNativeState& state, const char* path, std::optional<bool> writable)
{
    CResource* resource = state.GetResource();
    // Files open read-only unless the script passes true. With no calling resource, the result is
    // null.
    return resource ? resource->OpenFile(path, writable.value_or(false)) : nullptr;
}

Strong<Stream> FunctionCreateFile(CNativeState& state, const char* path)
{
    CResource* resource = state.GetResource();
    return resource ? resource->CreateFile(path) : nullptr;
}

bool FunctionFileExists(CNativeState& state, const char* path, std::optional<bool> file, std::optional<bool> directory)
{
    CResource* resource = state.GetResource();
    // Both kinds of entry count unless the script excludes one. With no calling resource, the
    // result is false.
    return resource && resource->FileExists(path, file.value_or(true), directory.value_or(true));
}

// The file's text; null when it cannot be opened.
std::optional<std::string> FunctionLoadTextFile(CNativeState& state, const char* path)
{
    CResource* resource = state.GetResource();
    Strong<Stream> stream = resource ? resource->OpenFile(path, false) : nullptr;
    if (!stream)
        return std::nullopt;
    CTextReader reader(stream);
    size_t length = 0;
    const char* text = reader.LoadText(&length);
    // The length is passed along, so text containing zero bytes is kept whole. A stream that
    // opened but yields no text gives an empty string, not null.
    return text ? std::string(text, length) : std::string();
}

// Whether the whole text was written; null when the file cannot be made.
std::optional<bool> FunctionSaveTextFile(CNativeState& state, const char* path, std::string_view text)
{
    CResource* resource = state.GetResource();
    Strong<Stream> stream = resource ? resource->CreateFile(path) : nullptr;
    if (!stream)
        return std::nullopt;
    CTextWriter writer(stream);
    // The flush runs only if the write succeeded, and both must succeed for true.
    return writer.Write(text.data(), text.size()) && stream->Flush();
}

// The export of that name; undefined when there is none.
const CArgument* FunctionResourceGetExport(ThisResource resource, const char* name)
{
    // Returns a pointer into the resource's own exports, or null when there is none.
    return resource->GetExport(name);
}

} // namespace

void CResourceMgr::RegisterFunctions(CScripting* scripting)
{
    ReflectedNamespace* global = scripting->GetGlobal();
    // Reads the calling resource on every access rather than storing it once.
    global->AddProperty(this, "thisResource", ARGUMENT_OBJECT,
                        BindNative<[](CNativeState& state) { return state.GetResource(); }>);
    global->RegisterFunction("findResourceByName", "s", BindNative<FunctionFindResourceByName>, this);
    global->RegisterFunction("getResources", "", BindNative<FunctionGetResources>, this);
    global->RegisterFunction("exportFunction", "c", BindNative<FunctionExportFunction>, this);
    // Characters after "|" are optional, matching the std::optional parameters of FunctionOpenFile
    // and FunctionFileExists.
    global->RegisterFunction("openFile", "s|b", BindNative<FunctionOpenFile>, this);
    global->RegisterFunction("createFile", "s", BindNative<FunctionCreateFile>, this);
    global->RegisterFunction("fileExists", "s|bb", BindNative<FunctionFileExists>, this);
    global->RegisterFunction("loadTextFile", "s", BindNative<FunctionLoadTextFile>, this);
    global->RegisterFunction("saveTextFile", "ss", BindNative<FunctionSaveTextFile>, this);

    m_pResourceClass = global->NewClass("Resource");
    // Ties the new class to CResource on the engine.
    scripting->SetNativeClass<CResource>(m_pResourceClass);
    m_pResourceClass->AddProperty(this, "name", ARGUMENT_STRING,
                                  BindNative<[](ThisResource resource) { return resource->GetName(); }>);
    m_pResourceClass->AddProperty(this, "version", ARGUMENT_STRING,
                                  BindNative<[](ThisResource resource) { return resource->GetVersion(); }>);
    m_pResourceClass->AddProperty(this, "author", ARGUMENT_STRING,
                                  BindNative<[](ThisResource resource) { return resource->GetAuthor(); }>);
    m_pResourceClass->AddProperty(this, "description", ARGUMENT_STRING,
                                  BindNative<[](ThisResource resource) { return resource->GetDescription(); }>);
    m_pResourceClass->AddProperty(this, "isStarted", ARGUMENT_BOOLEAN,
                                  BindNative<[](ThisResource resource) { return resource->IsStarted(); }>);
    m_pResourceClass->AddProperty(this, "isStarting", ARGUMENT_BOOLEAN,
                                  BindNative<[](ThisResource resource) { return resource->IsStarting(); }>);
    // Hands the script a clone of the exports map, not the map itself.
    m_pResourceClass->AddProperty(this, "exports", ARGUMENT_MAP,
                                  BindNative<[](ThisResource resource) { return resource->GetExports().Clone(); }>);
    // Started from a script: no client notification (only console commands send one).
    m_pResourceClass->RegisterFunction("start", "t", BindNative<[](ThisResource resource) { return resource->Start(); }>,
                                       this);
    // Uses the same arguments as the console stop, not the ones passed by stopall and refresh.
    m_pResourceClass->RegisterFunction(
        "stop", "t", BindNative<[](ThisResource resource) { return resource->Stop(false, false); }>, this);
    m_pResourceClass->RegisterFunction(
        "restart", "t", BindNative<[](ThisResource resource) { return resource->Restart(); }>, this);
    m_pResourceClass->RegisterFunction("getExport", "ts", BindNative<FunctionResourceGetExport>, this);

    // Resources made before the class existed get it now.
    for (CResource* resource : m_LiveResources)
        resource->SetReflectedClass(m_pResourceClass);
}

} // namespace Corvane3D
