#include "ElementXML.h"

#include "Engine/TextStream.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace Corvane3D::ElementXML {

namespace {

// Length of the valid UTF-8 sequence at `p` (at most `available` bytes), or 0 when the bytes
// there do not form one: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t SequenceLength(const unsigned char* p, size_t available)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (available < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool EqualsNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

struct tPosition {
    unsigned long m_line = 1;
    unsigned long m_column = 1;
};

// The text of one element while its first child node is not yet known.
class CTextRun {
public:
    // Literal text: runs of white space become one blank, none at the start.
    void AddLiteral(std::string_view text)
    {
        for (char c : text) {
            if (IsSpace(c)) {
                m_pendingBlank = !m_text.empty();
                continue;
            }
            AddCharacters(std::string_view(&c, 1));
        }
    }
    // Characters written as references count as they are, white space included.
    void AddReference(std::string_view characters) { AddCharacters(characters); }

    // Text of white space alone is no node.
    bool IsBlank() const
    {
        return std::all_of(m_text.begin(), m_text.end(), [](char c) { return IsSpace(c); });
    }
    const std::string& GetText() const { return m_text; }
    void Clear()
    {
        m_text.clear();
        m_pendingBlank = false;
    }

private:
    void AddCharacters(std::string_view characters)
    {
        if (m_pendingBlank)
            m_text += ' ';
        m_pendingBlank = false;
        m_text.append(characters);
    }

    std::string m_text;
    bool m_pendingBlank = false;
};

// One parse of one text into an element tree. The parser calls back for every piece of markup;
// the tree is built as it goes, with an explicit stack of open elements.
class CTreeBuilder {
public:
    CTreeBuilder(const char* text, size_t length, tPosition origin)
        : m_text(text), m_length(length), m_origin(origin), m_parser(XML_ParserCreate("UTF-8"))
    {
    }
    ~CTreeBuilder()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }
    CTreeBuilder(const CTreeBuilder&) = delete;
    CTreeBuilder& operator=(const CTreeBuilder&) = delete;

    bool Run()
    {
        if (!m_parser) {
            m_reason = "out of memory for the XML parser";
            return false;
        }
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &CTreeBuilder::OnStart, &CTreeBuilder::OnEnd);
        XML_SetCharacterDataHandler(m_parser, &CTreeBuilder::OnCharacters);
        XML_SetCommentHandler(m_parser, &CTreeBuilder::OnComment);
        XML_SetProcessingInstructionHandler(m_parser, &CTreeBuilder::OnInstruction);
        XML_SetCdataSectionHandler(m_parser, &CTreeBuilder::OnCdataStart, &CTreeBuilder::OnCdataEnd);
        XML_SetXmlDeclHandler(m_parser, &CTreeBuilder::OnDeclaration);
        XML_SetStartDoctypeDeclHandler(m_parser, &CTreeBuilder::OnDoctype);

        // The parser takes lengths as int: hand it the text in pieces.
        size_t done = 0;
        do {
            const size_t piece = std::min<size_t>(m_length - done, INT_MAX);
            const bool last = done + piece == m_length;
            if (XML_Parse(m_parser, m_text + done, int(piece), last) != XML_STATUS_OK) {
                if (m_reason.empty())
                    DescribeParserError();
                return false;
            }
            done += piece;
        } while (done < m_length);
        return m_root != nullptr;
    }

    std::unique_ptr<CElementChunk> TakeRoot() { return std::move(m_root); }
    const std::string& GetReason() const { return m_reason; }
    // The parse stopped at bytes that are no UTF-8 sequence, in a text that did not declare itself
    // UTF-8: such a text is read again as Latin-1.
    bool NeedsLatin1() const { return m_brokenUTF8 && !m_declaredUTF8; }

private:
    struct tOpenElement {
        tOpenElement(CElementChunk* element, tPosition start) : m_element(element), m_start(start) {}
        CElementChunk* m_element;
        tPosition m_start;
        // Set once the first child node is known; later text is not kept.
        bool m_settled = false;
        CTextRun m_run;
    };

    static CTreeBuilder& Self(void* user) { return *static_cast<CTreeBuilder*>(user); }

    tPosition Where() const
    {
        tPosition position;
        position.m_line = static_cast<unsigned long>(XML_GetCurrentLineNumber(m_parser));
        position.m_column = static_cast<unsigned long>(XML_GetCurrentColumnNumber(m_parser)) + 1;
        // Lines and columns count in the caller's text, before any white space skipped ahead of it.
        if (position.m_line == 1)
            position.m_column += m_origin.m_column - 1;
        position.m_line += m_origin.m_line - 1;
        return position;
    }

    void Fail(const std::string& what, tPosition where)
    {
        if (!m_reason.empty())
            return;
        char at[64];
        std::snprintf(at, sizeof at, " (line %lu, column %lu)", where.m_line, where.m_column);
        m_reason = what + at;
        XML_StopParser(m_parser, XML_FALSE);
    }
    bool Stopped() const { return !m_reason.empty(); }

    void DescribeParserError()
    {
        const XML_Error code = XML_GetErrorCode(m_parser);
        const tPosition where = Where();
        const XML_Index index = XML_GetCurrentByteIndex(m_parser);
        const bool inText = index >= 0 && size_t(index) < m_length;
        const auto* at = reinterpret_cast<const unsigned char*>(m_text) + (inText ? size_t(index) : 0);
        if ((code == XML_ERROR_INVALID_TOKEN || code == XML_ERROR_PARTIAL_CHAR) && inText) {
            if (*at == 0) {
                Fail("the text holds a zero byte", where);
                return;
            }
            if (SequenceLength(at, m_length - size_t(index)) == 0) {
                m_brokenUTF8 = true;
                Fail("the text is not valid UTF-8", where);
                return;
            }
        }
        if (code == XML_ERROR_NO_ELEMENTS && !m_open.empty()) {
            const tOpenElement& open = m_open.back();
            char start[64];
            std::snprintf(start, sizeof start, " from line %lu, column %lu", open.m_start.m_line, open.m_start.m_column);
            Fail("element <" + open.m_element->GetName() + ">" + start + " is not closed", where);
            return;
        }
        if (code == XML_ERROR_NO_ELEMENTS && !m_root) {
            m_reason = "the document has no root element";
            return;
        }
        Fail(XML_ErrorString(code), where);
    }

    // The pending text of the innermost element becomes its first child node unless it is blank.
    void SettleText(tOpenElement& open)
    {
        if (!open.m_settled && !open.m_run.IsBlank()) {
            open.m_element->SetText(open.m_run.GetText());
            open.m_settled = true;
        }
        open.m_run.Clear();
    }

    // A node other than text: the innermost element's first child is now known.
    void OtherNode()
    {
        if (m_open.empty())
            return;
        SettleText(m_open.back());
        m_open.back().m_settled = true;
    }

    static void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attributes)
    {
        CTreeBuilder& self = Self(user);
        if (self.Stopped())
            return;
        // The root is level 1; readers and writers of chunk trees recurse once per level.
        if (self.m_open.size() + 1 > MaxChunkDepth) {
            self.Fail("elements are nested deeper than " + std::to_string(MaxChunkDepth) + " levels", self.Where());
            return;
        }
        CElementChunk* element;
        if (self.m_open.empty()) {
            self.m_root = CreateElement();
            element = self.m_root.get();
        } else {
            self.OtherNode();
            element = static_cast<CElementChunk*>(self.m_open.back().m_element->AddChild(CreateElement()));
        }
        element->SetName(name);
        // The parser refuses a name given twice, so every attribute is set once.
        for (const XML_Char** attribute = attributes; attribute[0]; attribute += 2)
            element->SetAttribute(attribute[0], attribute[1]);
        self.m_open.emplace_back(element, self.Where());
    }

    static void XMLCALL OnEnd(void* user, const XML_Char*)
    {
        CTreeBuilder& self = Self(user);
        if (self.Stopped() || self.m_open.empty())
            return;
        self.SettleText(self.m_open.back());
        self.m_open.pop_back();
    }

    static void XMLCALL OnCharacters(void* user, const XML_Char* data, int length)
    {
        CTreeBuilder& self = Self(user);
        if (self.Stopped() || self.m_open.empty() || length <= 0)
            return;
        tOpenElement& open = self.m_open.back();
        const std::string_view characters(data, size_t(length));
        if (self.m_inCdata) {
            if (!open.m_settled)
                self.m_cdata.append(characters);
            return;
        }
        if (open.m_settled)
            return;
        // What the parser hands over is decoded; the text it came from tells a reference.
        const XML_Index index = XML_GetCurrentByteIndex(self.m_parser);
        if (index >= 0 && size_t(index) < self.m_length && self.m_text[index] == '&')
            open.m_run.AddReference(characters);
        else
            open.m_run.AddLiteral(characters);
    }

    static void XMLCALL OnComment(void* user, const XML_Char*)
    {
        CTreeBuilder& self = Self(user);
        if (!self.Stopped())
            self.OtherNode();
    }

    static void XMLCALL OnInstruction(void* user, const XML_Char*, const XML_Char*)
    {
        CTreeBuilder& self = Self(user);
        if (!self.Stopped())
            self.OtherNode();
    }

    static void XMLCALL OnCdataStart(void* user)
    {
        CTreeBuilder& self = Self(user);
        if (self.Stopped() || self.m_open.empty())
            return;
        self.SettleText(self.m_open.back());
        self.m_inCdata = true;
        self.m_cdata.clear();
    }

    static void XMLCALL OnCdataEnd(void* user)
    {
        CTreeBuilder& self = Self(user);
        if (self.Stopped() || self.m_open.empty() || !self.m_inCdata)
            return;
        self.m_inCdata = false;
        tOpenElement& open = self.m_open.back();
        // A CDATA section is a text node of its own, even when empty or blank.
        if (!open.m_settled) {
            open.m_element->SetText(self.m_cdata);
            open.m_settled = true;
        }
        self.m_cdata.clear();
    }

    static void XMLCALL OnDeclaration(void* user, const XML_Char*, const XML_Char* encoding, int)
    {
        CTreeBuilder& self = Self(user);
        self.m_declaredUTF8 = encoding && (EqualsNoCase(encoding, "UTF-8") || EqualsNoCase(encoding, "UTF8"));
    }

    static void XMLCALL OnDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int internalSubset)
    {
        // Declared entities and attribute defaults would change what the document says behind the
        // reader's back, and entity expansion is where XML parsers are attacked.
        CTreeBuilder& self = Self(user);
        if (internalSubset && !self.Stopped())
            self.Fail("documents may not declare their own entities or defaults (internal DTD subset)", self.Where());
    }

    const char* m_text;
    size_t m_length;
    tPosition m_origin;
    XML_Parser m_parser;
    std::unique_ptr<CElementChunk> m_root;
    std::vector<tOpenElement> m_open;
    bool m_inCdata = false;
    std::string m_cdata;
    bool m_declaredUTF8 = false;
    bool m_brokenUTF8 = false;
    std::string m_reason;
};

// White space before an XML declaration is skipped (the declaration must come first); the lines
// and columns passed over keep positions counted in the caller's text.
size_t SkipSpaceBeforeDeclaration(const char* text, size_t length, tPosition& origin)
{
    size_t skipped = 0;
    while (skipped < length && IsSpace(text[skipped]))
        ++skipped;
    const std::string_view rest(text + skipped, length - skipped);
    if (skipped == 0 || rest.size() < 6 || rest.substr(0, 5) != "<?xml" || !IsSpace(rest[5]))
        return 0;
    for (size_t i = 0; i < skipped; ++i) {
        if (text[i] == '\n') {
            ++origin.m_line;
            origin.m_column = 1;
        } else if (text[i] != '\r') {
            ++origin.m_column;
        }
    }
    return skipped;
}

} // namespace

std::string RepairUTF8(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < length;) {
        const size_t sequence = SequenceLength(bytes + i, length - i);
        if (sequence == 0) {
            AppendUTF8(out, bytes[i++]);
            continue;
        }
        out.append(text + i, sequence);
        i += sequence;
    }
    return out;
}

std::unique_ptr<CElementChunk> CreateElement()
{
    std::unique_ptr<CChunk> chunk = CChunkTypes::_Create(CHUNK_ELEMENT);
    if (auto* element = dynamic_cast<CElementChunk*>(chunk.get())) {
        chunk.release();
        return std::unique_ptr<CElementChunk>(element);
    }
    return std::make_unique<CElementChunk>();
}

std::unique_ptr<CElementChunk> Load(const char* text, size_t length, std::string& reason)
{
    if (!text) {
        text = "";
        length = 0;
    }
    tPosition origin;
    const size_t skipped = SkipSpaceBeforeDeclaration(text, length, origin);
    text += skipped;
    length -= skipped;

    CTreeBuilder builder(text, length, origin);
    if (builder.Run())
        return builder.TakeRoot();
    if (!builder.NeedsLatin1()) {
        reason = builder.GetReason();
        return nullptr;
    }
    const std::string repaired = RepairUTF8(text, length);
    CTreeBuilder again(repaired.c_str(), repaired.size(), origin);
    if (again.Run())
        return again.TakeRoot();
    reason = again.GetReason();
    return nullptr;
}

} // namespace Corvane3D::ElementXML
