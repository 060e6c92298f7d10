// Offers one datagram to the query handler, as the transport does for every datagram that begins
// FF FF, against a snapshot with long texts, many players and many rules. A reply must never pass
// the size cap.
//
// Input: the datagram's bytes.

#include "QuillonGameProtocolHandler.h"

#include "Engine/CorvaneStream.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Corvane3D;

namespace {

class CFuzzSocket : public INetSocket {
public:
    CFuzzSocket(const uint8_t* data, size_t size)
        : m_size(size), m_stream(MakeStrong<CMemoryStream>(data, size)), m_reader(m_stream)
    {
        m_sender.SetIPv4(0x0100007F, 40000);
    }
    CBinaryReader& GetReader() override { return m_reader; }
    size_t GetLength() const override { return m_size; }
    CIPAddress GetSender() const override { return m_sender; }
    bool Send(const Packet& packet) override
    {
        if (packet.GetSize() > CQuillonGameProtocolHandler::MaxReplySize)
            std::abort();
        return true;
    }

private:
    size_t m_size;
    Strong<CMemoryStream> m_stream;
    CBinaryReader m_reader;
    CIPAddress m_sender;
};

void Fill(CQuillonGameProtocolHandler& handler)
{
    handler.SetRateLimits({1e12, 1e12}, {1e12, 1e12});
    CQuillonGameProtocolHandler::tSnapshot& next = handler.GetNextSnapshot();
    next.m_game = 3;
    next.m_serverName = std::string(255, 'n');
    next.m_gameMode = std::string(255, 'm');
    next.m_mapName = std::string(255, 'p');
    next.m_playerCount = 255;
    next.m_maxPlayers = 255;
    for (int i = 0; i < 256; ++i)
        next.m_players.push_back({uint8_t(i), std::string(size_t(i % 40), 'a')});
    for (int i = 0; i < 256; ++i)
        next.m_rules.emplace_back(std::string(size_t(i), 'r'), std::string(size_t(255 - i), 'v'));
    handler.Publish();
}

CQuillonGameProtocolHandler& Handler()
{
    static CQuillonGameProtocolHandler handler;
    static const bool filled = (Fill(handler), true);
    (void)filled;
    return handler;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzSocket socket(data, size);
    Handler().ReceiveDatagram(socket);
    return 0;
}
