// Feeds the listing announcer what a listing service might send, between the steps of its state
// machine: connection events, whole messages of any content, and frames.
//
// Input: events until the input ends:
//   0                      the handshake completes
//   1                      the connection closes
//   2 length bytes...      a binary message of `length` bytes
//   3 length bytes...      a text message
//   4 tenths               a frame of that many tenths of a second

#include "ServerListing.h"

#include "Engine/Context.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

class CFuzzConnection : public IListingConnection {
public:
    bool Open(const std::string&, const char*, const std::string&, IListingEvents&) override
    {
        m_open = true;
        return true;
    }
    void Close() override { m_open = false; }
    bool IsOpen() const override { return m_open; }
    void Service() override {}
    bool SendBinary(const uint8_t*, size_t) override { return m_open; }

private:
    bool m_open = false;
};

Corvane3D::Context& LogContext()
{
    static Corvane3D::Context context;
    static const bool ready = (context.SetConsole(nullptr), Corvane3D::GGlobal.m_pContext = &context, true);
    (void)ready;
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LogContext();
    CFuzzConnection connection;
    CMasterlistAnnouncer announcer(connection, "listing.invalid", "fuzz", [] {
        CMasterlistAnnouncer::tAnnouncement announcement;
        announcement.m_clients = {{0, "Ann", "rova:iii"}, {255, "Console", "rova:iii"}};
        return announcement;
    });
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        switch (op % 5) {
        case 0:
            announcer.OnConnected();
            break;
        case 1:
            announcer.OnDisconnected();
            break;
        case 2:
        case 3: {
            if (at >= size)
                break;
            const size_t declared = data[at++];
            const size_t length = std::min(declared, size - at);
            announcer.OnMessage(data + at, length, op % 5 == 2);
            at += length;
            break;
        }
        case 4:
            if (at < size)
                announcer.Step(data[at++] / 10.0);
            break;
        }
        announcer.SendClientJoined(1, "Bob", "rova:iii");
        announcer.SetName("name");
    }
    return 0;
}
