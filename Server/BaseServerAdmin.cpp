// The server's administration and discovery: the remote console on its port, the listing
// announcer, the admin page, and the changes of name and game mode they report.

#include "BaseServer.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Engine/FileSystem.h"
#include "Multiplayer/MessageIds.h"

#include <algorithm>

using namespace Corvane3D;

// The handler is built on the first call and cached, so later calls (and every listener) share the
// same instance. It is kept even when its files fail to load, so the load is never retried.
std::shared_ptr<CAdminPageHandler> CBaseServer::GetAdminPage()
{
    if (m_pAdminPage)
        return m_pAdminPage;
    // The handler gets the remote-console port only when the remote console is enabled, and 0
    // otherwise.
    m_pAdminPage = std::make_shared<CAdminPageHandler>(m_settings.m_rcon ? m_settings.m_rconPort : 0);
    CFileSystem* fileSystem = GetContext() ? GetContext()->GetFileSystem() : nullptr;
    if (!fileSystem || !m_pAdminPage->Load(*fileSystem))
        Say(LOG_WARN, "The admin page's files were not found; /admin/ is not served");
    return m_pAdminPage;
}

bool CBaseServer::StartRemoteConsole()
{
    auto console = std::make_unique<CRConServer>(GetCommandHandlers(), m_settings.m_rconPassword);
    // The lister captures this, so the console reads the live resource list on each request.
    console->SetResourceLister([this] { return ListResources(); });
    auto listener = std::make_unique<CRConListener>(*console);
    // Plain HTTP on the remote-console port: the admin page, and the download server's answers
    // from the same published folder.
    listener->AddHttpHandler(GetAdminPage());
    std::string folder;
    CFileSystem* fileSystem = GetContext()->GetFileSystem();
    // The download handler is added only when the published folder resolves; otherwise the port
    // serves just the admin page.
    if (fileSystem && fileSystem->ResolvePath(HtDocsFolder, folder))
        listener->AddHttpHandler(std::make_shared<CDownloadRequestHandler>(folder));
    // On failure the local console and listener are destroyed on return, and the members keep
    // whatever they held before.
    if (!listener->Start(m_settings.m_rconPort)) {
        GetContext()->LogError("Failed to start the RCon server!");
        return false;
    }
    // The listener still runs without a password; only a warning is logged.
    if (!m_settings.m_rconPassword.IsSet())
        GetContext()->LogWarn("The remote console has no password (\"rconpassword\"): nobody can log in");
    GetContext()->Log("The remote console is listening on port %hu", listener->GetPort());
    // The members are set only after a successful start, so ServiceRemoteConsole polls nothing
    // until then.
    m_pRCon = std::move(console);
    m_pRConListener = std::move(listener);
    return true;
}

void CBaseServer::ServiceRemoteConsole()
{
    if (m_pRConListener)
        m_pRConListener->Poll();
}

void CBaseServer::ServiceListing(double frameTime)
{
    // The connection is created first because the announcer holds a reference to it. Each
    // announcement is built on demand through MakeAnnouncement.
    if (!m_pListing) {
        m_pListingConnection = std::make_unique<CListingWebSocket>();
        const Context* context = GetContext();
        m_pListing = std::make_unique<CMasterlistAnnouncer>(
            *m_pListingConnection, m_settings.m_serverListingURL, context ? context->GetUserAgent() : std::string(),
            [this] { return MakeAnnouncement(); });
    }
    m_pListing->Step(frameTime);
}

void CBaseServer::StopAdministration()
{
    // The announcer closes its connection; the connection goes after it.
    m_pListing.reset();
    m_pListingConnection.reset();
    // The listener goes before the console because it was built with a reference to the console.
    m_pRConListener.reset();
    m_pRCon.reset();
}

CMasterlistAnnouncer::tAnnouncement CBaseServer::MakeAnnouncement() const
{
    CMasterlistAnnouncer::tAnnouncement announcement;
    announcement.m_hasPassword = m_settings.m_password.IsSet();
    announcement.m_hasConsole = m_pConsoleClient != nullptr;
    announcement.m_game = m_settings.m_game;
    announcement.m_port = m_settings.m_port;
    // A negative player limit is reported as 0; for example, -1 becomes 0.
    announcement.m_maxPlayers = uint32_t(std::max(m_settings.m_maxPlayers, 0));
    announcement.m_playerCount = uint32_t(m_playerCount);
    // Occupied slots are listed in slot order, and each slot index serves as the client's id.
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        if (const CNetMachine* client = m_machines.GetMachine(index))
            announcement.m_clients.push_back({uint32_t(index), client->GetName(), client->GetGameName()});
    }
    announcement.m_name = m_settings.m_serverName;
    announcement.m_gameMode = m_settings.m_gameMode;
    for (int part = 0; part < 3; ++part)
        announcement.m_minClientVersion[part] = m_settings.m_minClientVersion[part];
    return announcement;
}

std::vector<CRConServer::tResource> CBaseServer::ListResources() const
{
    std::vector<CRConServer::tResource> list;
    for (const Strong<CResource>& resource : m_pResourceMgr->GetResources()) {
        // The first matching test wins: a pending action outranks starting, and starting outranks
        // started. A resource that is both starting and pending reports CHANGING; one matching
        // none reports STOPPED.
        uint8_t state = CRConServer::RESOURCE_STOPPED;
        if (resource->HasPendingAction())
            state = CRConServer::RESOURCE_CHANGING;
        else if (resource->IsStarting())
            state = CRConServer::RESOURCE_STARTING;
        else if (resource->IsStarted())
            state = CRConServer::RESOURCE_RUNNING;
        list.push_back({resource->GetName(), state});
    }
    // Sorting by name makes the listing independent of the manager's order.
    std::sort(list.begin(), list.end(),
              [](const CRConServer::tResource& a, const CRConServer::tResource& b) { return a.m_name < b.m_name; });
    return list;
}

