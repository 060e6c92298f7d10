// Publication of client files and client scripts under htdocs/resources/<name>/<hash name>.

#include "Scripting/ResourceTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

using namespace ResourceTest;

namespace {

struct ResourcePublicationTests : ResourceFixture {
    // A resource's file is published under htdocs/resources/<resource>/ with the hash name of its
    // path. Callers pass the path in lower case, since the hash name ignores letter case.
    std::string Published(const std::string& resource, const std::string& path) const
    {
        return root / ("htdocs/resources/" + resource + "/" + CClientsideFile::MakeHashName(path));
    }

    // A failed stat leaves the zeroed status, so a missing file reads as time 0.
    static timespec ModifiedTime(const std::string& path)
    {
        struct stat status {};
        stat(path.c_str(), &status);
        return status.st_mtim;
    }

    // Sorted names of one resource's published files, dot-prefixed ones included.
    std::vector<std::string> PublishedNames(const std::string& resource) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root / ("htdocs/resources/" + resource)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// One client script, one client map, one server script and two client files; big.bin has
// download="0".
const char* const Meta = R"(<meta>
    <script src="client.js" type="client" language="javascript"/>
    <map src="Maps/Start.xml" type="client"/>
    <script src="server.js" type="server" language="javascript"/>
    <file src="images/logo.png" type="client"/>
    <file src="big.bin" type="client" download="0"/>
    </meta>)";

} // namespace

TEST_F(ResourcePublicationTests, EveryClientFileScriptAndMapIsPublishedWholeUnderItsHashName)
{
    // Three whole copy blocks plus 17 bytes, so the copy crosses block bounds and ends on a
    // partial block.
    const std::string big(3 * CResource::CopyBlockSize + 17, 'b');
    WriteResource("race", Meta,
                  {{"client.js", "let c = 1;"}, {"Maps/Start.xml", "<map/>"}, {"server.js", "let s = 1;"},
                   {"images/logo.png", "PNG"}, {"big.bin", big}});
    manager->RefreshResources(false);
    ASSERT_NE(Find("race"), nullptr);

    EXPECT_EQ(TestFiles::ReadFile(Published("race", "client.js")), "let c = 1;");
    // The map is listed as Maps/Start.xml and found under its lower-case hash name.
    EXPECT_EQ(TestFiles::ReadFile(Published("race", "maps/start.xml")), "<map/>");
    EXPECT_EQ(TestFiles::ReadFile(Published("race", "images/logo.png")), "PNG");
    // A file clients are not told to fetch at once is still there for when they want it.
    EXPECT_EQ(TestFiles::ReadFile(Published("race", "big.bin")), big);
    // Server scripts stay on the server, and nothing half-written is left behind.
    EXPECT_EQ(PublishedNames("race").size(), 4u);
    for (const std::string& name : PublishedNames("race"))
        EXPECT_NE(name.front(), '.') << name;
    // The map is the first client script, although the meta lists client.js before it.
    EXPECT_EQ(Find("race")->GetClientScripts()[0]->m_hashName, CClientsideFile::MakeHashName("maps/start.xml"));
}

TEST_F(ResourcePublicationTests, AnUnchangedCopyIsLeftAloneAndAChangedOneIsReplaced)
{
    WriteResource("race", Meta,
                  {{"client.js", "let c = 1;"}, {"Maps/Start.xml", "<map/>"}, {"server.js", ""},
                   {"images/logo.png", "PNG"}, {"big.bin", "big"}});
    manager->RefreshResources(false);
    const std::string logo = Published("race", "images/logo.png");
    const std::string script = Published("race", "client.js");
    // Back-dated, so that a rewrite could not keep the same time by chance.
    const timespec old[2] = {{1000, 0}, {1000, 0}};
    // Both published copies get access and modification times of 1000 seconds.
    utimensat(AT_FDCWD, logo.c_str(), old, 0);
    utimensat(AT_FDCWD, script.c_str(), old, 0);

    // Only client.js changes at the source.
    TestFiles::WriteFile(root / "resources/race/client.js", "let c = 2;");
    manager->RefreshResources(false);
    EXPECT_EQ(ModifiedTime(logo).tv_sec, 1000) << "the same bytes keep their date, so clients fetch nothing";
    EXPECT_NE(ModifiedTime(script).tv_sec, 1000);
    EXPECT_EQ(TestFiles::ReadFile(script), "let c = 2;");

    // A copy damaged on disk is put right even though its size still matches.
    TestFiles::WriteFile(logo, "XXX");
    // The damaged copy has the same three-byte size but different bytes, so the refresh must
    // compare contents and not only sizes.
    manager->RefreshResources(false);
    EXPECT_EQ(TestFiles::ReadFile(logo), "PNG");
}

TEST_F(ResourcePublicationTests, ACopyThatCannotBeWrittenIsReportedAndTheOthersStillPublished)
{
    WriteResource("race", Meta,
                  {{"client.js", "c"}, {"Maps/Start.xml", "<map/>"}, {"server.js", ""}, {"images/logo.png", "PNG"},
                   {"big.bin", "big"}});
    // A folder where the copy of client.js belongs: the rename over it fails.
    std::filesystem::create_directories(Published("race", "client.js") + "/occupied");
    manager->RefreshResources(false);
    ASSERT_NE(Find("race"), nullptr) << "publication problems do not drop the resource";
    EXPECT_TRUE(Logged(LOG_WARN, "Unable to publish script /resources/race/client.js of resource race for clients!"));
    // The other copies are still published after one copy fails.
    EXPECT_EQ(TestFiles::ReadFile(Published("race", "images/logo.png")), "PNG");
    for (const std::string& name : PublishedNames("race"))
        EXPECT_NE(name.front(), '.') << "the partial copy is removed: " << name;
}
