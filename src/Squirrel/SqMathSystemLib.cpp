// The mathematics and system libraries.

#include "SqLibUtil.h"
#include "Squirrel/SqStdLib.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace Squirrel {

namespace {

// Published to scripts as RAND_MAX when the math library is registered.
constexpr SQInteger kRandMax = CSqRandom::kMax;

// Index 1 holds the receiver, which the '.' in the type masks accepts as any type. Integers are
// converted to float, so callers rely on the ".n" masks to admit only numbers.
SQFloat Num(HSQUIRRELVM v, SQInteger i) { return ToFloat(Arg(v, i)); }

SQInteger PushFloat(HSQUIRRELVM v, SQFloat f) {
    sq_pushfloat(v, f);
    return 1;
}

// The functions work in single precision, as the language's floats are.
#define MATH_UNARY(name, expr)                                                                                         \
    SQInteger math_##name(HSQUIRRELVM v) {                                                                             \
        SQFloat x = Num(v, 2);                                                                                         \
        return PushFloat(v, expr);                                                                                     \
    }

MATH_UNARY(sqrt, std::sqrt(x))
MATH_UNARY(sin, std::sin(x))
MATH_UNARY(cos, std::cos(x))
MATH_UNARY(asin, std::asin(x))
MATH_UNARY(acos, std::acos(x))
MATH_UNARY(log, std::log(x))
MATH_UNARY(log10, std::log10(x))
MATH_UNARY(tan, std::tan(x))
MATH_UNARY(atan, std::atan(x))
MATH_UNARY(floor, std::floor(x))
MATH_UNARY(ceil, std::ceil(x))
MATH_UNARY(exp, std::exp(x))
MATH_UNARY(fabs, std::fabs(x))

SQInteger math_atan2(HSQUIRRELVM v) { return PushFloat(v, std::atan2(Num(v, 2), Num(v, 3))); }
SQInteger math_pow(HSQUIRRELVM v) { return PushFloat(v, std::pow(Num(v, 2), Num(v, 3))); }

SQInteger math_abs(HSQUIRRELVM v) {
    // the language's abs works on the value cut to 32 bits; the smallest 32-bit value stays as it is
    SQInteger i = 0;
    sq_getinteger(v, 2, &i);
    // The value is first cut to its low 32 bits: 0x100000005 becomes 5. Negation is done in
    // unsigned arithmetic, so -5 gives 5, while -2147483648 gives 0x80000000 back and stays
    // -2147483648.
    int32_t n = static_cast<int32_t>(static_cast<uint32_t>(i));
    sq_pushinteger(v, n < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(n)) : n);
    return 1;
}

SQInteger math_srand(HSQUIRRELVM v) {
    SQInteger seed = 0;
    // Only the low 32 bits of the seed reach the generator.
    if (SQ_FAILED(sq_getinteger(v, 2, &seed)))
        return sq_throwerror(v, "invalid param");
    // The generator lives in the shared state, so all threads of one shared state draw from one
    // sequence, and seeding from any of them affects the others.
    v->_ss->_random.Seed(static_cast<uint32_t>(seed));
    return 0;
}

SQInteger math_rand(HSQUIRRELVM v) {
    sq_pushinteger(v, v->_ss->_random.Next());
    return 1;
}

// The parameter count includes the receiver, so 2 means one script argument. The all-null entry
// ends the list.
const SQRegFunction kMathFuncs[] = {
    {"sqrt", math_sqrt, 2, ".n"},
    {"sin", math_sin, 2, ".n"},
    {"cos", math_cos, 2, ".n"},
    {"asin", math_asin, 2, ".n"},
    {"acos", math_acos, 2, ".n"},
    {"log", math_log, 2, ".n"},
    {"log10", math_log10, 2, ".n"},
    {"tan", math_tan, 2, ".n"},
    {"atan", math_atan, 2, ".n"},
    {"atan2", math_atan2, 3, ".nn"},
    {"pow", math_pow, 3, ".nn"},
    {"floor", math_floor, 2, ".n"},
    {"ceil", math_ceil, 2, ".n"},
    {"exp", math_exp, 2, ".n"},
    {"srand", math_srand, 2, ".n"},
    {"rand", math_rand, 1, nullptr},
    {"fabs", math_fabs, 2, ".n"},
    {"abs", math_abs, 2, ".n"},
    {nullptr, nullptr, 0, nullptr},
};

SQInteger system_clock(HSQUIRRELVM v) {
    // Processor time used by the process, in seconds. It is computed in double, then narrowed to
    // the language's single-precision float.
    sq_pushfloat(v, static_cast<SQFloat>(static_cast<double>(clock()) / CLOCKS_PER_SEC));
    return 1;
}

SQInteger system_time(HSQUIRRELVM v) {
    sq_pushinteger(v, static_cast<SQInteger>(time(nullptr)));
    return 1;
}

SQInteger system_date(HSQUIRRELVM v) {
    // Both arguments are optional. Format 'u' selects UTC, and any other value selects local time.
    // Example: date(0, 'u') gives year 1970, month 0 (months count from 0) and day 1.
    time_t t = ArgCount(v) > 1 ? static_cast<time_t>(ToInteger(Arg(v, 2))) : time(nullptr);
    SQInteger format = 'l';
    if (ArgCount(v) > 2)
        format = ToInteger(Arg(v, 3));
    struct tm parts;
    // The _r variants fill a local tm instead of the C library's shared static buffer.
    struct tm* ok = format == 'u' ? gmtime_r(&t, &parts) : localtime_r(&t, &parts);
    if (!ok)
        return sq_throwerror(v, "crt api failure");
    sq_newtable(v);
    auto field = [&](const char* name, SQInteger value) { SetSlot(v, name, SQObjectPtr::Integer(value)); };
    field("sec", parts.tm_sec);
    field("min", parts.tm_min);
    field("hour", parts.tm_hour);
    field("day", parts.tm_mday);
    field("month", parts.tm_mon);
    field("year", parts.tm_year + 1900);
    field("wday", parts.tm_wday);
    field("yday", parts.tm_yday);
    return 1;
}

SQInteger system_getenv(HSQUIRRELVM v) {
    const char* value = std::getenv(StrOf(Arg(v, 2)));
    // Returning no value gives the script null for an unset variable.
    if (!value)
        return 0;
    sq_pushstring(v, value, -1);
    return 1;
}

const SQRegFunction kSystemFuncs[] = {
    {"clock", system_clock, 1, nullptr},
    {"time", system_time, 1, nullptr},
    {"date", system_date, -1, ".nn"},
    {"getenv", system_getenv, 2, ".s"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

} // namespace Squirrel

using namespace Squirrel;

SQRESULT sqstd_register_mathlib(HSQUIRRELVM v) {
    RegisterNatives(v, kMathFuncs);
    // Added into the same table or class that RegisterNatives just filled. PI is narrowed to
    // single precision.
    SetSlot(v, "RAND_MAX", SQObjectPtr::Integer(kRandMax));
    SetSlot(v, "PI", SQObjectPtr::Float(static_cast<SQFloat>(3.14159265358979323846)));
    return SQ_OK;
}

SQRESULT sqstd_register_systemlib(HSQUIRRELVM v) {
    RegisterNatives(v, kSystemFuncs);
    return SQ_OK;
}
