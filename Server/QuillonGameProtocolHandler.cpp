#include "QuillonGameProtocolHandler.h"

#include <utility>

using namespace Corvane3D;

void CQuillonGameProtocolHandler::Publish()
{
    CLockGuard guard(m_lock);
    std::swap(m_current, m_next);
}

bool CQuillonGameProtocolHandler::ReceiveDatagram(INetSocket& socket)
{
    m_datagramCount.fetch_add(1, std::memory_order_relaxed);
    CLockGuard guard(m_lock);
    return Answer(socket, m_current);
}

// This build answers no queries yet: every datagram goes on to ENet, as FF FF datagrams always have.
bool CQuillonGameProtocolHandler::Answer(INetSocket& socket, const tSnapshot& snapshot) const
{
    (void)socket;
    (void)snapshot;
    return false;
}
