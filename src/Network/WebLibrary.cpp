/*
 * Wraps the one-time libwebsockets set-up that this folder's servers share, and turns socket
 * addresses into bare numeric text. Initialise sends the library's error log through Say once per
 * process. AddressText gives the numeric form that servers use to count clients.
 */
#include "WebLibrary.h"

#include "Engine/Context.h"

#include <libwebsockets.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <csignal>
#include <cstring>
#include <mutex>

namespace Corvane3D::WebLibrary {

namespace {

void EmitLibraryLog(int level, const char* line)
{
    (void)level;
    // A null line from the library logs as empty text, and trailing CR and LF are dropped so the
    // logged line carries no line ending of its own.
    std::string text(line ? line : "");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    Say(LOG_DEBUG, "web library: %s", text.c_str());
}

} // namespace

void Initialise()
{
    // call_once means that repeated or concurrent calls from several servers set the log level and
    // the SIGPIPE handler only the first time.
    static std::once_flag once;
    std::call_once(once, [] {
        lws_set_log_level(LLL_ERR, EmitLibraryLog);
        std::signal(SIGPIPE, SIG_IGN);
    });
}

std::string AddressText(const sockaddr* address, socklen_t length)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!address)
        return {};
    // The length check stops a short buffer from being read as a whole sockaddr_in. Any other
    // family, or a length that is too short, falls through to empty text.
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
            return text;
    } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, &v6->sin6_addr.s6_addr[12], sizeof v4);
            if (inet_ntop(AF_INET, &v4, text, sizeof text))
                return text;
        } else if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) {
            return text;
        }
    }
    return {};
}

} // namespace Corvane3D::WebLibrary
