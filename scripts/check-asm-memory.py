#!/usr/bin/python3
"""Every inline asm statement that loads or stores says so to the compiler.

An asm statement whose instructions read or write memory must declare it,
with a memory operand ("m", "Q") or a "memory" clobber: otherwise the
compiler may move or drop a store to that memory around the statement, or
move the statement past one (it sees only the register operands). Such code
works until an inlining decision puts the store and the asm in one function.

The check reads the sources under src/: each asm statement, with the bodies
of the macros it names (the kernels build their asm text and clobber lists
from macros), expanded recursively. A statement whose text holds a load or
store instruction (LDR, LDP, LD1 ... and their stores; not PRFM, which only
hints) and neither a memory operand nor a "memory" clobber fails.

usage: scripts/check-asm-memory.py [--self-test] [ROOT]   (default: the checkout's src/)
"""
import os
import re
import sys
import tempfile

ASM_RE = re.compile(r"\b(?:__asm__|asm)\s*(?:volatile|__volatile__)?\s*\(")
DEFINE_RE = re.compile(r"^[ \t]*#[ \t]*define[ \t]+(\w+)", re.M)
STRING_RE = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
IDENT_RE = re.compile(r"\b[A-Za-z_]\w*\b")
# Loads and stores of AArch64: LDR/STR and their sized, unscaled, pair,
# non-temporal, exclusive and acquire/release forms, and the structure
# loads and stores LD1-LD4/ST1-ST4 (with R and lane forms).
MEMORY_INSN_RE = re.compile(r"(?:^|[\s;])(?:ld|st)(?:r|ur|p|np|xr|xp|axr|axp|lxr|lxp|lr|ar|lar|llr|[1-4]r?)\w*\s",
                            re.I)
MEMORY_CONSTRAINT_RE = re.compile(r'"[=+&]*[mQ]"')


def logical_text(text):
    """The text with line continuations joined and comments blanked, line count kept."""
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return text.replace("\\\n", " \n")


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


def macro_bodies(texts):
    """{name: body} of every #define in the files (the last definition wins)."""
    macros = {}
    for text in texts:
        for m in DEFINE_RE.finditer(text):
            end = text.find("\n", m.end())
            macros[m.group(1)] = text[m.end():end if end >= 0 else len(text)]
    return macros


def expand(statement, macros):
    """The statement with the bodies of the macros it names, recursively."""
    seen, todo, parts = set(), [statement], [statement]
    while todo:
        for name in IDENT_RE.findall(todo.pop()):
            if name in macros and name not in seen:
                seen.add(name)
                parts.append(macros[name])
                todo.append(macros[name])
    return "\n".join(parts)


def undeclared(path, text, macros):
    """(line, first words) of each asm statement in text that touches memory undeclared."""
    found = []
    for m in ASM_RE.finditer(text):
        statement = text[m.start():balanced(text, m.end())]
        whole = expand(statement, macros)
        instructions = " ".join(STRING_RE.findall(whole)).replace("\\n", "\n").replace("\\t", " ")
        if not MEMORY_INSN_RE.search(instructions + " "):
            continue
        if '"memory"' in whole or MEMORY_CONSTRAINT_RE.search(whole):
            continue
        line = text.count("\n", 0, m.start()) + 1
        found.append((path, line, " ".join(statement.split())[:100]))
    return found


def check(root):
    sources = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith((".h", ".hpp", ".cpp", ".cc", ".inc")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    sources.append((path, logical_text(f.read())))
    macros = macro_bodies(text for _, text in sources)
    return [hit for path, text in sources for hit in undeclared(path, text, macros)]


# Each case: a source, and whether the check must flag it.
SELF_TEST_CASES = {
    "load without a declaration": (True, """
        void f(const float* p) { float32x4_t v;
            __asm__ volatile("ldr %q0, [%1, #16]" : "=w"(v) : "r"(p)); }"""),
    "register-offset load without one": (True, """
        void f(const float* p, long o) { float32x4_t v;
            asm("ldr %q0, [%1, %2]" : "=w"(v) : "r"(p), "r"(o)); }"""),
    "store pair without one": (True, """
        void f(float* p, float32x4_t a, float32x4_t b) {
            __asm__ volatile("stp %q0, %q1, [%2]" :: "w"(a), "w"(b), "r"(p)); }"""),
    "structure load without one": (True, """
        void f(const float* p) { float32x4_t v;
            __asm__("ld1 {%0.4s}, [%1]" : "=w"(v) : "r"(p)); }"""),
    "load text from a macro, no declaration": (True, """
        #define LOAD_TEXT(o) "ldr %q0, [%1, #" #o "]\\n\\t"
        void f(const float* p) { float32x4_t v;
            __asm__ volatile(LOAD_TEXT(32) : "=w"(v) : "r"(p)); }"""),
    "load with a memory clobber": (False, """
        void f(const float* p) { float32x4_t v;
            __asm__ volatile("ldr %q0, [%1]" : "=w"(v) : "r"(p) : "memory"); }"""),
    "load with a memory operand": (False, """
        void f(const float* p) { float32x4_t v;
            asm("ldr %q0, %1" : "=w"(v) : "m"(*(const float(*)[4])p)); }"""),
    "clobber list from a macro": (False, """
        #define LOOP_TEXT "1:\\n\\tldp q0, q1, [x9]\\n\\tsubs %w[n], %w[n], #1\\n\\tb.ne 1b\\n"
        #define LOOP_CLOBBERS "v0", "v1", "x9", "cc", "memory"
        void f(int n) { __asm__ volatile(LOOP_TEXT : [n] "+r"(n) :: LOOP_CLOBBERS); }"""),
    "arithmetic only": (False, """
        float32x4_t f(float32x4_t a, float32x4_t b, float32x4_t x) {
            __asm__("fmla %0.4s, %1.4s, %2.s[1]" : "+w"(a) : "w"(b), "w"(x)); return a; }"""),
    "prefetch only": (False, """
        void f(const float* p) { __asm__ volatile("prfm pldl1keep, [%0, #256]" :: "r"(p)); }"""),
    "empty ordering barrier": (False, """
        void f(float32x4_t& a) { __asm__ volatile("" : "+w"(a)); }"""),
    "a comment mentioning a load": (False, """
        // __asm__("ldr q0, [x0]") would need a memory clobber
        void f() {}"""),
}


def self_test():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for i, (label, (flagged, source)) in enumerate(SELF_TEST_CASES.items()):
            case = os.path.join(folder, str(i))
            os.mkdir(case)
            with open(os.path.join(case, "case.h"), "w") as f:
                f.write(source + "\n")
            if bool(check(case)) != flagged:
                failures.append(f"{label}: {'not ' if flagged else ''}flagged")
    if failures:
        print("check-asm-memory self-test failed:\n  " + "\n  ".join(failures), file=sys.stderr)
        return 1
    print(f"check-asm-memory self-test: {len(SELF_TEST_CASES)} cases pass")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    hits = check(root)
    for path, line, text in hits:
        print(f"{os.path.relpath(path)}:{line}: asm loads or stores without a memory operand or a \"memory\" "
              f"clobber: {text}", file=sys.stderr)
    if hits:
        return 1
    print("check-asm-memory: every asm statement that touches memory declares it")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
