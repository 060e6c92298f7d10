// The script classes "XmlElement" and "XmlDocument".

#include "Scripting/XMLInterface.h"

#include "Engine/NativeBinder.h"
#include "Engine/Scripting.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace Corvane3D {

namespace {

// cls is the element class itself, passed as private data when the constructor is registered. A
// script-made element therefore carries the XmlElement class and owns a fresh, empty chunk.
Strong<CXmlElement> FunctionElementConstruct(PrivateData<ReflectedClass> cls)
{
    auto element = MakeStrong<CXmlElement>();
    element->SetReflectedClass(cls);
    return element;
}

uint64_t FunctionElementChildrenCount(MethodThis<CXmlElement> self)
{
    return self->GetChildren().size();
}

Strong<CArgumentArray> FunctionElementChildren(MethodThis<CXmlElement> self)
{
    // The array is sized for the children before they are added one by one.
    auto children = MakeStrong<CArgumentArray>(self->GetChildren().size());
    for (const Strong<CXmlElement>& child : self->GetChildren())
        children->AddObject(child);
    return children;
}

CXmlElement* FunctionElementParent(MethodThis<CXmlElement> self)
{
    return self->GetParent();
}

std::string_view FunctionElementName(MethodThis<CXmlElement> self)
{
    return self->GetChunk()->GetName();
}

std::string_view FunctionElementText(MethodThis<CXmlElement> self)
{
    size_t length = 0;
    const char* text = self->GetChunk()->GetText(&length);
    // A chunk without text gives an empty string rather than an error.
    return text ? std::string_view(text, length) : std::string_view();
}

// A copy: scripts that change it change nothing in the document.
Strong<CArgument> FunctionElementAttributes(MethodThis<CXmlElement> self)
{
    if (CArgumentMap* attributes = self->GetChunk()->GetAttributes())
        return attributes->Clone();
    return MakeStrong<CArgumentMap>();
}

void FunctionElementClear(MethodThis<CXmlElement> self)
{
    // Child objects that scripts still hold stay usable. Each takes ownership of its own chunk and
    // has its parent link reset to null.
    self->Clear();
}

// The text of a string attribute of exactly that name; fails the call when there is none.
const char* RequireAttribute(CNativeState& state, CXmlElement* self, std::string_view name)
{
    const char* text = self->GetChunk()->Attribute(name);
    if (!text)
        state.Error("attribute %.*s doesn't exist", int(name.size()), name.data());
    return text;
}

std::string_view FunctionElementGetStringAttribute(CNativeState& state, MethodThis<CXmlElement> self,
                                                   std::string_view name)
{
    size_t length = 0;
    // The value is read with its length, so the view covers all of it. When the attribute is
    // missing, RequireAttribute is called only to raise the error.
    const char* text = self->GetChunk()->Attribute(name, &length);
    if (!text) {
        RequireAttribute(state, self, name);
        return {};
    }
    return std::string_view(text, length);
}

// Exactly "true" or "1", "false" or "0"; any other spelling counts as no boolean attribute.
bool FunctionElementGetBoolAttribute(CNativeState& state, MethodThis<CXmlElement> self, std::string_view name)
{
    const char* text = RequireAttribute(state, self, name);
    if (!text)
        return false;
    // The view ends at the first NUL, unlike getStringAttribute, which uses the stored length.
    const std::string_view value(text);
    if (value == "true" || value == "1")
        return true;
    if (value == "false" || value == "0")
        return false;
    // A value such as "yes" fails with the same message as a missing attribute.
    state.Error("attribute %.*s doesn't exist", int(name.size()), name.data());
    return false;
}

// Base 10 with leading white space and a sign; stops at the first other character (no digits give
// 0) and keeps the low 32 bits, so 4294967297 reads as 1.
int32_t FunctionElementGetIntegerAttribute(CNativeState& state, MethodThis<CXmlElement> self, std::string_view name)
{
    const char* text = RequireAttribute(state, self, name);
    if (!text)
        return 0;
    const long long value = std::strtoll(text, nullptr, 10);
    // The value goes through uint64 and uint32 so that only its bit pattern is kept: -1 becomes
    // 0xFFFFFFFF and back again to -1.
    return int32_t(uint32_t(uint64_t(value)));
}

float FunctionElementGetFloatAttribute(CNativeState& state, MethodThis<CXmlElement> self, std::string_view name)
{
    const char* text = RequireAttribute(state, self, name);
    if (!text)
        return 0.0f;
    // Any form strtod reads is taken, up to the first character it can't use. Text with no number
    // gives 0, and the double is narrowed to float.
    return float(std::strtod(text, nullptr));
}

Strong<CXmlDocument> FunctionDocumentConstruct(PrivateData<ReflectedClass> cls)
{
    auto document = MakeStrong<CXmlDocument>();
    document->SetReflectedClass(cls);
    return document;
}

CXmlElement* FunctionDocumentRootElement(MethodThis<CXmlDocument> self)
{
    return self->GetRootElement();
}

// A stream that holds no document gives false; nothing is raised and nothing logged.
bool FunctionDocumentLoad(PrivateData<CXmlInterface> xml, MethodThis<CXmlDocument> self, Stream* stream)
{
    // The interface supplies the element class, so every element of the loaded tree carries the
    // XmlElement script class.
    return self->Load(stream, xml->GetElementClass());
}

} // namespace

void CXmlInterface::RegisterFunctions(CScripting* scripting)
{
    ReflectedNamespace* global = scripting->GetGlobal();

    // Kept in m_pElementClass for documents loaded later through FunctionDocumentLoad.
    m_pElementClass = global->NewClass("XmlElement");
    scripting->SetNativeClass<CXmlElement>(m_pElementClass);
    ReflectedClass* element = m_pElementClass;
    // The class is passed as private data to its own constructor, which sets it on each new
    // element.
    element->RegisterConstructor("t", BindNative<FunctionElementConstruct>, element);
    element->AddProperty(this, "childrenCount", ARGUMENT_LONGINTEGER, BindNative<FunctionElementChildrenCount>);
    element->AddProperty(this, "children", ARGUMENT_ARRAY, BindNative<FunctionElementChildren>);
    element->AddProperty(this, "parent", ARGUMENT_OBJECT, BindNative<FunctionElementParent>);
    element->AddProperty(this, "name", ARGUMENT_STRING, BindNative<FunctionElementName>);
    element->AddProperty(this, "text", ARGUMENT_STRING, BindNative<FunctionElementText>);
    element->AddProperty(this, "attributes", ARGUMENT_MAP, BindNative<FunctionElementAttributes>);
    element->RegisterFunction("clear", "t", BindNative<FunctionElementClear>, this);
    // These attribute getters raise a script error when the attribute is missing, and
    // getBoolAttribute also does so when the value is not a boolean.
    element->RegisterFunction("getStringAttribute", "ts", BindNative<FunctionElementGetStringAttribute>, this);
    element->RegisterFunction("getBoolAttribute", "ts", BindNative<FunctionElementGetBoolAttribute>, this);
    element->RegisterFunction("getIntegerAttribute", "ts", BindNative<FunctionElementGetIntegerAttribute>, this);
    element->RegisterFunction("getFloatAttribute", "ts", BindNative<FunctionElementGetFloatAttribute>, this);

    m_pDocumentClass = global->NewClass("XmlDocument");
    scripting->SetNativeClass<CXmlDocument>(m_pDocumentClass);
    ReflectedClass* document = m_pDocumentClass;
    // The document constructor likewise receives its own class, and load receives this interface
    // for the element class.
    document->RegisterConstructor("t", BindNative<FunctionDocumentConstruct>, document);
    document->AddProperty(this, "rootElement", ARGUMENT_OBJECT, BindNative<FunctionDocumentRootElement>);
    document->RegisterFunction("load", "tx", BindNative<FunctionDocumentLoad>, this);
}

} // namespace Corvane3D
