/*
 * Recursive-descent parser that turns the lexer's token stream into a syntax tree whose nodes all
 * come from the arena. One lookahead token sits in _tok and only Lex advances it, so each parse
 * method starts with its first token current and returns with the token after its construct
 * current. Statements branch out from ParseStatement, and expressions descend ParseExpression,
 * ParseTernary, ParseBinary, ParseUnary, ParsePostfix and ParsePrimary. Every error throws
 * SQCompileError, and DepthGuard caps recursion through a shared nesting count. _funcStack holds
 * the functions whose bodies are being parsed, so a yield can mark the innermost one as a
 * generator.
 */
#include "SqCompiler.h"

namespace Squirrel {

// Raises the shared nesting count. On overflow the count is put back before Error throws, because
// a constructor that throws leaves no object whose cleanup could undo the increment.
CSqParser::DepthGuard::DepthGuard(CSqParser& p) : _p(p) {
    if (++_p._depth > kMaxParseDepth) {
        --_p._depth;
        _p.Error("statements or expressions nested too deeply");
    }
}

CSqParser::CSqParser(CSqLexer& lexer, CSqAstArena& arena, std::string sourcename)
    : _lexer(lexer), _arena(arena), _sourcename(std::move(sourcename)) {}

// Never returns. The position is the current lookahead token, so a check made before consuming a
// token points at the token that broke the rule.
void CSqParser::Error(const std::string& msg) {
    throw SQCompileError{msg, _tok.line, _tok.col};
}

// Saves the line of the token being left before reading the next one. A lexer failure reports the
// lexer's own position, not _tok's.
void CSqParser::Lex() {
    _prevLine = _tok.line;
    if (!_lexer.Next(_tok))
        throw SQCompileError{_lexer.Error(), _lexer.ErrorLine(), _lexer.ErrorCol()};
}

// Consumes the token only when it matches the expected type; otherwise it throws with the expected
// token's text.
void CSqParser::Expect(int tok) {
    if (_tok.type != tok) {
        if (tok == TK_IDENTIFIER || tok == TK_STRING_LITERAL || tok == TK_INTEGER || tok == TK_FLOAT)
            Error("expected '" + CSqLexer::TokenText(tok) + "'");
        Error("expected '" + CSqLexer::TokenText(tok) + "'");
    }
    Lex();
}

std::string CSqParser::ExpectIdentifier() {
    if (_tok.type != TK_IDENTIFIER)
        Error("expected 'IDENTIFIER'");
    // Copied before Lex, because Lex overwrites _tok.
    std::string name = _tok.text;
    Lex();
    return name;
}

// A statement may end without ';' when the next token starts a new line or is EOF or '}'. None of
// these is consumed, so an enclosing block or the program loop still sees its closing token.
bool CSqParser::IsEndOfStatement() const {
    return _tok.newlineBefore || _tok.type == TK_EOF || _tok.type == '}' || _tok.type == ';';
}

void CSqParser::ExpectEndOfStatement() {
    // Only a semicolon is eaten; a newline, '}' or EOF ending is left in place.
    if (_tok.type == ';') {
        Lex();
        return;
    }
    if (!IsEndOfStatement())
        Error("end of statement expected (; or lf)");
}

SQNode* CSqParser::Literal(SQLiteral lit, int line, int col) {
    SQNode* n = _arena.Node(N_LITERAL, line, col);
    n->lit = std::move(lit);
    return n;
}

SQNode* CSqParser::StringLiteral(const std::string& s, int line, int col) {
    SQLiteral lit;
    lit.kind = SQLiteral::STRING;
    lit.s = s;
    return Literal(std::move(lit), line, col);
}

SQNode* CSqParser::FunctionNode(const std::string& name, int line, int col, bool lambda) {
    SQNode* f = _arena.Node(N_FUNCTION, line, col);
    f->func = ParseFunctionRest(name, line, col, lambda);
    return f;
}

// The recorded position is the name token's, not that of the 'function' keyword.
SQNode* CSqParser::ParseNamedFunction() {
    Lex(); // 'function'
    int line = _tok.line, col = _tok.col;
    std::string name = ExpectIdentifier();
    return FunctionNode(name, line, col, false);
}

// The whole script becomes the body of an implicit varargs function named "main". It is pushed on
// _funcStack first so that a top-level yield marks it as a generator. Lex primes the first token,
// which no parse method reads before this.
SQFuncNode* CSqParser::ParseProgram() {
    SQFuncNode* main = _arena.Func();
    main->name = "main";
    main->varargs = true;
    main->line = 1;
    _funcStack.push_back(main);
    Lex();
    SQNode* block = _arena.Node(S_BLOCK, 1, 1);
    while (_tok.type != TK_EOF)
        block->list.push_back(ParseStatement());
    main->body = block;
    _funcStack.pop_back();
    return main;
}

SQNode* CSqParser::ParseStatement() {
    // Every statement counts toward the nesting limit, so a deep run of nested blocks or bodies is
    // stopped with an error instead of exhausting the stack.
    DepthGuard guard(*this);
    int line = _tok.line, col = _tok.col;
    switch (_tok.type) {
    case ';':
        Lex();
        return _arena.Node(S_EMPTY, line, col);
    case '{':
        return ParseBlock();
    case TK_IF:
        return ParseIf();
    case TK_WHILE: {
        Lex();
        Expect('(');
        SQNode* n = _arena.Node(S_WHILE, line, col);
        n->a = ParseCommaExpr();
        Expect(')');
        n->b = ParseStatement();
        return n;
    }
    case TK_DO: {
        Lex();
        SQNode* n = _arena.Node(S_DOWHILE, line, col);
        n->b = ParseStatement();
        Expect(TK_WHILE);
        Expect('(');
        n->a = ParseCommaExpr();
        Expect(')');
        // The ';' after do-while is optional and is eaten if present. No end-of-statement check
        // follows, so another statement may come next on the same line.
        if (_tok.type == ';')
            Lex();
        return n;
    }
    case TK_FOR:
        return ParseFor();
    case TK_FOREACH:
        return ParseForeach();
    case TK_SWITCH:
        return ParseSwitch();
    case TK_LOCAL: {
        // ParseLocal may return S_LOCALFUNC, whose function body has already ended itself. Only a
        // variable declaration needs a terminator.
        SQNode* n = ParseLocal(false);
        if (n->kind == S_LOCAL)
            ExpectEndOfStatement();
        return n;
    }
    case TK_RETURN:
    case TK_YIELD: {
        bool isYield = _tok.type == TK_YIELD;
        Lex();
        SQNode* n = _arena.Node(isYield ? S_YIELD : S_RETURN, line, col);
        // The innermost function is the top of _funcStack, which ParseProgram and
        // ParseFunctionRest push before parsing a body.
        if (isYield)
            _funcStack.back()->generator = true;
        // With nothing before the end of the statement, for example "return;" or a bare return
        // followed by a newline, a stays null.
        if (!IsEndOfStatement())
            n->a = ParseCommaExpr();
        ExpectEndOfStatement();
        return n;
    }
    case TK_BREAK:
    case TK_CONTINUE: {
        // The kind is chosen before Lex replaces the current token.
        SQNode* n = _arena.Node(_tok.type == TK_BREAK ? S_BREAK : S_CONTINUE, line, col);
        Lex();
        ExpectEndOfStatement();
        return n;
    }
    case TK_FUNCTION:
        return ParseFunctionStatement();
    case TK_CLASS:
        return ParseClassStatement();
    case TK_ENUM:
        return ParseEnum();
    case TK_CONST:
        return ParseConst();
    case TK_TRY:
        return ParseTry();
    case TK_THROW: {
        Lex();
        SQNode* n = _arena.Node(S_THROW, line, col);
        n->a = ParseCommaExpr();
        ExpectEndOfStatement();
        return n;
    }
    // Any other token starts an expression statement. If no expression can begin here,
    // ParsePrimary raises "expression expected".
    default: {
        SQNode* n = _arena.Node(S_EXPR, line, col);
        n->a = ParseCommaExpr();
        ExpectEndOfStatement();
        return n;
    }
    }
}

// The node takes the position of '{'. The EOF test inside the loop reports an unclosed block as a
// missing '}'.
SQNode* CSqParser::ParseBlock() {
    SQNode* n = _arena.Node(S_BLOCK, _tok.line, _tok.col);
    Expect('{');
    while (_tok.type != '}') {
        if (_tok.type == TK_EOF)
            Error("expected '}'");
        n->list.push_back(ParseStatement());
    }
    Lex();
    return n;
}

SQNode* CSqParser::ParseIf() {
    // The conditions go into list and the matching bodies into list2 in the same order, with the
    // final else in a. For example, "if(a) x; else if(b) y; else z" gives list [a,b], list2 [x,y]
    // and a = z.
    SQNode* n = _arena.Node(S_IF, _tok.line, _tok.col);
    for (;;) {
        // On the first pass this consumes the leading 'if'; on later passes it consumes the 'if'
        // that follows an else.
        Lex(); // 'if'
        Expect('(');
        n->list.push_back(ParseCommaExpr());
        Expect(')');
        n->list2.push_back(ParseStatement());
        if (_tok.type != TK_ELSE)
            break;
        Lex();
        if (_tok.type == TK_IF)
            continue; // else-if chains stay flat so long chains do not nest
        n->a = ParseStatement();
        break;
    }
    return n;
}

// When inFor is set, the "local function" form is not taken, so a for header can only declare
// variables. names and list stay parallel, with null where there is no initializer: "local a, b =
// 2" gives names [a,b] and list [null, expr].
SQNode* CSqParser::ParseLocal(bool inFor) {
    int line = _tok.line, col = _tok.col;
    Lex(); // 'local'
    if (_tok.type == TK_FUNCTION && !inFor) {
        SQNode* n = _arena.Node(S_LOCALFUNC, line, col);
        n->a = ParseNamedFunction();
        n->names.push_back(n->a->func->name);
        return n;
    }
    SQNode* n = _arena.Node(S_LOCAL, line, col);
    for (;;) {
        n->names.push_back(ExpectIdentifier());
        if (_tok.type == '=') {
            Lex();
            // ParseExpression, not ParseCommaExpr, so that a comma separates declarations instead
            // of forming a comma expression.
            n->list.push_back(ParseExpression());
        } else {
            n->list.push_back(nullptr);
        }
        if (_tok.type != ',')
            break;
        Lex();
    }
    return n;
}

SQNode* CSqParser::ParseFor() {
    // Here a holds the initializer, b the condition, c the step and d the body. Each optional part
    // is left null when it is absent, so "for(;;)" has a, b and c all null.
    SQNode* n = _arena.Node(S_FOR, _tok.line, _tok.col);
    Lex();
    Expect('(');
    if (_tok.type == TK_LOCAL) {
        // ParseLocal does not eat the ';'; the Expect below does.
        n->a = ParseLocal(true);
    } else if (_tok.type != ';') {
        // A non-local initializer is wrapped as an expression statement, so a always holds a
        // statement node.
        SQNode* e = _arena.Node(S_EXPR, _tok.line, _tok.col);
        e->a = ParseCommaExpr();
        n->a = e;
    }
    Expect(';');
    if (_tok.type != ';')
        n->b = ParseCommaExpr();
    Expect(';');
    if (_tok.type != ')')
        n->c = ParseCommaExpr();
    Expect(')');
    n->d = ParseStatement();
    return n;
}

SQNode* CSqParser::ParseForeach() {
    // names always gets two entries, key then value. With a single name the key slot holds an
    // empty name: "foreach(v in arr)" gives ["", "v"], while "foreach(k, v in t)" gives ["k",
    // "v"].
    SQNode* n = _arena.Node(S_FOREACH, _tok.line, _tok.col);
    Lex();
    Expect('(');
    std::string first = ExpectIdentifier();
    if (_tok.type == ',') {
        Lex();
        n->names.push_back(first);
        n->names.push_back(ExpectIdentifier());
    } else {
        n->names.push_back("");
        n->names.push_back(first);
    }
    Expect(TK_IN);
    n->a = ParseCommaExpr();
    Expect(')');
    n->b = ParseStatement();
    return n;
}

SQNode* CSqParser::ParseSwitch() {
    // Case values go into list and their bodies into list2 in parallel. An optional default, which
    // must follow every case, goes into c.
    SQNode* n = _arena.Node(S_SWITCH, _tok.line, _tok.col);
    Lex();
    Expect('(');
    n->a = ParseCommaExpr();
    Expect(')');
    Expect('{');
    while (_tok.type == TK_CASE) {
        Lex();
        n->list.push_back(ParseExpression());
        Expect(':');
        n->list2.push_back(ParseCaseBody(false));
    }
    if (_tok.type == TK_DEFAULT) {
        Lex();
        Expect(':');
        n->c = ParseCaseBody(true);
    }
    Expect('}');
    return n;
}

// A case body ends at the next case, at default or at '}'. None of these is consumed; the loop in
// ParseSwitch or its final Expect('}') handles them.
SQNode* CSqParser::ParseCaseBody(bool isDefault) {
    SQNode* body = _arena.Node(S_BLOCK, _tok.line, _tok.col);
    // the default comes last: only the end of the switch ends it
    while (_tok.type != '}' && (isDefault || (_tok.type != TK_CASE && _tok.type != TK_DEFAULT))) {
        if (_tok.type == TK_EOF)
            Error("expected '}'");
        body->list.push_back(ParseStatement());
    }
    return body;
}

SQNode* CSqParser::ParseTry() {
    // names[0] holds the catch variable. Both the try part and the catch part are any single
    // statement, not just blocks.
    SQNode* n = _arena.Node(S_TRY, _tok.line, _tok.col);
    Lex();
    n->a = ParseStatement();
    Expect(TK_CATCH);
    Expect('(');
    n->names.push_back(ExpectIdentifier());
    Expect(')');
    n->b = ParseStatement();
    return n;
}

// Builds the store target for a function or class statement and returns the final name in last.
// Tracing "a.b.c": holder becomes IDENT a, then MEMBER(a,"b"), and the target is
// MEMBER(MEMBER(a,"b"),"c") with last = "c". A plain "f" gives MEMBER(THIS,"f"). '.' and '::' are
// treated the same.
SQNode* CSqParser::ParseDefinitionTarget(std::string& last) {
    int nl = _tok.line, nc = _tok.col;
    last = ExpectIdentifier();
    // a.b::c stores into a.b.c; a plain name goes into `this`
    SQNode* holder = _arena.Node(N_THIS, nl, nc);
    bool first = true;
    while (_tok.type == TK_DOUBLE_COLON || _tok.type == '.') {
        Lex();
        int kl = _tok.line, kc = _tok.col;
        std::string next = ExpectIdentifier();
        if (first) {
            holder = _arena.Node(N_IDENT, nl, nc);
            holder->str = last;
            first = false;
        } else {
            SQNode* m = _arena.Node(N_MEMBER, kl, kc);
            m->a = holder;
            m->b = StringLiteral(last, kl, kc);
            holder = m;
        }
        last = next;
    }
    SQNode* target = _arena.Node(N_MEMBER, nl, nc);
    target->a = holder;
    target->b = StringLiteral(last, nl, nc);
    return target;
}

// Wraps target and value in an expression statement holding the same N_ASSIGN shape that
// ParseExpression builds for a TK_NEWSLOT operator.
SQNode* CSqParser::NewSlotStatement(SQNode* target, SQNode* value, int line, int col) {
    SQNode* assign = _arena.Node(N_ASSIGN, line, col);
    assign->op = TK_NEWSLOT;
    assign->a = target;
    assign->b = value;
    SQNode* st = _arena.Node(S_EXPR, line, col);
    st->a = assign;
    return st;
}

SQNode* CSqParser::ParseFunctionStatement() {
    int line = _tok.line, col = _tok.col;
    Lex(); // 'function'
    std::string name;
    SQNode* target = ParseDefinitionTarget(name);
    // The function takes the last component of the path as its name and the position of the
    // 'function' keyword.
    return NewSlotStatement(target, FunctionNode(name, line, col, false), line, col);
}

SQNode* CSqParser::ParseClassStatement() {
    int line = _tok.line, col = _tok.col;
    Lex(); // 'class'
    std::string name;
    SQNode* target = ParseDefinitionTarget(name);
    SQNode* st = NewSlotStatement(target, ParseClassRest(line, col), line, col);
    st->a->op2 = TK_CLASS; // the code generator refuses a plain name that is a local
    return st;
}

// The base is parsed at the postfix level, so a dotted, indexed or called path is accepted but a
// binary expression is not. An optional attribute block may come before the body.
SQNode* CSqParser::ParseClassRest(int line, int col) {
    SQNode* base = nullptr;
    SQNode* attrs = nullptr;
    if (_tok.type == TK_EXTENDS) {
        Lex();
        base = ParsePostfix();
    }
    if (_tok.type == TK_ATTR_OPEN)
        attrs = ParseAttributes();
    return ParseClassBody(base, attrs, line, col);
}

// Reads the current token without consuming it. On a false return lit is untouched, which
// ParsePrimary relies on for null. A bool is stored in i as 1 or 0.
bool CSqParser::ScalarToken(SQLiteral& lit) const {
    switch (_tok.type) {
    case TK_INTEGER:
        lit.kind = SQLiteral::INT;
        lit.i = _tok.ival;
        return true;
    case TK_FLOAT:
        lit.kind = SQLiteral::FLOAT;
        lit.f = _tok.fval;
        return true;
    case TK_STRING_LITERAL:
        lit.kind = SQLiteral::STRING;
        lit.s = _tok.text;
        return true;
    case TK_TRUE:
    case TK_FALSE:
        lit.kind = SQLiteral::BOOL;
        lit.i = _tok.type == TK_TRUE ? 1 : 0;
        return true;
    default:
        return false;
    }
}

// Accepts only a constant literal, for enum and const values. A leading '-' is allowed only before
// a number, so "-true" and "-\"s\"" are rejected.
SQLiteral CSqParser::ParseScalar() {
    SQLiteral lit;
    bool negate = false;
    if (_tok.type == '-') {
        negate = true;
        Lex();
        if (_tok.type != TK_INTEGER && _tok.type != TK_FLOAT)
            Error("scalar expected : integer, float, bool or string");
    }
    if (!ScalarToken(lit))
        Error("scalar expected : integer, float, bool or string");
    // Integer negation runs in unsigned arithmetic, which wraps instead of overflowing as signed
    // subtraction would.
    if (negate && lit.kind == SQLiteral::INT)
        lit.i = static_cast<SQInteger>(0 - static_cast<uint64_t>(lit.i));
    else if (negate)
        lit.f = -lit.f;
    Lex();
    return lit;
}

SQNode* CSqParser::ParseEnum() {
    // names[0] is the enum's name and names[1..] are the members, aligned with list. names
    // therefore has one more entry than list.
    SQNode* n = _arena.Node(S_ENUM, _tok.line, _tok.col);
    Lex();
    n->names.push_back(ExpectIdentifier());
    Expect('{');
    // A member without '=' takes the value of this counter, which starts at 0 and advances only
    // for such members.
    SQInteger next = 0;
    while (_tok.type != '}') {
        int line = _tok.line, col = _tok.col;
        n->names.push_back(ExpectIdentifier());
        SQLiteral lit;
        if (_tok.type == '=') {
            Lex();
            lit = ParseScalar();
        } else {
            lit.kind = SQLiteral::INT;
            lit.i = next++;
        }
        n->list.push_back(Literal(std::move(lit), line, col));
        // Commas between members are optional.
        if (_tok.type == ',')
            Lex();
    }
    Lex();
    return n;
}

SQNode* CSqParser::ParseConst() {
    SQNode* n = _arena.Node(S_CONST, _tok.line, _tok.col);
    Lex();
    n->names.push_back(ExpectIdentifier());
    Expect('=');
    int line = _tok.line, col = _tok.col;
    // The value must be a scalar, such as "const N = -3". The literal takes the position of the
    // value's first token.
    n->a = Literal(ParseScalar(), line, col);
    ExpectEndOfStatement();
    return n;
}

// A single expression is returned unwrapped. An N_COMMA node appears only when there are at least
// two expressions, and it takes the position of the first.
SQNode* CSqParser::ParseCommaExpr() {
    SQNode* first = ParseExpression();
    if (_tok.type != ',')
        return first;
    SQNode* n = _arena.Node(N_COMMA, first->line, first->col);
    n->list.push_back(first);
    while (_tok.type == ',') {
        Lex();
        n->list.push_back(ParseExpression());
    }
    return n;
}

// Assignment is right-associative through the recursive call: "a = b = c" becomes ASSIGN(a,
// ASSIGN(b, c)). The left side is checked before the operator is consumed, so the error points at
// the operator.
SQNode* CSqParser::ParseExpression() {
    DepthGuard guard(*this);
    SQNode* lhs = ParseTernary();
    switch (_tok.type) {
    case '=':
    case TK_NEWSLOT:
    case TK_PLUSEQ:
    case TK_MINUSEQ:
    case TK_MULEQ:
    case TK_DIVEQ:
    case TK_MODEQ: {
        if (!IsAssignable(lhs))
            Error("can't assign expression");
        SQNode* n = _arena.Node(N_ASSIGN, _tok.line, _tok.col);
        n->op = _tok.type;
        Lex();
        n->a = lhs;
        n->b = ParseExpression();
        return n;
    }
    default:
        return lhs;
    }
}

// The condition is parsed at the binary level, but both branches are full expressions and may
// contain assignments. A nested ternary on the right nests to the right.
SQNode* CSqParser::ParseTernary() {
    SQNode* cond = ParseBinary(1);
    if (_tok.type != '?')
        return cond;
    SQNode* n = _arena.Node(N_TERNARY, _tok.line, _tok.col);
    Lex();
    n->a = cond;
    n->b = ParseExpression();
    Expect(':');
    n->c = ParseExpression();
    return n;
}

namespace {
// A higher number binds tighter, and -1 marks a token that is not a binary operator, which ends
// ParseBinary's loop.
int BinaryPrecedence(int tok) {
    // `in` and `instanceof` bind tighter than `&&` and looser than `|`
    switch (tok) {
    case TK_OR: return 1;
    case TK_AND: return 2;
    case TK_IN:
    case TK_INSTANCEOF: return 3;
    case '|': return 4;
    case '^': return 5;
    case '&': return 6;
    case TK_EQ:
    case TK_NE:
    case TK_3WAYSCMP: return 7;
    case '<':
    case '>':
    case TK_LE:
    case TK_GE: return 8;
    case TK_SHIFTL:
    case TK_SHIFTR:
    case TK_USHIFTR: return 9;
    case '+':
    case '-': return 10;
    case '*':
    case '/':
    case '%': return 11;
    default: return -1;
    }
}
} // namespace

// Precedence climbing parses the right operand with prec + 1, which makes operators of equal level
// left-associative. For "a - b - c", ParseBinary(11) stops at the second '-', giving (a-b), and
// the loop then builds ((a-b)-c). For "a + b * c", the right operand is b*c. && and || get their
// own node kinds.
SQNode* CSqParser::ParseBinary(int minPrec) {
    SQNode* lhs = ParseUnary();
    for (;;) {
        int prec = BinaryPrecedence(_tok.type);
        if (prec < 0 || prec < minPrec)
            return lhs;
        int op = _tok.type;
        SQNode* n = _arena.Node(op == TK_AND ? N_AND : op == TK_OR ? N_OR : N_BINARY, _tok.line, _tok.col);
        Lex();
        n->op = op;
        n->a = lhs;
        n->b = ParseBinary(prec + 1);
        lhs = n;
    }
}

// Operands without a prefix operator return at once, so only operator chains take a DepthGuard
// level.
SQNode* CSqParser::ParseUnary() {
    int line = _tok.line, col = _tok.col;
    switch (_tok.type) {
    case '-':
    case '!':
    case '~':
    case TK_TYPEOF:
    case TK_CLONE:
    case TK_RESUME:
    case TK_DELETE:
    case TK_PLUSPLUS:
    case TK_MINUSMINUS:
        break;
    default:
        return ParsePostfix();
    }
    // only a chain of unary operators nests here; plain operands go straight to the postfix level
    DepthGuard guard(*this);
    switch (_tok.type) {
    case '-': {
        Lex();
        SQNode* e = ParseUnary();
        // A minus before a numeric literal is folded into it: "-5" yields the literal -5, not a
        // unary node. Since parentheses leave no node, "-(5)" folds too.
        if (e->kind == N_LITERAL && e->lit.kind == SQLiteral::INT) {
            e->lit.i = static_cast<SQInteger>(0 - static_cast<uint64_t>(e->lit.i));
            return e;
        }
        if (e->kind == N_LITERAL && e->lit.kind == SQLiteral::FLOAT) {
            e->lit.f = -e->lit.f;
            return e;
        }
        SQNode* n = _arena.Node(N_UNARY, line, col);
        n->op = '-';
        n->a = e;
        return n;
    }
    case '!':
    case '~':
    case TK_TYPEOF:
    case TK_CLONE:
    case TK_RESUME: {
        int op = _tok.type;
        Lex();
        SQNode* n = _arena.Node(N_UNARY, line, col);
        n->op = op;
        n->a = ParseUnary();
        return n;
    }
    // The operand must be assignable, such as a.b or x[i]; "delete f()" is an error.
    case TK_DELETE: {
        Lex();
        SQNode* e = ParseUnary();
        if (!IsAssignable(e))
            Error("can't delete an expression");
        SQNode* n = _arena.Node(N_UNARY, line, col);
        n->op = TK_DELETE;
        n->a = e;
        return n;
    }
    case TK_PLUSPLUS:
    case TK_MINUSMINUS: {
        int op = _tok.type;
        Lex();
        SQNode* e = ParseUnary();
        if (!IsAssignable(e))
            Error("can't '++' or '--' an expression");
        SQNode* n = _arena.Node(N_PREINC, line, col);
        n->op = op;
        n->a = e;
        return n;
    }
    default:
        return ParsePostfix();
    }
}

// Applies member access, indexing and calls left to right, so "a.b(c)[d]" nests outward from a. A
// postfix ++ or -- ends the chain.
SQNode* CSqParser::ParsePostfix() {
    SQNode* e = ParsePrimary();
    for (;;) {
        switch (_tok.type) {
        case '.': {
            Lex();
            int line = _tok.line, col = _tok.col;
            // a member name is an identifier; of the keywords only `constructor` may follow a dot
            if (_tok.type != TK_IDENTIFIER && _tok.type != TK_CONSTRUCTOR)
                Error("expected 'IDENTIFIER'");
            std::string name = _tok.text;
            Lex();
            SQNode* m = _arena.Node(N_MEMBER, line, col);
            m->a = e;
            m->b = StringLiteral(name, line, col);
            e = m;
            break;
        }
        case '[': {
            // a '[' on a new line starts the next element of a table or array, not an index
            if (_tok.newlineBefore)
                return e;
            int line = _tok.line, col = _tok.col;
            Lex();
            SQNode* m = _arena.Node(N_MEMBER, line, col);
            m->a = e;
            m->b = ParseExpression();
            Expect(']');
            e = m;
            break;
        }
        case '(': {
            // As with '[', a '(' on a new line begins the next statement, so "f" followed by a
            // line "(g)()" parses as two statements.
            if (_tok.newlineBefore)
                return e;
            // The call takes the callee's position. A trailing comma, as in "f(a,)", is rejected.
            SQNode* call = _arena.Node(N_CALL, e->line, e->col);
            Lex();
            call->a = e;
            while (_tok.type != ')') {
                call->list.push_back(ParseExpression());
                if (_tok.type == ',') {
                    Lex();
                    if (_tok.type == ')')
                        Error("expression expected, found ')'");
                } else if (_tok.type != ')') {
                    Error("expected ')' or ','");
                }
            }
            Lex();
            e = call;
            break;
        }
        case TK_PLUSPLUS:
        case TK_MINUSMINUS: {
            // On a new line, ++ or -- belongs to the next statement as a prefix operator.
            if (_tok.newlineBefore)
                return e;
            if (!IsAssignable(e))
                Error("can't '++' or '--' an expression");
            SQNode* n = _arena.Node(N_POSTINC, _tok.line, _tok.col);
            n->op = _tok.type;
            n->a = e;
            Lex();
            // Returns instead of continuing the loop, so nothing can follow a postfix increment in
            // the chain.
            return n;
        }
        default:
            return e;
        }
    }
}

SQNode* CSqParser::ParsePrimary() {
    int line = _tok.line, col = _tok.col;
    SQLiteral lit;
    if (ScalarToken(lit)) {
        Lex();
        return Literal(std::move(lit), line, col);
    }
    switch (_tok.type) {
    // null reuses lit, which ScalarToken left untouched, so its kind is SQLiteral's default.
    case TK_NULL:
        Lex();
        return Literal(std::move(lit), line, col);
    case TK___LINE__:
        lit.kind = SQLiteral::INT;
        lit.i = line;
        Lex();
        return Literal(std::move(lit), line, col);
    case TK___FILE__: {
        Lex();
        return StringLiteral(_sourcename, line, col);
    }
    case TK_IDENTIFIER: {
        SQNode* n = _arena.Node(N_IDENT, line, col);
        n->str = _tok.text;
        Lex();
        return n;
    }
    case TK_THIS:
        Lex();
        return _arena.Node(N_THIS, line, col);
    case TK_BASE:
        Lex();
        return _arena.Node(N_BASE, line, col);
    case TK_DOUBLE_COLON: {
        Lex();
        int kl = _tok.line, kc = _tok.col;
        std::string name = ExpectIdentifier();
        // A member node whose object a is left null, unlike every other N_MEMBER built here.
        SQNode* m = _arena.Node(N_MEMBER, kl, kc);
        m->b = StringLiteral(name, kl, kc);
        return m;
    }
    case '(': {
        Lex();
        // Parentheses leave no node of their own; the inner expression, comma form included, is
        // returned as it is.
        SQNode* e = ParseCommaExpr();
        Expect(')');
        return e;
    }
    case '{':
        return ParseTable();
    case '[':
        return ParseArray();
    case TK_FUNCTION: {
        Lex();
        std::string name;
        if (_tok.type == TK_IDENTIFIER) {
            name = _tok.text;
            Lex();
        }
        return FunctionNode(name, line, col, false);
    }
    case '@':
        Lex();
        // The '@' form is a lambda: ParseFunctionRest makes its body a single returned expression.
        return FunctionNode("", line, col, true);
    case TK_CLASS:
        Lex();
        return ParseClassRest(line, col);
    default:
        Error("expression expected");
    }
}

// Keys go into list and values into list2 in parallel. A slot may be a named function, "[expr] =
// value", a string literal followed by ':' or '=', or "ident = value". Commas between slots are
// optional.
SQNode* CSqParser::ParseTable() {
    SQNode* n = _arena.Node(N_TABLE, _tok.line, _tok.col);
    Lex(); // '{'
    while (_tok.type != '}') {
        int line = _tok.line, col = _tok.col;
        if (_tok.type == TK_FUNCTION) {
            SQNode* f = ParseNamedFunction();
            n->list.push_back(StringLiteral(f->func->name, f->line, f->col));
            n->list2.push_back(f);
        } else if (_tok.type == '[') {
            Lex();
            n->list.push_back(ParseCommaExpr());
            Expect(']');
            Expect('=');
            n->list2.push_back(ParseExpression());
        } else if (_tok.type == TK_STRING_LITERAL) {
            n->list.push_back(StringLiteral(_tok.text, line, col));
            Lex();
            if (_tok.type != ':' && _tok.type != '=')
                Error("expected ':'");
            Lex();
            n->list2.push_back(ParseExpression());
        } else {
            std::string name = ExpectIdentifier();
            Expect('=');
            n->list.push_back(StringLiteral(name, line, col));
            n->list2.push_back(ParseExpression());
        }
        if (_tok.type == ',')
            Lex();
        // Checked after each slot, so an unclosed table reports a missing '}' instead of failing
        // inside a slot parser.
        if (_tok.type == TK_EOF)
            Error("expected '}'");
    }
    Lex();
    return n;
}

// Commas are optional. Elements may be separated by newlines, which is why ParsePostfix stops at a
// '[' on a new line.
SQNode* CSqParser::ParseArray() {
    SQNode* n = _arena.Node(N_ARRAY, _tok.line, _tok.col);
    Lex(); // '['
    while (_tok.type != ']') {
        if (_tok.type == TK_EOF)
            Error("expected ']'");
        n->list.push_back(ParseExpression());
        if (_tok.type == ',')
            Lex();
    }
    Lex();
    return n;
}

SQNode* CSqParser::ParseAttributes() {
    // Produces the same N_TABLE layout as ParseTable, with keys in list and values in list2. Each
    // attribute needs '=', and the key is either an identifier or "[expr]".
    SQNode* n = _arena.Node(N_TABLE, _tok.line, _tok.col);
    Lex(); // '</'
    while (_tok.type != TK_ATTR_CLOSE) {
        int line = _tok.line, col = _tok.col;
        if (_tok.type == TK_EOF)
            Error("expected '/>'");
        if (_tok.type == '[') {
            Lex();
            n->list.push_back(ParseCommaExpr());
            Expect(']');
        } else {
            n->list.push_back(StringLiteral(ExpectIdentifier(), line, col));
        }
        Expect('=');
        n->list2.push_back(ParseExpression());
        if (_tok.type == ',')
            Lex();
    }
    Lex();
    return n;
}

// Each member may start with an attribute block and then 'static'. Its key and value take the
// table forms, and the constructor keyword makes a function named "constructor". A ';' or ','
// after a member is optional. The filled member is pushed by value.
SQNode* CSqParser::ParseClassBody(SQNode* base, SQNode* attrs, int line, int col) {
    SQNode* n = _arena.Node(N_CLASS, line, col);
    SQClassNode* cls = _arena.Class();
    n->cls = cls;
    cls->base = base;
    cls->attrs = attrs;
    Expect('{');
    while (_tok.type != '}') {
        if (_tok.type == TK_EOF)
            Error("expected '}'");
        SQClassMemberNode m;
        if (_tok.type == TK_ATTR_OPEN)
            m.attrs = ParseAttributes();
        if (_tok.type == TK_STATIC) {
            m.isStatic = true;
            Lex();
        }
        int ml = _tok.line, mc = _tok.col;
        if (_tok.type == TK_FUNCTION) {
            m.value = ParseNamedFunction();
            m.key = StringLiteral(m.value->func->name, m.value->line, m.value->col);
        } else if (_tok.type == TK_CONSTRUCTOR) {
            Lex();
            m.key = StringLiteral("constructor", ml, mc);
            m.value = FunctionNode("constructor", ml, mc, false);
        } else if (_tok.type == '[') {
            Lex();
            m.key = ParseCommaExpr();
            Expect(']');
            Expect('=');
            m.value = ParseExpression();
        } else {
            std::string name = ExpectIdentifier();
            m.key = StringLiteral(name, ml, mc);
            Expect('=');
            m.value = ParseExpression();
        }
        cls->members.push_back(m);
        if (_tok.type == ';' || _tok.type == ',')
            Lex();
    }
    Lex();
    return n;
}

// Parses the parameters, an optional ":(names)" free-variable list, and then the body. Only
// trailing parameters may have defaults: in "(a, b=1, c)", c fails with "expected '='". The
// function is pushed on _funcStack only for its body, so default expressions belong to the
// enclosing function.
SQFuncNode* CSqParser::ParseFunctionRest(const std::string& name, int line, int col, bool lambda) {
    DepthGuard guard(*this);
    SQFuncNode* f = _arena.Func();
    f->name = name;
    f->line = line;
    f->col = col;
    Expect('(');
    while (_tok.type != ')') {
        // '...' must be last and cannot follow defaults. The break leaves the ')' for the Lex
        // below.
        if (_tok.type == TK_VARPARAMS) {
            if (!f->defaults.empty())
                Error("function with default parameters cannot have variable number of parameters");
            f->varargs = true;
            Lex();
            if (_tok.type != ')')
                Error("expected ')'");
            break;
        }
        std::string p = ExpectIdentifier();
        // A linear scan over the names declared so far rejects a repeated parameter such as "(a,
        // a)".
        for (const auto& existing : f->params)
            if (existing == p)
                Error("parameter '" + p + "' declared twice");
        f->params.push_back(p);
        if (_tok.type == '=') {
            Lex();
            f->defaults.push_back(ParseExpression());
        } else if (!f->defaults.empty()) {
            Error("expected '='");
        }
        if (_tok.type == ',')
            Lex();
        else if (_tok.type != ')')
            Error("expected ')' or ','");
    }
    Lex();
    if (_tok.type == ':') {
        Lex();
        Expect('(');
        while (_tok.type != ')') {
            f->freevars.push_back(ExpectIdentifier());
            if (_tok.type == ',')
                Lex();
            else if (_tok.type != ')')
                Error("expected ')' or ','");
        }
        Lex();
    }
    _funcStack.push_back(f);
    if (lambda) {
        // A lambda's body is one expression wrapped in a return statement at the expression's
        // position.
        SQNode* ret = _arena.Node(S_RETURN, _tok.line, _tok.col);
        ret->a = ParseExpression();
        f->body = ret;
    } else {
        f->body = ParseStatement();
    }
    _funcStack.pop_back();
    return f;
}

} // namespace Squirrel
