#pragma once
// XML (and chunked) documents for scripts: the classes "XmlDocument" and "XmlElement" over the
// element trees of the document loader. Scripts read documents and may remove children; they
// cannot add anything.

#include "Engine/CorvaneHBF.h"
#include "Engine/CorvaneReference.h"

#include <memory>
#include <vector>

namespace Corvane3D {

class CResourceMgr;
class CScripting;
class ReflectedClass;
class Stream;

// One element as scripts see it. An element owns its chunk once it stands alone (a document's
// root, a new element, a child removed from its parent); until then its chunk belongs to the
// parent's chunk. A removed or orphaned child takes its chunk and its subtree along, so a child a
// script keeps stays whole after its parent is cleared or gone.
class CXmlElement : public CBaseObject {
    // The chunk of a child while it belongs to its parent's chunk.
    struct tAttached {
        CElementChunk* m_pChunk;
        CXmlElement* m_pParent;
    };

public:
    // A new element with an empty chunk of its own.
    CXmlElement();
    // A document's root: takes the detached chunk over.
    explicit CXmlElement(std::unique_ptr<CElementChunk> chunk);
    // Made by UpdateCache only (the argument type is private).
    explicit CXmlElement(tAttached attached);

    CElementChunk* GetChunk() const { return m_pChunk; }
    // Null for a root or a removed child.
    CXmlElement* GetParent() const { return m_pParent.Get(); }
    const std::vector<Strong<CXmlElement>>& GetChildren() const { return m_Children; }

    // Makes one child element (of this element's class) per child element chunk, in document
    // order, and so on down the tree.
    void UpdateCache();
    // Removes every child element and child chunk.
    void Clear();

protected:
    ~CXmlElement() override;

private:
    // Hands each child element its chunk, cuts it off and releases it; drops the other chunks.
    void DetachChildren();

    std::unique_ptr<CElementChunk> m_pOwnedChunk;
    CElementChunk* m_pChunk;
    Weak<CXmlElement> m_pParent;
    std::vector<Strong<CXmlElement>> m_Children;
};

// A document as scripts see it: the root element of the last successful load.
class CXmlDocument : public CBaseObject {
public:
    CXmlElement* GetRootElement() const { return m_pRootElement.Get(); }
    // Reads a chunked document or XML text from the stream's position. False, with the root kept,
    // when the stream holds neither. The new root gets `elementClass`.
    bool Load(Stream* stream, ReflectedClass* elementClass);

private:
    Strong<CXmlElement> m_pRootElement;
};

// Registers the two classes; one per resource manager.
class CXmlInterface {
public:
    explicit CXmlInterface(CResourceMgr* manager) : m_pManager(manager) {}

    void RegisterFunctions(CScripting* scripting);

    CResourceMgr* GetManager() const { return m_pManager; }
    ReflectedClass* GetDocumentClass() const { return m_pDocumentClass; }
    ReflectedClass* GetElementClass() const { return m_pElementClass; }

private:
    CResourceMgr* m_pManager;
    ReflectedClass* m_pDocumentClass = nullptr;
    ReflectedClass* m_pElementClass = nullptr;
};

} // namespace Corvane3D
