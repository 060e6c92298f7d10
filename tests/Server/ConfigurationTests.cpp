/*
 * Checks how ConfigureServer turns server.xml text into a CRovaServer's settings, rules, cvars,
 * anticheat files and start list. The fixture gives the global context a file system holding only
 * the built-in archive, so files a configuration names are read from it. It records every log line
 * as its level, a space and the text. Parse wraps each body in a server element, loads it as an
 * element tree from memory and hands it to ConfigureServer, and each test builds a fresh server.
 * Problems that do not stop the start are logged, and the value is skipped or set to its default.
 */
#include "BuiltinArchive.h"
#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/Context.h"
#include "Engine/FileSystem.h"
#include "Engine/ObjectValue.h"
#include "Engine/TARArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

// A context whose file system holds only the built-in archive, and a log that records lines.
struct ConfigurationFixture : ::testing::Test, ILogListener {
    ConfigurationFixture()
    {
        // With no console, log lines reach only the listener.
        context.SetConsole(nullptr);
        context.AddLogListener(this);
        auto fileSystem = std::make_unique<CFileSystem>();
        auto archive = std::make_unique<CTARArchive>();
        const auto image = GetBuiltinArchive();
        EXPECT_TRUE(archive->ReadImage(image.data(), image.size()));
        fileSystem->Mount(std::move(archive));
        context.SetFileSystem(std::move(fileSystem));
        // The global context points at this one while the test runs; the destructor clears it so
        // no later test sees a destroyed context.
        GGlobal.m_pContext = &context;
    }
    ~ConfigurationFixture() override { GGlobal.m_pContext = nullptr; }

    void OnLogLine(int level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }

    // Reads server.xml text as start-up does (without a log path, so no file is written).
    bool Parse(const std::string& body, CRovaServer& server)
    {
        const std::string text = "<server><logpath></logpath>" + body + "</server>";
        // The owner object holds the text and is handed to the stream, which reads the text's
        // bytes in place.
        auto owner = MakeStrong<CObjectValue<std::string>>(text);
        auto stream = MakeStrong<CMemoryStream>(owner->Value().data(), owner->Value().size(), true, false, owner.Get());
        auto root = CElementChunk::Load(stream);
        EXPECT_NE(root, nullptr) << text;
        CServerConfiguration config(std::move(root));
        return ConfigureServer(server, config);
    }

    bool Logged(const std::string& line) const
    {
        for (const std::string& entry : lines)
            if (entry == line)
                return true;
        return false;
    }

    Context context;
    std::vector<std::string> lines;
};

} // namespace

TEST_F(ConfigurationFixture, AnEmptyConfigurationGivesTheDefaults)
{
    CRovaServer server;
    ASSERT_TRUE(Parse("", server));
    const CServerSettings& s = server.GetSettings();
    // An empty file gives 22000 for both the game and the HTTP port; the remote console is off,
    // with port 23000.
    EXPECT_EQ(s.m_port, 22000);
    EXPECT_EQ(s.m_httpPort, 22000);
    EXPECT_EQ(s.m_rconPort, 23000);
    EXPECT_EQ(s.m_maxPlayers, 32);
    EXPECT_EQ(s.m_gameId, 1);
    EXPECT_FALSE(s.m_rcon);
    EXPECT_TRUE(s.m_httpServer);
    EXPECT_TRUE(s.m_multithreaded);
    EXPECT_EQ(s.m_syncMethod, SYNC_METHOD_INTERVAL);
    EXPECT_EQ(s.m_syncPacketPriority, PACKET_PRIORITY_LOW);
    EXPECT_FALSE(s.m_password.IsSet());
    EXPECT_FLOAT_EQ(s.m_minuteDuration, 1.0f);
    // The colour table comes from the built-in archive the fixture mounts.
    EXPECT_FALSE(server.GetVehicleColours().FindDefinitions(90).empty()) << "the game's colour table was loaded";
}

TEST_F(ConfigurationFixture, ValuesAreConvertedAsTheServerReadsThem)
{
    struct Case {
        std::string xml;
        std::function<bool(const CServerSettings&)> holds;
        const char* what;
    };
    // Each case parses one snippet and checks one rule. 70000 keeps its low 16 bits, 4464. The
    // native multiplayer flag is honoured only with the game that defaults it on. A boolean word
    // that is not recognized leaves the default, which is off for serverbrowser and on for
    // serverquery.
    const Case cases[] = {
        {"<port>70000</port>", [](auto& s) { return s.m_port == 4464; }, "16-bit settings keep the low bits"},
        {"<maxplayers>127</maxplayers>", [](auto& s) { return s.m_maxPlayers == 127; }, "127 players are allowed"},
        {"<game>ROVA:VC</game>", [](auto& s) { return s.m_gameId == 2; }, "game names ignore case"},
        {"<game>rova:iv</game>",
         [](auto& s) { return s.m_gameId == 5 && s.m_ivNativeMultiplayer && s.m_minuteDuration == 2.0f; },
         "rova:iv defaults"},
        {"<iv_nativemultiplayer>true</iv_nativemultiplayer>", [](auto& s) { return !s.m_ivNativeMultiplayer; },
         "native multiplayer only for rova:iv"},
        {"<serverbrowser>yes</serverbrowser><serverquery>yes</serverquery>",
         [](auto& s) { return !s.m_serverBrowser && s.m_serverQuery; }, "unknown booleans give the default"},
        {"<minclientversion>1.1</minclientversion>",
         [](auto& s) {
             // "1.1" fills the first two parts; the other two keep 0.
             return s.m_minClientVersion[0] == 1 && s.m_minClientVersion[1] == 1 && s.m_minClientVersion[2] == 0 &&
                    s.m_minClientVersion[3] == 0;
         },
         "missing version parts keep their start values"},
        {"<streaminterval>5000</streaminterval>", [](auto& s) { return s.m_streamInterval == 5000; },
         "the upper stream interval is accepted"},
        {"<rcon>false</rcon><rconport>22000</rconport>", [](auto& s) { return !s.m_rcon; },
         "equal ports are fine without the remote console"},
        {"<syncmethod>REPLAY</syncmethod><syncpacketpriority>High</syncpacketpriority>",
         [](auto& s) { return s.m_syncMethod == SYNC_METHOD_REPLAY && s.m_syncPacketPriority == PACKET_PRIORITY_HIGH; },
         "words ignore case"},
        {"<syncpacketreliable>1</syncpacketreliable><syncpacketunsequenced>true</syncpacketunsequenced>",
         [](auto& s) { return s.m_syncPacketFlags == 3u; }, "sync flags add up"},
        {"<servername>" + std::string(100, 'n') + "</servername>",
         [](auto& s) { return s.m_serverName == std::string(63, 'n'); }, "text settings keep 63 characters"},
        {"<scriptmemorylimit>64</scriptmemorylimit>", [](auto& s) { return s.m_scriptMemoryLimitMiB == 64u; },
         "the script memory limit is read in MiB"},
        {"<servername>x</servername>", [](auto& s) { return s.m_scriptMemoryLimitMiB == 256u; },
         "scripts may hold 256 MiB when the setting is absent"},
        {"<password>secret</password>",
         [](auto& s) { return VerifyPassword("secret", s.m_password) && !VerifyPassword("Secret", s.m_password); },
         "the join password is stored hashed"},
    };
    // A fresh server per case keeps one case's settings from leaking into the next.
    for (const Case& c : cases) {
        CRovaServer server;
        ASSERT_TRUE(Parse(c.xml, server)) << c.what;
        EXPECT_TRUE(c.holds(server.GetSettings())) << c.what;
    }
}

TEST_F(ConfigurationFixture, ProblemsThatDoNotStopTheStartAreReported)
{
    CRovaServer server;
    // One file holds every kind of soft problem; the parse still succeeds, and each problem is
    // logged at level 5 or 4.
    ASSERT_TRUE(Parse("<syncmethod>sometimes</syncmethod><syncpacketpriority>urgent</syncpacketpriority>"
                      "<rule name=\"a\"/><rule value=\"b\"/><rule name=\"mode\" value=\"race\"/>"
                      "<cvar name=\"x\"/><cvar value=\"y\"/><cvar name=\"Trainers\" value=\"0\"/>"
                      "<cvar name=\"TRAINERS\" value=\"1\"/>"
                      "<anticheat><file src=\"a\"/><file path=\"p\"/><file path=\"data/x.dat\" src=\"vehiclecolours.conf\"/><file path=\"data/y.dat\" src=\"missing.dat\"/></anticheat>"
                      "<minuteduration>0</minuteduration>",
                      server));
    EXPECT_TRUE(Logged("5 Invalid syncmethod specified, using interval!"));
    EXPECT_TRUE(Logged("5 Invalid syncpriority specified, using low!"));
    EXPECT_TRUE(Logged("5 Rule a in config without value attribute!"));
    EXPECT_TRUE(Logged("5 Rule in config without name attribute!"));
    EXPECT_TRUE(Logged("5 CVar x in config without value attribute!"));
    EXPECT_TRUE(Logged("5 CVar in config without name attribute!"));
    EXPECT_TRUE(Logged("5 Anticheat file in config without path attribute!"));
    EXPECT_TRUE(Logged("5 Anticheat file p in config without src attribute!"));
    // Only the rule that has both a name and a value is kept.
    EXPECT_EQ(*server.GetRules().GetRule("mode"), "race");
    // CVar lookup ignores case. The first spelling, Trainers, is kept while the later value 1
    // wins, and configured cvars are read-only.
    const CVarSystem::tCVar* trainers = server.GetCVars().Find("trainers");
    ASSERT_NE(trainers, nullptr);
    EXPECT_EQ(trainers->m_name, "Trainers");
    EXPECT_EQ(trainers->m_value, "1");
    EXPECT_TRUE(trainers->m_readOnly);
    // Only the anticheat entry with both attributes and a readable src is kept.
    // vehiclecolours.conf exists in the built-in archive; missing.dat does not, and its failed
    // read is logged.
    ASSERT_EQ(server.GetAnticheatFiles().size(), 1u);
    EXPECT_EQ(server.GetAnticheatFiles()[0].m_path, "data/x.dat");
    EXPECT_TRUE(Logged("4 Failed to read anticheat file missing.dat."));
    // Guards the game clock: a minute of no time would stop or break it.
    EXPECT_FLOAT_EQ(server.GetSettings().m_minuteDuration, 1.0f);
    EXPECT_TRUE(Logged("4 The minuteduration must be a number greater than 0, using 1!"));
}

TEST_F(ConfigurationFixture, MinuteDurationsThatAreNotPositiveNumbersKeepTheDefault)
{
    // Beyond 4294967 s a minute no longer fits message 130's milliseconds.
    for (const char* value : {"0", "-3", "nan", "NaN", "inf", "4294968", "1e30"}) {
        CRovaServer server;
        ASSERT_TRUE(Parse(std::string("<minuteduration>") + value + "</minuteduration>", server)) << value;
        // Zero, negatives, NaN, infinity and values over 4294967 all fall back to 1: 4294968 s is
        // 4294968000 ms, past the 4294967295 that 32 unsigned bits hold.
        EXPECT_FLOAT_EQ(server.GetSettings().m_minuteDuration, 1.0f) << value;
    }
    CRovaServer server;
    ASSERT_TRUE(Parse("<minuteduration>0.5</minuteduration>", server));
    // 0.5 is a positive number in range, so it is kept.
    EXPECT_FLOAT_EQ(server.GetSettings().m_minuteDuration, 0.5f);
}

TEST_F(ConfigurationFixture, ResourcesAreListedInFileOrder)
{
    CRovaServer server;
    ASSERT_TRUE(Parse("<resources><resource src=\"b\"/><resource/><resource src=\"a\" privileged=\"true\"/></resources>",
                      server));
    // Resources keep file order, and one without src is skipped; privileged does not change an
    // entry's place.
    EXPECT_EQ(server.GetStartList(), (std::vector<std::string>{"b", "a"}));
}
