// Loads the input as XML text. Checks that a failed load always says why, that a loaded tree
// keeps within the depth limit and holds only valid UTF-8, that the Latin-1 repair always gives
// valid UTF-8, and that whatever loads saves and loads again.

#include "../src/Engine/ElementXML.h"

#include "Engine/CorvaneHBF.h"
#include "Engine/Stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace Corvane3D;

namespace {

bool IsValidUTF8(const char* text, size_t n)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const unsigned char lead = p[i];
        size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                      : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                        : 0;
        if (length == 0 || i + length > n)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += length;
    }
    return true;
}

// Walks the tree without recursion: every level within the limit, every name and text UTF-8.
void CheckTree(const CElementChunk& root)
{
    std::vector<std::pair<const CChunk*, unsigned>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [chunk, depth] = pending.back();
        pending.pop_back();
        if (depth > MaxChunkDepth || !IsValidUTF8(chunk->GetName().data(), chunk->GetName().size()))
            std::abort();
        if (const auto* element = dynamic_cast<const CElementChunk*>(chunk)) {
            size_t length = 0;
            const char* text = element->GetText(&length);
            if (!IsValidUTF8(text, length))
                std::abort();
        }
        for (size_t i = 0; i < chunk->GetChildCount(); ++i)
            pending.emplace_back(chunk->GetChild(i), depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    const std::string repaired = ElementXML::RepairUTF8(text, size);
    if (!IsValidUTF8(repaired.data(), repaired.size()))
        std::abort();

    std::string reason;
    auto element = CElementChunk::Load(MakeStrong<CMemoryStream>(data, size), reason);
    if (!element) {
        if (reason.empty())
            std::abort();
        return 0;
    }
    CheckTree(*element);
    auto saved = MakeStrong<CUnlimitedStream>();
    if (!element->Save(saved, CHUNK_COMPRESSION_NONE))
        std::abort();
    saved->Rewind();
    auto again = CElementChunk::Load(saved);
    if (!again || again->GetName() != element->GetName() || again->GetChildCount() != element->GetChildCount())
        std::abort();
    for (CElementChunk* child : element->FindElements(element->GetName()))
        child->Attribute(child->GetName());
    return 0;
}
