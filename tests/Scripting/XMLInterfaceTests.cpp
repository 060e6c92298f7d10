// "XmlDocument" and "XmlElement" as scripts call them: loading, the tree, attributes, clear, and
// elements that outlive their parent or their document.

#include "Engine/BuiltinTestSupport.h"

#include "Engine/ScriptStream.h"
#include "Scripting/XMLInterface.h"

#include <string>
#include <vector>

namespace {

using namespace BuiltinTest;

// Fixture that registers the XML script classes on the test's scripting host, so each test creates
// XmlDocument and XmlElement through New and reaches their members by name, as a script would.
struct XmlDocuments : BuiltinFixture {
    CXmlInterface xml{nullptr};

    XmlDocuments() { xml.RegisterFunctions(&scripting); }

    // Wraps raw bytes in a script-visible Stream. It writes them into an in-memory buffer, rewinds
    // so reading starts at the first written byte, and gives the wrapper the global stream class
    // so that load's argument check accepts it as a Stream.
    Strong<CBaseObject> StreamOver(const std::string& bytes)
    {
        auto buffer = MakeStrong<CUnlimitedStream>();
        buffer->Write(bytes.data(), bytes.size());
        buffer->Rewind();
        auto object = MakeStrong<CScriptStream>(buffer);
        object->SetReflectedClass(Global()->GetStreamClass());
        return object;
    }

    // A document loaded from `text`; null when the load did not answer true.
    Strong<CBaseObject> Load(const std::string& text)
    {
        // Each Load builds a fresh document, so one test's documents never share a root.
        Strong<CBaseObject> document = New("XmlDocument");
        Strong<CBaseObject> stream = StreamOver(text);
        tNativeCallResult result = Method(document, "load", Args(stream));
        // Closing the stream here keeps it out of the log lines that report streams still open,
        // which AFailedLoadKeepsTheRoot... relies on.
        static_cast<CScriptStream*>(stream.Get())->Close();
        // A document that cannot be parsed is not a script error: only the call's success is
        // asserted, and a false answer becomes nullptr.
        EXPECT_TRUE(result.m_bResult) << result.m_error;
        return result.m_value && result.m_value->ToBoolean() ? document : nullptr;
    }

    Strong<CBaseObject> Root(CBaseObject* document)
    {
        tNativeCallResult result = Get(document, "rootElement");
        // A fresh document answers null for rootElement, so this returns nullptr instead of
        // failing.
        return result.m_value && result.m_value->IsObject() ? Strong<CBaseObject>(result.m_value->ToObject()) : nullptr;
    }

    // Copies the children array into strong references, so the elements stay alive after the array
    // value is released. A non-array records a failure and yields an empty list.
    std::vector<Strong<CBaseObject>> Children(CBaseObject* element)
    {
        std::vector<Strong<CBaseObject>> children;
        tNativeCallResult result = Get(element, "children");
        EXPECT_TRUE(result.m_value && result.m_value->IsArray());
        if (!result.m_value || !result.m_value->IsArray())
            return children;
        auto* array = static_cast<CArgumentArray*>(result.m_value.Get());
        for (size_t i = 0; i < array->GetArrayCount(); ++i)
            children.emplace_back(array->GetAt(i)->ToObject());
        return children;
    }

    std::string Name(CBaseObject* element) { return StringOf(Get(element, "name").m_value); }
};

// Trace: the prolog and the comment are skipped, so the root is "a". Its text is "root text" only,
// without "first" from b, and its children are b and c in source order.
TEST_F(XmlDocuments, ALoadedDocumentIsATreeOfElementsInDocumentOrder)
{
    Strong<CBaseObject> document =
        Load("<?xml version=\"1.0\"?>\n<!-- settings -->\n<a id=\"1\">root text<b>first</b><c><d/></c></a>");
    ASSERT_NE(document, nullptr);
    Strong<CBaseObject> root = Root(document);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetReflectedClass(), xml.GetElementClass());
    EXPECT_EQ(Name(root), "a");
    EXPECT_EQ(StringOf(Get(root, "text").m_value), "root text");
    tNativeCallResult count = Get(root, "childrenCount");
    // The count is typed as a long integer rather than as a float.
    EXPECT_EQ(count.m_value->GetType(), ARGUMENT_LONGINTEGER);
    EXPECT_EQ(NumberOf(count), 2.0);
    std::vector<Strong<CBaseObject>> children = Children(root);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(Name(children[0]), "b");
    EXPECT_EQ(Name(children[1]), "c");
    EXPECT_EQ(StringOf(Get(children[0], "text").m_value), "first");
    for (const Strong<CBaseObject>& child : children)
        EXPECT_EQ(Get(child, "parent").m_value->ToObject(), root.Get());
    // The root's parent is null even though a document holds it.
    EXPECT_TRUE(Get(root, "parent").m_value->IsNull());
    EXPECT_EQ(Name(Children(children[1]).at(0)), "d");
    // The same element objects each time.
    EXPECT_EQ(Children(root)[0].Get(), children[0].Get());
}

// Worked values: "12abc" reads as 12 from its leading digits. 4294967297 is 2^32+1 and comes back
// as 1. "  -7" skips the spaces. "1.5e1" gives 15. "True" is not accepted as a boolean and is
// reported as missing. Names match case-sensitively, so "name" misses while "Name" finds "upper".
TEST_F(XmlDocuments, AttributesAreReadByExactNameAndConvertedAsDocumented)
{
    Strong<CBaseObject> root =
        Root(Load("<e yes=\"true\" one=\"1\" no=\"false\" zero=\"0\" capital=\"True\" mixed=\"12abc\" word=\"abc\""
                  " wide=\"4294967297\" neg=\"  -7\" exp=\"1.5e1\" Name=\"upper\"/>"));
    ASSERT_NE(root, nullptr);
    struct Case {
        const char* method;
        const char* name;
        const char* error;
        double number;
    };
    // A row with an empty error expects success and checks the number. A row with an error expects
    // exactly that message.
    const Case cases[] = {
        {"getBoolAttribute", "yes", "", 1},
        {"getBoolAttribute", "one", "", 1},
        {"getBoolAttribute", "no", "", 0},
        {"getBoolAttribute", "zero", "", 0},
        {"getBoolAttribute", "capital", "attribute capital doesn't exist", 0},
        {"getBoolAttribute", "missing", "attribute missing doesn't exist", 0},
        {"getIntegerAttribute", "mixed", "", 12},
        {"getIntegerAttribute", "word", "", 0},
        {"getIntegerAttribute", "wide", "", 1},
        {"getIntegerAttribute", "neg", "", -7},
        {"getIntegerAttribute", "missing", "attribute missing doesn't exist", 0},
        {"getFloatAttribute", "exp", "", 15},
        {"getFloatAttribute", "word", "", 0},
        {"getStringAttribute", "name", "attribute name doesn't exist", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << " " << c.name);
        tNativeCallResult result = Method(root, c.method, Args(c.name));
        EXPECT_EQ(ErrorOf(result), c.error);
        if (!*c.error) {
            // Booleans become 0 or 1, so one number column serves all three getters.
            double value = result.m_value->IsBoolean() ? double(result.m_value->ToBoolean()) : NumberOf(result);
            EXPECT_EQ(value, c.number);
        }
    }
    EXPECT_EQ(StringOf(Method(root, "getStringAttribute", Args("Name")).m_value), "upper");
    // The integer getter answers a plain integer, unlike childrenCount's long integer.
    EXPECT_EQ(Method(root, "getIntegerAttribute", Args("mixed")).m_value->GetType(), ARGUMENT_INTEGER);
    EXPECT_EQ(Method(root, "getFloatAttribute", Args("exp")).m_value->GetType(), ARGUMENT_FLOAT);
    // A non-string name is rejected, with a message that counts arguments from 1.
    EXPECT_EQ(ErrorOf(Method(root, "getStringAttribute", Args(5))), "Expected string for argument 1");
}

// Each read of attributes builds a new map. Edits to it, whether changed values or added keys,
// never reach the element.
TEST_F(XmlDocuments, TheAttributeMapIsACopy)
{
    Strong<CBaseObject> root = Root(Load("<e k=\"v\"/>"));
    tNativeCallResult first = Get(root, "attributes");
    ASSERT_TRUE(first.m_value->IsMap());
    auto* map = static_cast<CArgumentMap*>(first.m_value.Get());
    EXPECT_EQ(StringOf(map->Get("k")), "v");
    map->Set("k", MakeStrong<CArgumentString>("changed"));
    map->Set("new", MakeStrong<CArgumentString>("x"));
    EXPECT_EQ(StringOf(Method(root, "getStringAttribute", Args("k")).m_value), "v");
    EXPECT_EQ(ErrorOf(Method(root, "getStringAttribute", Args("new"))), "attribute new doesn't exist");
}

TEST_F(XmlDocuments, ClearRemovesEveryChildAndAKeptChildKeepsItsSubtree)
{
    // The trailing "tail" is text, not an element, so the root has two child elements before
    // clear.
    Strong<CBaseObject> document = Load("<a><b><x/><y/></b><c/>tail</a>");
    Strong<CBaseObject> root = Root(document);
    Strong<CBaseObject> kept = Children(root).at(0);
    EXPECT_EQ(ErrorOf(Method(root, "clear", Args())), "");
    EXPECT_EQ(NumberOf(Get(root, "childrenCount")), 0.0);
    EXPECT_TRUE(Children(root).empty());
    // Clear must empty the underlying chunk as well as the script-side list.
    EXPECT_EQ(static_cast<CXmlElement*>(root.Get())->GetChunk()->GetChildCount(), 0u);
    // The removed child stands alone with its own children.
    EXPECT_EQ(Name(kept), "b");
    // A removed child loses its parent, while its own children still point back to it.
    EXPECT_TRUE(Get(kept, "parent").m_value->IsNull());
    std::vector<Strong<CBaseObject>> grandchildren = Children(kept);
    ASSERT_EQ(grandchildren.size(), 2u);
    EXPECT_EQ(Name(grandchildren[1]), "y");
    EXPECT_EQ(Get(grandchildren[1], "parent").m_value->ToObject(), kept.Get());
    // Hazard: the kept child's chunk was owned by the parent's chunk; the document and its root
    // going first must not take it along.
    document = nullptr;
    // The document goes first and the root second, so the kept child outlives both owners in that
    // order.
    root = nullptr;
    EXPECT_EQ(Name(kept), "b");
    EXPECT_EQ(Name(Children(kept).at(0)), "x");
}

TEST_F(XmlDocuments, ChildrenKeptByAScriptSurviveTheirParentAndDocument)
{
    Strong<CBaseObject> document = Load("<a><b><x k=\"1\"/></b><c/></a>");
    // The intermediate a and b objects are temporaries released at the end of this statement, so
    // only the grandchild is still held.
    Strong<CBaseObject> grandchild = Children(Children(Root(document)).at(0)).at(0);
    document = nullptr;
    // Every ancestor is gone: the element owns its chunk now.
    EXPECT_EQ(Name(grandchild), "x");
    EXPECT_EQ(StringOf(Method(grandchild, "getStringAttribute", Args("k")).m_value), "1");
    EXPECT_TRUE(Get(grandchild, "parent").m_value->IsNull());
}

TEST_F(XmlDocuments, AFailedLoadKeepsTheRootAndASuccessfulOneReplacesIt)
{
    Strong<CBaseObject> document = New("XmlDocument");
    // A fresh document has no root until a load succeeds.
    EXPECT_TRUE(Get(document, "rootElement").m_value->IsNull());
    ASSERT_TRUE(Method(document, "load", Args(StreamOver("<first/>"))).m_value->ToBoolean());
    Strong<CBaseObject> first = Root(document);
    // A false load must leave the previous root object in place, and it must be the same object,
    // not a copy.
    EXPECT_FALSE(Method(document, "load", Args(StreamOver("neither XML nor chunked"))).m_value->ToBoolean());
    EXPECT_EQ(Root(document).Get(), first.Get());
    ASSERT_TRUE(Method(document, "load", Args(StreamOver("<second><z/></second>"))).m_value->ToBoolean());
    EXPECT_EQ(Name(Root(document)), "second");
    EXPECT_EQ(Name(first), "first") << "a replaced root a script holds keeps working";
    // A document that cannot be read is no error (the streams left open here are reported as such).
    for (const auto& line : log.lines)
        EXPECT_NE(line.text.find("garbage collection"), std::string::npos) << line.text;

    // A string holding XML is not accepted in place of a Stream.
    EXPECT_EQ(ErrorOf(Method(document, "load", Args("<x/>"))), "Expected Stream for argument 1");
    Strong<CBaseObject> closed = StreamOver("<x/>");
    static_cast<CScriptStream*>(closed.Get())->Close();
    // A closed stream is a script error, unlike unreadable content, which only answers false.
    EXPECT_EQ(ErrorOf(Method(document, "load", Args(closed))), "Stream closed");
}

TEST_F(XmlDocuments, MalformedDocumentsLoadAsFalse)
{
    // 300 nested elements are expected to be refused, so a document nested that deeply loads as
    // false.
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    for (int i = 0; i < 300; ++i)
        deep += "</d>";
    // Cases with embedded zero bytes pass an explicit length, since a plain literal would stop at
    // the first zero.
    const std::string cases[] = {
        "",
        "<a>",
        "<a><b></a>",
        "<a x=\"1\" x=\"2\"/>",
        "<!DOCTYPE a [<!ENTITY e \"&e;&e;\">]><a>&e;</a>",
        std::string("\xFF\xFE\x00\x00garbage", 11),
        "HBF\xFF\x08\x00\x00\x00",
        "HBFZ\x08\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F",
        deep,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::Message() << "document of " << text.size() << " bytes");
        // Load turns a false answer into nullptr. It also asserts that the call itself raised no
        // error.
        EXPECT_EQ(Load(text), nullptr);
    }
}

// The chunked path writes an element chunk, compressed with zlib, into a buffer, then feeds those
// bytes back through load.
TEST_F(XmlDocuments, ChunkedDocumentsLoadAndOnlyTextAttributesAreReadAsText)
{
    CElementChunk element("item");
    element.SetText("body");
    element.SetAttribute("label", "x");
    element.SetAttribute("count", MakeStrong<CArgumentInteger>(5));
    element.AddElement("child");
    auto saved = MakeStrong<CUnlimitedStream>();
    ASSERT_TRUE(element.Save(saved, CHUNK_COMPRESSION_ZLIB));
    // The saved bytes are copied into a string so they travel through the same StreamOver path as
    // XML text.
    Strong<CBaseObject> root = Root(Load(std::string(reinterpret_cast<const char*>(saved->GetData()), saved->GetSize())));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Name(root), "item");
    EXPECT_EQ(StringOf(Get(root, "text").m_value), "body");
    EXPECT_EQ(Name(Children(root).at(0)), "child");
    EXPECT_EQ(StringOf(Method(root, "getStringAttribute", Args("label")).m_value), "x");
    // "count" was stored as an integer, not as text, so the typed getter reports it as missing.
    // Only text attributes are read by the getters.
    EXPECT_EQ(ErrorOf(Method(root, "getIntegerAttribute", Args("count"))), "attribute count doesn't exist");
    tNativeCallResult attributes = Get(root, "attributes");
    // The attributes map still exposes the integer value 5.
    EXPECT_EQ(IntegerOf(static_cast<CArgumentMap*>(attributes.m_value.Get())->Get("count")), 5);
}

// A script-created element has no name, text, attributes, children or parent. Clearing it succeeds
// with nothing to remove.
TEST_F(XmlDocuments, NewElementsAndDocumentsAreEmpty)
{
    Strong<CBaseObject> element = New("XmlElement");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(Name(element), "");
    EXPECT_EQ(StringOf(Get(element, "text").m_value), "");
    tNativeCallResult attributes = Get(element, "attributes");
    EXPECT_EQ(static_cast<CArgumentMap*>(attributes.m_value.Get())->GetMapCount(), 0u);
    EXPECT_EQ(NumberOf(Get(element, "childrenCount")), 0.0);
    EXPECT_TRUE(Get(element, "parent").m_value->IsNull());
    EXPECT_EQ(ErrorOf(Method(element, "clear", Args())), "");
    EXPECT_TRUE(Get(New("XmlDocument"), "rootElement").m_value->IsNull());
}

} // namespace
