#pragma once
// What a resource leaves in other parts of the server. Everything a resource's scripts register
// (event, command and network handlers, timers, key binds, elements, HTTP requests) is kept by a
// registry; the resource manager knows every registry, and a stopping resource has each of them
// remove what it owns.

#include <cstddef>
#include <cstdint>

namespace Corvane3D {

class CResource;

class IResourceRegistry {
public:
    // Registries are emptied of a stopping resource's entries stage by stage, and within a stage
    // in the order they were added to the manager.
    enum eStage : uint8_t {
        // What the resource made: elements and other server objects. They go first, while the
        // resource's handlers can still hear of it.
        STAGE_OBJECTS,
        // How the resource is called: event, command and network handlers, timers, key binds,
        // HTTP requests.
        STAGE_HANDLERS,
    };

    virtual ~IResourceRegistry() = default;
    // Removes everything `resource` (never null) registered here; returns how many entries went.
    // A registry that is being walked only marks them, as every handler table does.
    virtual size_t RemoveEverythingOf(CResource* resource) = 0;
};

} // namespace Corvane3D
