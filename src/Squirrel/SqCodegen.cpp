/*
 * Turns a parsed program tree into register-based bytecode function prototypes. CompileToProto
 * lexes and parses the source, then hands the top-level function to CSqCodegen::CompileFunction,
 * which recurses through GenClosure for each nested function; every function being compiled gets
 * an SQFuncState linked to its parent, and _fs always points at the innermost one. Expressions are
 * emitted into a requested register (Gen), or reduced to a register-or-literal operand (GenRK),
 * and temporaries are released afterwards by resetting freereg to its saved value. Jumps are
 * emitted with a zero offset and patched once their target pc is known. Any error throws
 * SQCompileError with the last recorded source position, and CompileToProto turns that into a
 * false return.
 */
#include "SqCompiler.h"
#include "SqVM.h"

#include <map>

namespace Squirrel {

namespace {

// A local visible in the function being compiled. reg is its stack register. captured is set when
// an inner function refers to it, which makes EndScope emit OP_CLOSE. info indexes the matching
// debug record in _localvarinfos so that its endpc can be filled in later.
struct SQLocalVar {
    std::string name;
    int reg = 0;
    bool captured = false;
    size_t info = 0;
};

// Jumps from break and continue that are still waiting for a target, patched by EndLoop. trapDepth
// and nactive are taken at loop entry so that GenBreakContinue can pop try traps and close locals
// opened since then.
struct SQLoopInfo {
    std::vector<int> breaks;
    std::vector<int> continues;
    int trapDepth = 0;
    int nactive = 0;
    bool isSwitch = false;
};

// Compile state for one function. The first nactive registers belong to declared locals, and
// freereg (never below nactive) is the next register free for temporaries. maxstack is the highest
// register count reached, which becomes _stacksize. parent links to the enclosing function for
// outer-variable lookup.
struct SQFuncState {
    SQFuncState* parent = nullptr;
    SQObjectPtr protoObj;
    CSqFunctionProto* proto = nullptr;
    std::vector<SQLocalVar> locals;
    std::vector<size_t> scopes;
    int nactive = 0;
    int freereg = 0;
    int maxstack = 1;
    std::vector<SQLoopInfo> loops;
    int trapDepth = 0;
    bool generator = false;
    // Deduplicates literals by type tag plus raw value bits, so integer 1 and float 1.0 get
    // separate slots because their types differ.
    std::map<std::pair<uint32_t, uint64_t>, int> literalIndex;
};

// Result of a name lookup. index is a register for LOCAL and a slot in _outervalues for OUTER.
// value is filled only for CONST. FREE names are read and written through `this` at run time.
struct SQVarRef {
    enum eKind { LOCAL, OUTER, CONST, FREE };
    eKind kind = FREE;
    int index = 0;
    SQObjectPtr value;
};

// An instruction operand: a register number, or a literal index when isConst is set, which callers
// turn into FLAG_KB or FLAG_KC.
struct SQOperand {
    bool isConst = false;
    int index = 0;
};

// Emit casts operands to uint16_t, and these caps keep register and literal indices inside that
// range.
constexpr int kMaxRegisters = 0xFF00;
constexpr int kMaxLiterals = 0xFFFE;

class CSqCodegen {
public:
    CSqCodegen(CSqVM* vm, std::string source) : _ss(vm->_ss), _source(std::move(source)) {}

    SQObjectPtr CompileFunction(SQFuncNode* f);

private:
    // Counts recursion depth through Gen, GenDiscard, GenCond, GenStatement and CompileFunction.
    // When the limit is exceeded the increment is undone before throwing, because the destructor
    // does not run for an object whose constructor threw.
    struct DepthGuard {
        explicit DepthGuard(CSqCodegen& g) : _g(g) {
            if (++_g._depth > kMaxCodegenDepth) {
                --_g._depth;
                _g.Error("expression too complex");
            }
        }
        ~DepthGuard() { --_g._depth; }
        CSqCodegen& _g;
    };

    // The thrown position is whatever SetPos or CompileFunction stored last, so callers set the
    // position before any check that may fail.
    [[noreturn]] void Error(const std::string& msg) { throw SQCompileError{msg, _line, _col}; }
    void SetPos(const SQNode* n) {
        _line = n->line;
        _col = n->col;
    }

    // ---- emission ----
    int Pc() const { return static_cast<int>(_fs->proto->_code.size()); }
    // Appends the instruction together with a parallel line and column entry for the current
    // position, and returns the new instruction's pc. Operands larger than 16 bits are truncated
    // by the casts.
    int Emit(uint8_t op, int a = 0, int b = 0, int c = 0, uint8_t flags = 0) {
        SQInstruction i;
        i.op = op;
        i.flags = flags;
        i.a = static_cast<uint16_t>(a);
        i.b = static_cast<uint16_t>(b);
        i.c = static_cast<uint16_t>(c);
        _fs->proto->_code.push_back(i);
        _fs->proto->_lineinfos.push_back({_line, _col});
        return Pc() - 1;
    }
    int EmitSbx(uint8_t op, int a, int32_t sbx) {
        int pc = Emit(op, a);
        _fs->proto->_code[static_cast<size_t>(pc)].SetSbx(sbx);
        return pc;
    }
    int EmitJump() { return EmitSbx(OP_JMP, 0, 0); }
    // Offsets count from the instruction after the jump. For example, a jump at pc 5 targeting pc
    // 9 stores 3, and a jump at pc 5 back to pc 2 stores -4.
    void PatchJump(int pc, int target) {
        _fs->proto->_code[static_cast<size_t>(pc)].SetSbx(target - (pc + 1));
    }
    void PatchToHere(int pc) { PatchJump(pc, Pc()); }
    void PatchAll(const std::vector<int>& jumps, int target) {
        for (int j : jumps)
            PatchJump(j, target);
    }
    void EmitJumpTo(int target) {
        int j = EmitJump();
        PatchJump(j, target);
    }

    // ---- registers and locals ----
    int AllocReg() {
        // Hands out the next register above all locals and earlier temporaries, raising maxstack
        // so the frame is sized for it.
        int r = _fs->freereg++;
        if (_fs->freereg > kMaxRegisters)
            Error("too many local variables or temporaries");
        if (_fs->freereg > _fs->maxstack)
            _fs->maxstack = _fs->freereg;
        return r;
    }
    // Clamps at nactive so that releasing temporaries never frees a declared local. For example,
    // FreeTo(2) with nactive 4 leaves freereg at 4.
    void FreeTo(int r) { _fs->freereg = r < _fs->nactive ? _fs->nactive : r; }
    // Records debug info whose live range starts at the current pc. nactive becomes reg + 1, so
    // the new local must sit in the highest register in use. freereg and maxstack are raised to
    // match when needed.
    void DeclareLocal(const std::string& name, int reg) {
        SQLocalVar lv;
        lv.name = name;
        lv.reg = reg;
        SQLocalVarInfo info;
        info.name = _ss->Str(name);
        info.reg = static_cast<uint32_t>(reg);
        info.startpc = static_cast<uint32_t>(Pc());
        _fs->proto->_localvarinfos.push_back(info);
        lv.info = _fs->proto->_localvarinfos.size() - 1;
        _fs->locals.push_back(lv);
        _fs->nactive = reg + 1;
        if (_fs->freereg < _fs->nactive)
            _fs->freereg = _fs->nactive;
        if (_fs->freereg > _fs->maxstack)
            _fs->maxstack = _fs->freereg;
    }
    // Remembers how many locals existed, so that EndScope knows which ones this scope declared.
    void BeginScope() { _fs->scopes.push_back(_fs->locals.size()); }
    // Ends the debug range of every local declared since the matching BeginScope. If any of them
    // was captured by a closure, one OP_CLOSE is emitted from the lowest of their registers.
    // nactive then drops to that register, and all temporaries are discarded.
    void EndScope() {
        size_t start = _fs->scopes.back();
        _fs->scopes.pop_back();
        bool captured = false;
        int firstReg = _fs->nactive;
        for (size_t i = start; i < _fs->locals.size(); ++i) {
            captured |= _fs->locals[i].captured;
            if (_fs->locals[i].reg < firstReg)
                firstReg = _fs->locals[i].reg;
            _fs->proto->_localvarinfos[_fs->locals[i].info].endpc = static_cast<uint32_t>(Pc());
        }
        if (start < _fs->locals.size()) {
            if (captured)
                Emit(OP_CLOSE, firstReg);
            _fs->nactive = firstReg;
            _fs->locals.resize(start);
        }
        _fs->freereg = _fs->nactive;
    }

    // ---- literals and names ----
    int AddLiteral(const SQObjectPtr& v) {
        // A value already in the table returns its existing index. Otherwise the value is
        // appended, up to kMaxLiterals entries.
        auto key = std::make_pair(static_cast<uint32_t>(v._type), v._unVal.raw);
        auto it = _fs->literalIndex.find(key);
        if (it != _fs->literalIndex.end())
            return it->second;
        int idx = static_cast<int>(_fs->proto->_literals.size());
        if (idx >= kMaxLiterals)
            Error("too many literals in one function");
        _fs->proto->_literals.push_back(v);
        _fs->literalIndex.emplace(key, idx);
        return idx;
    }
    SQObjectPtr LiteralValue(const SQLiteral& lit) {
        // Converts a parsed literal to a runtime object; strings go through the shared state's
        // Str, and any other kind yields a default-constructed object.
        switch (lit.kind) {
        case SQLiteral::INT: return SQObjectPtr::Integer(lit.i);
        case SQLiteral::FLOAT: return SQObjectPtr::Float(lit.f);
        case SQLiteral::BOOL: return SQObjectPtr::Bool(lit.i != 0);
        case SQLiteral::STRING: return _ss->Str(lit.s);
        default: return SQObjectPtr();
        }
    }
    int NameLiteral(const std::string& name) { return AddLiteral(_ss->Str(name)); }

    // Finds or creates the outer slot for name in function f. Slots already listed are reused,
    // including the VALUE entries for free variables. Otherwise the parent's locals are searched,
    // innermost first; a match is marked captured and recorded as LOCAL with the parent's
    // register. Failing that, the lookup recurses into the parent and records OUTER with the
    // parent's slot index. Example: x is local in A, and C is nested in B nested in A. Then B gets
    // LOCAL(x's register) and C gets OUTER(B's slot).
    int ResolveOuter(SQFuncState* f, const std::string& name) {
        auto& outers = f->proto->_outervalues;
        for (size_t i = 0; i < outers.size(); ++i)
            if (outers[i].name._type == OT_STRING && AsString(outers[i].name)->View() == name)
                return static_cast<int>(i);
        if (!f->parent)
            return -1;
        SQFuncState* p = f->parent;
        for (size_t i = p->locals.size(); i-- > 0;) {
            if (p->locals[i].name == name) {
                p->locals[i].captured = true;
                SQOuterVarInfo info;
                info.name = _ss->Str(name);
                info.kind = SQOuterVarInfo::LOCAL;
                info.index = static_cast<uint16_t>(p->locals[i].reg);
                outers.push_back(info);
                return static_cast<int>(outers.size() - 1);
            }
        }
        int idx = ResolveOuter(p, name);
        if (idx < 0)
            return -1;
        SQOuterVarInfo info;
        info.name = _ss->Str(name);
        info.kind = SQOuterVarInfo::OUTER;
        info.index = static_cast<uint16_t>(idx);
        outers.push_back(info);
        if (outers.size() > 0xFFFF)
            Error("too many outer variables");
        return static_cast<int>(outers.size() - 1);
    }

    // Lookup order is locals, then outers, then the shared constants table, then FREE. Scanning
    // locals from the back lets the latest declaration of a name shadow earlier ones.
    SQVarRef Resolve(const std::string& name) {
        SQVarRef ref;
        for (size_t i = _fs->locals.size(); i-- > 0;) {
            if (_fs->locals[i].name == name) {
                ref.kind = SQVarRef::LOCAL;
                ref.index = _fs->locals[i].reg;
                return ref;
            }
        }
        int outer = ResolveOuter(_fs, name);
        if (outer >= 0) {
            ref.kind = SQVarRef::OUTER;
            ref.index = outer;
            return ref;
        }
        if (_ss->_consts._type == OT_TABLE) {
            SQObjectPtr key = _ss->Str(name);
            if (AsTable(_ss->_consts)->Get(key, ref.value)) {
                ref.kind = SQVarRef::CONST;
                return ref;
            }
        }
        ref.kind = SQVarRef::FREE;
        return ref;
    }

    // A compile-time constant: a literal, a constant name or an enum member.
    bool ConstValue(SQNode* n, SQObjectPtr& out) {
        // Lets GenRK and Gen fold literals, constants and `Enum.member` into literal slots without
        // emitting code. A bare enum name is an error because only its members are values.
        if (n->kind == N_LITERAL) {
            out = LiteralValue(n->lit);
            return true;
        }
        if (n->kind == N_IDENT) {
            SQVarRef ref = Resolve(n->str);
            if (ref.kind != SQVarRef::CONST)
                return false;
            if (ref.value._type == OT_TABLE) {
                SetPos(n);
                Error("expected '.'");
            }
            out = ref.value;
            return true;
        }
        // Matches `Name.member` where the member key is a string literal, which is how the parser
        // represents dotted access.
        if (n->kind == N_MEMBER && n->a && n->a->kind == N_IDENT && n->b->kind == N_LITERAL &&
            n->b->lit.kind == SQLiteral::STRING) {
            SQVarRef ref = Resolve(n->a->str);
            if (ref.kind != SQVarRef::CONST || ref.value._type != OT_TABLE)
                return false;
            SQObjectPtr key = _ss->Str(n->b->lit.s);
            if (!AsTable(ref.value)->Get(key, out)) {
                SetPos(n);
                Error("invalid enum member '" + n->b->lit.s + "'");
            }
            return true;
        }
        return false;
    }

    // null and bool values, and integers that fit in 32 bits, are encoded in the instruction
    // itself. For example, 5 becomes LOADI with sbx 5, while 1 << 40 or any float or string goes
    // to the literal table and is loaded by LOADK with the index stored as sbx.
    void LoadConst(const SQObjectPtr& v, int target) {
        switch (v._type) {
        case OT_NULL: Emit(OP_LOADNULL, target, 1); return;
        case OT_BOOL: Emit(OP_LOADBOOL, target, AsInt(v) ? 1 : 0); return;
        case OT_INTEGER:
            if (AsInt(v) >= INT32_MIN && AsInt(v) <= INT32_MAX) {
                EmitSbx(OP_LOADI, target, static_cast<int32_t>(AsInt(v)));
                return;
            }
            break;
        default: break;
        }
        int k = AddLiteral(v);
        int pc = Emit(OP_LOADK, target);
        _fs->proto->_code[static_cast<size_t>(pc)].SetSbx(k);
    }

    // ---- expressions ----
    int GenAny(SQNode* n) {
        // Returns a register that holds the value, without copying when one already exists: `this`
        // is register 0 and a local is its own register. Anything else is built in a fresh
        // temporary, which the caller releases with FreeTo.
        if (n->kind == N_THIS)
            return 0;
        if (n->kind == N_IDENT) {
            SQVarRef ref = Resolve(n->str);
            if (ref.kind == SQVarRef::LOCAL)
                return ref.index;
        }
        int r = AllocReg();
        Gen(n, r);
        return r;
    }
    // Constant expressions become literal indices, so they never take a register.
    SQOperand GenRK(SQNode* n) {
        SQObjectPtr v;
        if (ConstValue(n, v)) {
            int k = AddLiteral(v);
            return {true, k};
        }
        return {false, GenAny(n)};
    }
    // The object of a member expression in a register: the root table for `::name`.
    int GenMemberObject(SQNode* member) {
        // A null object means `::name`, which reads from the root table loaded into a new
        // temporary.
        if (member->a)
            return GenAny(member->a);
        int obj = AllocReg();
        SetPos(member);
        Emit(OP_LOADROOT, obj);
        return obj;
    }
    // An assigned value: built in `target` when the assignment's own value is wanted, else wherever is cheapest.
    SQOperand GenValue(SQNode* value, int target, bool needValue) {
        // Without needValue, target is unused and the value may stay a literal or an existing
        // register.
        if (!needValue)
            return GenRK(value);
        Gen(value, target);
        return {false, target};
    }
    // A name that is assigned to: constants cannot be.
    SQVarRef ResolveAssignable(SQNode* ident, const SQNode* pos) {
        // Sets the error position to pos before checking, so the message points at the assignment
        // rather than the last expression read.
        SQVarRef ref = Resolve(ident->str);
        SetPos(pos);
        if (ref.kind == SQVarRef::CONST)
            Error("can't assign to the constant '" + ident->str + "'");
        return ref;
    }
    // Builds the flags marking which of the b and c operands are literal indices rather than
    // registers.
    static uint8_t KFlags(const SQOperand& b, const SQOperand& c) {
        return static_cast<uint8_t>((b.isConst ? FLAG_KB : 0) | (c.isConst ? FLAG_KC : 0));
    }

    void Gen(SQNode* n, int target);
    void GenToLocal(SQNode* value, int reg);
    void GenDiscard(SQNode* n);
    void GenAssign(SQNode* n, int target, bool needValue);
    void GenIncDec(SQNode* n, int target, bool needValue);
    void GenCall(SQNode* n, int target, bool tail);
    void GenDelete(SQNode* n, int target);
    void GenClosure(SQNode* n, int target);
    void GenClass(SQNode* n, int target);
    std::vector<int> GenCond(SQNode* n, bool jumpIfTrue);

    // ---- statements ----
    void GenStatement(SQNode* n);
    // Wraps a statement in its own scope, so locals it declares end, and captured ones are closed,
    // when it finishes.
    void GenScoped(SQNode* n) {
        BeginScope();
        GenStatement(n);
        EndScope();
    }
    void GenLoopBody(SQNode* body) { GenScoped(body); }
    void GenBreakContinue(SQNode* n, bool isBreak);
    // An instruction on one operand's register (return, yield, throw).
    void GenOnOperand(SQNode* n, uint8_t op, int b) {
        // The operand's temporaries are freed only after the instruction is emitted, because it
        // still reads that register.
        int saved = _fs->freereg;
        int r = GenAny(n->a);
        SetPos(n);
        Emit(op, r, b);
        FreeTo(saved);
    }
    // A loop or switch that the break (and, for loops, continue) statements inside it leave.
    void BeginLoop(bool isSwitch) { _fs->loops.push_back({{}, {}, _fs->trapDepth, _fs->nactive, isSwitch}); }
    // Continues go to continuePc, which differs per loop kind, and breaks go to the first
    // instruction after the loop.
    void EndLoop(int continuePc) {
        SQLoopInfo loop = std::move(_fs->loops.back());
        _fs->loops.pop_back();
        PatchAll(loop.continues, continuePc);
        PatchAll(loop.breaks, Pc());
    }

    // _ss interns strings and holds the constants table. _source is the source name stored in
    // every prototype. _line and _col are the position given to emitted instructions and errors.
    CSqSharedState* _ss;
    std::string _source;
    SQFuncState* _fs = nullptr;
    int _line = 1;
    int _col = 1;
    int _depth = 0;
};

// Compiles one function body into a new prototype. Register 0 is `this`, the named parameters
// follow in order, and `vargv` comes after them when the function takes varargs. The free
// variables become VALUE outer slots numbered in the order GenClosure pushes their values. _fs and
// the position are switched to the new function and restored at the end, so the caller's
// generation continues unchanged.
SQObjectPtr CSqCodegen::CompileFunction(SQFuncNode* f) {
    DepthGuard guard(*this);
    SQFuncState fs;
    fs.parent = _fs;
    fs.proto = new CSqFunctionProto(_ss);
    fs.protoObj = SQObjectPtr(fs.proto);
    fs.generator = f->generator;
    CSqFunctionProto* proto = fs.proto;
    if (!f->name.empty()) // anonymous functions have no name (null), which traces show as "unknown"
        proto->_name = _ss->Str(f->name);
    proto->_sourcename = _ss->Str(_source);
    proto->_line = f->line;
    proto->_generator = f->generator;
    _fs = &fs;
    int savedLine = _line, savedCol = _col;
    _line = f->line;
    _col = f->col;

    DeclareLocal("this", 0);
    proto->_parameters.push_back(_ss->Str("this"));
    for (const auto& p : f->params) {
        DeclareLocal(p, _fs->nactive);
        proto->_parameters.push_back(_ss->Str(p));
    }
    if (f->varargs)
        DeclareLocal("vargv", _fs->nactive);
    // Counts `this` plus the named parameters; vargv is excluded and signalled by _varparams
    // instead.
    proto->_nparams = static_cast<int32_t>(1 + f->params.size());
    proto->_ndefaults = static_cast<int32_t>(f->defaults.size());
    proto->_varparams = f->varargs;
    for (size_t i = 0; i < f->freevars.size(); ++i) {
        SQOuterVarInfo info;
        info.name = _ss->Str(f->freevars[i]);
        info.kind = SQOuterVarInfo::VALUE;
        info.index = static_cast<uint16_t>(i);
        proto->_outervalues.push_back(info);
    }

    GenStatement(f->body);
    // Implicit `return` with no value at the end of the body, so control never runs past the last
    // instruction.
    Emit(OP_RETURN, 0, 0);
    // Top-level locals in the body are not closed by any EndScope here, so their debug ranges are
    // ended at the final pc.
    for (auto& lv : _fs->locals)
        proto->_localvarinfos[lv.info].endpc = static_cast<uint32_t>(Pc());
    proto->_stacksize = fs.maxstack;
    _fs = fs.parent;
    _line = savedLine;
    _col = savedCol;
    return fs.protoObj;
}

// Generates an assigned value straight into a local's register unless the expression kind is one
// of those listed below.
void CSqCodegen::GenToLocal(SQNode* value, int reg) {
    switch (value->kind) {
    case N_AND:
    case N_OR:
    case N_TERNARY:
    case N_TABLE:
    case N_ARRAY:
    case N_COMMA:
    case N_CLASS:
    case N_ASSIGN:
    case N_POSTINC: {
        // these write their target before they have read all operands
        int saved = _fs->freereg;
        int t = AllocReg();
        Gen(value, t);
        SetPos(value);
        Emit(OP_MOVE, reg, t);
        FreeTo(saved);
        return;
    }
    default:
        Gen(value, reg);
    }
}

void CSqCodegen::Gen(SQNode* n, int target) {
    // Contract: the value ends up in target, and all temporaries allocated above the saved freereg
    // are released before returning.
    DepthGuard guard(*this);
    int saved = _fs->freereg;
    switch (n->kind) {
    case N_LITERAL:
        SetPos(n);
        LoadConst(LiteralValue(n->lit), target);
        return;
    case N_IDENT: {
        SQVarRef ref = Resolve(n->str);
        SetPos(n);
        switch (ref.kind) {
        case SQVarRef::LOCAL:
            if (ref.index != target)
                Emit(OP_MOVE, target, ref.index);
            return;
        case SQVarRef::OUTER:
            Emit(OP_GETOUTER, target, ref.index);
            return;
        case SQVarRef::CONST:
            if (ref.value._type == OT_TABLE)
                Error("expected '.'");
            LoadConst(ref.value, target);
            return;
        case SQVarRef::FREE:
            // Unresolved names are read as a member of `this` (register 0), with the name as a
            // literal.
            Emit(OP_GETTHIS, target, 0, NameLiteral(n->str));
            return;
        }
        return;
    }
    case N_THIS:
        SetPos(n);
        if (target != 0)
            Emit(OP_MOVE, target, 0);
        return;
    case N_BASE:
        SetPos(n);
        Emit(OP_GETBASE, target);
        return;
    case N_MEMBER: {
        SQObjectPtr cv;
        // Enum members and constants reached through a dot are loaded directly, with no lookup at
        // run time.
        if (ConstValue(n, cv)) {
            SetPos(n);
            LoadConst(cv, target);
            return;
        }
        int obj = GenMemberObject(n);
        SQOperand key = GenRK(n->b);
        SetPos(n);
        // In GET the key is operand c, so its literal flag is FLAG_KC.
        Emit(OP_GET, target, obj, key.index, key.isConst ? FLAG_KC : 0);
        FreeTo(saved);
        return;
    }
    case N_CALL:
        GenCall(n, target, false);
        return;
    case N_UNARY: {
        if (n->op == TK_DELETE) {
            GenDelete(n->a, target);
            return;
        }
        int r = GenAny(n->a);
        SetPos(n);
        switch (n->op) {
        case '-': Emit(OP_UNM, target, r); break;
        case '!': Emit(OP_NOT, target, r); break;
        case '~': Emit(OP_BNOT, target, r); break;
        case TK_TYPEOF: Emit(OP_TYPEOF, target, r); break;
        case TK_CLONE: Emit(OP_CLONE, target, r); break;
        case TK_RESUME: Emit(OP_RESUME, target, r); break;
        default: Error("invalid unary operator");
        }
        FreeTo(saved);
        return;
    }
    case N_PREINC:
    case N_POSTINC:
        GenIncDec(n, target, true);
        return;
    case N_BINARY: {
        if (n->op == TK_IN) {
            // For `key in obj` the key is operand b, so it takes FLAG_KB.
            SQOperand key = GenRK(n->a);
            int obj = GenAny(n->b);
            SetPos(n);
            Emit(OP_IN, target, key.index, obj, key.isConst ? FLAG_KB : 0);
            FreeTo(saved);
            return;
        }
        if (n->op == TK_INSTANCEOF) {
            int a = GenAny(n->a);
            int b = GenAny(n->b);
            SetPos(n);
            Emit(OP_INSTANCEOF, target, a, b);
            FreeTo(saved);
            return;
        }
        SQOperand l = GenRK(n->a);
        SQOperand r = GenRK(n->b);
        uint8_t op;
        switch (n->op) {
        case '+': op = OP_ADD; break;
        case '-': op = OP_SUB; break;
        case '*': op = OP_MUL; break;
        case '/': op = OP_DIV; break;
        case '%': op = OP_MOD; break;
        case '&': op = OP_BAND; break;
        case '|': op = OP_BOR; break;
        case '^': op = OP_BXOR; break;
        case TK_SHIFTL: op = OP_SHL; break;
        case TK_SHIFTR: op = OP_SHR; break;
        case TK_USHIFTR: op = OP_USHR; break;
        case TK_EQ: op = OP_EQ; break;
        case TK_NE: op = OP_NE; break;
        case '<': op = OP_LT; break;
        case TK_LE: op = OP_LE; break;
        case '>': op = OP_GT; break;
        case TK_GE: op = OP_GE; break;
        case TK_3WAYSCMP: op = OP_CMP3; break;
        default: Error("invalid binary operator");
        }
        SetPos(n);
        Emit(op, target, l.index, r.index, KFlags(l, r));
        FreeTo(saved);
        return;
    }
    case N_AND:
    case N_OR: {
        // The left value is built in target first. As in GenCond, the jump after TEST runs when
        // the value's truth equals b, so for && a false left value, and for || a true one, is kept
        // as the result and the right side is skipped.
        Gen(n->a, target);
        SetPos(n);
        Emit(OP_TEST, target, n->kind == N_AND ? 0 : 1);
        int j = EmitJump();
        Gen(n->b, target);
        PatchToHere(j);
        FreeTo(saved);
        return;
    }
    case N_ASSIGN:
        GenAssign(n, target, true);
        return;
    case N_TERNARY: {
        // The returned jumps leave when the condition is false and are patched to the start of the
        // else branch.
        std::vector<int> f = GenCond(n->a, false);
        Gen(n->b, target);
        int j = EmitJump();
        PatchAll(f, Pc());
        Gen(n->c, target);
        PatchToHere(j);
        FreeTo(saved);
        return;
    }
    case N_COMMA:
        // Every element but the last is evaluated only for its side effects; the last one gives
        // the result.
        for (size_t i = 0; i + 1 < n->list.size(); ++i)
            GenDiscard(n->list[i]);
        Gen(n->list.back(), target);
        return;
    case N_TABLE: {
        SetPos(n);
        // The entry count is passed as a size hint, clamped to 16 bits. list and list2 are
        // parallel arrays of keys and values.
        Emit(OP_NEWTABLE, target, static_cast<int>(std::min<size_t>(n->list.size(), 0xFFFF)));
        for (size_t i = 0; i < n->list.size(); ++i) {
            SQOperand k = GenRK(n->list[i]);
            SQOperand v = GenRK(n->list2[i]);
            SetPos(n->list[i]);
            Emit(OP_NEWSLOT, target, k.index, v.index, KFlags(k, v));
            // Temporaries are released after each slot, so a large table literal needs registers
            // only for one pair at a time.
            FreeTo(saved);
        }
        return;
    }
    case N_ARRAY: {
        SetPos(n);
        Emit(OP_NEWARRAY, target, static_cast<int>(std::min<size_t>(n->list.size(), 0xFFFF)));
        for (SQNode* e : n->list) {
            SQOperand v = GenRK(e);
            SetPos(e);
            Emit(OP_APPEND, target, v.index, 0, v.isConst ? FLAG_KB : 0);
            FreeTo(saved);
        }
        return;
    }
    case N_FUNCTION:
        GenClosure(n, target);
        return;
    case N_CLASS:
        GenClass(n, target);
        return;
    default:
        SetPos(n);
        Error("expression expected");
    }
}

void CSqCodegen::GenDiscard(SQNode* n) {
    // Evaluates an expression whose value is unused. Assignments, increments and calls receive
    // NO_TARGET so that they skip the final copy. Other expressions go into a scratch register
    // that is freed straight away.
    DepthGuard guard(*this);
    switch (n->kind) {
    case N_ASSIGN:
        GenAssign(n, NO_TARGET, false);
        return;
    case N_PREINC:
    case N_POSTINC:
        GenIncDec(n, NO_TARGET, false);
        return;
    case N_CALL:
        GenCall(n, NO_TARGET, false);
        return;
    case N_COMMA:
        for (SQNode* e : n->list)
            GenDiscard(e);
        return;
    default: {
        int saved = _fs->freereg;
        int r = AllocReg();
        Gen(n, r);
        FreeTo(saved);
        return;
    }
    }
}

void CSqCodegen::GenAssign(SQNode* n, int target, bool needValue) {
    int saved = _fs->freereg;
    SQNode* lhs = n->a;
    SQNode* rhs = n->b;
    int op = n->op;
    // Plain `=` and `<-`. The target is a local, an outer, a `this` member, or an object member.
    if (op == '=' || op == TK_NEWSLOT) {
        if (lhs->kind == N_IDENT) {
            SQVarRef ref = ResolveAssignable(lhs, lhs);
            // `<-` creates a new slot in a table, so it is rejected for locals and outers, which
            // already exist.
            if (op == TK_NEWSLOT && (ref.kind == SQVarRef::LOCAL || ref.kind == SQVarRef::OUTER))
                Error("can't 'create' a local slot");
            if (ref.kind == SQVarRef::LOCAL) {
                GenToLocal(rhs, ref.index);
                SetPos(n);
                if (needValue && target != ref.index)
                    Emit(OP_MOVE, target, ref.index);
            } else if (ref.kind == SQVarRef::OUTER) {
                // Without needValue a temporary holds the value, because SETOUTER needs it in a
                // register.
                int r = needValue ? target : AllocReg();
                Gen(rhs, r);
                SetPos(n);
                Emit(OP_SETOUTER, ref.index, r);
            } else {
                int name = NameLiteral(lhs->str);
                SQOperand v = GenValue(rhs, target, needValue);
                SetPos(n);
                if (op == TK_NEWSLOT)
                    Emit(OP_NEWSLOT, 0, name, v.index, static_cast<uint8_t>(FLAG_KB | (v.isConst ? FLAG_KC : 0)));
                else
                    Emit(OP_SETTHIS, 0, name, v.index, v.isConst ? FLAG_KC : 0);
            }
            FreeTo(saved);
            return;
        }
        // member
        if (n->op2 == TK_CLASS && lhs->a && lhs->a->kind == N_THIS && lhs->b->kind == N_LITERAL) {
            SQVarRef ref = Resolve(lhs->b->lit.s);
            if (ref.kind == SQVarRef::LOCAL || ref.kind == SQVarRef::OUTER) {
                SetPos(n);
                Error("cannot create a class in a local with the syntax(class <local>)");
            }
        }
        int obj = GenMemberObject(lhs);
        SQOperand key = GenRK(lhs->b);
        SQOperand v = GenValue(rhs, target, needValue);
        SetPos(n);
        // The key is operand b here, so KFlags puts the key's flag in FLAG_KB and the value's in
        // FLAG_KC.
        Emit(op == TK_NEWSLOT ? OP_NEWSLOT : OP_SET, obj, key.index, v.index, KFlags(key, v));
        FreeTo(saved);
        return;
    }
    // Compound assignments map onto the plain arithmetic opcodes, applied in place and then
    // written back.
    uint8_t arith;
    switch (op) {
    case TK_PLUSEQ: arith = OP_ADD; break;
    case TK_MINUSEQ: arith = OP_SUB; break;
    case TK_MULEQ: arith = OP_MUL; break;
    case TK_DIVEQ: arith = OP_DIV; break;
    case TK_MODEQ: arith = OP_MOD; break;
    default: Error("invalid assignment operator");
    }
    if (lhs->kind == N_IDENT) {
        SQVarRef ref = ResolveAssignable(lhs, lhs);
        if (ref.kind == SQVarRef::LOCAL) {
            SQOperand v = GenRK(rhs);
            SetPos(n);
            // A local is updated in its own register, so no write-back is needed.
            Emit(arith, ref.index, ref.index, v.index, v.isConst ? FLAG_KC : 0);
            if (needValue && target != ref.index)
                Emit(OP_MOVE, target, ref.index);
        } else if (ref.kind == SQVarRef::OUTER) {
            int t = needValue ? target : AllocReg();
            Emit(OP_GETOUTER, t, ref.index);
            SQOperand v = GenRK(rhs);
            SetPos(n);
            Emit(arith, t, t, v.index, v.isConst ? FLAG_KC : 0);
            Emit(OP_SETOUTER, ref.index, t);
        } else {
            int name = NameLiteral(lhs->str);
            int t = needValue ? target : AllocReg();
            Emit(OP_GETTHIS, t, 0, name);
            SQOperand v = GenRK(rhs);
            SetPos(n);
            Emit(arith, t, t, v.index, v.isConst ? FLAG_KC : 0);
            Emit(OP_SETTHIS, 0, name, t);
        }
        FreeTo(saved);
        return;
    }
    int obj = GenMemberObject(lhs);
    SQOperand key = GenRK(lhs->b);
    // The current member value is read into t, combined with the right side, and stored back. A
    // result that is wanted stays in target because t is target in that case.
    int t = needValue ? target : AllocReg();
    SetPos(lhs);
    Emit(OP_GET, t, obj, key.index, key.isConst ? FLAG_KC : 0);
    SQOperand v = GenRK(rhs);
    SetPos(n);
    Emit(arith, t, t, v.index, v.isConst ? FLAG_KC : 0);
    // In SET the key is operand b, unlike GET where it is operand c, so the same key takes FLAG_KB
    // here.
    Emit(OP_SET, obj, key.index, t, key.isConst ? FLAG_KB : 0);
    FreeTo(saved);
}

void CSqCodegen::GenIncDec(SQNode* n, int target, bool needValue) {
    // ++ and -- become ADD or SUB with the integer literal 1 as a constant operand. For a postfix
    // form whose value is wanted, the old value is copied out before the update; for prefix forms
    // the new value is copied after it.
    int saved = _fs->freereg;
    bool post = n->kind == N_POSTINC;
    uint8_t arith = n->op == TK_PLUSPLUS ? OP_ADD : OP_SUB;
    int one = AddLiteral(SQObjectPtr::Integer(1));
    SQNode* lhs = n->a;
    if (lhs->kind == N_IDENT) {
        SQVarRef ref = ResolveAssignable(lhs, n);
        if (ref.kind == SQVarRef::LOCAL) {
            int r = ref.index;
            if (post && needValue) {
                // When the result register is the local itself, the old value is saved in a
                // temporary, the local is updated, and then the old value is restored. For
                // example, with x = 5: t = 5, x = 6, x = 5.
                if (target == r) {
                    int t = AllocReg();
                    Emit(OP_MOVE, t, r);
                    Emit(arith, r, r, one, FLAG_KC);
                    Emit(OP_MOVE, r, t);
                } else {
                    Emit(OP_MOVE, target, r);
                    Emit(arith, r, r, one, FLAG_KC);
                }
            } else {
                Emit(arith, r, r, one, FLAG_KC);
                if (needValue && target != r)
                    Emit(OP_MOVE, target, r);
            }
            FreeTo(saved);
            return;
        }
        int t = AllocReg();
        // Only FREE names need a name literal; OUTER accesses use ref.index instead.
        int name = ref.kind == SQVarRef::FREE ? NameLiteral(lhs->str) : 0;
        if (ref.kind == SQVarRef::OUTER)
            Emit(OP_GETOUTER, t, ref.index);
        else
            Emit(OP_GETTHIS, t, 0, name);
        if (post && needValue)
            Emit(OP_MOVE, target, t);
        Emit(arith, t, t, one, FLAG_KC);
        if (ref.kind == SQVarRef::OUTER)
            Emit(OP_SETOUTER, ref.index, t);
        else
            Emit(OP_SETTHIS, 0, name, t);
        if (!post && needValue)
            Emit(OP_MOVE, target, t);
        FreeTo(saved);
        return;
    }
    int obj = GenMemberObject(lhs);
    SQOperand key = GenRK(lhs->b);
    int t = AllocReg();
    SetPos(n);
    Emit(OP_GET, t, obj, key.index, key.isConst ? FLAG_KC : 0);
    if (post && needValue)
        Emit(OP_MOVE, target, t);
    Emit(arith, t, t, one, FLAG_KC);
    Emit(OP_SET, obj, key.index, t, key.isConst ? FLAG_KB : 0);
    if (!post && needValue)
        Emit(OP_MOVE, target, t);
    FreeTo(saved);
}

void CSqCodegen::GenCall(SQNode* n, int target, bool tail) {
    // Lays out a call frame as callee at base, `this` at base + 1, and the arguments after that.
    // The result is written to target, or dropped when target is NO_TARGET. The frame starts in
    // fresh registers unless target can double as base.
    int saved = _fs->freereg;
    int base;
    // target is reused as base when it is the most recent temporary above the locals. For example,
    // `local x = f()` allocates r = 3 with nactive 3 and freereg 4, so the frame starts at 3 and
    // needs no final move.
    if (target != NO_TARGET && target == _fs->freereg - 1 && target >= _fs->nactive) {
        base = target;
    } else {
        base = AllocReg();
    }
    AllocReg(); // this
    SQNode* callee = n->a;
    bool handled = false;
    if (callee->kind == N_MEMBER) {
        SQObjectPtr cv;
        if (!ConstValue(callee, cv)) {
            uint8_t flags = 0;
            int obj;
            // `base.method()` fetches from the base class and sets FLAG_THISCALL, while other
            // member calls take their object from GenMemberObject.
            if (callee->a && callee->a->kind == N_BASE) {
                obj = AllocReg();
                SetPos(callee->a);
                Emit(OP_GETBASE, obj);
                flags = FLAG_THISCALL;
            } else {
                obj = GenMemberObject(callee);
            }
            SQOperand key = GenRK(callee->b);
            SetPos(callee);
            Emit(OP_PREPCALL, base, obj, key.index, static_cast<uint8_t>(flags | (key.isConst ? FLAG_KC : 0)));
            // Drops the object's and key's temporaries so the arguments start at base + 2.
            FreeTo(base + 2);
            handled = true;
        }
    } else if (callee->kind == N_IDENT) {
        SQVarRef ref = Resolve(callee->str);
        if (ref.kind == SQVarRef::FREE) {
            SetPos(callee);
            // A call to an unresolved name looks the function up on `this` in a single
            // instruction.
            Emit(OP_PREPCALLTHIS, base, 0, NameLiteral(callee->str));
            handled = true;
        }
    }
    if (!handled) {
        Gen(callee, base);
        SetPos(n);
        // Other callees are evaluated into base, and the caller's own `this` becomes the call's
        // `this`.
        Emit(OP_MOVE, base + 1, 0);
        FreeTo(base + 2);
    }
    for (SQNode* arg : n->list) {
        int r = AllocReg();
        Gen(arg, r);
    }
    // The argument count includes `this`, so `f(a, b)` passes 3.
    int nargs = static_cast<int>(n->list.size()) + 1;
    if (nargs > 0xFFFF)
        Error("too many arguments");
    SetPos(n);
    if (tail) {
        // A tail call is followed by RETURN base, 1, which returns the call's value.
        Emit(OP_TAILCALL, base, nargs);
        Emit(OP_RETURN, base, 1);
    } else {
        Emit(OP_CALL, base, nargs, target);
    }
    FreeTo(saved);
}

void CSqCodegen::GenDelete(SQNode* n, int target) {
    // A plain name is deleted from `this` with the name as a literal key. Locals, outers and
    // constants are compile errors, and a member expression deletes from its object.
    int saved = _fs->freereg;
    int t = target == NO_TARGET ? AllocReg() : target;
    SetPos(n);
    if (n->kind == N_IDENT) {
        SQVarRef ref = Resolve(n->str);
        if (ref.kind == SQVarRef::LOCAL)
            Error("cannot delete a local");
        if (ref.kind == SQVarRef::OUTER)
            Error("cannot delete an outer local");
        if (ref.kind == SQVarRef::CONST)
            Error("cannot delete a constant");
        Emit(OP_DELETE, t, 0, NameLiteral(n->str), FLAG_KC);
        FreeTo(saved);
        return;
    }
    int obj = GenMemberObject(n);
    SQOperand key = GenRK(n->b);
    SetPos(n);
    Emit(OP_DELETE, t, obj, key.index, key.isConst ? FLAG_KC : 0);
    FreeTo(saved);
}

void CSqCodegen::GenClosure(SQNode* n, int target) {
    // The nested function is compiled first, and CompileFunction restores _fs. Its default values
    // and then its free variables' current values are evaluated into consecutive registers
    // starting at first. OP_CLOSURE receives the function index and that first register, and the
    // free variables keep the order CompileFunction gave their VALUE slots.
    int saved = _fs->freereg;
    SQFuncNode* f = n->func;
    SQObjectPtr proto = CompileFunction(f);
    auto& functions = _fs->proto->_functions;
    functions.push_back(proto);
    if (functions.size() > 0xFFFF)
        Error("too many functions");
    int idx = static_cast<int>(functions.size() - 1);
    int first = _fs->freereg;
    for (SQNode* d : f->defaults) {
        int r = AllocReg();
        Gen(d, r);
    }
    for (const auto& name : f->freevars) {
        int r = AllocReg();
        // A temporary identifier node reuses ordinary name resolution, so a free variable can come
        // from a local, an outer, a constant or `this`.
        SQNode tmp;
        tmp.kind = N_IDENT;
        tmp.line = n->line;
        tmp.col = n->col;
        tmp.str = name;
        Gen(&tmp, r);
    }
    SetPos(n);
    Emit(OP_CLOSURE, target, idx, first);
    FreeTo(saved);
}

void CSqCodegen::GenClass(SQNode* n, int target) {
    // Base and attributes are optional registers whose presence is marked by FLAG_BASE and
    // FLAG_ATTR. The class object is created in target before its members are added, and the
    // temporaries are released straight after OP_CLASS.
    int saved = _fs->freereg;
    SQClassNode* cls = n->cls;
    uint8_t flags = 0;
    int b = 0, c = 0;
    if (cls->base) {
        b = GenAny(cls->base);
        flags |= FLAG_BASE;
    }
    if (cls->attrs) {
        c = GenAny(cls->attrs);
        flags |= FLAG_ATTR;
    }
    SetPos(n);
    Emit(OP_CLASS, target, b, c, flags);
    FreeTo(saved);
    for (auto& m : cls->members) {
        // Each member's key goes in k, and its attributes, if any, go in the register right after
        // it. NEWMEMBER is given only FLAG_ATTR to show they are there, plus FLAG_STATIC for
        // static members.
        int k = AllocReg();
        int ka = m.attrs ? AllocReg() : 0;
        Gen(m.key, k);
        if (m.attrs)
            Gen(m.attrs, ka);
        int v = GenAny(m.value);
        SetPos(m.key);
        Emit(OP_NEWMEMBER, target, k, v,
             static_cast<uint8_t>((m.attrs ? FLAG_ATTR : 0) | (m.isStatic ? FLAG_STATIC : 0)));
        FreeTo(saved);
    }
}

std::vector<int> CSqCodegen::GenCond(SQNode* n, bool jumpIfTrue) {
    // Returns jumps that are taken when the condition's truth equals jumpIfTrue; otherwise control
    // falls through. The caller patches the returned jumps, and `!` just flips the sense.
    DepthGuard guard(*this);
    int saved = _fs->freereg;
    switch (n->kind) {
    case N_UNARY:
        if (n->op == '!')
            return GenCond(n->a, !jumpIfTrue);
        break;
    case N_AND:
    case N_OR: {
        if ((n->kind == N_AND) != jumpIfTrue) {
            // `a && b` is false, and `a || b` true, as soon as either operand is: both jump out
            std::vector<int> jumps = GenCond(n->a, jumpIfTrue);
            std::vector<int> more = GenCond(n->b, jumpIfTrue);
            jumps.insert(jumps.end(), more.begin(), more.end());
            return jumps;
        }
        // otherwise the first operand alone decides only the other way: it skips the second
        std::vector<int> skip = GenCond(n->a, !jumpIfTrue);
        std::vector<int> jumps = GenCond(n->b, jumpIfTrue);
        PatchAll(skip, Pc());
        return jumps;
    }
    case N_LITERAL: {
        // A literal condition is decided at compile time: the result is either an unconditional
        // jump or no code at all.
        bool truth = !IsFalse(LiteralValue(n->lit));
        SetPos(n);
        if (truth == jumpIfTrue)
            return {EmitJump()};
        return {};
    }
    case N_BINARY: {
        int op = n->op;
        // Comparisons become a compare-and-branch instruction whose a operand holds the wanted
        // outcome, followed by the jump that is returned. != reuses JEQ with the outcome inverted.
        if (op == TK_EQ || op == TK_NE || op == '<' || op == '>' || op == TK_LE || op == TK_GE) {
            SQOperand l = GenRK(n->a);
            SQOperand r = GenRK(n->b);
            SetPos(n);
            switch (op) {
            case TK_EQ: Emit(OP_JEQ, jumpIfTrue ? 1 : 0, l.index, r.index, KFlags(l, r)); break;
            case TK_NE: Emit(OP_JEQ, jumpIfTrue ? 0 : 1, l.index, r.index, KFlags(l, r)); break;
            case '<': Emit(OP_JLT, jumpIfTrue ? 1 : 0, l.index, r.index, KFlags(l, r)); break;
            case TK_LE: Emit(OP_JLE, jumpIfTrue ? 1 : 0, l.index, r.index, KFlags(l, r)); break;
            // > and >= swap their operands, together with their flags, to reuse JLT and JLE. For
            // example, `x > 3` becomes JLT on 3 and x.
            case '>': Emit(OP_JLT, jumpIfTrue ? 1 : 0, r.index, l.index, KFlags(r, l)); break;
            case TK_GE: Emit(OP_JLE, jumpIfTrue ? 1 : 0, r.index, l.index, KFlags(r, l)); break;
            }
            int j = EmitJump();
            FreeTo(saved);
            return {j};
        }
        break;
    }
    default:
        break;
    }
    int r = GenAny(n);
    SetPos(n);
    // The general case evaluates the value and uses TEST with the wanted truth, followed by the
    // jump.
    Emit(OP_TEST, r, jumpIfTrue ? 1 : 0);
    int j = EmitJump();
    FreeTo(saved);
    return {j};
}

void CSqCodegen::GenBreakContinue(SQNode* n, bool isBreak) {
    // Targets the innermost enclosing loop, but continue skips switch entries. Traps pushed and
    // locals declared since that loop began are popped and closed before jumping, and the jump is
    // queued for EndLoop.
    SetPos(n);
    SQLoopInfo* loop = nullptr;
    for (size_t i = _fs->loops.size(); i-- > 0;) {
        if (isBreak || !_fs->loops[i].isSwitch) {
            loop = &_fs->loops[i];
            break;
        }
    }
    if (!loop)
        Error(isBreak ? "'break' has to be in a loop block" : "'continue' has to be in a loop block");
    if (_fs->trapDepth > loop->trapDepth)
        Emit(OP_POPTRAP, _fs->trapDepth - loop->trapDepth);
    if (_fs->nactive > loop->nactive)
        Emit(OP_CLOSE, loop->nactive);
    int j = EmitJump();
    if (isBreak)
        loop->breaks.push_back(j);
    else
        loop->continues.push_back(j);
}

void CSqCodegen::GenStatement(SQNode* n) {
    DepthGuard guard(*this);
    SetPos(n);
    switch (n->kind) {
    case S_EMPTY:
        return;
    case S_BLOCK:
        BeginScope();
        for (SQNode* s : n->list)
            GenStatement(s);
        EndScope();
        return;
    case S_EXPR:
        // Temporaries left by the expression are released; declared locals are kept.
        GenDiscard(n->a);
        FreeTo(_fs->nactive);
        return;
    case S_LOCAL:
        for (size_t i = 0; i < n->names.size(); ++i) {
            // Each initializer is generated before its name is declared, so `local x = x` reads
            // the outer x.
            int r = AllocReg();
            if (n->list[i]) {
                Gen(n->list[i], r);
            } else {
                SetPos(n);
                Emit(OP_LOADNULL, r, 1);
            }
            DeclareLocal(n->names[i], r);
        }
        return;
    case S_LOCALFUNC: {
        int r = AllocReg();
        // The name is declared before its function is generated, so the body can call itself
        // through an outer reference to this local.
        DeclareLocal(n->names[0], r);
        Gen(n->a, r);
        return;
    }
    case S_IF: {
        std::vector<int> ends;
        // list holds the conditions and list2 the branches. A branch jumps to the end only when
        // another branch or an else follows it.
        for (size_t i = 0; i < n->list.size(); ++i) {
            std::vector<int> f = GenCond(n->list[i], false);
            GenScoped(n->list2[i]);
            bool more = i + 1 < n->list.size() || n->a;
            if (more)
                ends.push_back(EmitJump());
            PatchAll(f, Pc());
        }
        if (n->a)
            GenScoped(n->a);
        PatchAll(ends, Pc());
        return;
    }
    case S_WHILE: {
        // The loop is laid out with the body first and the condition at the bottom. The first jump
        // enters at the condition, and the condition jumps back to the body while true; continue
        // goes to the condition.
        int j0 = EmitJump();
        int bodyStart = Pc();
        BeginLoop(false);
        GenLoopBody(n->b);
        int condPc = Pc();
        PatchJump(j0, condPc);
        std::vector<int> t = GenCond(n->a, true);
        PatchAll(t, bodyStart);
        EndLoop(condPc);
        return;
    }
    case S_DOWHILE: {
        // There is no entry jump, so the body runs once before the condition is tested.
        int bodyStart = Pc();
        BeginLoop(false);
        GenLoopBody(n->b);
        int condPc = Pc();
        std::vector<int> t = GenCond(n->a, true);
        PatchAll(t, bodyStart);
        EndLoop(condPc);
        return;
    }
    case S_FOR: {
        // The initializer's locals live in an outer scope that lasts for the whole loop. continue
        // goes to the step expression, then to the condition, or to a plain back jump when there
        // is no condition.
        BeginScope();
        if (n->a)
            GenStatement(n->a);
        int j0 = n->b ? EmitJump() : -1;
        int bodyStart = Pc();
        BeginLoop(false);
        GenLoopBody(n->d);
        int contPc = Pc();
        if (n->c) {
            GenDiscard(n->c);
            FreeTo(_fs->nactive);
        }
        if (n->b) {
            PatchJump(j0, Pc());
            std::vector<int> t = GenCond(n->b, true);
            PatchAll(t, bodyStart);
        } else {
            EmitJumpTo(bodyStart);
        }
        EndLoop(contPc);
        EndScope();
        return;
    }
    case S_FOREACH: {
        BeginScope();
        // Four consecutive registers hold the container, iterator, key and value. LOADNULL clears
        // the last three before the loop starts.
        int base = AllocReg();
        AllocReg();
        AllocReg();
        AllocReg();
        Gen(n->a, base);
        SetPos(n);
        Emit(OP_LOADNULL, base + 1, 3);
        // the debugger shows the iterator and an unnamed key under these names, never the container
        DeclareLocal("@@container", base);
        DeclareLocal("@ITERATOR@", base + 1);
        DeclareLocal(n->names[0].empty() ? "@INDEX@" : n->names[0], base + 2);
        DeclareLocal(n->names[1], base + 3);
        int loopPc = Pc();
        // FOREACH and POSTFOREACH each carry an exit offset that is patched to just past the back
        // jump.
        int exit1 = EmitSbx(OP_FOREACH, base, 0);
        int exit2 = EmitSbx(OP_POSTFOREACH, base, 0);
        BeginLoop(false);
        GenLoopBody(n->b);
        int contPc = Pc();
        SetPos(n);
        // the key and value variables belong to the loop as a whole: closures made in the body share them
        // and see their last values (they are closed when the loop ends)
        EmitJumpTo(loopPc);
        // continue goes to contPc, which is the back jump to the FOREACH instruction.
        PatchToHere(exit1);
        PatchToHere(exit2);
        EndLoop(contPc);
        EndScope();
        return;
    }
    case S_SWITCH: {
        BeginScope();
        // The subject is held in a hidden local, so each case compares against a single
        // evaluation.
        int r = AllocReg();
        Gen(n->a, r);
        DeclareLocal("@@switch", r);
        BeginLoop(true);
        int failJump = -1, fallJump = -1;
        for (size_t i = 0; i < n->list.size(); ++i) {
            if (failJump >= 0)
                PatchToHere(failJump);
            int saved = _fs->freereg;
            SQOperand k = GenRK(n->list[i]);
            SetPos(n->list[i]);
            // As with != under a jump-if-true in GenCond, an a of 0 makes the jump that follows
            // run when the subject differs from this case's value, which leads to the next case's
            // test.
            Emit(OP_JEQ, 0, r, k.index, k.isConst ? FLAG_KC : 0);
            failJump = EmitJump();
            FreeTo(saved);
            // A case that falls off its end jumps over the next case's test straight into that
            // case's body.
            if (fallJump >= 0)
                PatchToHere(fallJump);
            GenScoped(n->list2[i]);
            fallJump = EmitJump();
        }
        // The last failed test and the last fallthrough both reach the default branch. Breaks go
        // to the end through EndLoop.
        if (failJump >= 0)
            PatchToHere(failJump);
        if (fallJump >= 0)
            PatchToHere(fallJump);
        if (n->c)
            GenScoped(n->c);
        EndLoop(Pc()); // a switch has no continues of its own
        EndScope();
        return;
    }
    case S_RETURN:
        if (n->a) {
            // A returned call becomes a tail call only outside any try block and outside
            // generators.
            if (n->a->kind == N_CALL && _fs->trapDepth == 0 && !_fs->generator) {
                GenCall(n->a, NO_TARGET, true);
                return;
            }
            GenOnOperand(n, OP_RETURN, 1);
        } else {
            Emit(OP_RETURN, 0, 0);
        }
        return;
    case S_YIELD:
        if (n->a) {
            GenOnOperand(n, OP_YIELD, 1);
        } else {
            Emit(OP_YIELD, 0, 0);
        }
        return;
    case S_BREAK:
        GenBreakContinue(n, true);
        return;
    case S_CONTINUE:
        GenBreakContinue(n, false);
        return;
    case S_THROW:
        GenOnOperand(n, OP_THROW, 0);
        return;
    case S_TRY: {
        // The trap records nactive as its register. Its offset is patched to the catch code, and
        // trapDepth is raised during the body so that break and continue pop the trap.
        int catchReg = _fs->nactive;
        int trap = EmitSbx(OP_PUSHTRAP, catchReg, 0);
        _fs->trapDepth++;
        GenScoped(n->a);
        _fs->trapDepth--;
        SetPos(n);
        // A normal exit from the body pops the one trap and jumps over the catch block.
        Emit(OP_POPTRAP, 1);
        int j = EmitJump();
        PatchToHere(trap);
        BeginScope();
        // EndScope has reset freereg to nactive, so the catch variable gets the same register
        // recorded in the trap.
        int r = AllocReg();
        DeclareLocal(n->names[0], r);
        (void)catchReg;
        GenScoped(n->b);
        EndScope();
        PatchToHere(j);
        return;
    }
    case S_CONST: {
        // A constant is stored in the shared table at compile time and emits no code. Later
        // Resolve calls see it as CONST, and only literal values are allowed.
        SQObjectPtr key = _ss->Str(n->names[0]);
        if (_ss->_consts._type == OT_TABLE)
            AsTable(_ss->_consts)->NewSlot(key, LiteralValue(n->a->lit));
        return;
    }
    case S_ENUM: {
        // Member names come from names[1] onwards, matched to the literals in list. names[0] is
        // the enum's own name, under which the table is stored as a constant.
        CSqTable* t = CSqTable::Create(_ss, static_cast<SQInteger>(n->list.size()));
        SQObjectPtr table(t);
        for (size_t i = 0; i < n->list.size(); ++i)
            t->NewSlot(_ss->Str(n->names[i + 1]), LiteralValue(n->list[i]->lit));
        if (_ss->_consts._type == OT_TABLE)
            AsTable(_ss->_consts)->NewSlot(_ss->Str(n->names[0]), table);
        return;
    }
    default:
        Error("statement expected");
    }
}

} // namespace

bool CompileToProto(CSqVM* vm, const std::string& src, int badCharPos, const char* sourcename, SQObjectPtr& proto,
                    SQCompileError& error) {
    // Runs lexing, parsing and code generation in one try block. Any SQCompileError from these
    // stages is copied into error and reported as false; on success proto holds the top-level
    // function.
    std::string source = sourcename ? sourcename : "unnamedbuffer";
    try {
        CSqLexer lexer(src, badCharPos);
        CSqAstArena arena;
        CSqParser parser(lexer, arena, source);
        SQFuncNode* main = parser.ParseProgram();
        CSqCodegen gen(vm, source);
        proto = gen.CompileFunction(main);
        return true;
    } catch (const SQCompileError& e) {
        error = e;
        return false;
    }
}

} // namespace Squirrel
