#!/usr/bin/python3
"""Every inline asm statement that loads or stores says so to the compiler.

An asm statement whose instructions read or write memory must declare it,
with a memory operand ("m", "Q", "o", "Ump") or a "memory" clobber:
otherwise the compiler may move or drop a store to that memory around the
statement, or move the statement past one (it sees only the register
operands). Such code works until an inlining decision puts the store and
the asm in one function.

The check reads the sources under ROOT as the compiler's first phases do:
lines joined at each backslash continuation, comments blanked. An asm
statement is read with everything the preprocessor may put into it,
followed recursively: the macros it names (each definition of a name, as
the branches of an #if may define it twice; the statement's own file's
definitions stand for the others there), every macro that a name built by
token pasting (PREFIX##param) can name, and for a parameter of the macro
that holds the text, every argument the macro's uses give it (made a
string by #param, the argument's words are instruction text). A statement
fails when one of its expansions holds a load or store instruction (LDR,
LDP, LD1 ... and their stores; not PRFM, which only hints) and one of them
lacks a memory operand and a "memory" clobber. Register bindings
(`register T x asm("v16")`) are not statements.

usage: scripts/check-asm-memory.py [--self-test] [ROOT]   (ROOT: default the checkout's src/)
Exit status: 0 each statement that touches memory declares it; 1 one does not, or ROOT
holds no asm statement; 2 ROOT is not a folder.
"""
import argparse
import bisect
import os
import re
import sys
import tempfile

# The parts of the reading, each of which a self-test case depends on; the
# self-test switches each off in turn (OFF) and requires its case to change.
RULES = {
    "splice": "a backslash continuation joins its lines (a macro's body runs on)",
    "comments": "comments are blanked",
    "expand": "the macros a statement names are read",
    "definitions": "every definition of a macro counts, not just the last",
    "paste": "a pasted name stands for every macro it can name",
    "arguments": "a macro's parameter stands for every argument its uses give it",
    "stringify": "an argument made a string (#p) is instruction text",
    "directives": "a directive line before a statement is not a word of it",
    "clobber": 'a "memory" clobber declares the memory',
    "operand": "a memory operand declares the memory",
    "loads": "load and store mnemonics touch memory",
    "arithmetic": "other mnemonics do not",
    "prefetch": "PRFM only hints",
    "nothing read": "a root that is missing or holds no asm statement fails",
}
OFF = set()


def on(rule):
    return rule not in OFF


ASM_RE = re.compile(r"\b(?:__asm__|asm)\s*(?:volatile\b|__volatile__\b|inline\b|goto\b|\s)*\(")
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)(\([^)]*\))?(.*)$", re.M)
STRING_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
IDENT_RE = re.compile(r"\b[A-Za-z_]\w*\b")
# A name built by pasting: two or more parts joined by ##.
PASTED_RE = re.compile(r"\b\w+(?:\s*##\s*\w+)+")
# Loads and stores of AArch64: LDR/STR and their sized, unscaled, pair,
# non-temporal, exclusive and acquire/release forms, and the structure
# loads and stores LD1-LD4/ST1-ST4 (with R and lane forms).
MEMORY_INSN_RE = re.compile(r"(?:^|[\s;])(?:ld|st)(?:r|ur|p|np|xr|xp|axr|axp|lxr|lxp|lr|ar|lar|llr|[1-4]r?)\w*\s",
                            re.I)
PREFETCH_RE = re.compile(r"(?:^|[\s;])prfu?m\s", re.I)
ANY_INSN_RE = re.compile(r"(?:^|[\s;])[a-z][a-z0-9.]*\s", re.I)
MEMORY_CONSTRAINT_RE = re.compile(r'"[=+&]*(?:[mQo]|Ump)"')
# Words before `asm (` that still begin a statement; after any other word it
# names a register variable's register.
STATEMENT_WORDS = {"else", "do", "return"}
# ... and so does the name of a macro whose body the statement begins.
DEFINED_NAME_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+\w+(?:\([^)]*\))?\s*$")
# The text of a binding made through a macro: a register's name, whole or
# with its number stringified ("v" #n).
REGISTER_NAME_RE = re.compile(r'\s*"[vxwqdsh]\d*"\s*(?:#\s*\w+\s*)?')


class Source:
    """One file as the compiler's first phases see it: continuations joined
    (positions mapped back to lines) and comments blanked."""

    def __init__(self, path, raw):
        self.path = path
        if on("splice"):
            self.joins = [m.start() - 2 * k for k, m in enumerate(re.finditer(r"\\\n", raw))]
            text = raw.replace("\\\n", "")
        else:
            self.joins, text = [], raw
        self.text = blank_comments(text) if on("comments") else text

    def line_of(self, position):
        return self.text.count("\n", 0, position) + bisect.bisect_right(self.joins, position) + 1


def blank_comments(text):
    """The text with each comment's characters (newlines kept) turned into spaces; strings stay."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            j = i
            while j < n and text[j] not in "\"'/":
                j += 1
            j = max(j, i + 1)
            out.append(text[i:j])
            i = j
    return "".join(out)


def balanced(text, start):
    """The end of the parenthesised text whose '(' is at start - 1 (strings skipped)."""
    depth, i = 1, start
    while i < len(text) and depth:
        c = text[i]
        if c == '"':
            m = STRING_RE.match(text, i)
            i = m.end() if m else i + 1
            continue
        depth += (c == "(") - (c == ")")
        i += 1
    return i


class Fragment:
    """A piece of text the preprocessor may put into a statement: a macro's
    body, an argument given to a macro, or the statement itself. owner is
    the macro whose parameters the text may name (None outside a macro);
    literal marks an argument the macro turns into a string (#param), whose
    words are then instruction text."""

    def __init__(self, body, path, owner=None, literal=False):
        self.body, self.path, self.owner, self.literal = body, path, owner, literal

    @property
    def params(self):
        return self.owner.parameters if self.owner else []


class Macro(Fragment):
    def __init__(self, source, m):
        self.name = m.group(1)
        self.parameters = [p.strip() for p in m.group(2)[1:-1].split(",")] if m.group(2) else []
        if self.parameters and self.parameters[-1] == "...":
            self.parameters[-1] = "__VA_ARGS__"
        super().__init__(m.group(3), source.path, self)
        self.function = m.group(2) is not None
        self.span, self.head = (m.start(), m.end()), m.start(1)


def macro_table(sources):
    """{name: [Macro]} of every #define in the files, in their order."""
    table = {}
    for source in sources:
        for m in DEFINE_RE.finditer(source.text):
            table.setdefault(m.group(1), []).append(Macro(source, m))
    if not on("definitions"):
        table = {name: defs[-1:] for name, defs in table.items()}
    return table


def macros_by_file(macros):
    """{path: [Macro]}: the macros each file defines."""
    by_file = {}
    for defs in macros.values():
        for d in defs:
            by_file.setdefault(d.path, []).append(d)
    return by_file


def enclosing_macro(defined, position):
    """The macro of a file's (defined) whose #define holds position, or None."""
    return next((d for d in defined if d.span[0] <= position < d.span[1]), None)


def split_arguments(text, start):
    """The arguments of the call whose '(' is at start - 1, and its end."""
    end = balanced(text, start)
    args, depth, begin, i = [], 0, start, start
    while i < end - 1:
        c = text[i]
        if c == '"':
            m = STRING_RE.match(text, i)
            i = m.end() if m else i + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[begin:i])
            begin = i + 1
        i += 1
    args.append(text[begin:end - 1])
    return args, end


def macro_calls(sources, macros):
    """{macro name: [(arguments, path, the macro around the call)]} of every
    use of a function-like macro."""
    by_file = macros_by_file(macros)
    calls = {}
    for source in sources:
        defined = by_file.get(source.path, [])
        heads = {d.head for d in defined}
        for m in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", source.text):
            defs = macros.get(m.group(1))
            if not defs or not any(d.function for d in defs) or m.start() in heads:
                continue
            args, _ = split_arguments(source.text, m.end())
            calls.setdefault(m.group(1), []).append((args, source.path, enclosing_macro(defined, m.start())))
    return calls


class Reader:
    """What the expansions of a piece of text may hold: a load or store, and
    a declaration of memory in each of them."""

    def __init__(self, sources, macros):
        self.macros = macros
        self.calls = macro_calls(sources, macros)
        self.cache = {}

    def candidates(self, name, path):
        defs = self.macros.get(name, [])
        own = [d for d in defs if d.path == path]
        return own or defs

    def arguments(self, owner, param, literal):
        """The texts given to owner's parameter at each of its uses."""
        index = owner.parameters.index(param)
        found = []
        for args, path, around in self.calls.get(owner.name, []):
            if param == "__VA_ARGS__":
                text = ",".join(args[index:])
            elif index < len(args):
                text = args[index]
            else:
                continue
            found.append(Fragment(text, path, around, literal))
        return found

    def references(self, frag, path):
        """The fragments frag names: [[Fragment]], one list of alternatives per
        name (a pasted name's are all the macros it can name; a parameter's,
        the arguments its macro is given)."""
        refs, pasted_spans, text, params = [], [], frag.body, frag.params
        if on("paste"):
            for m in PASTED_RE.finditer(text):
                parts = [p.strip() for p in m.group(0).split("##")]
                pattern = re.compile("".join(r"\w*" if p in params else re.escape(p) for p in parts))
                names = [n for n in self.macros if pattern.fullmatch(n)]
                refs.append([d for n in names for d in self.candidates(n, path)])
                pasted_spans.append(m.span())
        for m in IDENT_RE.finditer(text):
            name = m.group(0)
            if any(a <= m.start() < b for a, b in pasted_spans):
                continue
            if name in params:
                if on("arguments"):
                    stringified = on("stringify") and re.search(r"(?<!#)#\s*$", text[:m.start()]) is not None
                    refs.append(self.arguments(frag.owner, name, stringified))
            elif name in self.macros:
                refs.append(self.candidates(name, path))
        return refs

    def touches(self, frag, path, seen):
        """Whether an expansion of frag may hold a load or store."""
        if frag.literal:
            instructions = frag.body + " "
        else:
            instructions = " ".join(STRING_RE.findall(frag.body)).replace("\\n", "\n").replace("\\t", " ") + " "
        if on("loads") and MEMORY_INSN_RE.search(instructions):
            return True
        if (not on("prefetch") and PREFETCH_RE.search(instructions)) or (
                not on("arithmetic") and ANY_INSN_RE.search(instructions)):
            return True
        if not on("expand") or frag.literal:
            return False
        return any(self.ask(self.touches, d, path, seen) for ref in self.references(frag, path) for d in ref)

    def declares(self, frag, path, seen):
        """Whether every expansion of frag declares memory."""
        if frag.literal:
            return False
        if (on("clobber") and '"memory"' in frag.body) or (on("operand") and MEMORY_CONSTRAINT_RE.search(frag.body)):
            return True
        if not on("expand"):
            return False
        return any(ref and all(self.ask(self.declares, d, path, seen) for d in ref)
                   for ref in self.references(frag, path))

    def ask(self, question, frag, path, seen=frozenset()):
        """question (touches or declares) of a fragment, once per fragment and
        file; a fragment met again inside itself answers no there."""
        if id(frag) in seen:
            return False
        key = (question.__name__, id(frag), path)
        if key not in self.cache:
            # The fragment is kept with its answer: an id is unique only while its object lives.
            self.cache[key] = (frag, question(frag, path, seen | {id(frag)}))
        return self.cache[key][1]


def binds_register(text, position):
    """Whether the asm at position names a register variable's register: it
    follows a word (the variable's name) other than a statement's first words
    and a #define's name. Directive lines between them do not count."""
    lines = text[max(0, position - 2000):position].split("\n")
    if lines[-1].strip():
        if DEFINED_NAME_RE.match(lines[-1]):
            return False
        before = lines[-1]
    else:
        before = next((l for l in reversed(lines[:-1])
                       if l.strip() and not (on("directives") and l.lstrip().startswith("#"))), "")
    word = re.search(r"(\w+)\s*$", before)
    return word is not None and word.group(1) not in STATEMENT_WORDS


def statements(source, defined):
    """(position, the statement as a fragment) of each asm statement of a
    source, whose file defines the macros defined."""
    for m in ASM_RE.finditer(source.text):
        if binds_register(source.text, m.start()):
            continue
        text = source.text[m.start():balanced(source.text, m.end())]
        if REGISTER_NAME_RE.fullmatch(text[m.end() - m.start():-1]):
            continue  # the same, through a macro that names the register
        yield m.start(), Fragment(text, source.path, enclosing_macro(defined, m.start()))


def read_tree(root):
    sources = []
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp", ".cc", ".c", ".inc", ".mm")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    sources.append(Source(path, f.read()))
    return sources


def check(root):
    """(statements read, statements that touch memory, [(path, line, text)] of those undeclared)."""
    sources = read_tree(root)
    macros = macro_table(sources)
    reader = Reader(sources, macros)
    by_file = macros_by_file(macros)
    read = touching = 0
    undeclared = []
    for source in sources:
        for position, statement in statements(source, by_file.get(source.path, [])):
            read += 1
            if not reader.ask(reader.touches, statement, source.path):
                continue
            touching += 1
            if not reader.ask(reader.declares, statement, source.path):
                undeclared.append((source.path, source.line_of(position), " ".join(statement.body.split())[:100]))
    return read, touching, undeclared


def verdict(root):
    """The exit status and the lines the check prints for root."""
    if not os.path.isdir(root) and on("nothing read"):
        return 2, [f"check-asm-memory: {root} is not a folder"]
    read, touching, undeclared = check(root)
    if read == 0 and on("nothing read"):
        return 1, [f"check-asm-memory: no asm statement under {root}: nothing was checked"]
    if undeclared:
        return 1, [f"{os.path.relpath(p)}:{line}: asm loads or stores without a memory operand or a \"memory\" "
                   f"clobber: {text}" for p, line, text in undeclared]
    return 0, [f"check-asm-memory: {read} asm statements under {os.path.relpath(root)}, {touching} of them load or "
               "store; each declares it"]


# Each case: the rule it guards, whether the check must flag it (exit 1), and
# a source; None for a root that does not exist.
SELF_TEST_CASES = {
    "load without a declaration": ("loads", True, """
        void f(const float* p) { float32x4_t v;
            __asm__ volatile("ldr %q0, [%1, #16]" : "=w"(v) : "r"(p)); }"""),
    "register-offset load without one": ("loads", True, """
        void f(const float* p, long o) { float32x4_t v;
            asm("ldr %q0, [%1, %2]" : "=w"(v) : "r"(p), "r"(o)); }"""),
    "store pair without one": ("loads", True, """
        void f(float* p, float32x4_t a, float32x4_t b) {
            __asm__ volatile("stp %q0, %q1, [%2]" :: "w"(a), "w"(b), "r"(p)); }"""),
    "structure load without one": ("loads", True, """
        void f(const float* p) { float32x4_t v;
            __asm__("ld1 {%0.4s}, [%1]" : "=w"(v) : "r"(p)); }"""),
    "load text from a macro, no declaration": ("expand", True, """
        #define LOAD_TEXT(o) "ldr %q0, [%1, #" #o "]\\n\\t"
        void f(const float* p) { float32x4_t v;
            __asm__ volatile(LOAD_TEXT(32) : "=w"(v) : "r"(p)); }"""),
    # The load on the macro's second line.
    "load text from a multi-line macro, no declaration": ("splice", True, """
        #define STEP_TEXT(p)                      \\
            "fmla %[a" #p "].4s, %[r].4s, %[r].4s\\n\\t" \\
            "ldr %q[v], [%[t]]\\n\\t"
        void f(const float* t, float32x4_t r) { float32x4_t a, v;
            __asm__ volatile(STEP_TEXT(0) : [a0] "+w"(a), [v] "=w"(v) : [t] "r"(t), [r] "w"(r)); }"""),
    "load text chosen by token pasting, no declaration": ("paste", True, """
        #define PICK_LOAD_1 "ldr %q0, [%1]\\n\\t"
        #define PICK_LOAD_0 ""
        #define STEP(Load) __asm__ volatile(PICK_LOAD_##Load : "=w"(v) : "r"(p))
        void f(const float* p) { float32x4_t v; STEP(1); }"""),
    # The text that loads is the first branch's; the last definition does not load.
    "load text in one branch of an #if": ("definitions", True, """
        #if defined(__clang__)
        #define BRANCH_TEXT "ldr %q0, [%1]"
        #else
        #define BRANCH_TEXT "mov %0.16b, %0.16b"
        #endif
        void f(const float* p) { float32x4_t v; __asm__ volatile(BRANCH_TEXT : "+w"(v) : "r"(p)); }"""),
    # The text is given where the macro holding the statement is used.
    "load text given as a macro's argument": ("arguments", True, """
        #define DEFINE_LOOP(name, LOOP) \\
            void name(const float* p) { __asm__ volatile(LOOP :: "r"(p) : "v0"); }
        #define PAIR_LOOP "ldp q0, q1, [%0]"
        DEFINE_LOOP(f, PAIR_LOOP)"""),
    "load mnemonic given as a macro's argument": ("stringify", True, """
        #define ACC_PAIR(op, a, b) #op " q" #a ", q" #b ", [%0]\\n\\t"
        void f(float* p) { __asm__ volatile(ACC_PAIR(stp, 16, 17) :: "r"(p)); }"""),
    "statement after a directive line": ("directives", True, """
        void g(float32x4_t& a) { __asm__ volatile("" : "+w"(a)); }
        void f(const float* p) { float32x4_t v;
        #if HAVE_NEON
            __asm__ volatile("ldr %q0, [%1]" : "=w"(v) : "r"(p));
        #endif
        }"""),
    "load with a memory clobber": ("clobber", False, """
        void f(const float* p) { float32x4_t v;
            __asm__ volatile("ldr %q0, [%1]" : "=w"(v) : "r"(p) : "memory"); }"""),
    "load with a memory operand": ("operand", False, """
        void f(const float* p) { float32x4_t v;
            asm("ldr %q0, %1" : "=w"(v) : "m"(*(const float(*)[4])p)); }"""),
    "clobber list from a macro": ("expand", False, """
        #define LOOP_CLOBBERS "v0", "v1", "x9", "cc", "memory"
        void f(int n) {
            __asm__ volatile("1:\\n\\tldp q0, q1, [x9]\\n\\tsubs %w[n], %w[n], #1\\n\\tb.ne 1b\\n"
                             : [n] "+r"(n) :: LOOP_CLOBBERS); }"""),
    # "memory" on the clobber macro's continuation line.
    "multi-line clobber macro": ("splice", False, """
        #define TILE_CLOBBERS "v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7", \\
                              "cc", "memory"
        void f(const float* p) { __asm__ volatile("ldp q0, q1, [%0]" :: "r"(p) : TILE_CLOBBERS); }"""),
    "clobber list chosen by token pasting": ("paste", False, """
        #define TILE_CLOBBERS4 "v0", "v1", "memory"
        #define TILE_CLOBBERS8 TILE_CLOBBERS4, "v2", "v3"
        #define TILE(W) __asm__ volatile("ldp q0, q1, [%0]" :: "r"(p) : TILE_CLOBBERS##W)
        void f(const float* p) { TILE(4); TILE(8); }"""),
    "arithmetic only": ("arithmetic", False, """
        float32x4_t f(float32x4_t a, float32x4_t b, float32x4_t x) {
            __asm__("fmla %0.4s, %1.4s, %2.s[1]" : "+w"(a) : "w"(b), "w"(x)); return a; }
        void g() { register float32x4_t c asm("v16"); }"""),
    "prefetch only": ("prefetch", False, """
        void f(const float* p) { __asm__ volatile("prfm pldl1keep, [%0, #256]" :: "r"(p)); }"""),
    "a comment mentioning a load": ("comments", False, """
        // __asm__("ldr q0, [x0]") would need a memory clobber
        /* so would asm("str q0, [x0]") */
        void f(float32x4_t& a) { __asm__ volatile("" : "+w"(a)); }"""),
    "a root that does not exist": ("nothing read", True, None),
    "a root without asm": ("nothing read", True, "void f() {}"),
}


def self_test():
    """Runs each case with every rule, then with its own rule off: the
    verdict must be the case's, then not."""
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for i, (label, (rule, flagged, source)) in enumerate(SELF_TEST_CASES.items()):
            case = os.path.join(folder, str(i))
            if source is not None:
                os.mkdir(case)
                with open(os.path.join(case, "case.h"), "w") as f:
                    f.write(source + "\n")
            for off in (set(), {rule}):
                OFF.clear()
                OFF.update(off)
                got = verdict(case)[0] != 0
                if got != (flagged if not off else not flagged):
                    failures.append(f"{label}: {'flagged' if got else 'passed'}"
                                    + (f" with the rule off ({RULES[rule]})" if off else ""))
            OFF.clear()
    if failures:
        print("check-asm-memory self-test failed:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    print(f"check-asm-memory self-test: {len(SELF_TEST_CASES)} cases pass, and each fails with its rule off")
    return 0


def main(argv):
    parser = argparse.ArgumentParser(
        prog="check-asm-memory.py", description=__doc__.split("\n\n")[0],
        epilog="Exit status: 0 every asm statement that touches memory declares it; 1 one does not, or ROOT "
               "holds no asm statement; 2 ROOT is not a folder.")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                                 "src"),
                        help="the folder of sources to read (default: the checkout's src/)")
    parser.add_argument("--self-test", action="store_true",
                        help="check the check on small sources, each with and without the rule it guards")
    args = parser.parse_args(argv[1:])
    if args.self_test:
        return self_test()
    status, lines = verdict(os.path.normpath(args.root))
    print("\n".join(lines), file=sys.stdout if status == 0 else sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
