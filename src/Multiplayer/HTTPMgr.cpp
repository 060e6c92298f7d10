#include "Multiplayer/HTTPMgr.h"

#include "Engine/Assert.h"
#include "Engine/Context.h"

namespace Corvane3D {

namespace {

// What a write callback returns to end its transfer with CURLE_WRITE_ERROR. Any count other than
// the piece's length does that, but the error value cannot be mistaken for a pause request or for
// a length, even for an empty piece.
#ifdef CURL_WRITEFUNC_ERROR
constexpr size_t WriteAbort = CURL_WRITEFUNC_ERROR;
#else
constexpr size_t WriteAbort = 0;
#endif

constexpr const char* AllowedProtocols = "http,https";

} // namespace

CHTTPRequest::~CHTTPRequest()
{
    ReleaseHandle();
}

void CHTTPRequest::ReleaseHandle()
{
    if (!m_pHandle)
        return;
    if (m_bAttached && m_pManager && m_pManager->m_pMulti)
        curl_multi_remove_handle(m_pManager->m_pMulti, m_pHandle);
    m_bAttached = false;
    curl_easy_cleanup(m_pHandle);
    m_pHandle = nullptr;
}

size_t CHTTPRequest::WriteCallback(char* data, size_t size, size_t count, void* user)
{
    return static_cast<CHTTPRequest*>(user)->Receive(data, size * count);
}

size_t CHTTPRequest::Receive(const char* data, size_t length)
{
    // Cancelled during this frame's transfers: its callbacks are never called again.
    if (m_Entry.IsRemoved())
        return WriteAbort;
    if (m_uiMaxBodySize && length > m_uiMaxBodySize - m_uiReceived) {
        m_bTooLarge = true;
        return WriteAbort;
    }
    m_uiReceived += length;
    const size_t taken = Write(data, length);
    // The callback may have stopped the request's resource.
    if (taken != length || m_Entry.IsRemoved())
        return WriteAbort;
    return length;
}

CHTTPMgr::CHTTPMgr(Context* context) : m_pContext(context)
{
}

CHTTPMgr::~CHTTPMgr()
{
    CancelAll(nullptr);
    m_Pending.clear();
    if (m_pMulti)
        curl_multi_cleanup(m_pMulti);
}

bool CHTTPMgr::Download(std::string_view url, std::string_view postData, Strong<CHTTPRequest> request)
{
    if (!request || request->m_iSlot >= 0 || m_iUsed >= MaxRequests)
        return false;
    size_t slot = 0;
    while (slot < MaxRequests && m_Slots[slot])
        ++slot;
    if (slot == MaxRequests)
        return false;
    if (!m_pMulti) {
        m_pMulti = curl_multi_init();
        if (!m_pMulti)
            return false;
        curl_multi_setopt(m_pMulti, CURLMOPT_MAX_TOTAL_CONNECTIONS, MaxConnections);
    }
    request->m_pManager = this;
    if (!Configure(*request, url, postData) || !Attach(*request)) {
        request->ReleaseHandle();
        request->m_pManager = nullptr;
        return false;
    }
    m_Slots[slot] = request;
    ++m_iUsed;
    request->m_iSlot = int32_t(slot);
    Admit(request->m_Entry, request->m_pResource);
    return true;
}

bool CHTTPMgr::Configure(CHTTPRequest& request, std::string_view url, std::string_view postData)
{
    CURL* handle = curl_easy_init();
    if (!handle)
        return false;
    request.m_pHandle = handle;
    request.m_uiMaxBodySize = m_settings.m_uiMaxBodySize;
    const std::string target(url);
    const long verify = m_settings.m_bVerifyTLS ? 1L : 0L;
    const long stall = long(m_settings.m_uiStallSeconds);
    bool ok = curl_easy_setopt(handle, CURLOPT_URL, target.c_str()) == CURLE_OK;
    if (!postData.empty()) {
        // Copied by libcurl: the script's string may be gone long before the body is sent.
        ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData.size())) == CURLE_OK;
        ok = ok && curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, postData.data()) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CHTTPRequest::WriteCallback) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &request) == CURLE_OK;
    if (m_pContext)
        ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, m_pContext->GetUserAgent().c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify * 2) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects) == CURLE_OK;
    // A script fetches web addresses, never local files or other schemes, not even by redirect.
    ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, AllowedProtocols) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_PRIVATE, &request) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // Freeing a transfer whose name look-up still runs must not wait for the look-up.
    ok = ok && curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, stall) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, stall) == CURLE_OK;
    // A declared length above the cap ends the transfer before the body comes; a body without
    // one is counted as it arrives.
    if (m_settings.m_uiMaxBodySize) {
        ok = ok && curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_settings.m_uiMaxBodySize)) ==
                       CURLE_OK;
    }
    return ok;
}

bool CHTTPMgr::Attach(CHTTPRequest& request)
{
    if (m_bPerforming) {
        m_Pending.emplace_back(&request);
        return true;
    }
    if (curl_multi_add_handle(m_pMulti, request.m_pHandle) != CURLM_OK)
        return false;
    request.m_bAttached = true;
    return true;
}

void CHTTPMgr::AttachPending()
{
    std::vector<Strong<CHTTPRequest>> pending = std::move(m_Pending);
    m_Pending.clear();
    for (const Strong<CHTTPRequest>& request : pending) {
        if (request->m_Entry.IsRemoved() || request->m_iSlot < 0)
            continue;
        if (Attach(*request))
            continue;
        // The script was told the request started: it hears of the failure as of any other.
        if (MarkRemoved(request->m_Entry)) {
            m_bHasMarked = true;
            request->OnCompleted(CURLE_FAILED_INIT, 0);
        }
    }
}

void CHTTPMgr::Process()
{
    if (!m_pMulti)
        return;
    if (m_iUsed == 0) {
        curl_multi_cleanup(m_pMulti);
        m_pMulti = nullptr;
        return;
    }
    // Cancellations during the pass (a callback stopping its resource) only mark requests; their
    // slots are freed when it ends, outside every libcurl callback.
    CWalk walk(*this);
    int running = 0;
    m_bPerforming = true;
    curl_multi_perform(m_pMulti, &running);
    m_bPerforming = false;
    AttachPending();

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_pMulti, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* handle = message->easy_handle;
        const CURLcode result = message->data.result;
        CHTTPRequest* pHttpRequest = nullptr;
        curl_easy_getinfo(handle, CURLINFO_PRIVATE, &pHttpRequest);
        CORVANE_ASSERT(pHttpRequest);
        if (!pHttpRequest)
            continue;
        Strong<CHTTPRequest> request(pHttpRequest);
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // The message dies with the handle; everything needed was taken from it above.
        request->ReleaseHandle();
        // A request cancelled during this pass hears nothing more.
        if (!MarkRemoved(request->m_Entry))
            continue;
        m_bHasMarked = true;
        request->OnCompleted(request->m_bTooLarge ? CURLE_FILESIZE_EXCEEDED : int(result), status);
    }
}

bool CHTTPMgr::Cancel(CHTTPRequest* request)
{
    if (!request || request->m_pManager != this || request->m_iSlot < 0)
        return false;
    const size_t slot = size_t(request->m_iSlot);
    if (m_Slots[slot].Get() != request || !MarkRemoved(request->m_Entry))
        return false;
    if (IsIterating()) {
        // The transfers are being serviced: libcurl may be inside this request's callback, where
        // its handle must not be freed. The slot is freed when the pass ends.
        m_bHasMarked = true;
        return true;
    }
    FreeSlot(slot);
    return true;
}

size_t CHTTPMgr::CancelAll(CResource* resource)
{
    size_t cancelled = 0;
    for (size_t slot = 0; slot < MaxRequests; ++slot) {
        Strong<CHTTPRequest> request = m_Slots[slot];
        if (request && (!resource || request->m_pResource == resource) && Cancel(request))
            ++cancelled;
    }
    return cancelled;
}

void CHTTPMgr::FreeSlot(size_t slot)
{
    // The table's reference goes last: it may be the request's only one.
    Strong<CHTTPRequest> request = std::move(m_Slots[slot]);
    --m_iUsed;
    request->m_iSlot = -1;
    request->ReleaseHandle();
    request->m_pManager = nullptr;
}

void CHTTPMgr::FinishedIterating()
{
    if (!m_bHasMarked)
        return;
    m_bHasMarked = false;
    for (size_t slot = 0; slot < MaxRequests; ++slot) {
        if (m_Slots[slot] && m_Slots[slot]->m_Entry.IsRemoved())
            FreeSlot(slot);
    }
}

} // namespace Corvane3D
