/*
 * Models a script resource: its meta.xml names dependencies, maps, scripts and client files, read
 * from the resource's folder or a TAR archive and, on the server, published under the htdocs
 * folder by hashed names. Start starts dependencies, runs this side's scripts in one environment
 * per language, fires the start event and announces the resource. DoStop fires the stop event,
 * removes what the resource registered, revokes exports and destroys its environments. A
 * CCodeScope counts the resource's code on the stack, and a Stop or Restart asked for meanwhile,
 * or during a start, is kept as one pending action run once that count returns to zero.
 */
#include "Scripting/Resource.h"

#include "Engine/CRC32Hash.h"
#include "Engine/Context.h"
#include "Engine/CorvaneHBF.h"
#include "Engine/CorvaneStream.h"
#include "Engine/FileSystem.h"
#include "Engine/SHA256.h"
#include "Engine/ScriptingVM.h"
#include "Engine/TARArchive.h"
#include "Scripting/ResourceMgr.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

namespace Corvane3D {

namespace {

// Engine names by script type 1 to 3; engines are registered under the CRC-32 of these.
constexpr const char* g_EngineNames[CResource::LanguageCount] = {"Lua", "Squirrel", "SpiderMonkey"};
// Index i holds script type i + 1 in both tables; e.g. a language attribute of "Squirrel" matches
// "squirrel" case-insensitively and gives type 2, run by the engine named at index 1.
constexpr const char* g_LanguageNames[CResource::LanguageCount] = {"lua", "squirrel", "javascript"};

bool HasParentReference(const char* path)
{
    // Any ".." anywhere is refused, including inside a name such as "a..b".
    return std::strstr(path, "..") != nullptr;
}

// "true"/"1" and "false"/"0" in any letter case; anything else keeps the default.
bool ParseBoolean(const char* text, bool fallback)
{
    if (!text)
        return fallback;
    if (strcasecmp(text, "true") == 0 || std::strcmp(text, "1") == 0)
        return true;
    if (strcasecmp(text, "false") == 0 || std::strcmp(text, "0") == 0)
        return false;
    return fallback;
}

std::string JoinFolder(const std::string& folder, const char* path)
{
    // An empty folder leaves the path as it is; otherwise one separator is added only if the
    // folder lacks one, e.g. "res" and "a.lua" give "res/a.lua".
    if (folder.empty())
        return path;
    std::string joined = folder;
    if (joined.back() != '/' && joined.back() != '\\')
        joined += '/';
    joined += path;
    return joined;
}

// Publishes one copy at folder + name (virtual paths). A copy with the same size and checksum is
// kept as it is; otherwise `write` fills a hidden partial file that is then renamed over it, so
// the name only ever shows a whole file.
bool PublishCopy(CFileSystem& fileSystem, const std::string& folder, const std::string& name, uint64_t size,
                 uint32_t checksum, const std::function<bool(Stream&)>& write)
{
    const std::string target = folder + name;
    // Size is compared before the checksum, so a copy of another length is replaced without being
    // hashed.
    if (Strong<Stream> existing = fileSystem.Open(target.c_str(), false)) {
        if (existing->GetLength() == size && CRC32Hash::GetHash(existing) == checksum)
            return true;
    }
    // The partial file sits beside the target with a leading dot, so both are in one folder and
    // the rename stays within it.
    const std::string partial = folder + '.' + name + CResource::PartialSuffix;
    std::string realPartial;
    std::string realTarget;
    // Both virtual paths are resolved to real ones because std::rename and std::remove work on the
    // operating system's paths.
    if (!fileSystem.ResolvePath(partial.c_str(), realPartial) || !fileSystem.ResolvePath(target.c_str(), realTarget))
        return false;
    Strong<Stream> copy = fileSystem.Create(partial.c_str());
    if (!copy)
        return false;
    const bool written = write(*copy) && copy->Flush();
    // The stream is released before the rename so the partial file is closed first.
    copy = nullptr;
    if (written && std::rename(realPartial.c_str(), realTarget.c_str()) == 0)
        return true;
    // On any failure the partial file is deleted and an older copy at the target stays.
    std::remove(realPartial.c_str());
    return false;
}

} // namespace

std::string CClientsideFile::MakeHashName(std::string_view path)
{
    // Lower-casing first makes "Img/A.png" and "img/a.png" share one published name, the hex text
    // of the SHA-256 of that path.
    std::string lower(path);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return CSHA256::ToHex(CSHA256::Compute(lower.data(), lower.size()), true);
}

void CClientsideFile::HashIt()
{
    m_hashName = MakeHashName(m_path);
}

CExportedFunction::CExportedFunction(CResource* resource, const char* name, CFunction* function)
    : m_pResource(resource),
      m_resourceName(resource ? resource->GetName() : ""),
      m_name(name ? name : ""),
      m_pFunction(function)
{
    // Without a resource or a manager the object gets no reflected class.
    if (resource && resource->GetResourceMgr())
        SetReflectedClass(resource->GetResourceMgr()->GetScripting()->GetFunctionClass());
}

bool CExportedFunction::Call(const CArgumentArray& arguments, CReturnValue* results)
{
    CResource* resource = m_pResource.Get();
    // A call is refused when the function is gone, the resource no longer exists or it is not
    // started; m_bRefused records the outcome of the latest call.
    m_bRefused = !m_pFunction || !resource || !resource->IsStarted();
    if (m_bRefused)
        return SetError("Export %s of resource %s cannot be called: the resource is not running", m_name.c_str(),
                        m_resourceName.c_str());
    // Held for the call: the exporting resource may stop (deferred) and release both meanwhile.
    Strong<CResource> holdResource(resource);
    Strong<CFunction> function = m_pFunction;
    CResourceCallScope scope(resource->GetResourceMgr(), resource);
    return function->Call(arguments, results);
}

CResource::CResource(CResourceMgr* manager, const char* name)
    : m_pResourceMgr(manager), m_name(name ? name : ""), m_pExports(MakeStrong<CArgumentMap>())
{
    if (manager) {
        // The manager's set of live resources gains this one here and loses it in the destructor.
        manager->m_LiveResources.insert(this);
        SetReflectedClass(manager->GetResourceClass());
    }
}

CResource::~CResource()
{
    ClearScripts();
    // A resource that outlives its manager or dies during scripting shutdown is logged as
    // critical; the clean-up below still runs.
    if (!m_pResourceMgr || m_pResourceMgr->GetScripting()->IsShuttingDown()) {
        Say(LOG_CRITICAL, "Resource %s deleted while scripting is dying!", m_name.c_str());
    }
    if (m_pResourceMgr) {
        // Handlers with this resource as source go first, then everything it registered, before it
        // leaves the live set; exports, environments and the archive follow.
        m_pResourceMgr->GetEventHandlers()->RemoveHandlersWithSource(this, nullptr);
        RemoveEverythingRegistered();
        m_pResourceMgr->m_LiveResources.erase(this);
    }
    RevokeExports();
    DestroyEnvironments();
    CloseArchive();
}

CFileSystem* CResource::GetFileSystem() const
{
    return m_pResourceMgr ? m_pResourceMgr->GetFileSystem() : nullptr;
}

std::vector<CResource*> CResource::GetDependencies() const
{
    std::vector<CResource*> dependencies;
    // A dependency that no longer exists shows as a null entry.
    for (const Weak<CResource>& dependency : m_Dependencies)
        dependencies.push_back(dependency.Get());
    return dependencies;
}

CScriptEnvironment* CResource::GetEnvironment(uint32_t scriptType) const
{
    // A type from SCRIPT_TYPE_LUA to SCRIPT_TYPE_JAVASCRIPT indexes slot type - 1; any other type
    // yields null.
    if (scriptType < SCRIPT_TYPE_LUA || scriptType > SCRIPT_TYPE_JAVASCRIPT)
        return nullptr;
    return m_pEnvironments[scriptType - 1].get();
}

void CResource::SetPaths(const std::string& directoryPath, const std::string& archivePath)
{
    // The folder mount is kept unless the directory changes; the archive is always closed so the
    // next LoadFileSystem reopens it from the new path.
    if (directoryPath != m_directoryPath)
        m_pFolder.reset();
    m_directoryPath = directoryPath;
    m_archivePath = archivePath;
    CloseArchive();
}

void CResource::CloseArchive()
{
    m_pArchive.reset();
}

bool CResource::LoadFileSystem()
{
    // A directory path wins over an archive path: with both set, this method never opens the
    // archive.
    if (m_pArchive)
        return true;
    if (!m_directoryPath.empty()) {
        if (!m_pFolder) {
            // The folder becomes its own mount so that links inside it cannot lead out of it.
            std::string realPath;
            CFileSystem* fileSystem = GetFileSystem();
            if (fileSystem && fileSystem->ResolvePath(m_directoryPath.c_str(), realPath) &&
                CFileMgr::Exists(realPath.c_str(), false, true))
                m_pFolder = std::make_unique<CMountedPath>(realPath);
        }
        // Succeeds even when no mount could be made; file calls then fall back to the server's
        // file system with the joined path.
        return true;
    }
    if (m_archivePath.empty())
        return false;
    CFileSystem* fileSystem = GetFileSystem();
    Strong<Stream> stream = fileSystem ? fileSystem->Open(m_archivePath.c_str(), false) : nullptr;
    if (!stream)
        return false;
    auto archive = std::make_unique<CTARArchive>();
    // A read failure leaves m_pArchive empty, so the next call tries the archive again.
    if (!archive->Read(stream))
        return false;
    m_pArchive = std::move(archive);
    return true;
}

std::string CResource::JoinPath(const char* path) const
{
    return JoinFolder(m_directoryPath, path);
}

Strong<Stream> CResource::OpenFile(const char* path, bool writable)
{
    // Loading first makes sure an archive or folder mount is in place before the path is looked
    // up.
    if (!path || !LoadFileSystem())
        return nullptr;
    CFileSystem* fileSystem = GetFileSystem();
    // A leading slash means a path on the server's file system, opened only for reading.
    if (path[0] == '/') {
        if (writable || HasParentReference(path) || !fileSystem)
            return nullptr;
        return fileSystem->Open(path, false);
    }
    if (HasParentReference(path))
        return nullptr;
    // Reads try the opened archive first; an archive resource then falls back to the server's file
    // system, read-only.
    if (!writable && m_pArchive) {
        if (Strong<Stream> stream = m_pArchive->Open(path, false))
            return stream;
    }
    if (IsArchive()) {
        // An archive is read-only, and it has no folder of its own to write into: a writable open
        // must not fall through to the server's folder (server.xml lives there).
        if (writable || !fileSystem)
            return nullptr;
        return fileSystem->Open(path, false);
    }
    // A folder resource uses its own mount when there is one, else the directory path joined onto
    // the relative one.
    if (m_pFolder)
        return m_pFolder->Open(path, writable);
    return fileSystem ? fileSystem->Open(JoinPath(path).c_str(), writable) : nullptr;
}

Strong<Stream> CResource::CreateFile(const char* path)
{
    // Refused for every archive resource, opened or not: with no folder of its own the path
    // would land in the server's folder.
    if (!path || IsArchive() || m_pArchive || path[0] == '/' || HasParentReference(path))
        return nullptr;
    if (!LoadFileSystem())
        return nullptr;
    if (m_pFolder)
        return m_pFolder->Create(path);
    CFileSystem* fileSystem = GetFileSystem();
    return fileSystem ? fileSystem->Create(JoinPath(path).c_str()) : nullptr;
}

bool CResource::FileExists(const char* path, bool file, bool directory)
{
    // Looks in the same places as OpenFile: absolute paths on the server's file system, then the
    // archive, then the folder mount or joined path; a miss in the archive falls through.
    if (!path || !LoadFileSystem() || HasParentReference(path))
        return false;
    CFileSystem* fileSystem = GetFileSystem();
    if (path[0] == '/')
        return fileSystem && fileSystem->Exists(path, file, directory);
    if (m_pArchive && m_pArchive->Exists(path, file, directory))
        return true;
    if (m_pFolder)
        return m_pFolder->Exists(path, file, directory);
    return fileSystem && fileSystem->Exists(JoinPath(path).c_str(), file, directory);
}

bool CResource::ReadWhole(Stream* stream, CScript& script)
{
    const uint64_t length = stream->GetLength();
    // Oversized scripts are refused before any memory is taken; a stream longer than MaxScriptSize
    // returns false at once.
    if (length > MaxScriptSize)
        return false;
    script.m_contents.resize(size_t(length));
    size_t done = 0;
    while (done < script.m_contents.size()) {
        const size_t got = stream->Read(script.m_contents.data() + done, script.m_contents.size() - done);
        // A read of zero bytes before the buffer is full means the stream ended early, and the
        // script counts as unreadable.
        if (got == 0)
            return false;
        done += got;
    }
    return true;
}

bool CResource::LoadScriptElement(CElementChunk* element, bool map, bool serverSide)
{
    (void)serverSide;
    const char* kind = map ? "map" : "script";
    const char* source = element->Attribute("src");
    if (!source) {
        Say(LOG_ERROR, "src attribute missing on %s element in resource %s!", kind, m_name.c_str());
        return false;
    }
    const char* type = element->Attribute("type");
    if (!type) {
        Say(LOG_ERROR, "type attribute missing on %s element in resource %s!", kind, m_name.c_str());
        return false;
    }
    // Map elements need no language and keep SCRIPT_TYPE_MAP; scripts whose language matches no
    // name become SCRIPT_TYPE_OTHER and are still loaded, but RunScript refuses them.
    uint32_t scriptType = SCRIPT_TYPE_MAP;
    if (!map) {
        const char* language = element->Attribute("language");
        if (!language) {
            Say(LOG_ERROR, "language attribute missing on script element in resource %s!", m_name.c_str());
            return false;
        }
        scriptType = SCRIPT_TYPE_OTHER;
        for (size_t i = 0; i < LanguageCount; ++i)
            if (strcasecmp(language, g_LanguageNames[i]) == 0)
                scriptType = uint32_t(i + 1);
    }
    std::vector<std::shared_ptr<CScript>>* list = nullptr;
    if (strcasecmp(type, "server") == 0)
        list = &m_ServerScripts;
    else if (strcasecmp(type, "client") == 0)
        list = &m_ClientScripts;
    else {
        Say(LOG_ERROR, "invalid type in resource %s!", m_name.c_str());
        return false;
    }
    Strong<Stream> stream = OpenFile(source, false);
    if (!stream) {
        Say(LOG_ERROR, "unable to load %s %s in resource %s!", kind, source, m_name.c_str());
        return false;
    }
    auto script = std::make_shared<CScript>();
    script->m_type = scriptType;
    // Archive scripts are named by their path inside the archive, folder scripts by the joined
    // path.
    script->m_name = IsArchive() ? std::string(source) : JoinPath(source);
    // Only client scripts get a hash name, made from the source path as written in meta.xml.
    if (list == &m_ClientScripts)
        script->m_hashName = CClientsideFile::MakeHashName(source);
    // On a read failure the script is not added; the list keeps the scripts loaded before it.
    if (!ReadWhole(stream, *script)) {
        Say(LOG_ERROR, "unable to read script %s in resource %s!", source, m_name.c_str());
        return false;
    }
    list->push_back(std::move(script));
    return true;
}

bool CResource::LoadMeta(bool serverSide)
{
    Strong<Stream> metaFile = OpenFile(MetaFileName, false);
    if (!metaFile) {
        Say(LOG_ERROR, "unable to load meta.xml in resource %s!", m_name.c_str());
        return false;
    }
    std::unique_ptr<CElementChunk> root = CElementChunk::Load(metaFile);
    metaFile = nullptr;
    if (!root)
        return false;

    // Dependencies and metadata are reset first; a dependency not found then stops the load before
    // the script lists are cleared, so the old scripts stay.
    m_Dependencies.clear();
    m_iDownloadPriorityGroup = 0;
    if (CElementChunk* group = root->FindElement("download_priority_group")) {
        const char* text = group->GetText();
        // strtol takes leading digits: "3" gives 3 and "x" gives 0.
        if (text && *text)
            m_iDownloadPriorityGroup = int32_t(std::strtol(text, nullptr, 10));
    }
    const char* version = root->Attribute("version");
    const char* author = root->Attribute("author");
    const char* description = root->Attribute("description");
    m_version = version ? version : "";
    m_author = author ? author : "";
    m_description = description ? description : "";

    for (CElementChunk* dependency : root->FindElements("dependency")) {
        const char* source = dependency->Attribute("src");
        // Dependencies are looked up by name among the manager's resources and held weakly.
        CResource* found = source && m_pResourceMgr ? m_pResourceMgr->FindResourceByName(source) : nullptr;
        if (!found) {
            Say(LOG_WARN, "Unable to find dependency %s for resource %s!", source ? source : "", m_name.c_str());
            return false;
        }
        m_Dependencies.emplace_back(found);
    }

    ClearScripts();
    m_ClientFiles.clear();
    // Maps are loaded before scripts, so they come first in each list and run first on start.
    for (CElementChunk* map : root->FindElements("map"))
        if (!LoadScriptElement(map, true, serverSide))
            return false;
    for (CElementChunk* script : root->FindElements("script"))
        if (!LoadScriptElement(script, false, serverSide))
            return false;

    for (CElementChunk* element : root->FindElements("file")) {
        const char* source = element->Attribute("src");
        const char* type = element->Attribute("type");
        // An absent or unrecognised download attribute means the file is downloaded.
        const bool download = ParseBoolean(element->Attribute("download"), true);
        if (!source || !type) {
            Say(LOG_ERROR, "src or type attribute missing on file element in resource %s!", m_name.c_str());
            return false;
        }
        Strong<Stream> stream = OpenFile(source, false);
        if (!stream) {
            Say(LOG_ERROR, "unable to load file %s in resource %s!", source, m_name.c_str());
            return false;
        }
        // The file must open before its type is checked; only client files are accepted.
        if (strcasecmp(type, "client") != 0) {
            Say(LOG_ERROR, "invalid type in resource %s!", m_name.c_str());
            return false;
        }
        CClientsideFile file;
        // The stored path is cut at MaxPathLength characters.
        file.m_path.assign(source, strnlen(source, CClientsideFile::MaxPathLength));
        file.HashIt();
        // Size and checksum are taken only on the server side and stay at their defaults
        // elsewhere; the stream is rewound so the checksum covers the whole file.
        if (serverSide) {
            file.m_size = uint32_t(stream->GetLength());
            stream->Rewind();
            file.m_checksum = CRC32Hash::GetHash(stream);
        }
        file.m_bDownload = download;
        m_ClientFiles.push_back(std::move(file));
    }
    // Publishing failures are logged but do not make LoadMeta fail.
    if (serverSide)
        UpdateHtDocs();
    return true;
}

bool CResource::UpdateHtDocs()
{
    CFileSystem* fileSystem = GetFileSystem();
    if (!fileSystem)
        return false;
    // Copies go under HtDocsFolder, then the resource name, each file under its hash name.
    const std::string folder = std::string(HtDocsFolder) + '/' + m_name + '/';
    bool published = true;
    // One buffer of CopyBlockSize bytes is shared by every file's copy.
    std::vector<uint8_t> block;
    for (const CClientsideFile& file : m_ClientFiles) {
        const bool copied = PublishCopy(*fileSystem, folder, file.m_hashName, file.m_size, file.m_checksum,
                                        [&](Stream& copy) {
                                            Strong<Stream> source = OpenFile(file.m_path.c_str(), false);
                                            if (!source)
                                                return false;
                                            block.resize(CopyBlockSize);
                                            // Copying stops at a read of zero bytes; a short write
                                            // fails this file.
                                            while (const size_t got = source->Read(block.data(), block.size()))
                                                if (copy.Write(block.data(), got) != got)
                                                    return false;
                                            return true;
                                        });
        if (!copied) {
            Say(LOG_WARN, "Unable to publish file %s of resource %s for clients!", file.m_path.c_str(), m_name.c_str());
            published = false;
        }
    }
    for (const std::shared_ptr<CScript>& script : m_ClientScripts) {
        const std::vector<uint8_t>& contents = script->m_contents;
        CRC32Hash checksum;
        // Client scripts are published from memory, so their checksum is taken from the loaded
        // contents, not from a file.
        checksum.AddData(contents.data(), contents.size());
        const bool copied = PublishCopy(*fileSystem, folder, script->m_hashName, contents.size(), checksum.GetHash(),
                                        [&](Stream& copy) {
                                            return copy.Write(contents.data(), contents.size()) == contents.size();
                                        });
        if (!copied) {
            Say(LOG_WARN, "Unable to publish script %s of resource %s for clients!", script->m_name.c_str(),
                m_name.c_str());
            published = false;
        }
    }
    // Every file and script is tried; false if any one could not be published.
    return published;
}

bool CResource::WriteClientInfo(Stream* stream) const
{
    CBinaryWriter writer(stream);
    // Layout: name, script count, then per script a type byte, name, size and contents; then file
    // count and per file path, hash name, size and checksum. The && chain stops writing after the
    // first failure.
    bool ok = writer.WriteString(m_name) && writer.WriteUInt32(uint32_t(m_ClientScripts.size()));
    for (const auto& script : m_ClientScripts) {
        ok = ok && writer.WriteUInt8(uint8_t(script->m_type)) && writer.WriteString(script->m_name) &&
             writer.WriteUInt32(uint32_t(script->m_contents.size())) &&
             writer.Write(script->m_contents.data(), script->m_contents.size());
    }
    ok = ok && writer.WriteUInt32(uint32_t(m_ClientFiles.size()));
    for (const CClientsideFile& file : m_ClientFiles) {
        ok = ok && writer.WriteString(file.m_path) && writer.WriteString(file.m_hashName) &&
             writer.WriteUInt32(file.m_size) && writer.WriteUInt32(file.m_checksum);
    }
    return ok;
}

void CResource::ClearScripts()
{
    m_ServerScripts.clear();
    m_ClientScripts.clear();
    // The export map is emptied with the scripts; exports already handed out are not revoked here.
    m_pExports->Clear();
}

bool CResource::ExportFunction(const char* name, CFunction* function)
{
    if (!name || !function)
        return false;
    auto exported = MakeStrong<CExportedFunction>(this, name, function);
    // Every issued export is kept so RevokeExports can reach it even after a later export of the
    // same name replaces it in the map.
    m_IssuedExports.push_back(exported);
    m_pExports->Set(name, MakeStrong<CArgumentFunction>(exported.Get()));
    return true;
}

CArgument* CResource::GetExport(const char* name) const
{
    return name ? m_pExports->Get(name) : nullptr;
}

void CResource::RevokeExports()
{
    // Revokes every export ever issued, not only those still in the map.
    for (const Strong<CExportedFunction>& exported : m_IssuedExports)
        exported->Revoke();
    m_IssuedExports.clear();
    m_pExports->Clear();
}

void CResource::DestroyEnvironments()
{
    // Each slot is empty before its environment goes, in case tearing it down reaches back here.
    for (CScriptEnvironmentPtr& environment : m_pEnvironments)
        CScriptEnvironmentPtr doomed = std::move(environment);
}

bool CResource::RunScript(CScript& script)
{
    if (script.m_type == SCRIPT_TYPE_MAP) {
        CMemoryStream stream(script.m_contents.data(), script.m_contents.size());
        std::string reason;
        std::unique_ptr<CElementChunk> map = CElementChunk::Load(&stream, reason);
        if (!map) {
            Say(LOG_ERROR, "START: Map %s in resource %s cannot be read: %s", script.m_name.c_str(), m_name.c_str(),
                              reason.c_str());
            return false;
        }
        // Without a manager a readable map counts as loaded.
        return !m_pResourceMgr || m_pResourceMgr->LoadMap(map.get(), this);
    }
    if (script.m_type < SCRIPT_TYPE_LUA || script.m_type > SCRIPT_TYPE_JAVASCRIPT) {
        Say(LOG_ERROR, "START: Script %s in resource %s has a language no engine runs!", script.m_name.c_str(),
                          m_name.c_str());
        return false;
    }
    const size_t language = script.m_type - 1;
    CScriptEnvironmentPtr& environment = m_pEnvironments[language];
    // Each language's environment is made once per resource, on its first script, by the engine
    // registered under that language's engine name.
    if (!environment) {
        CScriptingVM* engine = m_pResourceMgr ? m_pResourceMgr->GetScripting()->GetVM(g_EngineNames[language]) : nullptr;
        if (!engine) {
            Say(LOG_ERROR, "START: No %s engine is registered to run %s in resource %s!", g_LanguageNames[language],
                              script.m_name.c_str(), m_name.c_str());
            return false;
        }
        environment = engine->CreateEnvironment(m_name.c_str());
        if (!environment) {
            Say(LOG_ERROR, "START: The %s engine could not make an environment for resource %s!",
                              g_LanguageNames[language], m_name.c_str());
            return false;
        }
        // The environment is tied back to this resource before any code runs in it.
        environment->m_pResource = this;
    }
    CMemoryStream stream(script.m_contents.data(), script.m_contents.size());
    // The environment is held by the resource until the stop; the stop waits for this call.
    CScriptEnvironment* running = environment.get();
    // The code scope raises the depth, so a Stop or Restart asked for by the script is deferred
    // until LeaveCode.
    CCodeScope scope(this);
    return running->DoFile(&stream, script.m_name.c_str());
}

bool CResource::Start()
{
    Say(LOG_INFO, "START: Starting resource %s...", m_name.c_str());
    if (m_bStarting) {
        Say(LOG_WARN, "START: Resource %s already starting!", m_name.c_str());
        return false;
    }
    if (m_bStarted) {
        Say(LOG_WARN, "START: Resource %s already running!", m_name.c_str());
        return false;
    }
    // With m_bReloadMeta set, meta.xml is read again on each start, for the side the manager
    // reports.
    if (m_bReloadMeta && !LoadMeta(m_pResourceMgr && m_pResourceMgr->IsServerSide())) {
        Say(LOG_WARN, "START: Failed to load resource %s!", m_name.c_str());
        return false;
    }
    // Held: scripts run below may drop every other reference (a refresh, say).
    Strong<CResource> self(this);
    m_bStarting = true;
    // However the start ends, a C++ exception from a script's engine included, the resource is no
    // longer starting afterwards, so a later stop is not deferred for ever.
    struct CStarting {
        bool& m_bFlag;
        ~CStarting() { m_bFlag = false; }
    } starting{m_bStarting};
    // Dependencies start before any of this resource's scripts; one that no longer exists or fails
    // to start fails this start.
    for (const Weak<CResource>& weak : m_Dependencies) {
        CResource* dependency = weak.Get();
        // A dependency that is starting counts as satisfied: that ends dependency cycles.
        if (dependency && (dependency->IsStarting() || dependency->IsStarted()))
            continue;
        if (!dependency || !dependency->Start()) {
            Say(LOG_ERROR, "START: Failed to start dependant resources for %s!", m_name.c_str());
            m_bStarting = false;
            return false;
        }
    }

    // Marked started before the scripts run, so exports called meanwhile pass CExportedFunction's
    // started check.
    m_bStarted = true;
    bool loaded = LoadFileSystem();
    const bool serverSide = !m_pResourceMgr || m_pResourceMgr->IsServerSide();
    if (loaded) {
        // A script may reload the meta file (a refresh) and so replace the lists: run a snapshot.
        const std::vector<std::shared_ptr<CScript>> scripts = serverSide ? m_ServerScripts : m_ClientScripts;
        for (const std::shared_ptr<CScript>& script : scripts) {
            // m_bStarted is checked before each script; once it is false the remaining scripts are
            // skipped and the start fails.
            if (!m_bStarted || !RunScript(*script)) {
                loaded = false;
                break;
            }
        }
    }
    if (loaded && m_bStarted) {
        bool prevented = false;
        // A start event handler can veto the start, which then ends like a failed load.
        if (m_pResourceMgr && m_pResourceMgr->GetResourceStartEvent()) {
            CArgumentArray arguments(1);
            arguments.AddObject(this);
            m_pResourceMgr->GetResourceStartEvent()->Trigger(arguments, prevented);
        }
        if (!prevented && m_bStarted) {
            Say(LOG_INFO, "START: Resource %s started.", m_name.c_str());
            m_bStarting = false;
            // Clients hear of every start, a script's or a dependency's as much as the console's.
            if (m_pResourceMgr)
                m_pResourceMgr->RefreshResourceState(this);
            // A stop or restart asked for during the start runs now, unless the resource's code is
            // still on the stack.
            if (m_Pending.m_bPending && !IsRunningCode())
                RunPendingAction();
            return true;
        }
    }
    Say(LOG_ERROR, "START: Resource %s failed to load!", m_name.c_str());
    // Forced: a script must not keep a half-started resource alive by vetoing its clean-up.
    if (m_bStarted)
        DoStop(false, true);
    m_bStarting = false;
    // Any action asked for during the failed start is dropped.
    m_Pending = {};
    return false;
}

bool CResource::Stop(bool restarting, bool force)
{
    if (!m_bStarted) {
        Say(LOG_INFO, "STOP: Stopping resource %s...", m_name.c_str());
        Say(LOG_WARN, "STOP: Resource %s already stopped!", m_name.c_str());
        return false;
    }
    // A stop already under way counts as success.
    if (m_bStopping)
        return true;
    if (IsRunningCode() || m_bStarting) {
        // Never tear down an environment whose code is on the stack: done when it returns.
        const bool collect = m_Pending.m_bCollectGarbage;
        m_Pending = {};
        m_Pending.m_bPending = true;
        m_Pending.m_bRestarting = restarting;
        m_Pending.m_bForce = force;
        m_Pending.m_bCollectGarbage = collect;
        return true;
    }
    return DoStop(restarting, force);
}

bool CResource::DoStop(bool restarting, bool force)
{
    Say(LOG_INFO, "STOP: Stopping resource %s...", m_name.c_str());
    // Held so handlers of the stop event cannot destroy the resource in the middle of its stop.
    Strong<CResource> self(this);
    m_bStopping = true;
    bool prevented = false;
    if (m_pResourceMgr && m_pResourceMgr->GetResourceStopEvent()) {
        CArgumentArray arguments(2);
        arguments.AddObject(this);
        arguments.AddBoolean(restarting);
        m_pResourceMgr->GetResourceStopEvent()->Trigger(arguments, prevented);
    }
    // A stop event handler can veto the stop unless force is set; the resource then stays started.
    if (prevented && !force) {
        m_bStopping = false;
        Say(LOG_ERROR, "STOP: Resource %s failed to stop!", m_name.c_str());
        return false;
    }
    // A start that fails is stopped before it was ever announced: clients hear of neither.
    const bool announced = !m_bStarting;
    // Registrations and exports are removed before the environments are destroyed, and m_bStarted
    // turns false only after that.
    RemoveEverythingRegistered();
    RevokeExports();
    DestroyEnvironments();
    m_bStarted = false;
    CloseArchive();
    m_bStopping = false;
    // Whatever was waiting for the resource's code is moot now.
    m_Pending = {};
    Say(LOG_INFO, "STOP: Resource %s stopped.", m_name.c_str());
    if (announced && m_pResourceMgr)
        m_pResourceMgr->RefreshResourceState(this);
    return true;
}

void CResource::RemoveEverythingRegistered()
{
    if (m_pResourceMgr)
        m_pResourceMgr->RemoveEverythingOf(this);
}

bool CResource::Restart()
{
    Say(LOG_INFO, "RESTART: Restarting resource %s...", m_name.c_str());
    // Only a started resource restarts; false otherwise.
    if (!m_bStarted)
        return false;
    // Deferred as in Stop, and also while a stop is under way; the current reload flag is saved
    // with the request.
    if (IsRunningCode() || m_bStarting || m_bStopping) {
        const bool collect = m_Pending.m_bCollectGarbage;
        m_Pending = {};
        m_Pending.m_bPending = true;
        m_Pending.m_bRestart = true;
        m_Pending.m_bReloadMeta = m_bReloadMeta;
        m_Pending.m_bCollectGarbage = collect;
        return true;
    }
    Strong<CResource> self(this);
    // A vetoed stop ends the restart without starting again.
    if (!Stop(true, false))
        return false;
    return Start();
}

CResource::CCodeScope::CCodeScope(CResource* resource) : m_pResource(resource)
{
    if (resource)
        ++resource->m_iCodeDepth;
}

CResource::CCodeScope::~CCodeScope()
{
    // If the resource no longer exists when the scope ends, no depth is lowered.
    if (CResource* resource = m_pResource.Get())
        resource->LeaveCode();
}

void CResource::LeaveCode()
{
    // A pending action waits while starting or stopping; Start runs it itself at the end of a
    // successful start.
    if (--m_iCodeDepth == 0 && m_Pending.m_bPending && !m_bStarting && !m_bStopping)
        RunPendingAction();
}

void CResource::RunPendingAction()
{
    // The request is taken and cleared before it runs, so any request made while it runs is kept
    // for later.
    const tPendingAction action = std::exchange(m_Pending, tPendingAction{});
    Strong<CResource> self(this);
    if (action.m_bRestart) {
        // The restart uses the reload flag saved with the request, and the resource's own flag is
        // restored afterwards.
        const bool reload = std::exchange(m_bReloadMeta, action.m_bReloadMeta);
        Restart();
        m_bReloadMeta = reload;
    } else if (m_bStarted) {
        DoStop(action.m_bRestarting, action.m_bForce);
    }
    // Garbage is collected after the action when the request asked for it.
    if (action.m_bCollectGarbage && m_pResourceMgr)
        m_pResourceMgr->CollectGarbage();
}

} // namespace Corvane3D
