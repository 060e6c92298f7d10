#include "Scripting/XMLInterface.h"

#include <unordered_map>
#include <utility>

namespace Corvane3D {

CXmlElement::CXmlElement() : m_pOwnedChunk(std::make_unique<CElementChunk>()), m_pChunk(m_pOwnedChunk.get())
{
}

CXmlElement::CXmlElement(std::unique_ptr<CElementChunk> chunk)
    : m_pOwnedChunk(chunk ? std::move(chunk) : std::make_unique<CElementChunk>()), m_pChunk(m_pOwnedChunk.get())
{
}

CXmlElement::CXmlElement(tAttached attached) : m_pChunk(attached.m_pChunk), m_pParent(attached.m_pParent)
{
}

CXmlElement::~CXmlElement()
{
    DetachChildren();
    // Only an element torn down while its parent holds it can still be attached; its chunk must
    // not stay behind in the parent's tree.
    if (!m_pOwnedChunk && m_pChunk)
        m_pChunk->Orphan();
}

void CXmlElement::UpdateCache()
{
    m_Children.clear();
    for (size_t i = 0; i < m_pChunk->GetChildCount(); ++i) {
        CChunk* chunk = m_pChunk->GetChild(i);
        if (chunk->GetType() != CHUNK_ELEMENT)
            continue;
        auto child = MakeStrong<CXmlElement>(tAttached{static_cast<CElementChunk*>(chunk), this});
        child->SetReflectedClass(GetReflectedClass());
        // Documents are at most MaxChunkDepth levels deep, which bounds this recursion.
        child->UpdateCache();
        m_Children.push_back(std::move(child));
    }
}

void CXmlElement::Clear()
{
    DetachChildren();
}

void CXmlElement::DetachChildren()
{
    std::vector<std::unique_ptr<CChunk>> chunks;
    if (m_pChunk)
        chunks = m_pChunk->TakeChildren();
    std::unordered_map<const CChunk*, CXmlElement*> owners;
    owners.reserve(m_Children.size());
    for (const Strong<CXmlElement>& child : m_Children)
        owners.emplace(child->m_pChunk, child.Get());
    for (std::unique_ptr<CChunk>& chunk : chunks) {
        auto owner = owners.find(chunk.get());
        if (owner == owners.end())
            continue; // not an element: it goes with this loop
        owner->second->m_pOwnedChunk.reset(static_cast<CElementChunk*>(chunk.release()));
    }
    // Taken out first: releasing a child may run code (an engine's finaliser) that looks here.
    std::vector<Strong<CXmlElement>> children = std::move(m_Children);
    m_Children.clear();
    for (const Strong<CXmlElement>& child : children)
        child->m_pParent = nullptr;
}

bool CXmlDocument::Load(Stream* stream, ReflectedClass* elementClass)
{
    if (!stream)
        return false;
    std::unique_ptr<CElementChunk> chunk = CElementChunk::Load(stream);
    if (!chunk)
        return false;
    auto root = MakeStrong<CXmlElement>(std::move(chunk));
    root->SetReflectedClass(elementClass);
    root->UpdateCache();
    m_pRootElement = root;
    return true;
}

} // namespace Corvane3D
