#pragma once
// XML text into element chunks. The parser (expat) is iterative, checks that the text is
// well-formed and reports the line and column of what is wrong; the element depth limit is ours.

#include "Engine/CorvaneHBF.h"

#include <cstddef>
#include <memory>
#include <string>

namespace Corvane3D::ElementXML {

// The text with valid UTF-8 kept and every byte that is not part of a valid sequence taken as a
// Latin-1 character: how a document that does not declare its encoding is read when it is not
// UTF-8.
std::string RepairUTF8(const char* text, size_t length);

// The root element of XML text, or null with the reason: what is wrong, with its line and column.
//
// Element text follows the established reading of the server's documents: an element's text is its
// first child node when that is text. Runs of white space in literal text become one blank and
// white space at its ends is dropped (characters written as references are kept as they are);
// text of white space alone is no node; a CDATA section is a text node of its own, kept verbatim.
// Documents may not declare their own entities or attribute defaults (no internal DTD subset).
std::unique_ptr<CElementChunk> Load(const char* text, size_t length, std::string& reason);

// A new element chunk made through the chunk registry.
std::unique_ptr<CElementChunk> CreateElement();

} // namespace Corvane3D::ElementXML
