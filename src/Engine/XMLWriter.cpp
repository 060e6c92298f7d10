/*
 * Builds XML text from a tree of elements. Each CXMLWriterElement keeps its attributes in
 * insertion order and an ordered list of children, each either an owned child element or a
 * comment. CXMLWriter::ToText writes the declaration, then writes the root recursively with four
 * spaces of indent per depth level. Save writes that text to a stream and flushes it.
 */
#include "Engine/XMLWriter.h"

#include <cstdio>

namespace Corvane3D {

namespace {

// Escapes the five markup characters and writes control characters below 0x20 as hexadecimal
// references; a tab (0x09) becomes "&#x09;". The unsigned cast sends bytes 0x80 and above to the
// default branch unchanged, so multi-byte UTF-8 passes through as is.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char reference[8];
                std::snprintf(reference, sizeof reference, "&#x%02X;", unsigned(static_cast<unsigned char>(c)));
                out += reference;
            } else {
                out += c;
            }
        }
    }
}

// A comment may not hold "--" nor end in '-': such text would make the whole file unreadable.
void AppendCommentText(std::string& out, std::string_view text)
{
    // Example: "a--b" becomes "a- -b" and "x-" becomes "x- ".
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '-' && (i + 1 == text.size() || text[i + 1] == '-'))
            out += ' ';
    }
}

} // namespace

CXMLWriterElement* CXMLWriterElement::AddElement(std::string name)
{
    // The list owns the child. Vector growth moves only the unique_ptr, so the returned pointer
    // stays valid as long as this element lives.
    m_children.push_back({std::make_unique<CXMLWriterElement>(std::move(name)), {}});
    return m_children.back().m_element.get();
}

void CXMLWriterElement::AddComment(std::string text)
{
    // A null element pointer marks a comment child.
    m_children.push_back({nullptr, std::move(text)});
}

void CXMLWriterElement::SetAttribute(std::string_view name, std::string_view value)
{
    // Setting a name again replaces its value in place and keeps the attribute's original
    // position. The lookup is linear.
    for (auto& [key, existing] : m_attributes) {
        if (key == name) {
            existing.assign(value);
            return;
        }
    }
    m_attributes.emplace_back(std::string(name), std::string(value));
}

void CXMLWriterElement::SetAttribute(std::string_view name, int64_t value)
{
    SetAttribute(name, std::to_string(value));
}

void CXMLWriterElement::Write(std::string& out, unsigned depth) const
{
    // An element with no children closes as "<name />". Otherwise each child goes on its own line
    // and the closing tag lines up with the opening tag. Names are written without escaping.
    const std::string indent(size_t(depth) * 4, ' ');
    out += indent;
    out += '<';
    out += m_name;
    for (const auto& [name, value] : m_attributes) {
        out += ' ';
        out += name;
        out += "=\"";
        AppendEscaped(out, value);
        out += '"';
    }
    if (m_children.empty()) {
        out += " />";
        return;
    }
    out += '>';
    for (const tChild& child : m_children) {
        out += '\n';
        if (child.m_element) {
            child.m_element->Write(out, depth + 1);
        } else {
            out += indent;
            // The extra four spaces indent a comment to the same level as a sibling child element.
            out += "    <!--";
            AppendCommentText(out, child.m_comment);
            out += "-->";
        }
    }
    out += '\n';
    out += indent;
    out += "</";
    out += m_name;
    out += '>';
}

std::string CXMLWriter::ToText() const
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    m_root.Write(text, 0);
    text += '\n';
    return text;
}

bool CXMLWriter::Save(Stream* stream) const
{
    if (!stream)
        return false;
    const std::string text = ToText();
    // Returns false on a short write or a failed flush.
    return stream->Write(text.data(), text.size()) == text.size() && stream->Flush();
}

} // namespace Corvane3D
