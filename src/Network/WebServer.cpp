/*
 * Serves HTTP GET and HEAD and, optionally, one WebSocket protocol over libwebsockets, in
 * whichever thread calls Poll or Wait. Each library event passes through tImpl::Callback to
 * Handle, which looks up the tConnection that AdmitConnection and AddConnection created for an
 * accepted wsi and that RemoveConnection drops. An HTTP answer goes HandleRequest, BeginAnswer,
 * ContinueAnswer on each writable turn, then FinishAnswer, with a timer guarding each wait.
 * WebSocket peers queue frames with Send; OnWebSocketWritable writes one frame per turn, and a
 * Close takes effect once the queue is empty. A Stop during a Service call is deferred until that
 * call returns.
 */
#include "Network/WebServer.h"

#include "WebLibrary.h"

#include "Engine/Context.h"

#include <libwebsockets.h>

#include <netdb.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>

namespace Corvane3D {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes one connection may send in one writable turn before the others get theirs.
constexpr uint64_t WriteTurnBytes = uint64_t(4) << 20;
// Room for the status line and the headers of one answer.
constexpr size_t HeaderRoom = 4096;

// The request headers handlers may read, by the library's token.
struct tHeaderToken {
    lws_token_indexes m_token;
    const char* m_name;
};
// Only these headers are copied into a request; any other header the client sends is invisible to
// handlers.
constexpr tHeaderToken g_RequestHeaders[] = {
    {WSI_TOKEN_HOST, "host"},
    {WSI_TOKEN_CONNECTION, "connection"},
    {WSI_TOKEN_ORIGIN, "origin"},
    {WSI_TOKEN_HTTP_ACCEPT, "accept"},
    {WSI_TOKEN_HTTP_ACCEPT_ENCODING, "accept-encoding"},
    {WSI_TOKEN_HTTP_AUTHORIZATION, "authorization"},
    {WSI_TOKEN_HTTP_COOKIE, "cookie"},
    {WSI_TOKEN_HTTP_RANGE, "range"},
    {WSI_TOKEN_HTTP_IF_RANGE, "if-range"},
    {WSI_TOKEN_HTTP_IF_MATCH, "if-match"},
    {WSI_TOKEN_HTTP_IF_NONE_MATCH, "if-none-match"},
    {WSI_TOKEN_HTTP_IF_MODIFIED_SINCE, "if-modified-since"},
    {WSI_TOKEN_HTTP_IF_UNMODIFIED_SINCE, "if-unmodified-since"},
    {WSI_TOKEN_HTTP_REFERER, "referer"},
    {WSI_TOKEN_HTTP_USER_AGENT, "user-agent"},
};

std::string CopyHeader(lws* wsi, lws_token_indexes token)
{
    // Zero or less means the header is absent.
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0)
        return {};
    // One extra byte for the NUL that lws_hdr_copy writes. The string is then cut to the count
    // copied, or to empty when copying fails.
    std::string value(size_t(length) + 1, '\0');
    const int copied = lws_hdr_copy(wsi, value.data(), length + 1, token);
    value.resize(copied > 0 ? size_t(copied) : 0);
    return value;
}

// The query is kept by the library in '&'-separated fragments, already decoded.
std::string CopyQuery(lws* wsi)
{
    std::string query;
    char fragment[1024];
    for (int index = 0;; ++index) {
        const int length = lws_hdr_copy_fragment(wsi, fragment, sizeof fragment, WSI_TOKEN_HTTP_URI_ARGS, index);
        // A negative length ends the loop. The fragments read so far are rejoined with '&', so a=1
        // and b=2 give a=1&b=2.
        if (length < 0)
            break;
        if (!query.empty())
            query += '&';
        query.append(fragment, size_t(length));
    }
    return query;
}

lws_usec_t Microseconds(uint32_t seconds)
{
    // The value is widened before multiplying, so a large second count does not overflow 32 bits.
    return lws_usec_t(seconds) * LWS_USEC_PER_SEC;
}

// Binds and drops a socket the way the library will, to tell the owner why a port cannot be had
// (the library only says that it failed). Empty when binding works or the address is not numeric.
std::string WhyCannotListen(const std::string& address, uint16_t port)
{
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    // With no address, only the IPv4 wildcard is tried. AI_NUMERICHOST makes a host name fail
    // getaddrinfo, which gives empty text and leaves the report to the library's own attempt.
    hints.ai_family = address.empty() ? AF_INET : AF_UNSPEC;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return {};
    std::string reason;
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0) {
        const int yes = 1;
        // SO_REUSEADDR keeps a port held only by connections in TIME_WAIT from being reported as
        // taken.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Only a failing bind yields a reason. A socket that cannot be created also gives empty
        // text.
        if (bind(fd, found->ai_addr, found->ai_addrlen) != 0)
            reason = std::strerror(errno);
        close(fd);
    }
    freeaddrinfo(found);
    return reason;
}

} // namespace

struct CWebServer::tImpl {
    enum class eState : uint8_t {
        // Until a whole request has arrived.
        WAITING,
        // An answer is going out.
        SENDING,
        // After the upgrade. Send works only in this state, and OnTimer ignores the timer here.
        WEBSOCKET,
    };

    struct tFrame {
        // LWS_PRE bytes of headroom for the library's framing, then the payload.
        std::vector<uint8_t> m_bytes;
        bool m_bBinary;
    };

    // One per accepted connection, owned by m_Connections. CWebPeer's methods cast back to this
    // type, so every CWebPeer handed to handlers must be one of these.
    struct tConnection final : CWebPeer {
        tConnection(uint64_t id, std::string address, lws* wsi) : CWebPeer(id, std::move(address)), m_pWsi(wsi) {}

        lws* m_pWsi;
        eState m_state = eState::WAITING;
        // The answer under way, how much of its body has gone, and whether it goes at all.
        CHttpResponse m_response;
        // Counts body bytes from the body's start; the file offset is added only when sending.
        uint64_t m_sent = 0;
        bool m_bSendBody = false;
        // Updated on each successful write. OnTimer measures the send timeout from here, not from
        // the start of the answer.
        Clock::time_point m_lastProgress;
        // WebSocket.
        bool m_bOpened = false;
        // m_bOpened means OnWebSocketOpen was called. m_bClosing means OnWebSocketClose was
        // called, which keeps it to one call. m_bCloseRequested means Close was asked for and
        // waits for m_outgoing to empty.
        bool m_bClosing = false;
        bool m_bCloseRequested = false;
        uint16_t m_closeStatus = LWS_CLOSE_STATUS_NORMAL;
        // The fragments of one message, gathered until the last one arrives.
        std::vector<uint8_t> m_incoming;
        std::deque<tFrame> m_outgoing;
        // The sum of the payload sizes in m_outgoing, without the LWS_PRE headroom; Send checks it
        // against m_maxWebSocketBacklog.
        size_t m_backlog = 0;
    };

    explicit tImpl(CWebServer* owner) : m_pOwner(owner) {}

    static int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    int Handle(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);

    // Null for descriptors that were never admitted, such as the listener.
    tConnection* Find(lws* wsi)
    {
        auto found = m_Connections.find(wsi);
        return found == m_Connections.end() ? nullptr : found->second.get();
    }

    bool AdmitConnection(const lws_filter_network_conn_args* arguments);
    void AddConnection(lws* wsi);
    void RemoveConnection(lws* wsi);

    int HandleRequest(tConnection& connection, const char* path, size_t length);
    int BeginAnswer(tConnection& connection, CHttpResponse response, bool head);
    int ContinueAnswer(tConnection& connection);
    int FinishAnswer(tConnection& connection);
    int OnTimer(tConnection& connection);

    int OnWebSocketReceive(tConnection& connection, const void* data, size_t length);
    // -1 for the library, once a close that was asked for may happen: nothing is left to send.
    static int CloseWhenDrained(tConnection& connection);
    int OnWebSocketWritable(tConnection& connection);
    void CloseWebSocket(tConnection& connection);

    void ArmTimer(tConnection& connection, uint32_t seconds) { lws_set_timer_usecs(connection.m_pWsi, Microseconds(seconds)); }

    CWebServer* m_pOwner;
    // Atomic so that a load from another thread, as in Wake, sees either a whole context or null.
    std::atomic<lws_context*> m_pContext{nullptr};
    // The context keeps pointers into these until it is destroyed.
    std::vector<lws_protocols> m_Protocols;
    lws_protocol_vhost_options m_DefaultOption{};
    lws_protocol_vhost_options m_ProtocolOption{};

    // Owns every connection. m_ById points into these, and AddConnection and RemoveConnection
    // change both maps together.
    std::unordered_map<lws*, std::unique_ptr<tConnection>> m_Connections;
    std::unordered_map<uint64_t, tConnection*> m_ById;
    // Open connections per address text; an entry is erased when its count reaches zero.
    std::unordered_map<std::string, uint32_t> m_PerAddress;
    // The address of the connection the library accepted last, until its wsi is created.
    std::optional<std::string> m_PendingAddress;
    std::atomic<size_t> m_connectionCount{0};
    uint64_t m_nextId = 1;
    // The nesting depth of Service calls. A Stop while it is above zero only sets
    // m_bStopRequested.
    int m_serviceDepth = 0;
    bool m_bStopRequested = false;
    bool m_bStopping = false;
};

int CWebServer::tImpl::Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    lws_context* context = lws_get_context(wsi);
    // Without a context or its user pointer there is no tImpl to route to, so the event is
    // acknowledged with 0.
    auto* impl = context ? static_cast<tImpl*>(lws_context_user(context)) : nullptr;
    return impl ? impl->Handle(wsi, reason, user, in, len) : 0;
}

int CWebServer::tImpl::Handle(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION:
        // A non-zero return from the filter makes the library drop the new socket before a wsi
        // exists.
        return AdmitConnection(static_cast<const lws_filter_network_conn_args*>(user)) ? 0 : 1;
    case LWS_CALLBACK_WSI_CREATE:
        AddConnection(wsi);
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        RemoveConnection(wsi);
        return 0;
    case LWS_CALLBACK_HTTP: {
        tConnection* connection = Find(wsi);
        // For HTTP, in is the URI path and len its length. A request on an untracked wsi is
        // refused with -1, which closes it.
        return connection ? HandleRequest(*connection, static_cast<const char*>(in), len) : -1;
    }
    case LWS_CALLBACK_HTTP_WRITEABLE: {
        tConnection* connection = Find(wsi);
        if (!connection)
            return -1;
        // Writable events outside SENDING have nothing to send and are ignored.
        return connection->m_state == eState::SENDING ? ContinueAnswer(*connection) : 0;
    }
    case LWS_CALLBACK_HTTP_BODY:
        // Only GET and HEAD are served; a body is never read (405 and the connection closes).
        return 0;
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: {
        // Only WebSocket, and only with a handler; an h2c upgrade is never taken.
        const std::string_view protocol(in ? static_cast<const char*>(in) : "");
        return m_pOwner->m_pWebSocketHandler && protocol == "websocket" ? 0 : -1;
    }
    case LWS_CALLBACK_TIMER: {
        tConnection* connection = Find(wsi);
        return connection ? OnTimer(*connection) : 0;
    }
    case LWS_CALLBACK_ESTABLISHED: {
        tConnection* connection = Find(wsi);
        if (!connection || !m_pOwner->m_pWebSocketHandler)
            return -1;
        connection->m_state = eState::WEBSOCKET;
        connection->m_bOpened = true;
        // The HTTP request timer armed by AddConnection or FinishAnswer no longer applies once
        // upgraded.
        lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
        m_pOwner->m_pWebSocketHandler->OnWebSocketOpen(*connection);
        // The open handler may already have called Close; with nothing queued, the socket closes
        // at once.
        return CloseWhenDrained(*connection);
    }
    case LWS_CALLBACK_RECEIVE: {
        tConnection* connection = Find(wsi);
        return connection ? OnWebSocketReceive(*connection, in, len) : -1;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        tConnection* connection = Find(wsi);
        return connection ? OnWebSocketWritable(*connection) : -1;
    }
    case LWS_CALLBACK_CLOSED:
        // CloseWebSocket guards itself, so this and RemoveConnection report a close only once.
        if (tConnection* connection = Find(wsi))
            CloseWebSocket(*connection);
        return 0;
    default:
        return 0;
    }
}

bool CWebServer::tImpl::AdmitConnection(const lws_filter_network_conn_args* arguments)
{
    // Reset first, so a refused connection leaves no address behind for AddConnection to take.
    m_PendingAddress.reset();
    if (!arguments)
        return false;
    const tWebServerLimits& limits = m_pOwner->m_limits;
    std::string address = WebLibrary::AddressText(reinterpret_cast<const sockaddr*>(&arguments->cli_addr),
                                                  arguments->clilen);
    // With m_maxConnectionsPerAddress at 4 and four connections open from one address, a fifth is
    // refused. Unreadable addresses are empty text, so all such clients share one count.
    if (m_Connections.size() >= limits.m_maxConnections)
        return false;
    auto found = m_PerAddress.find(address);
    if (found != m_PerAddress.end() && found->second >= limits.m_maxConnectionsPerAddress)
        return false;
    // AddConnection takes this address at the next WSI_CREATE, relying on that event being this
    // socket's.
    m_PendingAddress = std::move(address);
    return true;
}

void CWebServer::tImpl::AddConnection(lws* wsi)
{
    // Only accepted connections were admitted; the library's own descriptors (the listener, its
    // wake-up pipe) arrive here too and are not ours to count.
    if (!m_PendingAddress)
        return;
    std::string address = std::move(*m_PendingAddress);
    m_PendingAddress.reset();
    // Ids start at 1 and are not reused within one tImpl.
    auto connection = std::make_unique<tConnection>(m_nextId++, address, wsi);
    ++m_PerAddress[address];
    m_ById.emplace(connection->GetId(), connection.get());
    m_Connections.emplace(wsi, std::move(connection));
    m_connectionCount = m_Connections.size();
    // The first request must arrive whole within m_requestTimeout, or OnTimer in WAITING closes
    // the connection.
    lws_set_timer_usecs(wsi, Microseconds(m_pOwner->m_limits.m_requestTimeout));
}

void CWebServer::tImpl::RemoveConnection(lws* wsi)
{
    auto found = m_Connections.find(wsi);
    if (found == m_Connections.end())
        return;
    tConnection& connection = *found->second;
    // A WebSocket the library dropped without a close callback is still reported once.
    CloseWebSocket(connection);
    auto address = m_PerAddress.find(connection.GetAddress());
    if (address != m_PerAddress.end() && --address->second == 0)
        m_PerAddress.erase(address);
    m_ById.erase(connection.GetId());
    // Erasing destroys the tConnection, so references to this peer are invalid afterwards.
    // Reaching a peer later goes through FindPeer by id.
    m_Connections.erase(found);
    m_connectionCount = m_Connections.size();
}

int CWebServer::tImpl::HandleRequest(tConnection& connection, const char* path, size_t length)
{
    lws* wsi = connection.m_pWsi;
    eHttpMethod method = eHttpMethod::OTHER;
    // The method is read from whichever URI token the library filled; any other method stays
    // OTHER.
    if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0)
        method = eHttpMethod::GET;
    else if (lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0)
        method = eHttpMethod::HEAD;
    // A null path gives an empty path instead of reading length bytes.
    CHttpRequest request(method, std::string(path ? path : "", path ? length : 0), CopyQuery(wsi));
    request.SetRemoteAddress(connection.GetAddress());
    for (const tHeaderToken& header : g_RequestHeaders) {
        if (lws_hdr_total_length(wsi, header.m_token) > 0)
            request.SetHeader(header.m_name, CopyHeader(wsi, header.m_token));
    }

    CHttpResponse response;
    bool answered = false;
    if (method == eHttpMethod::OTHER) {
        response.SetError(405);
        response.SetHeader("Allow", "GET, HEAD");
        // A body may follow that nobody reads: the connection cannot carry another request.
        response.SetCloseConnection(true);
        answered = true;
    }
    // Handlers are asked in the order they were added, and the first that returns true answers.
    // For OTHER, answered is already true, so no handler sees the request.
    for (const auto& handler : m_pOwner->m_HttpHandlers) {
        if (answered)
            break;
        answered = handler->HandleRequest(request, response);
    }
    if (!answered)
        response.SetError(404);
    return BeginAnswer(connection, std::move(response), method == eHttpMethod::HEAD);
}

int CWebServer::tImpl::BeginAnswer(tConnection& connection, CHttpResponse response, bool head)
{
    lws* wsi = connection.m_pWsi;
    const int status = response.GetStatus();
    // LWS_PRE headroom, 4096 bytes for the status and fixed headers, then each header's name and
    // value plus 4 bytes for the separator and CRLF. For example, "ETag" with value "x1" adds 10
    // bytes.
    std::vector<unsigned char> buffer(LWS_PRE + HeaderRoom);
    for (const auto& [name, value] : response.GetHeaders())
        buffer.resize(buffer.size() + name.size() + value.size() + 4);
    unsigned char* start = buffer.data() + LWS_PRE;
    unsigned char* position = start;
    unsigned char* end = buffer.data() + buffer.size();

    // The name is lowercased and given a trailing ':', the form that lws_add_http_header_by_name
    // takes.
    auto add = [&](std::string name, const std::string& value) {
        for (char& c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        name += ':';
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name.c_str()),
                                           reinterpret_cast<const unsigned char*>(value.data()), int(value.size()),
                                           &position, end) == 0;
    };
    // ok stops further additions at the first failure; the answer is then abandoned with -1, which
    // closes the connection.
    bool ok = lws_add_http_header_status(wsi, unsigned(status), &position, end) == 0;
    for (const auto& [name, value] : response.GetHeaders())
        ok = ok && add(name, value);
    if (!response.GetHeader("Date"))
        ok = ok && add("date", FormatHttpDate(std::time(nullptr)));
    // 1xx, 204 and 304 get no Content-Length. Every other status gets the body length, HEAD
    // included, so HEAD reports the size a GET would send.
    if (status != 304 && status >= 200 && status != 204)
        ok = ok && add("content-length", std::to_string(response.GetBodyLength()));
    if (response.GetCloseConnection() && !response.GetHeader("Connection"))
        ok = ok && add("connection", "close");
    ok = ok && lws_finalize_http_header(wsi, &position, end) == 0;
    if (!ok)
        return -1;
    const int headerLength = int(position - start);
    // A short header write closes the connection.
    if (lws_write(wsi, start, size_t(headerLength), LWS_WRITE_HTTP_HEADERS) != headerLength)
        return -1;

    connection.m_response = std::move(response);
    connection.m_sent = 0;
    // For HEAD and statuses without a body, ContinueAnswer sees a length of 0 and finishes at
    // once.
    connection.m_bSendBody = !head && HttpStatusHasBody(status);
    connection.m_state = eState::SENDING;
    connection.m_lastProgress = Clock::now();
    ArmTimer(connection, m_pOwner->m_limits.m_sendTimeout);
    // The body goes out once the library has sent the headers, never before them.
    lws_callback_on_writable(wsi);
    return 0;
}

int CWebServer::tImpl::ContinueAnswer(tConnection& connection)
{
    const CHttpResponse& response = connection.m_response;
    const uint64_t length = connection.m_bSendBody ? response.GetBodyLength() : 0;
    const int socket = lws_get_socket_fd(connection.m_pWsi);
    // One turn sends at most WriteTurnBytes, and one call at most 1 GiB. For example, 10 MiB
    // pending goes out as up to 4 MiB now and the rest on later turns.
    uint64_t turn = WriteTurnBytes;
    while (connection.m_sent < length && turn > 0) {
        const size_t chunk = size_t(std::min({length - connection.m_sent, turn, uint64_t(1) << 30}));
        ssize_t written;
        if (response.HasFileBody()) {
            // The offset is rebuilt from m_sent on each call. Since sendfile is given its own
            // offset, the descriptor's file position is neither used nor moved.
            off_t offset = off_t(response.GetFileOffset() + connection.m_sent);
            written = sendfile(socket, response.GetFile(), &offset, chunk);
        } else {
            // MSG_DONTWAIT keeps a full socket from blocking the service thread; MSG_NOSIGNAL
            // matches the process-wide SIGPIPE ignore.
            written = send(socket, response.GetTextBody().data() + connection.m_sent, chunk, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (written > 0) {
            connection.m_sent += uint64_t(written);
            turn -= std::min(turn, uint64_t(written));
            connection.m_lastProgress = Clock::now();
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A full socket ends this turn, and the rest waits for the writable callback requested
        // below.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The client went away, or the file shrank under us: the answer cannot be completed.
        return -1;
    }
    if (connection.m_sent < length) {
        lws_callback_on_writable(connection.m_pWsi);
        return 0;
    }
    return FinishAnswer(connection);
}

int CWebServer::tImpl::FinishAnswer(tConnection& connection)
{
    // Read before the reset below discards the response.
    const bool close = connection.m_response.GetCloseConnection();
    connection.m_response = CHttpResponse();
    connection.m_state = eState::WAITING;
    if (close)
        return -1;
    // A non-zero return means the library will not keep the connection for another request.
    if (lws_http_transaction_completed(connection.m_pWsi))
        return -1;
    // Keep-alive: the next request must arrive whole within m_requestTimeout.
    ArmTimer(connection, m_pOwner->m_limits.m_requestTimeout);
    return 0;
}

int CWebServer::tImpl::OnTimer(tConnection& connection)
{
    switch (connection.m_state) {
    case eState::WAITING:
        // The next request did not arrive whole in time.
        return -1;
    case eState::SENDING: {
        // The send timeout counts inactivity, so a slow but moving send is re-armed for the time
        // left. With a limit of 30 s and last progress 12 s ago, it re-arms for 18 s.
        const auto idle = Clock::now() - connection.m_lastProgress;
        const auto limit = std::chrono::seconds(m_pOwner->m_limits.m_sendTimeout);
        if (idle >= limit)
            return -1;
        // The extra microsecond makes up for truncation to microseconds, so the next check does
        // not fall just short of the limit.
        lws_set_timer_usecs(connection.m_pWsi,
                            lws_usec_t(std::chrono::duration_cast<std::chrono::microseconds>(limit - idle).count()) + 1);
        return 0;
    }
    case eState::WEBSOCKET:
        return 0;
    }
    return 0;
}

int CWebServer::tImpl::OnWebSocketReceive(tConnection& connection, const void* data, size_t length)
{
    // The limit counts the whole message across its fragments. With 60 KiB gathered, an 8 KiB
    // fragment and a 64 KiB limit, the peer is closed with MESSAGE_TOO_LARGE.
    if (connection.m_incoming.size() + length > m_pOwner->m_limits.m_maxWebSocketMessage) {
        lws_close_reason(connection.m_pWsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    connection.m_incoming.insert(connection.m_incoming.end(), bytes, bytes + length);
    // Waits for the final fragment of the message and for the last payload bytes of its frame.
    if (!lws_is_final_fragment(connection.m_pWsi) || lws_remaining_packet_payload(connection.m_pWsi) > 0)
        return 0;
    // Moving out and clearing leaves m_incoming empty and usable for the next message.
    const std::vector<uint8_t> message = std::move(connection.m_incoming);
    connection.m_incoming.clear();
    m_pOwner->m_pWebSocketHandler->OnWebSocketMessage(connection, message,
                                                      lws_frame_is_binary(connection.m_pWsi) != 0);
    // The message handler may have called Close while it ran.
    return CloseWhenDrained(connection);
}

int CWebServer::tImpl::CloseWhenDrained(tConnection& connection)
{
    if (!connection.m_bCloseRequested || !connection.m_outgoing.empty())
        return 0;
    // The stored status is given to the library as the close reason; returning -1 then makes the
    // library close the WebSocket.
    lws_close_reason(connection.m_pWsi, lws_close_status(connection.m_closeStatus), nullptr, 0);
    return -1;
}

int CWebServer::tImpl::OnWebSocketWritable(tConnection& connection)
{
    // An empty queue here is either a close waiting to run or a turn with nothing to send.
    if (connection.m_outgoing.empty())
        return CloseWhenDrained(connection);
    tFrame frame = std::move(connection.m_outgoing.front());
    connection.m_outgoing.pop_front();
    const size_t payload = frame.m_bytes.size() - LWS_PRE;
    // The backlog drops as soon as a frame is taken; a failed write closes the connection anyway.
    connection.m_backlog -= payload;
    const int written = lws_write(connection.m_pWsi, frame.m_bytes.data() + LWS_PRE, payload,
                                  frame.m_bBinary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT);
    // Anything short of the whole payload closes the connection; the frame is not retried.
    if (written < int(payload))
        return -1;
    // Another turn is requested while frames remain, or so that a requested close runs once the
    // queue is drained.
    if (!connection.m_outgoing.empty() || connection.m_bCloseRequested)
        lws_callback_on_writable(connection.m_pWsi);
    return 0;
}

void CWebServer::tImpl::CloseWebSocket(tConnection& connection)
{
    if (!connection.m_bOpened || connection.m_bClosing)
        return;
    connection.m_bClosing = true;
    // Queued frames are discarded before the handler is told, and m_bClosing is already set, so a
    // Send from OnWebSocketClose returns false.
    connection.m_outgoing.clear();
    connection.m_backlog = 0;
    if (m_pOwner->m_pWebSocketHandler)
        m_pOwner->m_pWebSocketHandler->OnWebSocketClose(connection);
}

bool CWebPeer::Send(std::span<const uint8_t> data, bool binary)
{
    // The cast relies on every CWebPeer being a tConnection.
    auto& connection = static_cast<CWebServer::tImpl::tConnection&>(*this);
    if (connection.m_state != CWebServer::tImpl::eState::WEBSOCKET || connection.m_bClosing ||
        connection.m_bCloseRequested)
        return false;
    lws_context* context = lws_get_context(connection.m_pWsi);
    auto* impl = static_cast<CWebServer::tImpl*>(lws_context_user(context));
    // Going over the limit closes the peer with the default status and drops this message. With a
    // 1 MiB limit and 900 KiB queued, 200 KiB more gives Close and false.
    if (connection.m_backlog + data.size() > impl->m_pOwner->m_limits.m_maxWebSocketBacklog) {
        Close();
        return false;
    }
    // The payload is copied after the LWS_PRE headroom that lws_write needs in front of it.
    CWebServer::tImpl::tFrame frame{std::vector<uint8_t>(LWS_PRE + data.size()), binary};
    std::copy(data.begin(), data.end(), frame.m_bytes.begin() + LWS_PRE);
    connection.m_outgoing.push_back(std::move(frame));
    connection.m_backlog += data.size();
    lws_callback_on_writable(connection.m_pWsi);
    return true;
}

size_t CWebPeer::GetBacklog() const
{
    return static_cast<const CWebServer::tImpl::tConnection&>(*this).m_backlog;
}

void CWebPeer::Close(uint16_t status)
{
    auto& connection = static_cast<CWebServer::tImpl::tConnection&>(*this);
    // Only the first Close sets the status; later calls are ignored.
    if (connection.m_bClosing || connection.m_bCloseRequested)
        return;
    connection.m_bCloseRequested = true;
    connection.m_closeStatus = status;
    // The close happens on a writable turn once the queued frames have gone, through
    // OnWebSocketWritable and CloseWhenDrained.
    lws_callback_on_writable(connection.m_pWsi);
}

CWebServer::CWebServer() = default;

CWebServer::~CWebServer()
{
    // A destructor cannot wait for the poll it was called from; it must not be.
    if (m_pImpl)
        m_pImpl->m_serviceDepth = 0;
    Stop();
}

void CWebServer::AddHttpHandler(std::shared_ptr<IHttpHandler> handler)
{
    // Null handlers are ignored.
    if (handler)
        m_HttpHandlers.push_back(std::move(handler));
}

// The protocol name is read by Start. The handler is not owned, and Handle reads it on each event,
// so it must outlive the server's use of it.
void CWebServer::SetWebSocketHandler(std::string protocol, IWebSocketHandler* handler)
{
    m_webSocketProtocol = std::move(protocol);
    m_pWebSocketHandler = handler;
}

bool CWebServer::IsRunning() const
{
    // A context is stored only after lws_create_context succeeds and the port is known.
    return m_pImpl && m_pImpl->m_pContext.load() != nullptr;
}

bool CWebServer::Start(const std::string& address, uint16_t port)
{
    if (IsRunning())
        return false;
    WebLibrary::Initialise();
    // The trial bind gives the owner a readable reason before any context is created.
    if (const std::string reason = WhyCannotListen(address, port); !reason.empty()) {
        Say(LOG_ERROR, "Cannot listen on %s:%hu: %s", address.empty() ? "*" : address.c_str(), port, reason.c_str());
        return false;
    }

    auto impl = std::make_unique<tImpl>(this);
    // The first protocol takes plain HTTP; a second one, made the default, every WebSocket.
    impl->m_Protocols.push_back(lws_protocols{"http", &tImpl::Callback, 0, 0, 0, nullptr, 0});
    if (m_pWebSocketHandler) {
        // An empty protocol name becomes "websocket", and the chosen name is stored back so its
        // c_str outlives the context.
        const std::string& name = m_webSocketProtocol.empty() ? std::string("websocket") : m_webSocketProtocol;
        m_webSocketProtocol = name;
        // 16384 is the receive buffer size field of lws_protocols.
        impl->m_Protocols.push_back(lws_protocols{m_webSocketProtocol.c_str(), &tImpl::Callback, 0, 16384, 0,
                                                  nullptr, 0});
        impl->m_DefaultOption = lws_protocol_vhost_options{nullptr, nullptr, "default", "1"};
        impl->m_ProtocolOption =
            lws_protocol_vhost_options{nullptr, &impl->m_DefaultOption, m_webSocketProtocol.c_str(), ""};
    }
    // The all-zero entry ends the protocol list.
    impl->m_Protocols.push_back(lws_protocols{nullptr, nullptr, 0, 0, 0, nullptr, 0});

    lws_context_creation_info info{};
    info.port = port;
    info.iface = address.empty() ? nullptr : address.c_str();
    info.protocols = impl->m_Protocols.data();
    info.pvo = m_pWebSocketHandler ? &impl->m_ProtocolOption : nullptr;
    info.user = impl.get();
    info.gid = -1;
    info.uid = -1;
    info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
    // A 100-byte limit becomes 256, and counts above 65535 are cut to fit the library's 16-bit
    // fields.
    info.max_http_header_data = uint16_t(std::clamp<uint32_t>(m_limits.m_maxHeaderBytes, 256, 65535));
    info.max_http_header_pool = uint16_t(std::clamp<uint32_t>(m_limits.m_maxConnections, 1, 65535));
    info.keepalive_timeout = int(std::max<uint32_t>(m_limits.m_idleTimeout, 1));
    info.timeout_secs = std::max<uint32_t>(m_limits.m_requestTimeout, 1);
    info.timeout_secs_ah_idle = std::max<uint32_t>(m_limits.m_requestTimeout, 1);
    // The listener, the wake-up pipe and a little room besides the connections themselves.
    info.fd_limit_per_thread = m_limits.m_maxConnections + 16;
    info.server_string = "Halden";
    info.vhost_name = "default";

    m_pImpl = std::move(impl);
    lws_context* context = lws_create_context(&info);
    if (!context) {
        Say(LOG_ERROR, "Cannot listen on %s:%hu", address.empty() ? "*" : address.c_str(), port);
        // Reset on failure so IsRunning stays false.
        m_pImpl.reset();
        return false;
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context, "default");
    // With port 0 the system picks a port, and the vhost reports which one.
    m_port = vhost ? uint16_t(lws_get_vhost_listen_port(vhost)) : port;
    m_pImpl->m_pContext = context;
    return true;
}

void CWebServer::Stop()
{
    if (!IsRunning())
        return;
    // A Stop from inside a callback is deferred; Service calls Stop when the outermost call
    // returns.
    if (m_pImpl->m_serviceDepth > 0) {
        m_pImpl->m_bStopRequested = true;
        return;
    }
    m_pImpl->m_bStopping = true;
    // The pointer is cleared before the context is destroyed, so IsRunning is false, and a nested
    // Stop returns early, while the close callbacks run.
    lws_context* context = m_pImpl->m_pContext.exchange(nullptr);
    // Closes every connection; their close callbacks still find the connections here.
    lws_context_destroy(context);
    m_pImpl.reset();
}

void CWebServer::Service(int mode)
{
    if (!IsRunning())
        return;
    ++m_pImpl->m_serviceDepth;
    lws_service(m_pImpl->m_pContext.load(), mode);
    --m_pImpl->m_serviceDepth;
    // The outermost call runs a Stop that was deferred.
    if (m_pImpl->m_serviceDepth == 0 && m_pImpl->m_bStopRequested)
        Stop();
}

void CWebServer::Poll()
{
    Service(-1);
}

void CWebServer::Wait()
{
    Service(0);
}

void CWebServer::Wake()
{
    tImpl* impl = m_pImpl.get();
    // lws_cancel_service makes a service call that is blocked in the library return.
    if (lws_context* context = impl ? impl->m_pContext.load() : nullptr)
        lws_cancel_service(context);
}

size_t CWebServer::GetConnectionCount() const
{
    return m_pImpl ? m_pImpl->m_connectionCount.load() : 0;
}

CWebPeer* CWebServer::FindPeer(uint64_t id)
{
    if (!m_pImpl)
        return nullptr;
    auto found = m_pImpl->m_ById.find(id);
    // Only open WebSocket peers are found; HTTP connections and peers already closed give null.
    if (found == m_pImpl->m_ById.end() || found->second->m_state != tImpl::eState::WEBSOCKET ||
        found->second->m_bClosing)
        return nullptr;
    return found->second;
}

void CWebServer::ForEachWebSocketPeer(const std::function<void(CWebPeer&)>& visit)
{
    if (!m_pImpl)
        return;
    // Ids are collected first because the visits may change m_Connections.
    std::vector<uint64_t> ids;
    for (const auto& [wsi, connection] : m_pImpl->m_Connections)
        if (connection->m_state == tImpl::eState::WEBSOCKET && !connection->m_bClosing)
            ids.push_back(connection->GetId());
    // By id: a visit may close peers or make the server drop others.
    for (uint64_t id : ids)
        if (CWebPeer* peer = FindPeer(id))
            visit(*peer);
}

} // namespace Corvane3D
