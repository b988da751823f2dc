#!/usr/bin/env python3
"""Puts the sources of each unity-built target into groups whose file-scope names cannot collide.

Usage: unity_groups.py --sources FILE --headers-root DIR [--headers-root DIR ...] --size N
                      [--target-size TARGET=N ...] --output FILE

FILE has one line per source: `target<TAB>absolute path`, in the target's order. The output is a CMake
script that gives every source its UNITY_GROUP. A unity build compiles the sources of a group as one
translation unit, so two of them must not both define a name at namespace scope (a helper in an anonymous
namespace, a static function, a constant, a test fixture), a macro one defines must not be a word of
another, and a using-directive of one must not make a namespace's names meet another's file-scope names.
The reading below is lexical, not a compiler's: it errs towards keeping files apart, and what it misses
shows as a compile error of the unity source, mended by renaming the name in question.
"""
import argparse
import collections
import os
import re

STRIP = [
    (re.compile(r'//[^\n]*'), ''),
    (re.compile(r'/\*.*?\*/', re.S), ' '),
    (re.compile(r'R"([^(\s]*)\((.*?)\)\1"', re.S), '""'),
    (re.compile(r'"(?:\\.|[^"\\\n])*"'), '""'),
    (re.compile(r"'(?:\\.|[^'\\\n])*'"), "''"),
]
TYPES = [
    re.compile(r'(?:^|(?<=[;}]))\s*(?:template\s*<[^;{}]*>\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+'
               r'(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)\s*(?:final\s*)?(?::[^;{]*)?\{'),
    re.compile(r'(?:^|(?<=[;}]))\s*typedef\s+[^;]*?\b([A-Za-z_]\w*)\s*;'),
]
# `name =`, `name{`, `name[...] =` at namespace scope
VARIABLE = re.compile(r'(?:^|(?<=[;}]))\s*(?:\[\[[^\]]*\]\]\s*)?(?:static\s+|inline\s+|constexpr\s+|constinit\s+|const\s+|'
                      r'thread_local\s+|extern\s+)*[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*'
                      r'(?:\[[^\]]*\]\s*)?(?:=|\{)')
FUNCTION_MEANING = 'a function'
# `name(` with a return type before it; a qualified name is a member, defined once in its own file
FUNCTION = re.compile(r'(?:^|(?<=[;}]))\s*(?:template\s*<[^;{}]*>\s*)?(?:\[\[[^\]]*\]\]\s*)?((?:(?:static|inline|constexpr|'
                      r'consteval|extern)\s+)*)[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([A-Za-z_]\w*)\s*\(((?:[^(){};]|\([^(){};]*\))*)\)')
# an alias may be declared again for the same type, so it collides only with another meaning of its name
ALIAS = re.compile(r'(?:^|(?<=[;}]))\s*(template\s*<[^;{}]*>\s*)?using\s+([A-Za-z_]\w*)\s*=\s*([^;]*);')
# `using Other::name;` declares the name here; the same declaration again is no collision
USING_DECLARATION = re.compile(r'(?:^|(?<=[;}]))\s*using\s+(?!namespace\b)((?:[A-Za-z_]\w*::)+)([A-Za-z_]\w*)\s*;')
CLASS_HEAD = re.compile(r'\b(?:struct|class|union|enum)\b[^;{}()]*\{')
NAMESPACE_ALIAS = re.compile(r'\bnamespace\s+[A-Za-z_]\w*\s*=[^;]*;')
KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'else', 'sizeof', 'alignof', 'decltype', 'operator', 'main',
    'static_assert', 'new', 'delete', 'throw', 'case', 'default', 'do', 'namespace', 'using', 'template',
    'typename', 'class', 'struct', 'enum', 'union', 'const', 'constexpr', 'noexcept', 'requires', 'co_return',
    'co_await', 'co_yield',
}
MACRO_DEFINITION = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)', re.M)
MACRO_UNDEFINITION = re.compile(r'^[ \t]*#[ \t]*undef[ \t]+([A-Za-z_]\w*)', re.M)
PREPROCESSOR_LINE = re.compile(r'^[ \t]*#[^\n]*(?:\\\n[^\n]*)*', re.M)
USING_DIRECTIVE = re.compile(r'\busing\s+namespace\s+([A-Za-z_][\w:]*)\s*;')
METATYPE = re.compile(r'\bQ_DECLARE_METATYPE\s*\(([^)]*)\)')
WORD = re.compile(r'[A-Za-z_]\w*')


def stripped(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for pattern, replacement in STRIP:
        text = pattern.sub(replacement, text)
    return text


def namespace_level_text(text):
    """The text at namespace scope: a list of (innermost named namespace, in an anonymous one, text), where
    the text holds the declarations at that level with every nested body reduced to `{}`."""
    chunks = []
    # stack entries: ('ns', name, anonymous) or ('body',)
    stack = []
    current = []
    position = 0
    opener = re.compile(r'\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|\bextern\s+""\s*\{|[{}]')

    def flush():
        if current:
            names = [e[1] for e in stack if e[0] == 'ns' and e[1]]
            anonymous = any(e[0] == 'ns' and e[2] for e in stack)
            chunks.append(('::'.join(names), anonymous, ''.join(current)))
            current.clear()

    def at_namespace_level():
        return all(e[0] == 'ns' for e in stack)

    while True:
        match = opener.search(text, position)
        if not match:
            if at_namespace_level():
                current.append(text[position:])
            break
        if at_namespace_level():
            current.append(text[position:match.start()])
        token = match.group(0)
        if token.startswith('namespace') and at_namespace_level():
            flush()
            name = match.group(1)
            stack.append(('ns', name or '', name is None))
        elif token.startswith('extern') and at_namespace_level():
            flush()
            stack.append(('ns', '', False))
        elif token.endswith('{'):
            if at_namespace_level():
                current.append('{')
            stack.append(('body',))
        else:
            if not stack:
                position = match.end()
                continue
            if stack[-1][0] == 'ns':
                flush()
                stack.pop()
            else:
                stack.pop()
                if at_namespace_level():
                    current.append('}')
        position = match.end()
    flush()
    return chunks


def declared_names(chunk, internal):
    """The names a namespace-level chunk declares. Functions of a named namespace have external linkage
    unless static, so their overloads in several files are no collision; those are left out when not
    `internal` (the chunk is in no anonymous and no named namespace)."""
    chunk = NAMESPACE_ALIAS.sub(';', chunk)
    found = []
    for template, name, target in ALIAS.findall(chunk):
        found.append((name, (template + re.sub(r'\s+', '', target)) or True))
    chunk = ALIAS.sub(';', chunk)
    for scope, name in USING_DECLARATION.findall(chunk):
        found.append((name, 'using ' + scope + name))
    chunk = USING_DECLARATION.sub(';', chunk)
    for pattern in TYPES:
        found += [(name, True) for name in pattern.findall(chunk)]
    heads_removed = CLASS_HEAD.sub('{', chunk)
    found += [(name, True) for name in VARIABLE.findall(heads_removed)]
    for specifiers, name, parameters in FUNCTION.findall(heads_removed):
        if internal or 'static' in specifiers:
            found.append((name, FUNCTION_MEANING))
    return [(name, meaning) for name, meaning in found if name not in KEYWORDS]


class Source:
    def __init__(self, path):
        self.path = path
        text = stripped(path)
        self.macros = set(MACRO_DEFINITION.findall(text)) - set(MACRO_UNDEFINITION.findall(text))
        self.metatypes = {re.sub(r'\s+', '', m) for m in METATYPE.findall(text)}
        code = PREPROCESSOR_LINE.sub(' ', text)
        self.words = set(WORD.findall(code))
        chunks = namespace_level_text(code)
        # a using-directive in a function body opens its namespace there, beside every helper of the
        # enclosing namespaces, so every directive of the file counts
        self.usings = set(USING_DIRECTIVE.findall(code))
        self.names = set()
        self.aliases = {}
        self.functions = set()
        self.unqualified = set()
        self.anonymous_in = set()
        self.shadowing = None
        for namespace, anonymous, chunk in chunks:
            internal = anonymous or not namespace
            for name, meaning in declared_names(chunk, internal):
                if meaning is True:
                    self.names.add(name)
                elif meaning is FUNCTION_MEANING:
                    self.functions.add(name)
                else:
                    self.aliases[namespace + '::' + name] = meaning
                if internal:
                    self.unqualified.add(name)
                if anonymous and namespace:
                    self.anonymous_in.add((namespace.split('::')[-1], name))
        self.alias_names = {key.split('::')[-1] for key in self.aliases}
        self.unqualified_functions = self.functions & self.unqualified
        self.unqualified -= self.functions


class Namespaces(collections.defaultdict):
    """The headers' names by innermost namespace, and for every name the namespaces that truly declare it."""

    def __init__(self, *arguments):
        super().__init__(*arguments)
        self.declared_in = collections.defaultdict(set)

    def meant(self, name, scope):
        """The one namespace declaring `name` that `scope::name` can mean, or None where that is not certain."""
        meant = {origin for origin in self.declared_in.get(name, ())
                 if origin == scope or origin.endswith('::' + scope)}
        return meant.pop() if len(meant) == 1 else None


def header_names(roots):
    """Names declared at namespace scope in the project's headers, by innermost named namespace: for each, the
    names, the functions, the namespaces its using-directives open, and for every name the full paths of the
    namespaces that declare it (two namespaces can share an innermost name)."""
    by_namespace = Namespaces(lambda: (set(), set(), set(), collections.defaultdict(set)))
    declared_in = by_namespace.declared_in
    redeclared = []
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders if d not in ('node_modules', 'node', '.git')]
            for name in files:
                if not name.endswith(('.h', '.hpp')):
                    continue
                chunks = namespace_level_text(PREPROCESSOR_LINE.sub(' ', stripped(os.path.join(folder, name))))
                for namespace, _, chunk in chunks:
                    names, functions, opened, origins = by_namespace[namespace.split('::')[-1] if namespace else '']
                    opened.update(name.split('::')[-1] for name in USING_DIRECTIVE.findall(chunk))
                    for declared, meaning in declared_names(chunk, True):
                        if meaning is FUNCTION_MEANING:
                            functions.add(declared)
                        else:
                            names.add(declared)
                        if isinstance(meaning, str) and meaning.startswith('using '):
                            redeclared.append((origins, declared, meaning[len('using '):-len(declared) - 2], namespace))
                        else:
                            origins[declared].add(namespace)
                            declared_in[declared].add(namespace)
    # `using Other::name;` declares no new entity: its origin is the one namespace that declares the name and
    # that the spelled scope can mean from where it stands; where that is not certain, the declaration counts as
    # one of its own namespace
    for origins, declared, scope, namespace in redeclared:
        origins[declared].add(by_namespace.meant(declared, scope) or namespace)
    return by_namespace


def shadows(source, namespaces):
    """Whether a helper of the source's anonymous namespace (or of its file scope) has the name of something a
    header declares in the same namespace (or in one the source's using-directives open): any source after it
    that includes the header, however indirectly, would see the name mean two things, so the source is
    compiled with none other."""
    if source.shadowing is None:
        source.shadowing = False
        for namespace, name in source.anonymous_in:
            if name in namespace_names(namespaces, namespace):
                source.shadowing = True
        # the same at file scope, against the namespaces its using-directives open there
        own = source.unqualified | source.unqualified_functions | source.alias_names
        for used in source.usings:
            if namespace_names(namespaces, used) & own:
                source.shadowing = True
    return source.shadowing


def collide(a, b, namespaces):
    shared = (a.names | a.functions | a.alias_names) & (b.names | b.functions | b.alias_names)
    for name in shared:
        # only an alias or using-declaration met by the same one again stands
        meanings_a = {meaning for key, meaning in a.aliases.items() if key.split('::')[-1] == name}
        meanings_b = {meaning for key, meaning in b.aliases.items() if key.split('::')[-1] == name}
        if name in a.names or name in a.functions or name in b.names or name in b.functions:
            return True
        if meanings_a != meanings_b:
            return True
    if a.metatypes & b.metatypes:
        return True
    if a.macros & b.words or b.macros & a.words:
        return True
    if shadows(a, namespaces) or shadows(b, namespaces):
        return True
    # a using-directive of one source brings a namespace's names to the other's file scope, where they meet
    # the other's own names and those of the namespaces it uses
    # unless the name means the same declaration on both sides (a header's type reached through two
    # namespaces that both open the one declaring it)
    for first, second in ((a, b), (b, a)):
        own = second.unqualified | second.unqualified_functions | second.alias_names
        theirs = {name: {redeclared_origin(second, name, namespaces) or ('', second.path)} for name in own}
        for used in second.usings:
            for name, origins in namespace_entities(namespaces, used).items():
                theirs.setdefault(name, set()).update(origins)
        for used in first.usings - second.usings:
            brought = namespace_entities(namespaces, used)
            for name in brought.keys() & theirs.keys() & second.words:
                if brought[name] - theirs[name]:
                    return True
    return False


def redeclared_origin(source, name, namespaces):
    """Where the source's file-scope `using Other::name;` takes the name from, if certain and it has no other
    meaning of that name."""
    meanings = {meaning for key, meaning in source.aliases.items() if key.split('::')[-1] == name}
    if len(meanings) != 1 or name in source.names or name in source.functions:
        return None
    meaning = next(iter(meanings))
    if not isinstance(meaning, str) or not meaning.startswith('using ') or not meaning.endswith('::' + name):
        return None
    scope = meaning[len('using '):-len(name) - 2]
    return namespaces.meant(name, scope) if hasattr(namespaces, 'meant') else None


NAMESPACE_CACHE = {}
ENTITY_CACHE = {}


def opened_namespaces(namespaces, namespace):
    """The namespace keys a using-directive for the namespace brings: itself and, through the directives it
    holds itself, those it opens."""
    seen = set()
    pending = [namespace.split('::')[-1]]
    while pending:
        current = pending.pop()
        if current in seen or current not in namespaces:
            continue
        seen.add(current)
        pending += list(namespaces[current][2])
    return seen


def namespace_names(namespaces, namespace):
    """What a using-directive for the namespace brings: its names and those of the namespaces it opens."""
    key = namespace.split('::')[-1]
    cache = NAMESPACE_CACHE.setdefault(id(namespaces), {})
    if key not in cache:
        found = set()
        for current in opened_namespaces(namespaces, key):
            names, functions, _, _ = namespaces[current]
            found |= names | functions
        cache[key] = frozenset(found)
    return cache[key]


def namespace_entities(namespaces, namespace):
    """The same as a map from each name to the full paths of the namespaces that declare it."""
    key = namespace.split('::')[-1]
    cache = ENTITY_CACHE.setdefault(id(namespaces), {})
    if key not in cache:
        found = collections.defaultdict(set)
        for current in opened_namespaces(namespaces, key):
            names, functions, _, origins = namespaces[current]
            for name in names | functions:
                found[name] |= origins.get(name, {current})
        cache[key] = {name: frozenset(origins) for name, origins in found.items()}
    return cache[key]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--sources', required=True)
    parser.add_argument('--headers-root', action='append', default=[])
    parser.add_argument('--size', type=int, default=8)
    # a target whose sources are light takes more of them a group
    parser.add_argument('--target-size', action='append', default=[])
    parser.add_argument('--output', required=True)
    arguments = parser.parse_args()
    sizes = {}
    for entry in arguments.target_size:
        target, _, size = entry.partition('=')
        sizes[target] = int(size)

    by_target = collections.OrderedDict()
    with open(arguments.sources, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line:
                target, path = line.split('\t')
                by_target.setdefault(target, []).append(path)
    namespaces = header_names(arguments.headers_root)
    parsed = {}
    lines = []
    for target, paths in by_target.items():
        size = sizes.get(target, arguments.size)
        groups = []
        for path in sorted(paths):
            source = parsed.get(path) or parsed.setdefault(path, Source(path))
            home = None
            # the first group with room whose members all get on with this source
            for group in groups:
                if len(group) < size and not any(collide(source, other, namespaces) for other in group):
                    home = group
                    break
            if home is None:
                home = []
                groups.append(home)
            home.append(source)
        for index, group in enumerate(groups):
            for source in group:
                lines.append('set_property(SOURCE "%s" TARGET_DIRECTORY %s PROPERTY UNITY_GROUP "%s_%d")'
                             % (source.path, target, target, index))
    text = '\n'.join(lines) + '\n'
    old = None
    if os.path.exists(arguments.output):
        with open(arguments.output, encoding='utf-8') as f:
            old = f.read()
    if old != text:
        with open(arguments.output, 'w', encoding='utf-8') as f:
            f.write(text)


if __name__ == '__main__':
    main()
