"""Every row of requests.def has its call in <tarn-connector/client.h>, its
method in tarn_connector.py and (when built) in TarnConnector.java, with one
parameter per payload field, named as the row names it, in order, and the
Java method sends the row's letter; the shared library exports exactly the
header's calls, under its version node.

Usage: client_rows_test.py REQUESTS_DEF CLIENT_H PYTHON_DIR LIBRARY [JAVA_SOURCE]"""
import inspect
import re
import subprocess
import sys


def rows(requests_def):
    text = open(requests_def).read()
    found = re.findall(r'^TARN_REQUEST\(\'(.)\', "(\w+)", "([SI]*)", "([A-Z ]*)"',
                       text, re.M)
    if len(found) != text.count('\nTARN_REQUEST('):
        sys.exit('FAIL: could not read every row of ' + requests_def)
    return [(letter, name, fields, arguments.lower().split())
            for letter, name, fields, arguments in found]


# A generated Java method: its name, parameters and the letter it sends.
JAVA_METHOD = re.compile(r'public \w+ (\w+)\(([^)]*)\) throws IOException \{\s*'
                         r'return \w+\(\'(.)\'')


def java_failures(java_source, table):
    text = open(java_source).read()
    methods = {name: (parameters, letter) for name, parameters, letter in JAVA_METHOD.findall(text)}
    failures = []
    for letter, name, fields, words in table:
        if name == 'close':
            if 'public synchronized void close()' not in text:
                failures.append('q close: no close() in ' + java_source)
            continue
        types = ['String' if f == 'S' else 'int' for f in fields]
        parameters = ', '.join('%s %s' % (t, w) for t, w in zip(types, words))
        if methods.get(name) != (parameters, letter):
            failures.append('%s %s: the Java method is %s, not (%s) sending %s'
                            % (letter, name, methods.get(name), parameters, letter))
    return failures


def main():
    requests_def, header, python_dir, library = sys.argv[1:5]
    java_source = sys.argv[5] if len(sys.argv) > 5 else None
    sys.path.insert(0, python_dir)
    import tarn_connector
    prototypes = open(header).read()
    failures = []
    for letter, name, fields, words in rows(requests_def):
        types = ['const char *' if f == 'S' else 'int32_t ' for f in fields]
        parameters = ''.join(', %s%s' % (t, w) for t, w in zip(types, words))
        call = 'int tcn_req_%s(tarn_connector_t *tcn%s' % (name, parameters)
        if call not in prototypes:
            failures.append('%s %s: no "%s" in %s' % (letter, name, call, header))
        method = getattr(tarn_connector.Connection, name, None)
        if method is None:
            failures.append('%s %s: no method in tarn_connector' % (letter, name))
            continue
        got = list(inspect.signature(method).parameters)[1:]
        if got != words:
            failures.append('%s %s: the method takes %s, not %s' % (letter, name, got, words))
        if name != 'close' and tarn_connector._ROWS.get(letter, ('',))[0] != name:
            failures.append('%s %s: not in the module\'s rows' % (letter, name))
    if java_source:
        failures += java_failures(java_source, rows(requests_def))
    declared = set(re.findall(r'^TCN_API [^(]*?\b(tcn_\w+)\(', prototypes, re.M))
    dynsym = subprocess.run(['nm', '-D', '--defined-only', library], check=True,
                            capture_output=True, text=True).stdout.split()
    exported = {name.split('@')[0] for name in dynsym[2::3]}
    exported.discard('TARN_CONNECTOR_0')
    if exported != declared:
        failures.append('exported but not declared: %s; declared but not exported: %s'
                        % (sorted(exported - declared), sorted(declared - exported)))
    for f in failures:
        print('FAIL: ' + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


main()
