#pragma once
// The native module interface's wrapper of an engine object that the wrapper does not keep alive
// (a namespace, a class, the scripting core, the define list). The object tells its wrapper when
// it goes, so that a module still holding the wrapper never reaches freed memory.

namespace Corvane3D {

class IModuleWrapperLink {
public:
    // The wrapped object is being destroyed; the wrapper forgets it.
    virtual void OnTargetDestroyed() = 0;

protected:
    ~IModuleWrapperLink() = default;
};

} // namespace Corvane3D
