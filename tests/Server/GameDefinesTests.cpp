/*
 * Checks the game-header defines. For each game id that has a built-in header, ProcessGameHeader
 * parses that header from the mounted built-in archive into a CDefineHandlers. It must log
 * nothing, yield more than 300 defines whose sampled values match, and repeat no name. Ids without
 * a header, an empty file system and a null file system must add nothing and log nothing.
 * GetGameHeader's path and display name are checked for each game, and DefineServerConstants is
 * checked for sampled values and unique names.
 */
#include "BuiltinArchive.h"
#include "GameDefines.h"

#include "Engine/ArgumentTestSupport.h"
#include "Engine/FileSystem.h"
#include "Engine/TARArchive.h"
#include "Scripting/DefineHandlers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace Corvane3D;

namespace {

// A file system holding only the built-in archive, as a fresh server folder sees it.
struct GameDefinesFixture : ::testing::Test {
    // The two header-parsing tests require this to stay empty, so any line logged while a header
    // is processed fails them.
    ArgumentTest::LogCapture log;
    CFileSystem fileSystem;
    CDefineHandlers defines;

    GameDefinesFixture()
    {
        auto archive = std::make_unique<CTARArchive>();
        const auto image = GetBuiltinArchive();
        // A failed read is reported but the archive is still mounted, so the tests go on and fail
        // at their own checks.
        EXPECT_TRUE(archive->ReadImage(image.data(), image.size()));
        fileSystem.Mount(std::move(archive));
    }

    // Flattens the defines into a name-to-value map. A repeated name keeps only its last value, so
    // a map smaller than the define list reveals a duplicate, as the server-constants test uses.
    std::map<std::string, int32_t> Defined() const
    {
        std::map<std::string, int32_t> result;
        for (const CDefineHandlers::IntDefine& define : defines.GetDefines())
            result[define.m_name] = define.GetSigned();
        return result;
    }
};

} // namespace

TEST_F(GameDefinesFixture, EachGamesBuiltInHeaderParsesCleanlyAndGivesItsConstants)
{
    struct Case {
        int gameId;
        std::map<std::string, int32_t> sample;
    };
    const Case cases[] = {
        {1, {{"WEAPON_M16", 6}, {"VEHICLE_LANDSTALKER", 90}, {"VEHICLE_GHOST", 150}, {"PEDTYPE_COP", 6}}},
        {2, {{"WEAPON_MINIGUN", 33}, {"VEHICLE_LANDSTALKER", 130}, {"VEHICLE_VICECHEETAH", 236},
             {"WEAPONMODEL_MINIGUN2", 294}}},
        {3, {{"WEAPON_PARACHUTE", 46}, {"VEHICLE_LANDSTALKER", 400}, {"VEHICLE_UTILITYTRAILER", 611},
             {"PED_DSHER", 288}, {"BLIP_SPRAY", 63}}},
        {5, {{"WEAPON_MINIGUN", 20}, {"PED_NIKO", 0x6F0783F5}, {"VEHICLE_POLICE", 0x79FBB0C5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gameId);
        // Assigning a fresh CDefineHandlers drops the previous game's defines, so the count and
        // duplicate checks see one header at a time.
        defines = CDefineHandlers();
        ProcessGameHeader(defines, &fileSystem, c.gameId);
        // Prints the first logged line, if there is one, so a failure names its cause.
        EXPECT_TRUE(log.lines.empty()) << (log.lines.empty() ? "" : log.lines[0].text);
        // Only a lower bound is checked: any header giving more than 300 defines passes.
        EXPECT_GT(defines.GetDefines().size(), 300u);
        const auto defined = Defined();
        for (const auto& [name, value] : c.sample) {
            auto found = defined.find(name);
            // ASSERT ends the test at the first missing name, so found is never dereferenced at
            // end().
            ASSERT_NE(found, defined.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
        // Within one header every name is defined once, so scripts never see one name change value.
        std::set<std::string> names;
        for (const CDefineHandlers::IntDefine& define : defines.GetDefines())
            EXPECT_TRUE(names.insert(define.m_name).second) << define.m_name;
    }
}

TEST_F(GameDefinesFixture, GamesWithoutAHeaderAndAMissingHeaderDefineNothingAndLogNothing)
{
    // Ids with no header entry, including negative ones and gaps such as 4, are skipped without
    // logging.
    for (int gameId : {-1, 0, 4, 6, 7, 10, 13})
        ProcessGameHeader(defines, &fileSystem, gameId);
    CFileSystem empty;
    // An empty file system lacks the header file and a null pointer gives none at all; both must
    // be quiet no-ops rather than errors.
    ProcessGameHeader(defines, &empty, 1);
    ProcessGameHeader(defines, nullptr, 1);
    // Checked once after every call, so any one of them adding a define fails the test.
    EXPECT_TRUE(defines.GetDefines().empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(GameDefinesFixture, HeadersAreFoundUnderTheirPathsAndLoggedUnderTheirFileNames)
{
    struct Case {
        int gameId;
        const char* path;
        const char* displayName;
    };
    const Case cases[] = {
        {1, "/RovaInterface/RovaIIIEnums.h", "RovaIIIEnums.h"},
        {2, "/RovaInterface/RovaVCEnums.h", "RovaVCEnums.h"},
        {3, "/RovaInterface/RovaSAEnums.h", "RovaSAEnums.h"},
        {5, "/RovaInterface/RovaIVEnums.h", "RovaIVEnums.h"},
    };
    for (const Case& c : cases) {
        // The path is absolute within the archive, and the display name is its last component.
        const tGameHeader* header = GetGameHeader(c.gameId);
        ASSERT_NE(header, nullptr);
        EXPECT_STREQ(header->m_path, c.path);
        EXPECT_STREQ(header->m_displayName, c.displayName);
    }
}

TEST_F(GameDefinesFixture, ServerConstantsCoverVersionGamesDisconnectsChatElementsAndInvalidIds)
{
    // Takes only the define set; no file system is involved.
    DefineServerConstants(defines);
    const auto defined = Defined();
    // Two names may share a value, as both game-5 names map to 5; only the names must be unique.
    const std::map<std::string, int32_t> sample = {
        {"SERVER_VERSION_MAJOR", 1}, {"SERVER_VERSION_MINOR", 7}, {"SERVER_VERSION_PATCH", 3},
        {"GAME_UNKNOWN", 0},         {"GAME_ROVA_IV", 5},         {"GAME_ROVA_IV_EFLC", 5},
        {"GAME_MAFIA_ONE_DE", 13},   {"DISCONNECT_TIMEOUT", 0},   {"DISCONNECT_ANTICHEAT", 14},
        {"CHAT_TYPE_DEBUG", 3},      {"ELEMENT_ELEMENT", 0},      {"ELEMENT_PLAYER", 94},
        {"ELEMENT_TRAIN", 2190},     {"ELEMENT_DUMMY", 16386},    {"INVALID_CLIENT_ID", -1},
    };
    for (const auto& [name, value] : sample) {
        auto found = defined.find(name);
        ASSERT_NE(found, defined.end()) << name;
        EXPECT_EQ(found->second, value) << name;
    }
    // Defined() collapses repeated names, so equal sizes mean no name was added twice.
    EXPECT_EQ(defined.size(), defines.GetDefines().size()) << "no name is listed twice";
}
