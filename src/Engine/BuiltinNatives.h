#pragma once
// The library every resource and engine gets from the scripting core: colours, polygons, garbage
// collection, byte streams and text readers, matrices and vectors. CScripting registers it once at
// construction, in this order.

namespace Corvane3D {

class CScripting;

namespace BuiltinNatives {

// "toColour", "collectAllGarbage" and "inPoly".
void RegisterGeneralFunctions(CScripting& scripting);
// The classes "Stream" and "TextReader".
void RegisterStreamClasses(CScripting& scripting);
// The class "Matrix4x4".
void RegisterMatrixClass(CScripting& scripting);
// The classes "Vec2" and "Vec3".
void RegisterVectorClasses(CScripting& scripting);

} // namespace BuiltinNatives
} // namespace Corvane3D
