#!/usr/bin/env python3
"""Writes the packed tables of text/UnicodeProperties from the Unicode data.

    gen_unicode_properties.py UNICODE-DATA-FOLDER OUTPUT-FILE

The properties are those of Unicode 3.0 for the Basic Multilingual Plane.
A code point counts as assigned when DerivedAge.txt dates it 3.0 or earlier.
Its general category comes from Python's unicodedata.ucd_3_2_0, the oldest
database at hand, but for the few characters that 3.2 moved; case partners and combining classes come from
UnicodeData.txt, kept only where both ends of a case pair are assigned.
Blocks that UnicodeData.txt gives as a First/Last range have their
properties at the two end points only, the last one being the block's last
code point assigned by 3.0.
"""

import sys
import unicodedata

VERSION = (3, 0)
BMP_SIZE = 0x10000
REPLACEMENT_CHARACTER = 0xFFFD
REPLACEMENT_KIND = 5

KIND_OF_CATEGORY = {
    'Lu': 1, 'Ll': 1, 'Lt': 1, 'Lm': 1, 'Lo': 1,
    'Mn': 2, 'Mc': 2, 'Me': 2,
    'Nd': 3, 'Nl': 3, 'No': 3,
    'Zs': 4, 'Zl': 4, 'Zp': 4,
    'Cc': 5, 'Cf': 5, 'Cs': 5, 'Co': 5,
    'Pc': 6, 'Pd': 6, 'Ps': 6, 'Pe': 6, 'Pi': 6, 'Pf': 6, 'Po': 6,
    'Sm': 7, 'Sc': 7, 'Sk': 7, 'So': 7,
    'Cn': 0,
}

# Characters that Unicode 3.2 moved to another category, given as they
# were in 3.0: the end-of-ayah sign was an enclosing mark, the Mongolian
# free variation selectors were format characters.
CATEGORY_IN_3_0 = {0x06DD: 'Me', 0x180B: 'Cf', 0x180C: 'Cf', 0x180D: 'Cf'}

MAX_RUN_COUNT = 0xFFFF
MAX_STEP = 0xFF


class DataError(Exception):
    pass


def data_lines(path):
    try:
        with open(path, encoding='utf-8') as f:
            for line in f:
                body = line.split('#', 1)[0].strip()
                if body:
                    yield line.rstrip('\n'), [field.strip() for field in body.split(';')]
    except OSError as e:
        raise DataError('cannot read %s: %s' % (path, e.strerror))


def hex_value(text, line):
    try:
        return int(text, 16)
    except ValueError:
        raise DataError('bad code point in line: ' + line)


def read_assigned(path):
    """Per BMP code point, whether DerivedAge.txt dates it VERSION or earlier."""
    assigned = [False] * BMP_SIZE
    for line, fields in data_lines(path):
        if len(fields) < 2:
            raise DataError('bad age line: ' + line)
        first, _, last = fields[0].partition('..')
        first = hex_value(first, line)
        last = hex_value(last, line) if last else first
        try:
            age = tuple(int(part) for part in fields[1].split('.'))
        except ValueError:
            raise DataError('bad age line: ' + line)
        if age <= VERSION:
            for cp in range(first, min(last, BMP_SIZE - 1) + 1):
                assigned[cp] = True
    return assigned


def read_unicode_data(path, assigned):
    """The First/Last blocks as (first, last assigned), and per code point its
    upper and lower partner and its combining class."""
    blocks = []
    upper, lower, combining = {}, {}, {}
    open_block = None
    for line, fields in data_lines(path):
        if len(fields) < 15:
            raise DataError('bad data line: ' + line)
        cp = hex_value(fields[0], line)
        if cp >= BMP_SIZE:
            break
        name = fields[1]
        if name.endswith(', First>'):
            open_block = cp
            continue
        if name.endswith(', Last>'):
            if open_block is None:
                raise DataError('range end without start: ' + line)
            if assigned[open_block]:
                last = cp
                while not assigned[last]:
                    last -= 1
                blocks.append((open_block, last))
            open_block = None
            continue
        try:
            combining[cp] = int(fields[3])
        except ValueError:
            raise DataError('bad combining class in line: ' + line)
        if fields[12]:
            upper[cp] = hex_value(fields[12], line)
        if fields[13]:
            lower[cp] = hex_value(fields[13], line)
    return blocks, upper, lower, combining


def kinds_of(assigned, blocks):
    category = unicodedata.ucd_3_2_0.category
    kinds = [0] * BMP_SIZE
    for cp in range(BMP_SIZE):
        if assigned[cp]:
            kinds[cp] = KIND_OF_CATEGORY[CATEGORY_IN_3_0.get(cp) or category(chr(cp))]
    for first, last in blocks:
        for cp in range(first + 1, last):
            kinds[cp] = 0
    kinds[REPLACEMENT_CHARACTER] = REPLACEMENT_KIND
    return kinds


def partner(mapping, cp, assigned):
    other = mapping.get(cp, cp)
    return other if other < BMP_SIZE and assigned[other] else cp


def ranges_of(values):
    """(first, count, value) for every run of equal non-zero values."""
    out = []
    cp = 0
    while cp < BMP_SIZE:
        if values[cp] == 0:
            cp += 1
            continue
        first = cp
        while cp < BMP_SIZE and values[cp] == values[first] and cp - first < MAX_RUN_COUNT:
            cp += 1
        out.append((first, cp - first, values[first]))
    return out


def case_runs(assigned, kinds, upper, lower):
    """(first, count, step, upper delta, lower delta): count code points from
    first, step apart, each with the same distances to its partners."""
    by_deltas = {}
    for cp in range(BMP_SIZE):
        up = partner(upper, cp, assigned)
        low = partner(lower, cp, assigned)
        if (up, low) == (cp, cp) or not assigned[cp]:
            continue
        if kinds[cp] == 0:
            raise DataError('U+%04X has a case partner but no kind' % cp)
        by_deltas.setdefault((up - cp, low - cp), []).append(cp)
    runs = []
    for (up_delta, low_delta), points in by_deltas.items():
        i = 0
        while i < len(points):
            first = points[i]
            step = points[i + 1] - first if i + 1 < len(points) else 1
            if step > MAX_STEP:
                step = 1
            count = 1
            while (i + count < len(points) and points[i + count] - points[i + count - 1] == step
                   and count < MAX_RUN_COUNT):
                count += 1
            runs.append((first, count, step, up_delta, low_delta))
            i += count
    runs.sort()
    return runs


def table_source(kind_ranges, cases, classes):
    out = ['// Generated by tools/gen_unicode_properties.py from UnicodeData.txt and',
           '// DerivedAge.txt, limited to Unicode 3.0, with the general categories of',
           '// Unicode 3.2. Do not edit.',
           '']

    def table(type_name, name, rows, row_text):
        out.append('constexpr %s %s[%d] = {' % (type_name, name, len(rows)))
        for row in rows:
            out.append('    ' + row_text(row) + ',')
        out.append('};')
        out.append('')

    table('TKindRange', 'kKindRanges', kind_ranges,
          lambda r: '{0x%04X, %d, %d}' % r)
    table('TCaseRun', 'kCaseRuns', cases,
          lambda r: '{0x%04X, %d, %d, %d, %d}' % r)
    table('TCombiningRange', 'kCombiningRanges', classes,
          lambda r: '{0x%04X, %d, %d}' % r)
    return '\n'.join(out)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: %s UNICODE-DATA-FOLDER OUTPUT-FILE\n' % argv[0])
        return 2
    folder, output = argv[1], argv[2]
    try:
        assigned = read_assigned(folder + '/DerivedAge.txt')
        blocks, upper, lower, combining = read_unicode_data(folder + '/UnicodeData.txt', assigned)
        kinds = kinds_of(assigned, blocks)
        # Only the marks carry a combining class.
        classes = [combining.get(cp, 0) if assigned[cp] and kinds[cp] == 2 else 0
                   for cp in range(BMP_SIZE)]
        text = table_source(ranges_of(kinds), case_runs(assigned, kinds, upper, lower), ranges_of(classes))
    except DataError as e:
        sys.stderr.write('%s\n' % e)
        return 1
    try:
        with open(output, 'w', encoding='ascii', newline='\n') as f:
            f.write(text)
    except OSError as e:
        sys.stderr.write('cannot write %s: %s\n' % (output, e.strerror))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
