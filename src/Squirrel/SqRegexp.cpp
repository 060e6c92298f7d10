/*
 * Compiles a regular-expression pattern into a small instruction program and runs it with a
 * backtracking matcher. CSqRegexp::Compile hands the pattern to CSqRegexpCompiler, which parses it
 * by recursive descent into a tree of Node values. The compiler then walks that tree, emitting
 * instructions into the owner's _prog and _classes and counting loop registers in _nloops. Run
 * executes the program from one start position, keeping an explicit stack of frames that undo
 * captures and loop registers on failure. When the program and text are small enough, Run also
 * keeps a bitset of visited (instruction, position) pairs. Match and Search reset the per-call
 * state, call Run, and turn capture slots into results.
 */
#include "SqRegexp.h"

namespace Squirrel {

namespace {

constexpr size_t kMaxProgram = 20000;
constexpr int kMaxRepeat = 1000;
constexpr int kMaxNesting = 200;
// 32 Mi bits (4 MiB of bitset). When the product of program size and text positions is larger, Run
// goes without the memo.
constexpr uint64_t kMaxMemoBits = uint64_t(32) << 20;
// Counted across every start position a single Search tries, since _steps is reset only per Match
// or Search call.
constexpr uint64_t kMaxSteps = 20000000;
// About two million frames on the backtrack stack.
constexpr size_t kMaxBacktrack = size_t(2) << 20;

bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
// ASCII only and independent of locale: space plus tab, newline, vertical tab, form feed and
// carriage return (9 to 13).
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsXDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsCntrl(int c) { return c < 32 || c == 127; }
bool IsPunct(int c) { return c > 32 && c < 127 && !IsAlnum(c); }
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsWordChar(int c) { return IsAlnum(c) || c == '_'; }
bool IsPrintable(int c) { return c >= 0x20 && c < 0x7F; }

// Class escapes (\d, \w ...) as a set; false when `c` is not one.
bool EscapeClass(char c, std::bitset<256>& set) {
    bool (*pred)(int) = nullptr;
    bool negate = false;
    switch (c) {
    case 'a': pred = IsAlpha; break;
    case 'A': pred = IsAlpha; negate = true; break;
    case 'w': pred = IsWordChar; break;
    case 'W': pred = IsWordChar; negate = true; break;
    case 's': pred = IsSpace; break;
    case 'S': pred = IsSpace; negate = true; break;
    case 'd': pred = IsDigit; break;
    case 'D': pred = IsDigit; negate = true; break;
    case 'x': pred = IsXDigit; break;
    case 'X': pred = IsXDigit; negate = true; break;
    case 'c': pred = IsCntrl; break;
    case 'C': pred = IsCntrl; negate = true; break;
    case 'p': pred = IsPunct; break;
    case 'P': pred = IsPunct; negate = true; break;
    case 'l': pred = IsLower; break;
    case 'u': pred = IsUpper; break;
    default: return false;
    }
    // Negated sets include every byte from 128 to 255, because none of the predicates accept them;
    // so \D also matches non-ASCII bytes.
    for (int i = 0; i < 256; ++i)
        if (pred(i) != negate)
            set.set(static_cast<size_t>(i));
    return true;
}

// Maps the letter after a backslash to its control character. Every other character, including
// '.', '\\' and quantifier characters, stands for itself, which is how metacharacters are escaped.
char EscapeChar(char c) {
    switch (c) {
    case 't': return '\t';
    case 'n': return '\n';
    case 'r': return '\r';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return c;
    }
}

} // namespace

// One parse-tree node; the fields used depend on kind. kids holds indexes into the compiler's
// _nodes rather than pointers, so that vector may grow while a node is being built.
struct CSqRegexp::Node {
    enum eKind { EMPTY, CHARN, ANYN, CLASSN, BOLN, EOLN, WORDBN, NWORDBN, BALANCEDN, CONCAT, ALT, REPEAT, GROUP };
    eKind kind = EMPTY;
    uint8_t c = 0;
    uint8_t close = 0; // BALANCEDN: the closing character (c opens)
    // CLASSN: index into the owner's _classes.
    int cls = 0;
    // REPEAT bounds; ParseNumber keeps both at or below kMaxRepeat.
    int min = 0;
    int max = 0; // -1: unbounded
    // GROUP: capture number, or -1 for (?:...). Numbering starts at 1 because slot pair 0 records
    // the whole match.
    int group = -1;
    std::vector<int> kids;
};

// Reads one pattern, keeps only the first error, and writes the program, class sets and loop count
// into the CSqRegexp it was given.
class CSqRegexpCompiler {
public:
    CSqRegexpCompiler(CSqRegexp& re, std::string_view pattern) : _re(re), _p(pattern) {}

    bool Compile(std::string& error) {
        // Parsing finishes before emission, so a parse error returns before _prog is touched.
        int root = ParseAlt();
        // A stray ')', or a '*' or '+' right after a quantified element, stops parsing early and
        // lands here.
        if (_error.empty() && _pos < _p.size())
            _error = "unexpected character";
        if (!_error.empty()) {
            error = _error;
            return false;
        }
        _re._prog.clear();
        // Slots 0 and 1 bracket the whole match, so group 0 of Search is the full matched range.
        Emit({CSqRegexp::SAVE, 0, 0, 0});
        EmitNode(root);
        Emit({CSqRegexp::SAVE, 0, 1, 0});
        Emit({CSqRegexp::MATCH, 0, 0, 0});
        if (!_error.empty()) {
            error = _error;
            return false;
        }
        // Set only on success; _groups counts group 0 too.
        _re._ngroups = static_cast<size_t>(_groups);
        return true;
    }

private:
    using N = CSqRegexp::Node;

    int Add(N n) {
        _nodes.push_back(std::move(n));
        return static_cast<int>(_nodes.size() - 1);
    }
    bool AtEnd() const { return _pos >= _p.size(); }
    // The character at the read position; 0 past the end, as the end of a C text reads.
    char Cur() const { return _pos < _p.size() ? _p[_pos] : 0; }
    // Records only the first message, yet still returns a valid EMPTY node so callers can keep
    // unwinding without checking each index.
    int Fail(const char* msg) {
        if (_error.empty())
            _error = msg;
        return Add(N{});
    }

    // A list: '^' only means the start of the text at the start of a list; '|' divides the rest.
    int ParseAlt() {
        // Each '(' re-enters ParseAlt, so this caps both group nesting and the recursion depth of
        // EmitNode on the resulting tree.
        if (++_depth > kMaxNesting) {
            --_depth;
            return Fail("pattern nested too deeply");
        }
        N alt;
        alt.kind = N::ALT;
        alt.kids.push_back(ParseBranch());
        while (_error.empty() && Cur() == '|') {
            ++_pos;
            alt.kids.push_back(ParseBranch());
        }
        --_depth;
        // A single branch is returned bare rather than as an ALT with one child.
        if (alt.kids.size() == 1)
            return alt.kids[0];
        return Add(std::move(alt));
    }

    int ParseBranch() {
        N cat;
        cat.kind = N::CONCAT;
        // Only a '^' at the very start of a branch becomes BOL; anywhere else ParseAtom reads '^'
        // as a literal.
        if (Cur() == '^') {
            ++_pos;
            N bol;
            bol.kind = N::BOLN;
            cat.kids.push_back(Add(std::move(bol)));
        }
        // a sequence of elements, each with at most one quantifier; a '*' or '+' right after a quantified
        // element ends the sequence (and is then an unexpected character)
        while (_error.empty() && !AtEnd() && Cur() != '|' && Cur() != ')') {
            bool quantified = false;
            cat.kids.push_back(ParseQuantified(quantified));
            // For example, in "a*?" the '?' is parsed as the next element, a literal. In "a**" the
            // second '*' stops the branch here and is then reported by the caller.
            if (quantified && (Cur() == '*' || Cur() == '+'))
                break;
        }
        // An empty branch, as in "a|", gives a CONCAT with no kids, which emits nothing and
        // matches the empty string.
        return Add(std::move(cat));
    }

    // Fails as soon as the value passes kMaxRepeat, so long digit runs cannot overflow int: "1001"
    // stops at its fourth digit.
    bool ParseNumber(int& out) {
        out = 0;
        while (IsDigit(Cur())) {
            out = out * 10 + (Cur() - '0');
            if (out > kMaxRepeat) {
                _error = "repeat count too large";
                return false;
            }
            ++_pos;
        }
        return true;
    }

    int ParseQuantified(bool& quantified) {
        int atom = ParseAtom();
        if (!_error.empty())
            return atom;
        int min, max;
        switch (Cur()) {
        case '*': min = 0; max = -1; ++_pos; break;
        case '+': min = 1; max = -1; ++_pos; break;
        case '?': min = 0; max = 1; ++_pos; break;
        case '{':
            ++_pos;
            // '{' must be followed by a digit, so "a{,3}" is an error, not a literal.
            if (!IsDigit(Cur()))
                return Fail("number expected");
            if (!ParseNumber(min))
                return atom;
            if (Cur() == '}') {
                ++_pos;
                max = min;
            } else if (Cur() == ',') {
                ++_pos;
                max = -1;
                // max stays -1 when no digits follow the comma, so "{2,}" is unbounded.
                if (IsDigit(Cur()) && !ParseNumber(max))
                    return atom;
                if (Cur() != '}')
                    return Fail("expected paren");
                ++_pos;
            } else {
                return Fail(", or } expected");
            }
            break;
        default:
            return atom;
        }
        // Set only when a quantifier was consumed; ParseBranch uses it to reject a following '*'
        // or '+'.
        quantified = true;
        N rep;
        rep.kind = N::REPEAT;
        rep.min = min;
        rep.max = max;
        rep.kids.push_back(atom);
        return Add(std::move(rep));
    }

    // One character of a class or range end: an escape or a printable character.
    bool ClassChar(int& out) {
        char c = Cur();
        if (c == '\\') {
            ++_pos;
            out = static_cast<unsigned char>(EscapeChar(Cur()));
            ++_pos;
            return true;
        }
        if (!IsPrintable(static_cast<unsigned char>(c))) {
            Fail("letter expected");
            return false;
        }
        out = static_cast<unsigned char>(c);
        ++_pos;
        return true;
    }

    // Builds one 256-bit set from the bytes between '[' and ']' and appends it to the owner's
    // _classes; the node refers to it by index.
    int ParseClass() {
        std::bitset<256> set;
        bool negate = false;
        if (Cur() == '^') {
            negate = true;
            ++_pos;
        }
        // Rejects "[]" and "[^]", so ']' can never be a class's first member.
        if (Cur() == ']')
            return Fail("empty class");
        int pending = -1;      // the last single character, which a '-' may turn into a range
        bool pendingIsClass = false;
        while (!AtEnd() && Cur() != ']') {
            // A '-' starts a range only after a single character or a class escape. With nothing
            // pending, as in "[-a]", ClassChar below reads it as a literal.
            if (Cur() == '-' && (pending >= 0 || pendingIsClass)) {
                ++_pos;
                int hi;
                // A range starting at a class escape, as in "[\d-z]", is rejected.
                if (pendingIsClass || AtEnd())
                    return Fail("invalid range");
                if (static_cast<unsigned char>(Cur()) < pending)
                    return Fail("invalid range");
                if (!ClassChar(hi))
                    return Add(N{});
                // Example: "[a-c]" has pending 97 and hi 99, and sets bytes 97, 98 and 99.
                for (int i = pending; i <= hi; ++i)
                    set.set(static_cast<size_t>(i));
                pending = -1;
                pendingIsClass = false;
                continue;
            }
            // The previous single character did not start a range, so it is committed now.
            if (pending >= 0)
                set.set(static_cast<size_t>(pending));
            pending = -1;
            pendingIsClass = false;
            // A class escape adds its whole set at once, and pendingIsClass keeps it from
            // beginning a range.
            if (Cur() == '\\' && _pos + 1 < _p.size() && EscapeClass(_p[_pos + 1], set)) {
                _pos += 2;
                pendingIsClass = true;
                continue;
            }
            if (!ClassChar(pending))
                return Add(N{});
        }
        if (pending >= 0)
            set.set(static_cast<size_t>(pending));
        if (Cur() != ']')
            return Fail("expected paren");
        ++_pos;
        // Negation follows all members, so "[^a-c]" is every byte except 97 to 99, non-ASCII bytes
        // included.
        if (negate)
            set.flip();
        N n;
        n.kind = N::CLASSN;
        n.cls = static_cast<int>(_re._classes.size());
        _re._classes.push_back(set);
        return Add(std::move(n));
    }

    int ParseAtom() {
        char c = Cur();
        N n;
        switch (c) {
        case '(': {
            ++_pos;
            // Groups are numbered in order of their opening parentheses, before the inner pattern
            // is parsed, so outer groups get lower numbers.
            int group = -1;
            if (Cur() == '?') {
                ++_pos;
                // Only "(?:" is accepted after "(?".
                if (Cur() != ':')
                    return Fail("expected paren");
                ++_pos;
            } else {
                group = _groups++;
            }
            int inner = ParseAlt();
            if (!_error.empty())
                return inner;
            if (Cur() != ')')
                return Fail("expected paren");
            ++_pos;
            n.kind = N::GROUP;
            n.group = group;
            n.kids.push_back(inner);
            return Add(std::move(n));
        }
        case '[':
            ++_pos;
            return ParseClass();
        case '.':
            ++_pos;
            n.kind = N::ANYN;
            return Add(std::move(n));
        case '$':
            ++_pos;
            n.kind = N::EOLN;
            return Add(std::move(n));
        case '\\': {
            ++_pos;
            if (AtEnd())
                return Fail("letter expected for argument of escape sequence");
            char e = Cur();
            ++_pos;
            if (e == 'b' || e == 'B') {
                n.kind = e == 'b' ? N::WORDBN : N::NWORDBN;
                return Add(std::move(n));
            }
            if (e == 'm') {
                // \mxy: a balanced run from x to its matching y
                char open = Cur(), close = _pos + 1 < _p.size() ? _p[_pos + 1] : 0;
                if (!open || !close)
                    return Fail("balanced chars expected");
                if (open == close)
                    return Fail("open/close char can't be the same");
                _pos += 2;
                n.kind = N::BALANCEDN;
                n.c = static_cast<uint8_t>(open);
                n.close = static_cast<uint8_t>(close);
                return Add(std::move(n));
            }
            std::bitset<256> set;
            if (EscapeClass(e, set)) {
                n.kind = N::CLASSN;
                n.cls = static_cast<int>(_re._classes.size());
                _re._classes.push_back(set);
                return Add(std::move(n));
            }
            n.kind = N::CHARN;
            // Any other escaped character becomes a literal through EscapeChar, so "\." matches
            // only a dot.
            n.c = static_cast<uint8_t>(EscapeChar(e));
            return Add(std::move(n));
        }
        default:
            // any other printable character stands for itself, quantifier characters included
            if (!IsPrintable(static_cast<unsigned char>(c)))
                return Fail("letter expected");
            ++_pos;
            n.kind = N::CHARN;
            n.c = static_cast<uint8_t>(c);
            return Add(std::move(n));
        }
    }

    // Once the program reaches kMaxProgram, this records an error and returns the last existing
    // index instead of growing, so later patches still name real instructions.
    int Emit(CSqRegexp::Inst i) {
        if (_re._prog.size() >= kMaxProgram) {
            if (_error.empty())
                _error = "pattern too large";
            return static_cast<int>(_re._prog.size()) - 1;
        }
        _re._prog.push_back(i);
        return static_cast<int>(_re._prog.size() - 1);
    }
    int Here() const { return static_cast<int>(_re._prog.size()); }
    // Patch sets x, the jump target or SPLIT's preferred branch; PatchY sets y, SPLIT's
    // alternative. Both ignore an index outside the program.
    void Patch(int at, int x) {
        if (at >= 0 && static_cast<size_t>(at) < _re._prog.size())
            _re._prog[static_cast<size_t>(at)].x = x;
    }
    void PatchY(int at, int y) {
        if (at >= 0 && static_cast<size_t>(at) < _re._prog.size())
            _re._prog[static_cast<size_t>(at)].y = y;
    }

    // Appends a node's instructions in order. Once an error is recorded it emits nothing more.
    void EmitNode(int idx) {
        if (!_error.empty())
            return;
        const N& n = _nodes[static_cast<size_t>(idx)];
        switch (n.kind) {
        case N::EMPTY: return;
        case N::CHARN: Emit({CSqRegexp::CHAR, n.c, 0, 0}); return;
        case N::ANYN: Emit({CSqRegexp::ANY, 0, 0, 0}); return;
        case N::CLASSN: Emit({CSqRegexp::CLASS, 0, n.cls, 0}); return;
        case N::BOLN: Emit({CSqRegexp::BOL, 0, 0, 0}); return;
        case N::EOLN: Emit({CSqRegexp::EOL, 0, 0, 0}); return;
        case N::WORDBN: Emit({CSqRegexp::WORDB, 0, 0, 0}); return;
        case N::NWORDBN: Emit({CSqRegexp::NWORDB, 0, 0, 0}); return;
        case N::BALANCEDN: Emit({CSqRegexp::BALANCED, n.c, n.close, 0}); return;
        case N::CONCAT:
            for (int k : n.kids)
                EmitNode(k);
            return;
        // Capture slots 2g and 2g+1 receive the start and end positions; (?:...) emits no SAVE.
        case N::GROUP:
            if (n.group >= 0)
                Emit({CSqRegexp::SAVE, 0, n.group * 2, 0});
            EmitNode(n.kids[0]);
            if (n.group >= 0)
                Emit({CSqRegexp::SAVE, 0, n.group * 2 + 1, 0});
            return;
        case N::ALT: {
            // For "a|b|c" starting at 0 this emits: 0 SPLIT x=1 y=3; 1 CHAR a; 2 JMP 7; 3 SPLIT
            // x=4 y=6; 4 CHAR b; 5 JMP 7; 6 CHAR c. Earlier branches are tried first.
            std::vector<int> ends;
            for (size_t i = 0; i < n.kids.size(); ++i) {
                if (i + 1 < n.kids.size()) {
                    int split = Emit({CSqRegexp::SPLIT, 0, 0, 0});
                    Patch(split, Here());
                    EmitNode(n.kids[i]);
                    ends.push_back(Emit({CSqRegexp::JMP, 0, 0, 0}));
                    PatchY(split, Here());
                } else {
                    EmitNode(n.kids[i]);
                }
            }
            for (int e : ends)
                Patch(e, Here());
            return;
        }
        case N::REPEAT: {
            int body = n.kids[0];
            if (n.max >= 0 && n.max < n.min) {
                // {5,2}: the language accepts it, and it matches nothing
                int never = static_cast<int>(_re._classes.size());
                _re._classes.emplace_back();
                Emit({CSqRegexp::CLASS, 0, never, 0});
                return;
            }
            // The minimum is emitted as that many copies of the body, so large counts grow the
            // program fast and can hit kMaxProgram.
            for (int i = 0; i < n.min && _error.empty(); ++i)
                EmitNode(body);
            // Unbounded tail: SPLIT prefers one more pass, and its y leaves the loop. LOOPMARK and
            // LOOPCHECK end a pass that consumed nothing, and JMP returns to the SPLIT. Each loop
            // gets its own register.
            if (n.max < 0) {
                int reg = static_cast<int>(_re._nloops++);
                int loop = Emit({CSqRegexp::SPLIT, 0, 0, 0});
                Patch(loop, Here());
                Emit({CSqRegexp::LOOPMARK, 0, reg, 0});
                EmitNode(body);
                Emit({CSqRegexp::LOOPCHECK, 0, reg, 0});
                int back = Emit({CSqRegexp::JMP, 0, 0, 0});
                Patch(back, loop);
                PatchY(loop, Here());
                return;
            }
            // Bounded tail: max-min optional copies, each behind a SPLIT whose alternative jumps
            // past the last copy. For example, "a{1,3}" becomes CHAR a; SPLIT; CHAR a; SPLIT; CHAR
            // a.
            std::vector<int> splits;
            for (int i = n.min; i < n.max && _error.empty(); ++i) {
                int split = Emit({CSqRegexp::SPLIT, 0, 0, 0});
                Patch(split, Here());
                splits.push_back(split);
                EmitNode(body);
            }
            for (int s : splits)
                PatchY(s, Here());
            return;
        }
        }
    }

    CSqRegexp& _re;
    std::string_view _p;
    size_t _pos = 0;
    int _depth = 0;
    // Starts at 1 because group 0 is the whole match.
    int _groups = 1;
    std::vector<N> _nodes;
    std::string _error;
};

// Clears the tables the compiler appends to; the compiler clears _prog itself just before
// emission.
bool CSqRegexp::Compile(std::string_view pattern, std::string& error) {
    _classes.clear();
    _nloops = 0;
    CSqRegexpCompiler c(*this, pattern);
    return c.Compile(error);
}

// Runs the program once from `start`, always trying a SPLIT's x first and backtracking to the
// newest saved y on failure. It returns at the first MATCH reached and fills caps with slot
// positions, using -1 for unset slots.
CSqRegexp::eResult CSqRegexp::Run(std::string_view text, size_t start, bool anchoredEnd,
                                  std::vector<int64_t>& caps) {
    const size_t len = text.size();
    const uint64_t width = len + 1;
    // One bit per (instruction, position) pair. Example: 10 instructions on a 5-byte text need 10
    // × 6 = 60 bits, which is one 64-bit word.
    const bool memo = static_cast<uint64_t>(_prog.size()) * width <= kMaxMemoBits;
    // Allocated only when empty, so Search's later start positions reuse bits from earlier ones.
    // Whether a state can reach MATCH depends only on pc and pos, so a state that failed once
    // would fail again.
    if (memo && _visited.empty())
        _visited.assign(static_cast<size_t>((_prog.size() * width + 63) / 64), 0);
    caps.assign(_ngroups * 2, -1);
    std::vector<int64_t>& loops = _loops;
    loops.assign(_nloops, -1);
    std::vector<Frame>& stack = _stack;
    stack.clear();
    size_t pc = 0;
    size_t pos = start;
    for (;;) {
        bool ok = true;
        // Both budgets turn runaway backtracking into TOO_COMPLEX instead of unbounded time or
        // memory.
        if (++_steps > kMaxSteps || stack.size() > kMaxBacktrack)
            return eResult::TOO_COMPLEX;
        if (memo) {
            uint64_t bit = static_cast<uint64_t>(pc) * width + pos;
            uint64_t& word = _visited[static_cast<size_t>(bit >> 6)];
            uint64_t mask = uint64_t(1) << (bit & 63);
            // A pair already visited cannot lead to a match, so this path fails at once; each pair
            // is thus executed at most once per memo.
            if (word & mask)
                ok = false;
            else
                word |= mask;
        }
        if (ok) {
            const Inst& in = _prog[pc];
            switch (in.op) {
            case CHAR:
                // pos advances even on failure; the failing path backtracks before pos is read
                // again.
                ok = pos < len && static_cast<uint8_t>(text[pos]) == in.c;
                ++pc;
                ++pos;
                break;
            case ANY:
                ok = pos < len;
                ++pc;
                ++pos;
                break;
            case CLASS:
                ok = pos < len && _classes[static_cast<size_t>(in.x)].test(static_cast<uint8_t>(text[pos]));
                ++pc;
                ++pos;
                break;
            case BOL:
                // Tests position 0 of the text, not `start`, so in Search a pattern beginning with
                // '^' matches only at the start of the text.
                ok = pos == 0;
                ++pc;
                break;
            case EOL:
                ok = pos == len;
                ++pc;
                break;
            case BALANCED: {
                // Succeeds only on an opening character and consumes through its matching close,
                // counting nested openers. For "\m()" on "(a(b))c" from 0, depth becomes 2 at
                // index 2, 1 at index 4 and 0 at index 5, so pos becomes 6.
                ok = pos < len && static_cast<uint8_t>(text[pos]) == in.c;
                if (ok) {
                    int depth = 1;
                    size_t p = pos;
                    ok = false;
                    while (++p < len) {
                        uint8_t ch = static_cast<uint8_t>(text[p]);
                        if (ch == static_cast<uint8_t>(in.x) && --depth == 0) {
                            ok = true;
                            break;
                        }
                        if (ch == in.c)
                            ++depth;
                    }
                    pos = p + 1;
                }
                ++pc;
                break;
            }
            case WORDB:
            case NWORDB: {
                // A boundary lies where word-character status differs on the two sides; the edges
                // of the text count as non-word.
                bool before = pos > 0 && IsWordChar(static_cast<uint8_t>(text[pos - 1]));
                bool after = pos < len && IsWordChar(static_cast<uint8_t>(text[pos]));
                ok = (before != after) == (in.op == WORDB);
                ++pc;
                break;
            }
            case SPLIT:
                // Frame kind 0 saves the alternative y and the current position as a backtrack
                // point.
                stack.push_back({0, in.y, static_cast<int64_t>(pos)});
                pc = static_cast<size_t>(in.x);
                break;
            case JMP:
                pc = static_cast<size_t>(in.x);
                break;
            case SAVE:
                // Kind 1 saves the slot's old value so that backtracking past this SAVE restores
                // it.
                stack.push_back({1, in.x, caps[static_cast<size_t>(in.x)]});
                caps[static_cast<size_t>(in.x)] = static_cast<int64_t>(pos);
                ++pc;
                break;
            case LOOPMARK:
                // With the memo on, an empty pass is caught when the loop's SPLIT is revisited at
                // the same position, so no register is kept.
                if (!memo) {
                    stack.push_back({2, in.x, loops[static_cast<size_t>(in.x)]});
                    loops[static_cast<size_t>(in.x)] = static_cast<int64_t>(pos);
                }
                ++pc;
                break;
            case LOOPCHECK:
                // an iteration that consumed nothing ends the loop (the memo does this when it is on)
                ok = memo || loops[static_cast<size_t>(in.x)] != static_cast<int64_t>(pos);
                ++pc;
                break;
            case MATCH:
                // In Search the first MATCH wins wherever it ends. In Match, a MATCH short of the
                // end counts as a failure, so other paths get tried.
                if (!anchoredEnd || pos == len)
                    return eResult::MATCH;
                ok = false;
                break;
            }
        }
        if (ok)
            continue;
        bool resumed = false;
        // Pops undo frames down to the newest branch point, restoring captures and loop registers
        // to their values when that branch was taken.
        while (!stack.empty()) {
            Frame f = stack.back();
            stack.pop_back();
            if (f.kind == 1) {
                caps[static_cast<size_t>(f.idx)] = f.a;
            } else if (f.kind == 2) {
                loops[static_cast<size_t>(f.idx)] = f.a;
            } else {
                pc = static_cast<size_t>(f.idx);
                pos = static_cast<size_t>(f.a);
                resumed = true;
                break;
            }
        }
        // No branch point is left, so every path from this start has failed.
        if (!resumed)
            return eResult::NOMATCH;
    }
}

// Matches the whole text by starting at 0 and accepting MATCH only at the end. The memo is cleared
// before and after, so no bits carry over to another call.
CSqRegexp::eResult CSqRegexp::Match(std::string_view text) {
    _visited.clear();
    _steps = 0;
    std::vector<int64_t> caps;
    eResult r = Run(text, 0, true, caps);
    _visited.clear();
    return r;
}

// Tries each start from `start` up to text.size() inclusive, so an empty match at the end can
// still be found. The first start that matches wins, TOO_COMPLEX also ends the loop, and all
// starts share one step budget.
CSqRegexp::eResult CSqRegexp::Search(std::string_view text, size_t start, std::vector<Range>& groups) {
    _visited.clear();
    _steps = 0;
    std::vector<int64_t> caps;
    eResult r = eResult::NOMATCH;
    for (size_t s = start; s <= text.size(); ++s) {
        r = Run(text, s, false, caps);
        if (r != eResult::NOMATCH)
            break;
    }
    _visited.clear();
    _stack.clear();
    // groups is left untouched unless there is a match.
    if (r != eResult::MATCH)
        return r;
    // A group whose start or end slot is still -1 took no part in the match and keeps a default
    // Range.
    groups.assign(_ngroups, Range{});
    for (size_t g = 0; g < _ngroups; ++g) {
        if (caps[g * 2] >= 0 && caps[g * 2 + 1] >= 0) {
            groups[g].begin = caps[g * 2];
            groups[g].end = caps[g * 2 + 1];
        }
    }
    return r;
}

} // namespace Squirrel
