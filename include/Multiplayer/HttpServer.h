#pragma once
// The download server: clients fetch the published client files of resources from it by their
// hash names (/resources/<resource>/<hash name>), and "/sig" tells them that they talk to a
// server of this kind. It runs on a thread of its own, "HttpMgr", and shares nothing with the
// main thread but the published folder.

#include "Engine/Threading.h"
#include "Network/WebServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Corvane3D {

// Answers "/sig" (any letter case) with the body "VSKE" and closes; every other GET or HEAD is
// served from the folder. Holds nothing that changes, so a listener on another thread (the remote
// console's port) may answer HTTP requests with the same handler.
class CDownloadRequestHandler : public IHttpHandler {
public:
    static constexpr const char* SignaturePath = "/sig";
    static constexpr const char* Signature = "VSKE";

    explicit CDownloadRequestHandler(std::string folder);

    bool HandleRequest(const CHttpRequest& request, CHttpResponse& response) override;

private:
    std::shared_ptr<IHttpHandler> m_pFiles;
};

class CHttpServer {
public:
    static constexpr const char* ThreadName = "HttpMgr";

    CHttpServer();
    // Stops first.
    ~CHttpServer();
    CHttpServer(const CHttpServer&) = delete;
    CHttpServer& operator=(const CHttpServer&) = delete;

    // Before StartServer: bounds on connections, headers and time (defaults otherwise).
    void SetLimits(const tWebServerLimits& limits) { m_limits = limits; }
    // Before StartServer: a handler asked before the published files (a page of its own).
    void AddHttpHandler(std::shared_ptr<IHttpHandler> handler);

    // Listens on address:port (empty address: every interface), serving `folder` (a disk path),
    // and starts the thread. False when already active, when the port cannot be bound (logged) or
    // the thread cannot start; nothing is left running then.
    bool StartServer(const std::string& address, uint16_t port, const std::string& folder);
    // Ends every connection, slow downloads included, and joins the thread.
    void StopServer();

    bool IsActive() const { return m_pThread != nullptr; }
    // The port listened on (the system's choice when started with 0).
    uint16_t GetPort() const { return m_pWebServer ? m_pWebServer->GetPort() : 0; }
    // Open connections right now; any thread may ask.
    size_t GetConnectionCount() const { return m_pWebServer ? m_pWebServer->GetConnectionCount() : 0; }
    // Every handler the server asks, in order: what another listener needs to answer the same way.
    const std::vector<std::shared_ptr<IHttpHandler>>& GetHandlers() const { return m_Handlers; }

private:
    tWebServerLimits m_limits;
    std::vector<std::shared_ptr<IHttpHandler>> m_Handlers;
    std::unique_ptr<CWebServer> m_pWebServer;
    std::unique_ptr<CThreadCB> m_pThread;
};

} // namespace Corvane3D
