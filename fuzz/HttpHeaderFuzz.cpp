// Reads the input as the request header values the download server parses: a path, a Range, an
// entity-tag list and a date. Checks that a served range always lies inside the file, that a date
// that parses formats and parses back to the same time, and that a path passed as served has no
// component that could leave the folder.

#include "Network/WebHttp.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace Corvane3D;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The file size comes from the first bytes, so ranges meet empty, small and huge files.
    uint64_t fileSize = 0;
    for (size_t i = 0; i < size && i < 8; ++i)
        fileSize = (fileSize << 8) | data[i];
    for (const uint64_t bytes : {fileSize, uint64_t(0), uint64_t(1), uint64_t(1000)}) {
        tHttpByteRange range;
        if (ParseHttpRange(text, bytes, range) == eHttpRangeResult::PARTIAL &&
            (range.m_first > range.m_last || range.m_last >= bytes))
            std::abort();
    }

    // A strong match is also a weak one.
    if (!HttpEntityTagListMatches(text, "\"1a-2b\"", true) && HttpEntityTagListMatches(text, "\"1a-2b\"", false))
        std::abort();
    HttpEntityTagListMatches("\"1a-2b\", W/\"x\"", text, false);

    if (const std::optional<time_t> date = ParseHttpDate(text)) {
        if (ParseHttpDate(FormatHttpDate(*date)) != date)
            std::abort();
    }

    if (CheckHttpRequestPath(text) != eHttpPathCheck::MALFORMED) {
        if (text.find("/../") != std::string_view::npos || text.find('\\') != std::string_view::npos ||
            text.find('\0') != std::string_view::npos || text.ends_with("/.."))
            std::abort();
    }
    return 0;
}
