#pragma once
// HTTP requests made by scripts: libcurl's multi interface, serviced once per frame without ever
// waiting, so name look-ups, connections and slow servers never hold the game loop up. A request
// belongs to the resource that made it and is cancelled, without callbacks, when that resource
// stops or the manager goes.

#include "Engine/RefCounted.h"
#include "Scripting/HandlerTable.h"
#include "Scripting/ResourceRegistry.h"

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Corvane3D {

class CHTTPMgr;
class CResource;
class CScripting;
class Context;

// What server owners may set for the requests of their scripts.
struct tHTTPSettings {
    static constexpr uint64_t DefaultMaxBodySize = uint64_t(16) << 20;

    // Check the server's certificate and host name against the system's certificate store.
    bool m_bVerifyTLS = true;
    // A response body larger than this ends the transfer with CURLE_FILESIZE_EXCEEDED; 0: no cap.
    uint64_t m_uiMaxBodySize = DefaultMaxBodySize;
    // A transfer that moves no byte for this long ends with CURLE_OPERATION_TIMEDOUT; so does a
    // connection (name look-up included) that takes this long.
    uint32_t m_uiStallSeconds = 30;
};

// One transfer, from its start until its completion has been told or it was cancelled.
class CHTTPRequest : public CRefCounted {
public:
    // `resource` owns the request (null for native code).
    explicit CHTTPRequest(CResource* resource) : m_pResource(resource) {}
    // Takes the transfer off the multi handle and frees it.
    ~CHTTPRequest() override;
    CHTTPRequest(const CHTTPRequest&) = delete;
    CHTTPRequest& operator=(const CHTTPRequest&) = delete;

    // The next piece of the body; returns the number of bytes taken. Any other count than
    // `length` ends the transfer with CURLE_WRITE_ERROR.
    virtual size_t Write(const void* data, size_t length) = 0;
    // Once, when the transfer has ended: libcurl's result code (0 for success) and the HTTP
    // status (0 when no response arrived).
    virtual void OnCompleted(int result, long responseCode) = 0;

    CResource* GetResource() const { return m_pResource; }
    CHTTPMgr* GetManager() const { return m_pManager; }
    // -1 while it holds no slot.
    int32_t GetSlot() const { return m_iSlot; }
    uint64_t GetReceivedBytes() const { return m_uiReceived; }

private:
    friend class CHTTPMgr;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    size_t Receive(const char* data, size_t length);
    // Takes the easy handle off the multi handle (when it was added) and frees it.
    void ReleaseHandle();

    CResource* m_pResource;
    CHTTPMgr* m_pManager = nullptr;
    CURL* m_pHandle = nullptr;
    bool m_bAttached = false;
    int32_t m_iSlot = -1;
    uint64_t m_uiReceived = 0;
    uint64_t m_uiMaxBodySize = 0;
    bool m_bTooLarge = false;
    CHandlerEntry m_Entry;
};

class CHTTPMgr : public CHandlerTable, public IResourceRegistry {
public:
    static constexpr size_t MaxRequests = 1024;
    // Transfers beyond this many connections wait inside libcurl, so a script cannot spend the
    // process's file descriptors on sockets.
    static constexpr long MaxConnections = 256;
    static constexpr long MaxRedirects = 10;

    // Every request sends the context's user-agent text.
    explicit CHTTPMgr(Context* context);
    // Cancels every request still running; no callback is called.
    ~CHTTPMgr() override;

    void SetSettings(const tHTTPSettings& settings) { m_settings = settings; }
    const tHTTPSettings& GetSettings() const { return m_settings; }

    // Starts the request in the lowest free slot: a POST of `postData` (copied) when it is not
    // empty, otherwise a GET. Only http and https are fetched, redirects (to http or https) are
    // followed. False when every slot is taken or the transfer cannot be set up; the request is
    // then dropped and none of its callbacks runs.
    bool Download(std::string_view url, std::string_view postData, Strong<CHTTPRequest> request);
    // Once per frame: moves every transfer on as far as it goes without waiting, then tells each
    // finished one's completion and frees its slot.
    void Process();

    // Stops a request without telling it anything; false when it is not running here.
    bool Cancel(CHTTPRequest* request);
    // Every request of the resource, or every request for null; returns how many.
    size_t CancelAll(CResource* resource);
    size_t RemoveEverythingOf(CResource* resource) override { return resource ? CancelAll(resource) : 0; }

    size_t GetRequestCount() const { return m_iUsed; }
    CHTTPRequest* GetRequestAt(size_t slot) const { return slot < MaxRequests ? m_Slots[slot].Get() : nullptr; }
    // Made with the first request, freed by the first frame with none left.
    bool HasMultiHandle() const { return m_pMulti != nullptr; }

    // "httpGet" in the core's root namespace.
    void RegisterFunctions(CScripting* scripting);

private:
    friend class CHTTPRequest;

    bool Configure(CHTTPRequest& request, std::string_view url, std::string_view postData);
    bool Attach(CHTTPRequest& request);
    void AttachPending();
    void FreeSlot(size_t slot);
    void FinishedIterating() override;

    Context* m_pContext;
    tHTTPSettings m_settings;
    CURLM* m_pMulti = nullptr;
    std::array<Strong<CHTTPRequest>, MaxRequests> m_Slots;
    size_t m_iUsed = 0;
    // Inside a transfer callback libcurl refuses new handles: requests started there wait here
    // until the transfers have been serviced.
    std::vector<Strong<CHTTPRequest>> m_Pending;
    bool m_bPerforming = false;
    bool m_bHasMarked = false;
};

} // namespace Corvane3D
