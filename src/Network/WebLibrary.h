#pragma once
// What every user of the web library in this folder shares: its one-time process set-up and
// address texts.

#include <sys/socket.h>

#include <string>

namespace Corvane3D::WebLibrary {

// Once per process, before the first context: the library's own log goes to ours (errors only,
// at debug level: each failure is reported by the caller in its own words), and a peer that
// closes while we write must end that connection, not the process (SIGPIPE is ignored).
void Initialise();

// The numeric text of an address without its port; IPv4 addresses carried in IPv6 form are
// given in IPv4 form, so one client is counted once however it arrives. Empty when unknown.
std::string AddressText(const sockaddr* address, socklen_t length);

} // namespace Corvane3D::WebLibrary
