// The string library: format, the strip family, split, escape, startswith/endswith and regexp.

#include "SqLibUtil.h"
#include "SqRegexp.h"
#include "Squirrel/SqStdLib.h"

#include <cstdio>
#include <memory>

namespace Squirrel {

namespace {

// Together these bound one directive: at most two digits of width and two of precision, and at
// most 20 characters between '%' and the conversion letter, flags included, so a run of more than
// 20 flags is refused although flags have no digit limit.
constexpr size_t kMaxFormatDigits = 2; // digits of width and of precision
constexpr size_t kMaxFormatSpec = 20;  // characters of one conversion after its '%'

// The six blank bytes of the C locale's isspace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsFormatFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Formats with one validated conversion at a time, so that no argument ever meets a mismatched specifier.
bool Format(HSQUIRRELVM v, SQInteger fmtidx, std::string& out) {
    CSqString* fs = AsString(Arg(v, fmtidx));
    const char* fmt = fs->Str(); // zero-terminated: a '%' at the very end reads the terminator
    size_t size = static_cast<size_t>(fs->_len);
    SQInteger nparam = fmtidx + 1;
    SQInteger top = ArgCount(v);
    out.clear();
    // Bytes other than '%' are copied as they are, zero bytes included, since the loop runs over
    // the string's length rather than to a terminator.
    for (size_t i = 0; i < size;) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        // "%%" gives one '%' and takes no parameter. A lone '%' at the end reads the terminator as
        // its conversion letter: with a parameter left the call fails with "invalid format",
        // without one the parameter error below comes first.
        if (fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        ++i;
        // The parameter is checked before the directive is parsed; each conversion needs one,
        // while extra parameters are ignored.
        if (nparam > top) {
            sq_throwerror(v, "not enough parameters for the given format string");
            return false;
        }
        // Example: "%-08.3f" has "-0" as flags, "8" as width and ".3" as precision; the directive
        // becomes "%-08.3" and the case below appends 'f'.
        size_t specStart = i;
        while (IsFormatFlag(fmt[i]))
            ++i;
        size_t digits = 0;
        // A third digit fails, so "%100d" raises "width format too long"; the precision is limited
        // the same way.
        while (fmt[i] >= '0' && fmt[i] <= '9') {
            ++i;
            if (++digits > kMaxFormatDigits) {
                sq_throwerror(v, "width format too long");
                return false;
            }
        }
        if (fmt[i] == '.') {
            ++i;
            digits = 0;
            while (fmt[i] >= '0' && fmt[i] <= '9') {
                ++i;
                if (++digits > kMaxFormatDigits) {
                    sq_throwerror(v, "precision format too long");
                    return false;
                }
            }
        }
        if (i - specStart > kMaxFormatSpec) {
            sq_throwerror(v, "format too long");
            return false;
        }
        // The directive is rebuilt from the checked text, and each case appends a conversion
        // letter with a size prefix that matches the C type it passes, so the argument and the
        // specifier always agree.
        std::string directive = "%";
        directive.append(fmt + specStart, i - specStart);
        char conv = fmt[i];
        const SQObjectPtr& arg = Arg(v, nparam);
        std::string piece;
        // Two passes: the first measures the output, the second writes it into a buffer with room
        // for the terminator, which is then cut off. If snprintf reports an encoding error the
        // piece stays empty.
        auto emit = [&](auto value) {
            int n = snprintf(nullptr, 0, directive.c_str(), value);
            if (n < 0)
                return;
            piece.resize(static_cast<size_t>(n) + 1);
            snprintf(piece.data(), piece.size(), directive.c_str(), value);
            piece.resize(static_cast<size_t>(n));
        };
        switch (conv) {
        case 's':
            if (arg._type != OT_STRING) {
                sq_throwerror(v, "string expected for the specified format");
                return false;
            }
            directive += 's';
            // %s prints the text up to its first zero byte.
            emit(StrOf(arg));
            break;
        case 'i':
        case 'd':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'c': {
            SQInteger n;
            if (SQ_FAILED(sq_getinteger(v, nparam, &n))) {
                sq_throwerror(v, "integer expected for the specified format");
                return false;
            }
            // %c takes the integer's low byte: 321 becomes 65 and prints as 'A'.
            if (conv == 'c') {
                directive += 'c';
                emit(static_cast<int>(static_cast<unsigned char>(n)));
            } else {
                // "ll" matches the long long the value is cast to, so "%x" of -1 prints sixteen f
                // digits.
                directive += "ll";
                directive += conv;
                emit(static_cast<long long>(n));
            }
            break;
        }
        case 'f':
        case 'g':
        case 'G':
        case 'e':
        case 'E':
            // Integers are accepted too and printed as doubles: "%.1f" of 3 gives "3.0".
            if (!IsNumeric(arg)) {
                sq_throwerror(v, "float expected for the specified format");
                return false;
            }
            directive += conv;
            emit(static_cast<double>(ToFloat(arg)));
            break;
        default:
            sq_throwerror(v, "invalid format");
            return false;
        }
        // Step past the conversion letter and on to the next parameter.
        ++i;
        ++nparam;
        out += piece;
    }
    return true;
}

SQInteger string_format(HSQUIRRELVM v) {
    std::string out;
    if (!Format(v, 2, out))
        return SQ_ERROR;
    // The length is passed, so zero bytes copied from the format string are kept.
    sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
    return 1;
}

SQInteger Strip(HSQUIRRELVM v, bool left, bool right) {
    std::string_view s = AsString(Arg(v, 2))->View();
    // Example: " \tab \n" strips to "ab"; text that is all blank leaves b equal to e and gives an
    // empty string.
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && IsBlank(s[b]))
            ++b;
    if (right)
        while (e > b && IsBlank(s[e - 1]))
            --e;
    sq_pushstring(v, s.data() + b, static_cast<SQInteger>(e - b));
    return 1;
}
SQInteger string_strip(HSQUIRRELVM v) { return Strip(v, true, true); }
SQInteger string_lstrip(HSQUIRRELVM v) { return Strip(v, true, false); }
SQInteger string_rstrip(HSQUIRRELVM v) { return Strip(v, false, true); }

// Splits at every separator character and keeps the non-empty pieces, as C's tokenizer does (the text
// ends at its first zero byte).
SQInteger string_split(HSQUIRRELVM v) {
    std::string_view text(StrOf(Arg(v, 2)));
    std::string_view seps(StrOf(Arg(v, 3)));
    sq_newarray(v, 0);
    size_t pos = 0;
    // Example: "a,,b," split at "," gives ["a", "b"]. With an empty separator set,
    // find_first_not_of returns pos and find_first_of npos, so the rest of the text becomes a
    // single piece.
    while (pos < text.size()) {
        size_t begin = text.find_first_not_of(seps, pos);
        if (begin == std::string_view::npos)
            break;
        size_t end = text.find_first_of(seps, begin);
        if (end == std::string_view::npos)
            end = text.size();
        sq_pushstring(v, text.data() + begin, static_cast<SQInteger>(end - begin));
        sq_arrayappend(v, -2);
        pos = end;
    }
    return 1;
}

// Quotes, backslashes and zero bytes get backslash escapes; every other byte that is not printable ASCII
// becomes \xNN of its signed value (so a byte of 0x80 or more prints as \xffffffNN).
SQInteger string_escape(HSQUIRRELVM v) {
    CSqString* str = AsString(Arg(v, 2));
    std::string out;
    out.reserve(static_cast<size_t>(str->_len));
    bool escaped = false;
    for (char ch : str->View()) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Printable ASCII and the zero byte stay in this branch; only backslash, both quotes and
        // zero change.
        if ((c >= 0x20 && c < 0x7F) || c == 0) {
            switch (c) {
            case '\\': out += "\\\\"; escaped = true; break;
            case '"': out += "\\\""; escaped = true; break;
            case '\'': out += "\\'"; escaped = true; break;
            case 0: out += "\\0"; escaped = true; break;
            default: out += ch;
            }
        } else {
            // The widest output, a backslash, an 'x' and eight hex digits, fits the 16 bytes with
            // its terminator. A tab (0x09) becomes "\x09".
            char buf[16];
            snprintf(buf, sizeof(buf), "\\x%02x", static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(ch))));
            out += buf;
            escaped = true;
        }
    }
    // When no byte needed escaping, the argument string itself is returned instead of a copy.
    if (!escaped) {
        sq_push(v, 2);
        return 1;
    }
    sq_pushstring(v, out.data(), static_cast<SQInteger>(out.size()));
    return 1;
}

SQInteger string_startswith(HSQUIRRELVM v) {
    std::string_view s = AsString(Arg(v, 2))->View();
    std::string_view p = AsString(Arg(v, 3))->View();
    // substr stops at the string's end, so a prefix longer than s compares unequal; an empty
    // prefix always matches.
    sq_pushbool(v, s.substr(0, p.size()) == p);
    return 1;
}

SQInteger string_endswith(HSQUIRRELVM v) {
    std::string_view s = AsString(Arg(v, 2))->View();
    std::string_view p = AsString(Arg(v, 3))->View();
    // The length test comes first: without it s.size() - p.size() would wrap around and substr
    // would throw.
    sq_pushbool(v, s.size() >= p.size() && s.substr(s.size() - p.size()) == p);
    return 1;
}

// ---------------------------------------------------------------- regexp

const char kRegexpTypeTag = 0;

// Fetches the regexp owned by `this`; an instance whose constructor never ran or failed has none,
// and every method then raises "invalid regexp".
#define REGEXP_SELF(re)                                                                                                \
    CSqRegexp* re = OwnedAt<CSqRegexp>(v, 1, kRegexpTypeTag);                                                          \
    if (!re)                                                                                                           \
        return sq_throwerror(v, "invalid regexp");

SQInteger regexp_constructor(HSQUIRRELVM v) {
    if (AlreadyOwning(v))
        return sq_throwerror(v, "regexp already initialised");
    auto re = std::make_unique<CSqRegexp>();
    std::string error;
    // The pattern is compiled before the regexp is attached, so a malformed pattern leaves the
    // instance without one and Compile's error text reaches the script.
    if (!re->Compile(AsString(Arg(v, 2))->View(), error))
        return sq_throwerror(v, error.c_str());
    AttachOwned(v, 1, std::move(re));
    return 0;
}

SQInteger TooComplex(HSQUIRRELVM v) { return sq_throwerror(v, "regexp too complex for this text"); }

bool StartIndex(HSQUIRRELVM v, SQInteger argIdx, size_t len, size_t& start) {
    // The start is optional and defaults to 0. It may equal the length, so a pattern that matches
    // the empty string can match at the very end: with a 5-byte text, 5 is accepted and 6 raises.
    SQInteger s = ArgCount(v) >= argIdx ? ToInteger(Arg(v, argIdx)) : 0;
    if (s < 0 || s > static_cast<SQInteger>(len)) {
        sq_throwerror(v, "invalid starting position");
        return false;
    }
    start = static_cast<size_t>(s);
    return true;
}

void PushRange(HSQUIRRELVM v, const CSqRegexp::Range& r) {
    sq_newtable(v);
    SetSlot(v, "begin", SQObjectPtr::Integer(r.begin));
    SetSlot(v, "end", SQObjectPtr::Integer(r.end));
}

// A search from the optional start argument: 1 with `groups` filled on a match, 0 without one, below 0
// on an error.
SQInteger SearchFromArgs(HSQUIRRELVM v, CSqRegexp* re, std::vector<CSqRegexp::Range>& groups) {
    // The string is held by a local reference while the search runs over its bytes.
    SQObjectPtr text = Arg(v, 2);
    size_t start;
    if (!StartIndex(v, 3, static_cast<size_t>(AsString(text)->_len), start))
        return SQ_ERROR;
    CSqRegexp::eResult r = re->Search(AsString(text)->View(), start, groups);
    // TooComplex passes on sq_throwerror's result, which is below 0.
    if (r == CSqRegexp::eResult::TOO_COMPLEX)
        return TooComplex(v);
    return r == CSqRegexp::eResult::MATCH ? 1 : 0;
}

SQInteger regexp_match(HSQUIRRELVM v) {
    REGEXP_SELF(re);
    CSqRegexp::eResult r = re->Match(AsString(Arg(v, 2))->View());
    if (r == CSqRegexp::eResult::TOO_COMPLEX)
        return TooComplex(v);
    sq_pushbool(v, r == CSqRegexp::eResult::MATCH);
    return 1;
}

SQInteger regexp_search(HSQUIRRELVM v) {
    REGEXP_SELF(re);
    std::vector<CSqRegexp::Range> groups;
    // On no match 0 comes back with nothing pushed, which the machine turns into null.
    if (SQInteger found = SearchFromArgs(v, re, groups); found <= 0)
        return found;
    PushRange(v, groups[0]);
    return 1;
}

SQInteger regexp_capture(HSQUIRRELVM v) {
    REGEXP_SELF(re);
    std::vector<CSqRegexp::Range> groups;
    if (SQInteger found = SearchFromArgs(v, re, groups); found <= 0)
        return found;
    sq_newarray(v, 0);
    for (const auto& g : groups) {
        // a group that matched nothing (or did not take part) reports the range 0..0
        PushRange(v, g.end > g.begin ? g : CSqRegexp::Range{0, 0});
        sq_arrayappend(v, -2);
    }
    return 1;
}

SQInteger regexp_subexpcount(HSQUIRRELVM v) {
    REGEXP_SELF(re);
    sq_pushinteger(v, static_cast<SQInteger>(re->GroupCount()));
    return 1;
}

SQInteger regexp__typeof(HSQUIRRELVM v) {
    sq_pushstring(v, "regexp", -1);
    return 1;
}

// A positive count is exact and a negative one a minimum, as CallNative checks them: search and
// capture take `this`, the text and an optional start.
const SQRegFunction kRegexpMethods[] = {
    {"constructor", regexp_constructor, 2, ".s"},
    {"search", regexp_search, -2, "xsn"},
    {"match", regexp_match, 2, "xs"},
    {"capture", regexp_capture, -2, "xsn"},
    {"subexpcount", regexp_subexpcount, 1, "x"},
    {"_typeof", regexp__typeof, 1, "x"},
    {nullptr, nullptr, 0, nullptr},
};

const SQRegFunction kStringFuncs[] = {
    {"format", string_format, -2, ".s"},
    {"strip", string_strip, 2, ".s"},
    {"lstrip", string_lstrip, 2, ".s"},
    {"rstrip", string_rstrip, 2, ".s"},
    {"split", string_split, 3, ".ss"},
    {"escape", string_escape, 2, ".s"},
    {"startswith", string_startswith, 3, ".ss"},
    {"endswith", string_endswith, 3, ".ss"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

} // namespace Squirrel

using namespace Squirrel;

SQRESULT sqstd_register_stringlib(HSQUIRRELVM v) {
    // The class is stored under "regexp" in the table the caller left on the stack top, which sits
    // at -3 below key and class; the functions are then registered beside it.
    sq_pushstring(v, "regexp", -1);
    PushLibraryClass(v, kRegexpTypeTag, kRegexpMethods);
    sq_newslot(v, -3, SQFalse);
    RegisterNatives(v, kStringFuncs);
    return SQ_OK;
}

SQRESULT sqstd_format(HSQUIRRELVM v, SQInteger nformatstringidx, SQInteger* outlen, SQChar** output) {
    if (sq_gettype(v, nformatstringidx) != OT_STRING)
        return sq_throwerror(v, "format string expected");
    // A negative index counts from the top: with four values above the stack base, -1 becomes 4.
    SQInteger idx = nformatstringidx > 0 ? nformatstringidx : v->_top - v->_stackbase + nformatstringidx + 1;
    // The output lives in the state's scratch string, so the pointer handed back holds only until
    // the next format call through this shared state.
    std::string& out = v->_ss->_scratch;
    if (!Format(v, idx, out))
        return SQ_ERROR;
    *outlen = static_cast<SQInteger>(out.size());
    *output = out.data();
    return SQ_OK;
}
