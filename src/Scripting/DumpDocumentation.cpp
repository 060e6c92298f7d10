// The documentation dump: the defines, event types, commands and the whole script interface as
// XML files in the server's folder, for editors and documentation tools.

#include "Scripting/ResourceMgr.h"

#include "Engine/FileSystem.h"
#include "Engine/XMLWriter.h"

#include <sys/stat.h>

#include <string>
#include <unordered_map>

namespace Corvane3D {

namespace {

// The type word of a value type id; null for types that get no "Type" attribute.
const char* TypeWord(uint8_t type)
{
    // Float and double both map to "number"; any id not listed yields null.
    switch (type) {
    case ARGUMENT_NIL: return "void";
    case ARGUMENT_BOOLEAN: return "bool";
    case ARGUMENT_STRING: return "string";
    case ARGUMENT_INTEGER: return "int";
    case ARGUMENT_FLOAT:
    case ARGUMENT_DOUBLE: return "number";
    case ARGUMENT_NETOBJECT: return "NetObject";
    case ARGUMENT_OBJECT: return "Object";
    case ARGUMENT_VECTOR2D: return "Vector2D";
    case ARGUMENT_VECTOR3D: return "Vector3D";
    case ARGUMENT_VECTOR4D: return "Vector4D";
    case ARGUMENT_MATRIX4X4: return "Matrix4x4";
    case ARGUMENT_LONGINTEGER: return "int64";
    default: return nullptr;
    }
}

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}

void WriteProperty(CXMLWriterElement* parent, const ReflectedProperty& property)
{
    CXMLWriterElement* element = parent->AddElement("Property");
    element->SetAttribute("Name", property.GetName());
    element->SetAttribute("ReadOnly", TrueFalse(property.IsReadOnly()));
    element->SetAttribute("Obsolete", TrueFalse(property.IsObsolete()));
    if (const char* type = TypeWord(property.GetValueType()))
        element->SetAttribute("Type", type);
}

void WriteFunction(CXMLWriterElement* parent, const ReflectedFunction& function)
{
    CXMLWriterElement* element = parent->AddElement("Function");
    const char* mask = function.GetMask();
    element->SetAttribute("Name", function.GetName() ? function.GetName() : "");
    element->SetAttribute("Mask", mask ? mask : "");
    // Derived from the mask, so it reflects the arguments before the optional marker.
    element->SetAttribute("RequiredArguments", ScriptFunction::CalcArgumentCount(mask));
    element->SetAttribute("Obsolete", TrueFalse(function.IsObsolete()));
}

void WriteNamespace(CXMLWriterElement* parent, const ReflectedNamespace& space,
                    std::unordered_map<const ReflectedClass*, CXMLWriterElement*>& written)
{
    CXMLWriterElement* element = parent->AddElement("Namespace");
    element->SetAttribute("Name", space.GetName());
    for (const auto& property : space.GetProperties())
        WriteProperty(element, *property);
    for (const auto& function : space.GetFunctions())
        WriteFunction(element, *function);
    for (const auto& cls : space.GetClasses()) {
        // A class goes under its parent class's element when that parent was written earlier, in
        // any namespace since the map is shared; otherwise it goes under the namespace, so a
        // parent listed after its child does not nest it.
        auto parentElement = written.find(cls->GetParentClass());
        CXMLWriterElement* holder = parentElement != written.end() ? parentElement->second : element;
        CXMLWriterElement* classElement = holder->AddElement("Class");
        classElement->SetAttribute("Name", cls->GetName());
        for (const auto& property : cls->GetProperties())
            WriteProperty(classElement, *property);
        for (const auto& function : cls->GetFunctions())
            WriteFunction(classElement, *function);
        // Recorded so that classes written later can nest under this one.
        written[cls.get()] = classElement;
    }
    for (const auto& child : space.GetNamespaces())
        WriteNamespace(element, *child, written);
}

bool Save(const CXMLWriter& document, const std::string& path)
{
    Strong<CStandardStream> file = CStandardStream::Open(path.c_str(), "wb");
    // False when the file cannot be opened or the write fails.
    return file && document.Save(file);
}

} // namespace

// Writes all four files even if an earlier one fails, and returns true only when every one was
// saved.
bool CResourceMgr::DumpDocumentation()
{
    CFileSystem* fileSystem = GetFileSystem();
    std::string root;
    if (!fileSystem || !fileSystem->ResolvePath("/", root))
        return false;
    // Worked case: "/srv/game" becomes "/srv/game/", so the folder is "/srv/game/Documentation".
    if (!root.empty() && root.back() != '/')
        root += '/';
    const std::string folder = root + "Documentation";
    // The result is ignored, so an existing folder is fine; a folder that cannot be made shows up
    // as failed saves.
    mkdir(folder.c_str(), 0755);
    bool ok = true;

    {
        CXMLWriter document("Defines");
        CXMLWriterElement* defines = document.GetRoot();
        for (const CDefineHandlers::IntDefine& define : m_pDefineHandlers->GetDefines()) {
            CXMLWriterElement* element = defines->AddElement("Define");
            element->SetAttribute("Name", define.m_name.c_str());
            // The flag picks the conversion, so large unsigned values are not printed as
            // negatives.
            element->SetAttribute("Value", define.m_bUnsigned ? std::to_string(define.GetUnsigned()).c_str()
                                                              : std::to_string(define.GetSigned()).c_str());
        }
        // Save is evaluated first, so it runs even after an earlier failure.
        ok = Save(document, folder + "/Defines.xml") && ok;
    }
    {
        CXMLWriter document("EventTypes");
        CXMLWriterElement* types = document.GetRoot();
        for (const EventHandlers::CEventType* type : m_pEventHandlers->GetEventTypes()) {
            // The description is written as an XML comment just before its element.
            types->AddComment(type->GetDescription());
            CXMLWriterElement* element = types->AddElement("EventType");
            element->SetAttribute("Name", type->GetName());
            element->SetAttribute("Hash", std::to_string(type->GetNameHash()).c_str());
            // Arguments appear only for types that declare a count.
            if (type->GetArgumentCount() != EventHandlers::CEventType::NoArgumentCount)
                element->SetAttribute("Arguments", type->GetArgumentCount());
            element->SetAttribute("CanPreventDefault", TrueFalse(type->IsCancellable()));
        }
        ok = Save(document, folder + "/EventTypes.xml") && ok;
    }
    {
        CXMLWriter document("Commands");
        CXMLWriterElement* commands = document.GetRoot();
        for (const CCommandHandler* handler : m_pCommandHandlers->GetCommandHandlers()) {
            CXMLWriterElement* element = commands->AddElement("Command");
            element->SetAttribute("Name", handler->GetName());
            element->SetAttribute("Hash", std::to_string(handler->GetNameHash()).c_str());
        }
        ok = Save(document, folder + "/Commands.xml") && ok;
    }
    {
        CXMLWriter document("Documentation");
        CXMLWriterElement* documentation = document.GetRoot();
        documentation->AddComment("\nMask Values\n"
                                  "b - bool\n"
                                  "i - int32\n"
                                  "f - float\n"
                                  "s - string\n"
                                  "c - function/callback\n"
                                  "x - class/instance\n"
                                  "z - vector2D\n"
                                  "v - vector3D\n"
                                  "t - thiscall\n"
                                  "| - optional arguments\n"
                                  "* - infinite arguments\n"
                                  ". - any type\n");
        // Shared across the whole walk so that classes can nest under parents from other
        // namespaces.
        std::unordered_map<const ReflectedClass*, CXMLWriterElement*> written;
        WriteNamespace(documentation, *m_pScripting->GetGlobal(), written);
        ok = Save(document, folder + "/Documentation.xml") && ok;
    }
    return ok;
}

} // namespace Corvane3D
