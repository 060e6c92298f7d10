/*
 * Runs a CWebServer on its own thread and passes each request to the handlers added before start,
 * followed by a CDownloadRequestHandler for the given folder. StartServer builds the server, hands
 * it every handler, starts listening, then starts a thread that calls Wait until a stop is
 * requested. StopServer requests the stop, wakes and joins that thread, and only then drops the
 * server. While the server runs, the download handler is the last entry of m_Handlers, so each
 * failure path and StopServer remove it with pop_back.
 */
#include "Multiplayer/HttpServer.h"

#include "Engine/Context.h"
#include "Network/WebFileHandler.h"

#include <strings.h>

namespace Corvane3D {

CDownloadRequestHandler::CDownloadRequestHandler(std::string folder)
    : m_pFiles(std::make_shared<CWebFileHandler>(std::move(folder)))
{
}

bool CDownloadRequestHandler::HandleRequest(const CHttpRequest& request, CHttpResponse& response)
{
    // The size check also rejects a path whose text after an embedded NUL is hidden from
    // strcasecmp.
    if (strcasecmp(request.GetPath().c_str(), SignaturePath) == 0 && request.GetPath().size() == 4) {
        response.SetStatus(200);
        response.SetBody(Signature, "text/html");
        response.SetCloseConnection(true);
        return true;
    }
    // Every other path goes to the file handler serving the folder.
    return m_pFiles->HandleRequest(request, response);
}

CHttpServer::CHttpServer() = default;

CHttpServer::~CHttpServer()
{
    StopServer();
}

void CHttpServer::AddHttpHandler(std::shared_ptr<IHttpHandler> handler)
{
    // The handler list is handed to CWebServer only in StartServer, so a handler added while
    // active would never be used.
    if (handler && !IsActive())
        m_Handlers.push_back(std::move(handler));
}

bool CHttpServer::StartServer(const std::string& address, uint16_t port, const std::string& folder)
{
    if (IsActive())
        return false;
    auto webServer = std::make_unique<CWebServer>();
    webServer->SetLimits(m_limits);
    // Appended last, so pop_back removes exactly this handler and restores the list as it was
    // before the call.
    m_Handlers.push_back(std::make_shared<CDownloadRequestHandler>(folder));
    for (const auto& handler : m_Handlers)
        webServer->AddHttpHandler(handler);
    if (!webServer->Start(address, port)) {
        m_Handlers.pop_back();
        return false;
    }
    // The thread gets a plain pointer: m_pWebServer keeps the server alive, and StopServer joins
    // the thread before resetting it.
    CWebServer* serviced = webServer.get();
    auto thread = std::make_unique<CThreadCB>(ThreadName, [serviced](std::stop_token stop, void*) {
        while (!stop.stop_requested())
            serviced->Wait();
        return 0;
    });
    m_pWebServer = std::move(webServer);
    if (!thread->Start()) {
        m_pWebServer.reset();
        m_Handlers.pop_back();
        return false;
    }
    m_pThread = std::move(thread);
    return true;
}

void CHttpServer::StopServer()
{
    if (m_pThread) {
        m_pThread->RequestStop();
        // The thread may be waiting for a connection to stir: wake it to see the request.
        m_pWebServer->Wake();
        m_pThread->Join();
        m_pThread.reset();
        // Removes this start's download handler; a later StartServer appends a new one.
        m_Handlers.pop_back();
    }
    // After the join: the connections belong to the thread that serviced them until then.
    m_pWebServer.reset();
}

} // namespace Corvane3D
