// The "Element" and "NetObjectFlags" script classes and the global element functions.

#include "Multiplayer/NetObjectMgr.h"

#include "Engine/ReflectedClass.h"
#include "Engine/Scripting.h"

namespace Corvane3D {

void CNetObjectMgr::RegisterElementFunctions()
{
    ReflectedNamespace* global = m_pScripting->GetGlobal();
    m_pElementClass = global->NewClass("Element");
    m_pFlagsClass = global->NewClass("NetObjectFlags");
}

} // namespace Corvane3D
