/*
 * Checks that CXMLWriter builds a document from a root element with child elements, attributes and
 * comments, and that ToText renders it in a fixed layout. The second test parses that text back
 * through the HBF test loader to show that attribute values and comments containing markup
 * characters survive the round trip.
 */
#include "Engine/CorvaneHBF.h"
#include "Engine/Stream.h"
#include "Engine/XMLWriter.h"

#include "Engine/HBFTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace Corvane3D;

TEST(XMLWriter, DocumentsAreIndentedByFourAndChildlessElementsCloseThemselves)
{
    CXMLWriter document("Root");
    CXMLWriterElement* root = document.GetRoot();
    root->AddComment("about the list");
    CXMLWriterElement* list = root->AddElement("List");
    list->SetAttribute("Name", "first");
    list->SetAttribute("Count", int64_t(-2));
    list->SetAttribute("Name", "renamed"); // replaced in place, order kept
    list->AddElement("Item")->SetAttribute("Value", "1");
    root->AddElement("Empty");
    // The exact text fixes the declaration line, four spaces per depth, attributes in first-set
    // order and the self-closing form for elements without children.
    EXPECT_EQ(document.ToText(), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                 "<Root>\n"
                                 "    <!--about the list-->\n"
                                 "    <List Name=\"renamed\" Count=\"-2\">\n"
                                 "        <Item Value=\"1\" />\n"
                                 "    </List>\n"
                                 "    <Empty />\n"
                                 "</Root>\n");
}

TEST(XMLWriter, WhatItWritesLoadsBackWithEveryValueIntact)
{
    // Guards names and descriptions that hold markup characters or "--": written raw they would
    // make the whole file unreadable.
    const std::string values[] = {"a & b", "<tag>", "say \"hi\"", "it's", "tab\there", "line\nbreak", "caf\xC3\xA9"};
    CXMLWriter document("Root");
    for (const std::string& value : values) {
        // The comment text holds "--" and ends in "-", neither of which may appear raw inside an
        // XML comment.
        document.GetRoot()->AddComment("a -- comment ending in -");
        document.GetRoot()->AddElement("Value")->SetAttribute("Text", value);
    }
    std::string reason;
    auto loaded = HBFTest::Load(document.ToText(), &reason);
    ASSERT_TRUE(loaded) << reason;
    const std::vector<CElementChunk*> elements = loaded->FindElements("Value");
    // FindElements returns the Value elements in document order, so index i matches values[i].
    ASSERT_EQ(elements.size(), std::size(values));
    for (size_t i = 0; i < elements.size(); ++i)
        EXPECT_EQ(std::string(elements[i]->Attribute("Text")), values[i]);
}
