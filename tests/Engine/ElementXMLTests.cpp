/*
 * Tests loading XML text into a tree of element chunks. It covers names, parent links and child
 * order, attribute and child-text lookups, and how element text is taken. It also covers the
 * message, with line and column, that a failed parse reports, the decoding of byte-order marks,
 * UTF-16 and non-UTF-8 bytes, and the nesting depth limit. The last tests load from a file stream
 * and save a loaded tree to the chunked format and load it back. The helpers in the anonymous
 * namespace build nested documents, measure tree depth and turn a null text into a visible marker,
 * so a missing string fails a comparison readably.
 */
#include "Engine/CorvaneHBF.h"
#include "Engine/Stream.h"

#include "../../src/Engine/ElementXML.h"

#include "Engine/HBFTestSupport.h"
#include "Engine/TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Corvane3D;
using namespace HBFTest;

namespace {

std::string Text(const char* text)
{
    // A distinct marker keeps a null result from comparing equal to an expected empty string.
    return text ? std::string(text) : std::string("<null>");
}

// `levels` nested elements, with `inner` inside the innermost.
std::string Nested(unsigned levels, const std::string& inner = "")
{
    // For example, Nested(2, "x") gives "<n><n>x</n></n>", two elements deep with the text inside
    // the inner one.
    std::string text;
    for (unsigned i = 0; i < levels; ++i)
        text += "<n>";
    text += inner;
    for (unsigned i = 0; i < levels; ++i)
        text += "</n>";
    return text;
}

// Counts the chunk itself plus its deepest chain of children: a leaf gives 1, and a chunk whose
// only child is a leaf gives 2.
unsigned Depth(const CChunk& chunk)
{
    unsigned deepest = 0;
    for (size_t i = 0; i < chunk.GetChildCount(); ++i)
        deepest = std::max(deepest, Depth(*chunk.GetChild(i)));
    return deepest + 1;
}

} // namespace

TEST(ElementXML, DocumentWithDeclarationCommentsAttributesEntitiesAndNestingLoads)
{
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- settings of the server -->
<server>
    <!-- the name players see -->
    <servername>Tom &amp; Jerry&apos;s &lt;place&gt;</servername>
    <port>22000</port>
    <resource src="chat" />
    <RESOURCE src="spawn" enabled="true" note="say &quot;hi&quot; &#65;&#x42;"/>
    <module src="m"><option key="k">v</option></module>
</server>
)";
    std::string reason;
    auto server = Load(xml, &reason);
    ASSERT_TRUE(server) << reason;
    EXPECT_EQ(server->GetName(), "server");
    EXPECT_EQ(server->GetParent(), nullptr);
    // The comments inside the element do not count; the five children are servername, port,
    // resource, RESOURCE and module.
    EXPECT_EQ(server->GetChildCount(), 5u);
    EXPECT_EQ(Text(server->GetChildText("servername")), "Tom & Jerry's <place>");
    // The element is written "port", so child lookup by name ignores case.
    EXPECT_EQ(Text(server->GetChildText("Port")), "22000");

    // Both "resource" and "RESOURCE" match, in document order, because element names are matched
    // without regard to case.
    const std::vector<CElementChunk*> resources = server->FindElements("resource");
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(Text(resources[0]->Attribute("src")), "chat");
    EXPECT_EQ(Text(resources[1]->Attribute("src")), "spawn");
    // Quote entities and both decimal and hexadecimal character references are resolved in
    // attribute values.
    EXPECT_EQ(Text(resources[1]->Attribute("note")), "say \"hi\" AB");
    // Attribute names, unlike element names, must match case exactly.
    EXPECT_EQ(resources[1]->Attribute("SRC"), nullptr);
    // Attribute values stay strings even when they read like a boolean.
    EXPECT_EQ(resources[1]->GetAttributes()->Get("enabled")->GetType(), ARGUMENT_STRING);
    // The index counts from zero among the parent's elements: servername 0, port 1, resource 2,
    // RESOURCE 3.
    EXPECT_EQ(resources[1]->GetIndex(), 3u);

    CElementChunk* option = server->FindElement("module")->FindElement("option");
    ASSERT_TRUE(option);
    EXPECT_EQ(Text(option->Attribute("key")), "k");
    EXPECT_EQ(Text(option->GetText()), "v");
    EXPECT_EQ(option->GetParent(), server->FindElement("module"));
}

// Only the first text node counts: text after a child, a comment or a CDATA section that follows
// text is not joined on. White space alone comes out empty, even when it is written as references.
TEST(ElementXML, ElementTextIsTheLeadingTextNodeOnly)
{
    struct Case {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<a>before<b/>after</a>", "before"},
        {"<a><b/>after</a>", ""},
        {"<a><!-- note -->after</a>", ""},
        {"<a><![CDATA[<raw> & stuff]]></a>", "<raw> & stuff"},
        {"<a/>", ""},
        // White space in literal text is condensed; characters written as references are kept.
        {"<a>  Tom  \n  Jerry  </a>", "Tom Jerry"},
        {"<a>\n  <b/>\n</a>", ""},
        {"<a>  <!--c-->after</a>", ""},
        {"<a>\n<![CDATA[  x  y ]]></a>", "  x  y "},
        {"<a>x<![CDATA[y]]></a>", "x"},
        {"<a>a &amp;  b</a>", "a & b"},
        {"<a>x&#32;&#32;y&#10;</a>", "x  y\n"},
        {"<a>&#32;x</a>", " x"},
        {"<a>&#32;</a>", ""},
        {"<a>line\r\nbreak</a>", "line break"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto element = Load(c.xml);
        ASSERT_TRUE(element);
        EXPECT_EQ(Text(element->GetText()), c.text);
    }
}

TEST(ElementXML, MalformedDocumentFailsWithTheParsersMessageAndPosition)
{
    struct Case {
        std::string xml;
        const char* reason;
    } cases[] = {
        {"<a>\n<b>\n  </c></a>", "mismatched tag (line 3, column 5)"},
        // The part read before the error is not handed out as if it were the document.
        {"<root><ok/><bad></root>", "mismatched tag (line 1, column 19)"},
        {"<a b=c\"d\"/>", "not well-formed (invalid token) (line 1, column 6)"},
        {"<a x='1' x='2'/>", "duplicate attribute (line 1, column 10)"},
        {"<a><b></b>", "element <a> from line 1, column 1 is not closed (line 1, column 11)"},
        {"<a>\n  <b>text", "element <b> from line 2, column 3 is not closed (line 2, column 10)"},
        {"<a>&bogus;</a>", "undefined entity (line 1, column 4)"},
        {"<a>&#0;</a>", "reference to invalid character number (line 1, column 4)"},
        {"<a>&#xD800;</a>", "reference to invalid character number (line 1, column 4)"},
        {"<a>&amp</a>", "not well-formed (invalid token) (line 1, column 8)"},
        // A numeric reference does not run on to a later ';' and take the markup in between along.
        {"<r><a>&#</a>#1;</r>", "not well-formed (invalid token) (line 1, column 9)"},
        {"<a x=\"<\"/>", "not well-formed (invalid token) (line 1, column 7)"},
        {std::string("<a>one\0two</a>", 14), "the text holds a zero byte (line 1, column 7)"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>caf\xE9</a>",
         "the text is not valid UTF-8 (line 2, column 7)"},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a x='\xC3'/>", "the text is not valid UTF-8 (line 1, column 45)"},
        {"<a/>\n<b/>", "junk after document element (line 2, column 1)"},
        {"<a/>trailing", "junk after document element (line 1, column 5)"},
        {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
         "documents may not declare their own entities or defaults (internal DTD subset) (line 1, column 13)"},
        {"<!DOCTYPE a [<!ENTITY l0 'ha'><!ENTITY l1 '&l0;&l0;'>]><a>&l1;</a>",
         "documents may not declare their own entities or defaults (internal DTD subset) (line 1, column 13)"},
        {"just words", "syntax error (line 1, column 1)"},
        {"\n<a>\n<?xml version='1.0'?></a>", "XML or text declaration not at start of entity (line 3, column 1)"},
        // White space before the declaration is passed over; positions still count it.
        {"\n\n  <?xml version='1.0'?>\n<a></b>", "mismatched tag (line 4, column 6)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::string reason;
        EXPECT_FALSE(Load(c.xml, &reason));
        EXPECT_EQ(reason, c.reason);
    }
}

TEST(ElementXML, TextWithoutAnElementLoadsNothing)
{
    // Neither the helper nor a direct load from a memory stream accepts text that holds no
    // element, and the helper still reports a reason.
    for (const char* xml : {"", "   \n\t", "just words", "<!-- only a comment -->", "<?xml version=\"1.0\"?>"}) {
        SCOPED_TRACE(xml);
        std::string reason;
        EXPECT_FALSE(Load(xml, &reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_FALSE(CElementChunk::Load(MakeStrong<CMemoryStream>(xml, std::strlen(xml))));
    }
}

TEST(ElementXML, ByteOrderMarksAndUTF16TextAreDecoded)
{
    // Each byte is followed by a zero byte after the little-endian mark, which is valid UTF-16LE
    // for characters below U+0100.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<a>\xE9</a>"))
        utf16 += std::string{c, '\0'};
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>"},
        {"UTF-16 little-endian", utf16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto element = Load(c.bytes);
        ASSERT_TRUE(element);
        // Both encodings must produce the same two UTF-8 bytes.
        EXPECT_EQ(Text(element->GetText()), "\xC3\xA9");
    }
}

TEST(ElementXML, BytesThatAreNotUTF8AreTakenAsLatin1)
{
    // The parser steps over a multi-byte character by its lead byte alone: a broken sequence
    // would swallow the markup after it, or step past the end of the text.
    struct Case {
        std::string xml;
        const char* text;
    } cases[] = {
        {"<a>caf\xE9</a>", "caf\xC3\xA9"},
        {"<?xml version=\"1.0\"?><a>\xE0</a>", "\xC3\xA0"},
        {"<?xml version=\"1.0\"?><a x=\"\xF0\">\xE2\x82</a>", "\xC3\xA2\xC2\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::string reason;
        auto element = Load(c.xml, &reason);
        ASSERT_TRUE(element) << reason;
        EXPECT_EQ(Text(element->GetText()), c.text);
    }
    // A lone lead byte at the very end, inside an unclosed attribute, fails the load instead of
    // being read past.
    EXPECT_FALSE(Load("<?xml version=\"1.0\"?><a x='\xF0"));

    // A document that declares another encoding, or none, is read the same way; one that declares
    // UTF-8 must be UTF-8 (see the malformed documents).
    auto declared = Load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x='\xE9'>\xE9t\xE9</a>");
    ASSERT_TRUE(declared);
    // Each byte at or above 0x80 becomes a two-byte UTF-8 sequence in text and in attribute values
    // alike.
    EXPECT_EQ(Text(declared->GetText()), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(Text(declared->Attribute("x")), "\xC3\xA9");
}

TEST(ElementXML, NestingUpToTheLimitLoadsAndDeeperIsRefusedWhereItHappens)
{
    std::string reason;
    // Markup inside comments, CDATA sections and quoted values is not nesting.
    const std::string quiet = "<n note='&lt;n>&lt;n>'><!-- <n><n><n> --><![CDATA[<n><n>]]>&#60;n&#62;</n>";
    // The quiet string supplies one more element, so MaxChunkDepth - 1 wrappers reach exactly
    // MaxChunkDepth levels.
    auto deepest = Load(Nested(MaxChunkDepth - 1, quiet), &reason);
    ASSERT_TRUE(deepest) << reason;
    EXPECT_EQ(Depth(*deepest), MaxChunkDepth);

    // Chunk trees are read and written recursively, so deeper documents are refused at the first
    // element past the limit, however deep the text goes on.
    const std::string limit = "elements are nested deeper than " + std::to_string(MaxChunkDepth) + " levels";
    // Each "<n>" takes three columns, so the first element past the limit, number MaxChunkDepth +
    // 1, opens at column 3 * MaxChunkDepth + 1. With a limit of 2, the third "<n>" would open at
    // column 7.
    const std::string column = std::to_string(3 * MaxChunkDepth + 1);
    // The very deep document must fail at the same place as the one just past the limit, which
    // shows the refusal comes where the limit is crossed and not at the end of the text.
    for (const std::string& xml : {Nested(MaxChunkDepth + 1), Nested(200000)}) {
        EXPECT_FALSE(Load(xml, &reason));
        EXPECT_EQ(reason, limit + " (line 1, column " + column + ")");
    }
    const std::string emptyInnermost = Nested(MaxChunkDepth, "\n<deep/>");
    EXPECT_FALSE(Load(emptyInnermost, &reason));
    EXPECT_EQ(reason, limit + " (line 2, column 1)");
}

TEST(ElementXML, ConfigurationFileLoadsFromAFileStream)
{
    TestFiles::TempFolder folder;
    // CRLF line endings and a tab around the child must not leak into the child's text.
    TestFiles::WriteFile(folder / "server.xml", "<server>\r\n\t<maxplayers>32</maxplayers>\r\n</server>\r\n");
    Strong<CStandardStream> file = CStandardStream::Open((folder / "server.xml").c_str(), "rb");
    ASSERT_TRUE(file);
    auto server = CElementChunk::Load(file);
    ASSERT_TRUE(server);
    EXPECT_EQ(Text(server->GetChildText("maxplayers")), "32");
}

TEST(ElementXML, LoadedXMLSavesAsAnEquivalentChunkedDocument)
{
    auto xml = Load("<meta><info author=\"me\">text</info><script src=\"s.js\" type=\"server\"/></meta>");
    ASSERT_TRUE(xml);
    // The saved chunked bytes, compressed with zlib, are loaded back through the same Load helper
    // that reads XML text.
    auto chunked = Load(Saved(*xml, CHUNK_COMPRESSION_ZLIB));
    ASSERT_TRUE(chunked);
    EXPECT_EQ(Text(chunked->FindElement("info")->Attribute("author")), "me");
    EXPECT_EQ(Text(chunked->GetChildText("info")), "text");
    EXPECT_EQ(Text(chunked->FindElement("script")->Attribute("type")), "server");
}
