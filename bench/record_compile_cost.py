"""Compile cost of a declared record on the configuration engine against the same shape on
the JSON record tables.

Generates two translation units with the same data: a top record of 34 fields, each field of
its own nested record type (plain, optional or a list of it, in turn), each nested record
holding a required string, an unsigned count, a flag, a list of strings, an optional string,
a float and an enumeration word. The configuration unit declares every record as a table and
reads the top record on both paths (document text, parsed table) and writes it back; the JSON
unit declares the same tables and reads and writes the top record as JSON text. Each unit is
compiled alone with the project's own compile command (taken from the build tree), one after
the other, and the processor time (user and system), wall time and peak memory of each compiler
run are printed; on a busy machine the processor time is the figure to compare.

Run after scripts/build, on an idle core:
    taskset -c 1 python3 bench/record_compile_cost.py [build-dir]
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
FIELDS = 34
FORMS = ['plain', 'optional', 'list']

# The members of a nested record N#: the member, its field on the configuration engine, its field
# on the JSON record tables.
NESTED = [
    ('std::string name;', 'field<&N#::name>("name").required()', 'json::field<&N#::name>("name")'),
    ('std::uint64_t count = 0;', 'field<&N#::count, engine::Usize>("count")',
     'json::field<&N#::count>("count", optional)'),
    ('bool enabled = false;', 'field<&N#::enabled>("enabled")', 'json::field<&N#::enabled>("enabled", optional)'),
    ('std::vector<std::string> items;', 'field<&N#::items>("items").omit_when_empty()',
     'json::field<&N#::items>("items", optional)'),
    ('std::optional<std::string> note;', 'field<&N#::note>("note")',
     'json::field<&N#::note>("note", {.required = false, .omit = json::Omit::when_absent})'),
    ('double ratio = 0;', 'field<&N#::ratio>("ratio")', 'json::field<&N#::ratio>("ratio", optional)'),
    ('Level level = Level::low;', 'field<&N#::level>("level")', 'json::field<&N#::level>("level", optional)'),
]


def nested(i, column, indent):
    """The struct N{i} and one column of NESTED for it, one line each."""
    struct = [f'struct N{i} {{'] + ['  ' + row[0] for row in NESTED] + ['};']
    return struct, [indent + row[column].replace('N#', f'N{i}') + ',' for row in NESTED]


def member_type(i):
    form = FORMS[i % len(FORMS)]
    if form == 'optional':
        return f'std::optional<N{i}>'
    if form == 'list':
        return f'std::vector<N{i}>'
    return f'N{i}'


def config_unit():
    out = ['#include <cstdint>', '#include <optional>', '#include <string>', '#include <vector>',
           '#include "platform/toml/document.hpp"',
           '#include "vorn-core/src/config/engine/engine.hpp"',
           'namespace probe {', 'namespace engine = vorn::core::config::engine;', 'using engine::field;',
           'enum class Level { low, high };',
           'const engine::Words<Level>& words_of(engine::Tag<Level>) {',
           '  static const engine::Words<Level> words{{Level::low, "low"}, {Level::high, "high"}};',
           '  return words;', '}']
    for i in range(FIELDS):
        struct, fields = nested(i, 1, '      ')
        out += struct + [f'const engine::Record<N{i}>& record_of(engine::Tag<N{i}>) {{',
                         f'  static const engine::Record<N{i}> record{{"N{i}", engine::UnknownKeys::refuse, {{']
        out += fields + ['  }};', '  return record;', '}']
    out.append('struct Top {')
    out += [f'  {member_type(i)} f{i};' for i in range(FIELDS)]
    out += ['};', 'const engine::Record<Top>& record_of(engine::Tag<Top>) {',
            '  static const engine::Record<Top> record{"Top", engine::UnknownKeys::skip, {']
    out += [f'      field<&Top::f{i}>("f{i}"),' for i in range(FIELDS)]
    out += ['  }};', '  return record;', '}',
            'bool read_both_and_write(const vorn::toml::Document& document, const vorn::toml::Value& table) {',
            '  auto text = engine::read_text<Top>(document.root());',
            '  auto value = engine::read_value<Top>(table);',
            '  vorn::toml::Value out;',
            '  return text && value && engine::write_value(*text, out);',
            '}', '}  // namespace probe']
    return '\n'.join(out) + '\n'


def json_unit():
    out = ['#include <cstdint>', '#include <optional>', '#include <string>', '#include <string_view>',
           '#include <vector>', '#include "platform/json/record.hpp"',
           'namespace probe {', 'namespace json = vorn::json;',
           'enum class Level { low, high };',
           'inline constexpr std::string_view level_words[] = {"low", "high"};',
           'inline constexpr json::EnumSpec level_spec{"Level", level_words};', '}  // namespace probe',
           'template <> struct vorn::json::Codec<probe::Level> : WordCodec<probe::Level, probe::level_spec> {};',
           'namespace probe {', 'inline constexpr json::FieldOptions optional{.required = false};']
    for i in range(FIELDS):
        struct, fields = nested(i, 2, '    ')
        out += struct + [f'inline constexpr json::Field<N{i}> n{i}_fields[] = {{'] + fields + ['};']
        out += [f'inline constexpr json::RecordSpec<N{i}> n{i}_record{{.name = "N{i}", .fields = n{i}_fields}};',
                '}  // namespace probe',
                f'template <> struct vorn::json::Codec<probe::N{i}> : RecordCodec<probe::n{i}_record> {{}};',
                'namespace probe {']
    out.append('struct Top {')
    out += [f'  {member_type(i)} f{i};' for i in range(FIELDS)]
    out += ['};', 'inline constexpr json::Field<Top> top_fields[] = {']
    out += [f'    json::field<&Top::f{i}>("f{i}", optional),' for i in range(FIELDS)]
    out += ['};',
            'inline constexpr json::RecordSpec<Top> top_record{.name = "Top", .fields = top_fields,'
            ' .unknown_fields = json::UnknownFields::skip};',
            'bool read_and_write(std::string_view text) {',
            '  auto top = json::read_record_text(text, top_record);',
            '  return top && !json::record_to_text(*top, top_record).empty();',
            '}', '}  // namespace probe']
    return '\n'.join(out) + '\n'


def compile_command(build_dir, source, output):
    """The project's compile command for config.cpp, pointed at another source."""
    compdb = subprocess.run(['ninja', '-C', build_dir, '-t', 'compdb'], check=True, capture_output=True,
                            text=True).stdout
    for entry in json.loads(compdb):
        if entry['file'].endswith('vorn-core/src/config/config.cpp'):
            args = shlex.split(entry['command'])
            break
    else:
        sys.exit(f'no compile command for config.cpp in {build_dir}: run scripts/build first')
    kept = []
    skip = 0
    for arg in args:
        if skip:
            skip -= 1
            continue
        if arg in ('-o', '-c', '-MT', '-MF'):
            skip = 1
            continue
        if arg == '-MD':
            continue
        kept.append(arg)
    return kept + ['-c', source, '-o', output]


def measure(command):
    result = subprocess.run(['/usr/bin/time', '-f', '%U %S %e %M'] + command, capture_output=True, text=True,
                            cwd=ROOT)
    if result.returncode != 0:
        sys.exit(result.stderr)
    user, system, wall, kilobytes = result.stderr.strip().splitlines()[-1].split()
    return float(user) + float(system), float(wall), int(kilobytes) / 1024


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, 'build')
    with tempfile.TemporaryDirectory() as scratch:
        rows = []
        for name, text in (('configuration engine', config_unit()), ('JSON record tables', json_unit())):
            source = os.path.join(scratch, re.sub(r'\W+', '_', name) + '.cpp')
            with open(source, 'w') as f:
                f.write(text)
            cpu, wall, megabytes = measure(compile_command(build_dir, source, source + '.o'))
            rows.append((cpu, wall, megabytes))
            print(f'{name:22} {cpu:7.2f} s cpu {wall:7.2f} s wall {megabytes:7.0f} MB', flush=True)
        (config_cpu, config_wall, config_mb), (json_cpu, json_wall, json_mb) = rows
        print(f'{"ratio":22} {config_cpu / json_cpu:7.2f} x     {config_wall / json_wall:7.2f} x      '
              f'{config_mb / json_mb:7.2f} x')


if __name__ == '__main__':
    main()
