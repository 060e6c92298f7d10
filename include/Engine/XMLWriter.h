#pragma once
// A small XML tree written out as indented text, for files the server writes for tools.

#include "Engine/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Corvane3D {

// One element: attributes in the order they were set, then child elements and comments in order.
class CXMLWriterElement {
public:
    explicit CXMLWriterElement(std::string name) : m_name(std::move(name)) {}

    // Returns the new child, owned by this element.
    CXMLWriterElement* AddElement(std::string name);
    void AddComment(std::string text);
    // Setting a name again replaces its value in place.
    void SetAttribute(std::string_view name, std::string_view value);
    void SetAttribute(std::string_view name, int64_t value);

    // Appends this element at `depth` levels of four-blank indentation. An element without
    // children closes itself ("<Name a="1" />").
    void Write(std::string& out, unsigned depth) const;

private:
    struct tChild {
        std::unique_ptr<CXMLWriterElement> m_element; // null for a comment
        std::string m_comment;
    };

    std::string m_name;
    std::vector<std::pair<std::string, std::string>> m_attributes;
    std::vector<tChild> m_children;
};

// A document: the declaration and one root element.
class CXMLWriter {
public:
    explicit CXMLWriter(std::string rootName) : m_root(std::move(rootName)) {}

    CXMLWriterElement* GetRoot() { return &m_root; }
    // The whole text, every line ending in a line feed.
    std::string ToText() const;
    // Writes the text to a stream; false when not all of it was written.
    bool Save(Stream* stream) const;

private:
    CXMLWriterElement m_root;
};

} // namespace Corvane3D
