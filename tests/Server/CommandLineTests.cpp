/*
 * Checks CCommandLine::Parse, which scans the arguments for options without regard to case and
 * takes the next argument as an option's value, whatever it looks like. Anything not given stays
 * unset. ParseArguments puts a program name in front, as a real argv has.
 */
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

CCommandLine ParseArguments(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "halden-server");
    return CCommandLine::Parse(int(arguments.size()), arguments.data());
}

} // namespace

TEST(CommandLine, OptionsAreCaseInsensitiveAndTakeTheFollowingArgument)
{
    const CCommandLine line = ParseArguments({"-PORT", "22005", "-httpPort", "8080", "-rconport", "9000",
                                              "-MaxPlayers", "200", "-bindip", "127.0.0.1", "-noinput",
                                              "-dumpdoc", "-allowadmin", "stray", "-config", "other.xml"});
    EXPECT_EQ(line.m_port, 22005);
    EXPECT_EQ(line.m_httpPort, 8080);
    EXPECT_EQ(line.m_rconPort, 9000);
    EXPECT_EQ(line.m_maxPlayers, 200) << "values are not validated here";
    EXPECT_EQ(line.m_bindIP, "127.0.0.1");
    EXPECT_TRUE(line.m_noInput);
    EXPECT_TRUE(line.m_dumpDoc);
    EXPECT_EQ(line.m_configPath, "other.xml");
    // Neither multithreading option is given, so the value stays empty rather than false.
    EXPECT_FALSE(line.m_multithreaded.has_value());
}

TEST(CommandLine, ValuesFollowTheScanRules)
{
    struct Case {
        const char* what;
        std::vector<const char*> arguments;
        std::optional<uint16_t> port;
    };
    // Values are read as a run of leading digits: 70000 - 65536 gives 4464, and a value with no
    // leading digits gives 0. A trailing -port has no value and leaves the port unset.
    const Case cases[] = {
        {"a word without digits gives 0", {"-port", "abc"}, 0},
        {"digits stop at the first non-digit", {"-port", "123x4"}, 123},
        {"the low 16 bits are kept", {"-port", "70000"}, 4464},
        {"the last option wins", {"-port", "1", "-port", "2"}, 2},
        {"an option value may look like an option", {"-port", "-noinput"}, 0},
        {"a trailing option sets nothing", {"-port"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseArguments(c.arguments).m_port, c.port) << c.what;

    EXPECT_FALSE(ParseArguments({"-port", "-noinput"}).m_noInput) << "consumed as the port's value";
    // The later of the two multithreading options decides.
    EXPECT_EQ(ParseArguments({"-multithreaded", "-disablemultithreaded"}).m_multithreaded, false);
    EXPECT_EQ(ParseArguments({"-disablemultithreaded", "-multithreaded"}).m_multithreaded, true);
    // Without -config the path defaults to server.xml.
    EXPECT_EQ(ParseArguments({}).m_configPath, "server.xml");
}
