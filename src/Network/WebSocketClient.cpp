/*
 * Runs one WebSocket client connection on libwebsockets, driven entirely by the owner calling
 * Poll. Connect builds a library context whose user pointer is the tImpl. A numeric host is
 * connected to at once; any other name is handed to a look-up thread, and Poll picks up its answer
 * and then starts the connection. Library callbacks reach Handle through that user pointer and
 * turn into OnConnected, OnMessage and a single OnDisconnected on the handler. Send only queues a
 * frame, and the frame is written in a later Poll. Close called while Poll is on the stack is held
 * over until Poll unwinds.
 */
#include "Network/WebSocketClient.h"

#include "WebLibrary.h"

#include "Engine/Context.h"
#include "Engine/Threading.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace Corvane3D {

namespace {

using Clock = std::chrono::steady_clock;

bool IsNumericAddress(const std::string& host)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// A name look-up handed to a thread of its own; the client only reads the outcome.
struct tLookup {
    // Guards both fields below, which the look-up thread writes and Poll reads.
    std::mutex m_mutex;
    bool m_bDone = false;
    // Numeric text of the first address found; left empty when the name could not be resolved.
    std::string m_address;
};

} // namespace

// Per-connection state owned through m_pImpl; resetting it destroys the library context in the
// destructor before m_Protocols and m_protocolName, which the context points into, are freed.
struct CWebSocketClient::tImpl {
    // IDLE before starting and after any end; RESOLVING while the look-up thread runs; CONNECTING
    // once the library was asked to connect; OPEN after the handshake succeeded.
    enum class eState : uint8_t { IDLE, RESOLVING, CONNECTING, OPEN };

    explicit tImpl(CWebSocketClient* owner) : m_pOwner(owner) {}
    ~tImpl()
    {
        if (m_pContext)
            lws_context_destroy(m_pContext);
    }

    // Static entry point named in the protocol table; it finds the tImpl through the context's
    // user pointer.
    static int Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len);
    int Handle(lws* wsi, lws_callback_reasons reason, void* in, size_t len);
    bool BeginConnection(const std::string& address);
    void Fail();
    void Ended(bool failed);

    CWebSocketClient* m_pOwner;
    tWebSocketClientOptions m_options;
    eState m_state = eState::IDLE;
    lws_context* m_pContext = nullptr;
    lws* m_pWsi = nullptr;
    // Ends with an all-null entry; the first entry's name points into m_protocolName.
    std::vector<lws_protocols> m_Protocols;
    std::string m_protocolName;
    std::shared_ptr<tLookup> m_pLookup;
    std::unique_ptr<CThreadCB> m_pLookupThread;
    // Set in Connect to now plus the connect timeout; Poll checks it only while RESOLVING.
    Clock::time_point m_deadline;
    // Gathers the fragments of one message until its final fragment arrives.
    std::vector<uint8_t> m_incoming;
    // Each entry holds LWS_PRE bytes of headroom, then the payload, and a flag that is true for
    // binary frames.
    std::deque<std::pair<std::vector<uint8_t>, bool>> m_outgoing;
    // Makes OnDisconnected fire at most once; setting it in advance silences the report.
    bool m_bReported = false;
    bool m_bCloseRequested = false;
    // Counts Poll calls currently on the stack, so a handler callback that calls Close or Poll
    // cannot free the tImpl under a running Poll.
    int m_pollDepth = 0;
};

int CWebSocketClient::tImpl::Callback(lws* wsi, lws_callback_reasons reason, void* user, void* in, size_t len)
{
    (void)user;
    lws_context* context = lws_get_context(wsi);
    auto* impl = context ? static_cast<tImpl*>(lws_context_user(context)) : nullptr;
    return impl ? impl->Handle(wsi, reason, in, len) : 0;
}

int CWebSocketClient::tImpl::Handle(lws* wsi, lws_callback_reasons reason, void* in, size_t len)
{
    // Events for any other connection are ignored; the handshake-header hook is exempt and runs
    // whatever wsi it comes with.
    if (wsi != m_pWsi && reason != LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER)
        return 0;
    switch (reason) {
    case LWS_CALLBACK_CLIENT_APPEND_HANDSHAKE_HEADER: {
        if (m_options.m_userAgent.empty())
            return 0;
        auto** position = static_cast<unsigned char**>(in);
        // in points at the header write cursor and len is the room left, so end marks the limit of
        // the buffer.
        unsigned char* end = *position + len;
        // A nonzero result from the library means the header did not fit, and -1 then fails the
        // connection.
        return lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_USER_AGENT,
                                            reinterpret_cast<const unsigned char*>(m_options.m_userAgent.data()),
                                            int(m_options.m_userAgent.size()), position, end)
                   ? -1
                   : 0;
    }
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        m_state = eState::OPEN;
        m_pOwner->m_pHandler->OnConnected();
        // Requests a write slot if anything is already queued, including messages the handler sent
        // from OnConnected.
        if (!m_outgoing.empty())
            lws_callback_on_writable(wsi);
        return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE: {
        // Worked case: with a limit of 1000, 900 bytes already buffered and 200 arriving gives
        // 1100, so the connection closes with the too-large status.
        if (m_incoming.size() + len > m_options.m_maxMessage) {
            lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(in);
        m_incoming.insert(m_incoming.end(), bytes, bytes + len);
        // A message is complete only on its final fragment once the current frame has no payload
        // left; until then it keeps accumulating.
        if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) > 0)
            return 0;
        // The buffer is emptied before the handler runs, so anything the handler does starts from
        // a clean buffer; the binary flag comes from the last frame.
        const std::vector<uint8_t> message = std::move(m_incoming);
        m_incoming.clear();
        m_pOwner->m_pHandler->OnMessage(message, lws_frame_is_binary(wsi) != 0);
        return 0;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
        if (m_outgoing.empty())
            return 0;
        // Sends one queued message per writable callback.
        auto [bytes, binary] = std::move(m_outgoing.front());
        m_outgoing.pop_front();
        // lws_write needs the LWS_PRE headroom in front of the data, so only the bytes after it
        // are written.
        const size_t payload = bytes.size() - LWS_PRE;
        // A short write returns -1, which makes the library drop the connection.
        if (lws_write(wsi, bytes.data() + LWS_PRE, payload, binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT) <
            int(payload))
            return -1;
        if (!m_outgoing.empty())
            lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        // Clearing the wsi stops Fail and IsOpen from touching a connection the library has
        // already discarded.
        m_pWsi = nullptr;
        Ended(true);
        return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
        m_pWsi = nullptr;
        // A close after OPEN is reported as an ordinary disconnect; a close before the handshake
        // finished counts as a failure.
        Ended(m_state != eState::OPEN);
        return 0;
    default:
        return 0;
    }
}

// Always returns to IDLE and drops both buffers, but reports only once; Poll then frees the tImpl
// because it is both reported and IDLE.
void CWebSocketClient::tImpl::Ended(bool failed)
{
    m_state = eState::IDLE;
    m_outgoing.clear();
    m_incoming.clear();
    if (m_bReported)
        return;
    m_bReported = true;
    m_pOwner->m_pHandler->OnDisconnected(failed);
}

// Returns false when the connection could not be started. Worked case for the Host header: host
// "game.local" on port 8080 without TLS gives "game.local:8080", and on port 80 it gives
// "game.local".
bool CWebSocketClient::tImpl::BeginConnection(const std::string& address)
{
    lws_client_connect_info info{};
    info.context = m_pContext;
    info.address = address.c_str();
    info.port = m_options.m_port;
    info.ssl_connection = m_options.m_bSecure ? LCCSCF_USE_SSL : 0;
    info.path = m_options.m_path.c_str();
    // The Host header names the port unless it is the scheme's own (the library copies it).
    const uint16_t defaultPort = m_options.m_bSecure ? 443 : 80;
    const std::string host = m_options.m_port == defaultPort
                                 ? m_options.m_host
                                 : m_options.m_host + ":" + std::to_string(m_options.m_port);
    info.host = host.c_str();
    info.origin = host.c_str();
    // A subprotocol is requested only when the options name one.
    info.protocol = m_options.m_protocol.empty() ? nullptr : m_options.m_protocol.c_str();
    // Ties the connection to the protocol entry registered in Connect, so its events go to
    // Callback.
    info.local_protocol_name = m_protocolName.c_str();
    info.ietf_version_or_minus_one = -1;
    // The library stores the new wsi through this pointer, which is how Handle recognises its own
    // connection.
    info.pwsi = &m_pWsi;
    // Set before the call so that an error callback inside it, which sets IDLE through Ended, can
    // be detected below.
    m_state = eState::CONNECTING;
    // Failures the library meets at once may also come through the callback, inside this call.
    if (!lws_client_connect_via_info(&info)) {
        m_pWsi = nullptr;
        m_state = eState::IDLE;
        return false;
    }
    // False when a callback during the call already ended the attempt.
    return m_state != eState::IDLE;
}

// With a live wsi the end is reported later by the close or error callback; without one it is
// reported here.
void CWebSocketClient::tImpl::Fail()
{
    if (m_pWsi) {
        // Closing from outside a callback: the library ends it at its next service.
        lws_set_timeout(m_pWsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
        return;
    }
    Ended(true);
}

CWebSocketClient::CWebSocketClient(IWebSocketClientHandler* handler) : m_pHandler(handler) {}

CWebSocketClient::~CWebSocketClient()
{
    // A zero depth makes the Close below tear down at once instead of deferring.
    if (m_pImpl)
        m_pImpl->m_pollDepth = 0;
    Close();
}

// Returns false when a connection already exists, there is no handler, the host is empty, or a
// start-up step fails; otherwise the outcome arrives later through the handler during Poll.
bool CWebSocketClient::Connect(const tWebSocketClientOptions& options)
{
    if (m_pImpl || !m_pHandler)
        return false;
    if (options.m_host.empty()) {
        Say(LOG_ERROR, "WebSocket connection without a host");
        return false;
    }
    WebLibrary::Initialise();
    auto impl = std::make_unique<tImpl>(this);
    impl->m_options = options;
    impl->m_protocolName = options.m_protocol.empty() ? std::string("websocket-client") : options.m_protocol;
    // Fields in order: name, callback, no per-session data, a receive buffer of 16384 bytes, id,
    // user and transmit packet size.
    impl->m_Protocols.push_back(
        lws_protocols{impl->m_protocolName.c_str(), &tImpl::Callback, 0, 16384, 0, nullptr, 0});
    impl->m_Protocols.push_back(lws_protocols{nullptr, nullptr, 0, 0, 0, nullptr, 0});

    lws_context_creation_info info{};
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = impl->m_Protocols.data();
    // Read back by Callback through lws_context_user.
    info.user = impl.get();
    info.gid = -1;
    info.uid = -1;
    info.options = options.m_bSecure ? LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT : 0;
    // A timeout of 0 becomes 1 second.
    info.connect_timeout_secs = std::max<uint32_t>(options.m_connectTimeout, 1);
    info.timeout_secs = std::max<uint32_t>(options.m_connectTimeout, 1);
    info.fd_limit_per_thread = 16;
    impl->m_pContext = lws_create_context(&info);
    if (!impl->m_pContext) {
        Say(LOG_ERROR, "WebSocket connection to %s: the web library could not start", options.m_host.c_str());
        return false;
    }
    impl->m_deadline = Clock::now() + std::chrono::seconds(std::max<uint32_t>(options.m_connectTimeout, 1));
    m_pImpl = std::move(impl);

    if (IsNumericAddress(options.m_host)) {
        // What fails at once is answered by the false result, not by a report as well.
        m_pImpl->m_bReported = true;
        const bool begun = m_pImpl->BeginConnection(options.m_host);
        // Cleared again so that failures met later during Poll are reported.
        m_pImpl->m_bReported = false;
        if (!begun) {
            // Destroys the context as well.
            m_pImpl.reset();
            Say(LOG_ERROR, "WebSocket connection to %s:%hu could not be made", options.m_host.c_str(),
                options.m_port);
            return false;
        }
        return true;
    }
    auto lookup = std::make_shared<tLookup>();
    m_pImpl->m_pLookup = lookup;
    m_pImpl->m_state = tImpl::eState::RESOLVING;
    // The thread owns what it touches: the client may be gone before the name service answers.
    m_pImpl->m_pLookupThread = std::make_unique<CThreadCB>(
        "WebLookup", [lookup, host = options.m_host](std::stop_token, void*) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            std::string address;
            if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
                char text[NI_MAXHOST] = {};
                if (getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                    address = text;
                freeaddrinfo(found);
            }
            // The result is published under the lock only after the look-up has finished.
            std::lock_guard<std::mutex> guard(lookup->m_mutex);
            lookup->m_address = std::move(address);
            lookup->m_bDone = true;
            return 0;
        });
    if (!m_pImpl->m_pLookupThread->Start()) {
        m_pImpl.reset();
        Say(LOG_ERROR, "WebSocket connection to %s: no thread for the name look-up", options.m_host.c_str());
        return false;
    }
    return true;
}

void CWebSocketClient::Poll()
{
    if (!m_pImpl)
        return;
    tImpl& impl = *m_pImpl;
    // Raised for the whole call, so a Close made from inside it is deferred.
    ++impl.m_pollDepth;
    if (impl.m_state == tImpl::eState::RESOLVING) {
        std::string address;
        bool done = false;
        {
            // Both values are copied under the lock and acted on outside it.
            std::lock_guard<std::mutex> guard(impl.m_pLookup->m_mutex);
            done = impl.m_pLookup->m_bDone;
            address = impl.m_pLookup->m_address;
        }
        if (done) {
            // The thread has already published its result, so the join only waits for it to exit.
            impl.m_pLookupThread->Join();
            if (address.empty()) {
                Say(LOG_DEBUG, "WebSocket connection: the name %s was not found", impl.m_options.m_host.c_str());
                // Without a wsi, Fail reports the failure at once through Ended.
                impl.Fail();
            } else if (!impl.BeginConnection(address)) {
                impl.Fail();
            }
        } else if (Clock::now() >= impl.m_deadline) {
            impl.Fail();
        }
    }
    if (impl.m_pContext && impl.m_state != tImpl::eState::IDLE)
        lws_service(impl.m_pContext, -1);
    --impl.m_pollDepth;
    // Once the outcome was told and nothing more can come, the connection is done with.
    if (impl.m_pollDepth == 0 && (impl.m_bCloseRequested || (impl.m_bReported && impl.m_state == tImpl::eState::IDLE)))
        m_pImpl.reset();
}

// Refused unless OPEN with a live wsi and no close pending. The data is copied behind LWS_PRE
// bytes of headroom, so 5 bytes give a vector of LWS_PRE + 5, and the write happens in a later
// Poll.
bool CWebSocketClient::Send(std::span<const uint8_t> data, bool binary)
{
    if (!IsOpen() || m_pImpl->m_bCloseRequested)
        return false;
    std::vector<uint8_t> bytes(LWS_PRE + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + LWS_PRE);
    m_pImpl->m_outgoing.emplace_back(std::move(bytes), binary);
    lws_callback_on_writable(m_pImpl->m_pWsi);
    return true;
}

void CWebSocketClient::Close()
{
    if (!m_pImpl)
        return;
    // Inside Poll, including handler callbacks it triggers, the teardown waits until that Poll
    // finishes.
    if (m_pImpl->m_pollDepth > 0) {
        m_pImpl->m_bCloseRequested = true;
        return;
    }
    // No report: the owner asked for the end. Destroying the context closes the socket.
    m_pImpl->m_bReported = true;
    m_pImpl.reset();
}

bool CWebSocketClient::IsOpen() const
{
    // Also requires the wsi, which the error and close callbacks clear.
    return m_pImpl && m_pImpl->m_state == tImpl::eState::OPEN && m_pImpl->m_pWsi;
}

bool CWebSocketClient::IsConnecting() const
{
    return m_pImpl && (m_pImpl->m_state == tImpl::eState::RESOLVING || m_pImpl->m_state == tImpl::eState::CONNECTING);
}

} // namespace Corvane3D
