//! The regular-expression engine of the workspace search, behind a C
//! interface (declared in vorn-tools/src/pattern_engine.h).
//!
//! A compiled pattern holds three things:
//! - the pattern as written, compiled with the engine's default options and
//!   limits: it decides whether one line matches, and its compile errors are
//!   the ones the search reports;
//! - a scan form, derived from the same syntax tree, that never matches a line
//!   feed and asserts nothing about positions: one search of a text of many
//!   lines finds the first line that may match, without a call per line;
//! - the longest literal text that every matching line contains, when there is
//!   one, for a prefilter that is faster than any automaton.
//!
//! Every entry point catches a panic and reports it as a failure value, so a
//! fault in the engine never unwinds into the host.

use std::panic::{catch_unwind, AssertUnwindSafe};
use std::ptr;

use memchr::memmem;
use regex::{Regex, RegexBuilder};
use regex_syntax::hir::{
    Class, ClassBytes, ClassBytesRange, ClassUnicode, ClassUnicodeRange, Group, GroupKind, Hir, HirKind, Literal,
    Repetition,
};

/// Returned by the position searches when nothing is found.
const NOT_FOUND: usize = usize::MAX;

/// Literals shorter than this occur too often to narrow a search down,
/// unless they hold a character outside ASCII.
const MINIMUM_LITERAL: usize = 3;

/// The scan form is internal, so it gets more room than the pattern itself:
/// its extra anchors and groups must never make it fail where the pattern
/// compiled. Should it fail all the same, lines are tested one by one.
const SCAN_SIZE_LIMIT: usize = 64 << 20;
const SCAN_NEST_LIMIT: u32 = 2000;
const SCAN_DFA_SIZE_LIMIT: usize = 16 << 20;

pub struct VornPattern {
    line: Regex,
    scan: Scan,
    literal: Vec<u8>,
    literal_ignores_ascii_case: bool,
    finder: Option<memmem::Finder<'static>>,
}

impl Clone for VornPattern {
    // A clone shares the compiled programs but has its own matching caches,
    // so threads that each use their own clone never contend for one.
    fn clone(&self) -> Self {
        VornPattern {
            line: self.line.clone(),
            scan: self.scan.clone(),
            literal: self.literal.clone(),
            literal_ignores_ascii_case: self.literal_ignores_ascii_case,
            finder: self.finder.clone(),
        }
    }
}

impl VornPattern {
    fn compile(written: &str) -> Result<VornPattern, String> {
        // Named groups are also written "(?<name>...)", which this version of
        // the engine knows only as "(?P<name>...)": a pattern it refuses is
        // tried again in that form, and the first refusal stands if that
        // fails too.
        let (line, rewritten) = match Regex::new(written) {
            Ok(line) => (line, None),
            Err(error) => match with_p_named_groups(written).map(|text| (Regex::new(&text), text)) {
                Some((Ok(line), text)) => (line, Some(text)),
                _ => return Err(error.to_string()),
            },
        };
        let pattern = rewritten.as_deref().unwrap_or(written);
        // The pattern compiled, so it parses; should the parse fail anyway,
        // the search falls back to testing every line.
        let tree = regex_syntax::ParserBuilder::new().build().parse(pattern).ok();
        let scan = tree.as_ref().map_or(Scan::EveryLine, compile_scan);
        let pieces = tree.as_ref().map(required_pieces).unwrap_or_default();
        let (literal, literal_ignores_ascii_case) = literal_bytes(&pieces);
        let rare = literal.iter().any(|byte| !byte.is_ascii());
        let (literal, literal_ignores_ascii_case) = if literal.len() < MINIMUM_LITERAL && !rare {
            (Vec::new(), false)
        } else {
            (literal, literal_ignores_ascii_case)
        };
        let finder = if literal.is_empty() || literal_ignores_ascii_case {
            None
        } else {
            Some(memmem::Finder::new(&literal).into_owned())
        };
        Ok(VornPattern { line, scan, literal, literal_ignores_ascii_case, finder })
    }
}

/// The pattern with each "(?<" that opens a named group (not a look-behind)
/// outside classes and escapes written "(?P<", or None when there is none.
fn with_p_named_groups(pattern: &str) -> Option<String> {
    let mut out = String::with_capacity(pattern.len() + 8);
    let mut changed = false;
    let mut class_depth = 0usize;
    let mut rest = pattern;
    while let Some(c) = rest.chars().next() {
        let mut taken = c.len_utf8();
        match c {
            '\\' => taken += rest[1..].chars().next().map_or(0, char::len_utf8),
            '[' => {
                class_depth += 1;
                // A "]" right after "[" or "[^" belongs to the class.
                let after = &rest[1..];
                let after = after.strip_prefix('^').unwrap_or(after);
                taken = rest.len() - after.len() + if after.starts_with(']') { 1 } else { 0 };
            }
            ']' if class_depth > 0 => class_depth -= 1,
            '(' if class_depth == 0 && rest.starts_with("(?<") && !rest.starts_with("(?<=") && !rest.starts_with("(?<!") => {
                out.push_str("(?P<");
                rest = &rest[3..];
                changed = true;
                continue;
            }
            _ => {}
        }
        out.push_str(&rest[..taken]);
        rest = &rest[taken..];
    }
    if changed {
        Some(out)
    } else {
        None
    }
}

// --- The scan form ---------------------------------------------------------

/// How lines that may match are found in a text of many lines.
#[derive(Clone)]
enum Scan {
    /// One search of the scan form finds the next line that may match.
    Form(Regex),
    /// No line can match (the pattern needs a line feed).
    Nothing,
    /// Every line is tested (the scan form could not be built).
    EveryLine,
}

/// The tree as a scan form: every zero-width assertion (anchor or word
/// boundary) dropped and no line feed matched, so that a match never spans
/// two lines and every line the pattern matches on its own holds a match of
/// the form. It finds a superset of the matching lines, each then tested
/// with the pattern itself; the automaton that runs it needs no look-around.
/// None when the tree cannot match without a line feed.
fn scan_form(tree: &Hir) -> Option<Hir> {
    Some(match tree.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => Hir::empty(),
        HirKind::Literal(Literal::Unicode('\n')) | HirKind::Literal(Literal::Byte(b'\n')) => return None,
        HirKind::Literal(literal) => Hir::literal(literal.clone()),
        HirKind::Class(Class::Unicode(class)) => {
            let mut class = class.clone();
            class.difference(&ClassUnicode::new([ClassUnicodeRange::new('\n', '\n')]));
            if class.ranges().is_empty() {
                return None;
            }
            Hir::class(Class::Unicode(class))
        }
        HirKind::Class(Class::Bytes(class)) => {
            let mut class = class.clone();
            class.difference(&ClassBytes::new([ClassBytesRange::new(b'\n', b'\n')]));
            if class.ranges().is_empty() {
                return None;
            }
            Hir::class(Class::Bytes(class))
        }
        HirKind::Repetition(repetition) => match scan_form(&repetition.hir) {
            // Printed, a repeated nothing would repeat what stands before it.
            Some(inner) if matches!(inner.kind(), HirKind::Empty) => Hir::empty(),
            Some(inner) => Hir::repetition(Repetition {
                kind: repetition.kind.clone(),
                greedy: repetition.greedy,
                hir: Box::new(inner),
            }),
            None if repetition.is_match_empty() => Hir::empty(),
            None => return None,
        },
        HirKind::Group(group) => {
            Hir::group(Group { kind: GroupKind::NonCapturing, hir: Box::new(scan_form(&group.hir)?) })
        }
        HirKind::Concat(items) => Hir::concat(items.iter().map(scan_form).collect::<Option<Vec<_>>>()?),
        HirKind::Alternation(items) => {
            let items: Vec<Hir> = items.iter().filter_map(scan_form).collect();
            if items.is_empty() {
                return None;
            }
            Hir::alternation(items)
        }
    })
}

fn compile_scan(tree: &Hir) -> Scan {
    let form = match scan_form(tree) {
        Some(form) => form,
        None => return Scan::Nothing,
    };
    let mut text = String::new();
    if regex_syntax::hir::print::Printer::new().print(&form, &mut text).is_err() {
        return Scan::EveryLine;
    }
    match RegexBuilder::new(&text)
        .size_limit(SCAN_SIZE_LIMIT)
        .dfa_size_limit(SCAN_DFA_SIZE_LIMIT)
        .nest_limit(SCAN_NEST_LIMIT)
        .build()
    {
        Ok(form) => Scan::Form(form),
        Err(_) => Scan::EveryLine,
    }
}

// --- The required literal --------------------------------------------------

#[derive(Clone, Copy)]
enum Piece {
    Exact(char),
    // An ASCII letter in either case, held in lower case.
    EitherCase(u8),
}

/// One character a class stands for: a class of one character, or of the two
/// cases of an ASCII letter and nothing else.
fn class_piece(class: &ClassUnicode) -> Option<Piece> {
    let ranges = class.ranges();
    let single = |range: &ClassUnicodeRange| if range.start() == range.end() { Some(range.start()) } else { None };
    match ranges {
        [only] => single(only).filter(|c| *c != '\n').map(Piece::Exact),
        [first, second] => {
            let (upper, lower) = (single(first)?, single(second)?);
            if upper.is_ascii_uppercase() && lower == upper.to_ascii_lowercase() {
                Some(Piece::EitherCase(lower as u8))
            } else {
                None
            }
        }
        _ => None,
    }
}

/// The text the tree matches when it can match only one text (zero-width
/// assertions add nothing to it), or None.
fn exact_pieces(tree: &Hir) -> Option<Vec<Piece>> {
    match tree.kind() {
        HirKind::Empty | HirKind::Anchor(_) | HirKind::WordBoundary(_) => Some(Vec::new()),
        HirKind::Literal(Literal::Unicode(c)) if *c != '\n' => Some(vec![Piece::Exact(*c)]),
        HirKind::Literal(Literal::Byte(b)) if b.is_ascii() && *b != b'\n' => Some(vec![Piece::Exact(*b as char)]),
        HirKind::Class(Class::Unicode(class)) => class_piece(class).map(|piece| vec![piece]),
        HirKind::Group(group) => exact_pieces(&group.hir),
        HirKind::Concat(items) => {
            let mut pieces = Vec::new();
            for item in items {
                pieces.extend(exact_pieces(item)?);
            }
            Some(pieces)
        }
        _ => None,
    }
}

fn keep_longer(best: &mut Vec<Piece>, candidate: Vec<Piece>) {
    if candidate.len() > best.len() {
        *best = candidate;
    }
}

/// The longest text that every match of the tree contains, as far as a walk
/// of concatenations, groups and repetitions of at least one can tell (empty
/// when none is known).
fn required_pieces(tree: &Hir) -> Vec<Piece> {
    if let Some(pieces) = exact_pieces(tree) {
        return pieces;
    }
    match tree.kind() {
        HirKind::Group(group) => required_pieces(&group.hir),
        HirKind::Repetition(repetition) if !repetition.is_match_empty() => required_pieces(&repetition.hir),
        HirKind::Concat(items) => {
            let mut best = Vec::new();
            let mut run = Vec::new();
            for item in items {
                if let Some(pieces) = exact_pieces(item) {
                    run.extend(pieces);
                    continue;
                }
                keep_longer(&mut best, std::mem::take(&mut run));
                keep_longer(&mut best, required_pieces(item));
            }
            keep_longer(&mut best, run);
            best
        }
        _ => Vec::new(),
    }
}

/// The literal's bytes, and whether ASCII letters in it match either case
/// (then they are in lower case; any other byte matches only itself).
fn literal_bytes(pieces: &[Piece]) -> (Vec<u8>, bool) {
    let mut bytes = Vec::new();
    let mut either_case = false;
    for piece in pieces {
        match piece {
            Piece::Exact(c) => {
                let mut buffer = [0u8; 4];
                bytes.extend_from_slice(c.encode_utf8(&mut buffer).as_bytes());
            }
            Piece::EitherCase(letter) => {
                bytes.push(*letter);
                either_case = true;
            }
        }
    }
    (bytes, either_case)
}

// --- The C interface -------------------------------------------------------

/// # Safety
/// `text` must point to `len` bytes of valid UTF-8.
unsafe fn as_text<'a>(text: *const u8, len: usize) -> &'a str {
    if len == 0 {
        ""
    } else {
        std::str::from_utf8_unchecked(std::slice::from_raw_parts(text, len))
    }
}

/// # Safety
/// `bytes` must point to `len` readable bytes.
unsafe fn as_bytes<'a>(bytes: *const u8, len: usize) -> &'a [u8] {
    if len == 0 {
        &[]
    } else {
        std::slice::from_raw_parts(bytes, len)
    }
}

fn give_error(message: String, error: *mut *mut u8, error_len: *mut usize) {
    let boxed = message.into_bytes().into_boxed_slice();
    let len = boxed.len();
    unsafe {
        *error_len = len;
        *error = Box::into_raw(boxed) as *mut u8;
    }
}

/// # Safety
/// `pattern` points to `len` bytes; `error` and `error_len` are writable.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_compile(
    pattern: *const u8,
    len: usize,
    error: *mut *mut u8,
    error_len: *mut usize,
) -> *mut VornPattern {
    *error = ptr::null_mut();
    *error_len = 0;
    let source = match std::str::from_utf8(as_bytes(pattern, len)) {
        Ok(source) => source,
        Err(_) => {
            give_error("pattern is not valid UTF-8".to_owned(), error, error_len);
            return ptr::null_mut();
        }
    };
    match catch_unwind(|| VornPattern::compile(source)) {
        Ok(Ok(compiled)) => Box::into_raw(Box::new(compiled)),
        Ok(Err(message)) => {
            give_error(message, error, error_len);
            ptr::null_mut()
        }
        Err(_) => {
            give_error("the pattern engine failed while compiling".to_owned(), error, error_len);
            ptr::null_mut()
        }
    }
}

/// # Safety
/// `error` was set by `vorn_pattern_compile` together with `len`.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_error_free(error: *mut u8, len: usize) {
    if !error.is_null() {
        drop(Box::from_raw(ptr::slice_from_raw_parts_mut(error, len)));
    }
}

/// # Safety
/// `pattern` came from `vorn_pattern_compile` or `vorn_pattern_clone`.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_clone(pattern: *const VornPattern) -> *mut VornPattern {
    match catch_unwind(AssertUnwindSafe(|| (*pattern).clone())) {
        Ok(copy) => Box::into_raw(Box::new(copy)),
        Err(_) => ptr::null_mut(),
    }
}

/// # Safety
/// `pattern` came from `vorn_pattern_compile` or `vorn_pattern_clone` and is
/// not used afterwards.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_free(pattern: *mut VornPattern) {
    if !pattern.is_null() {
        let _ = catch_unwind(AssertUnwindSafe(|| drop(Box::from_raw(pattern))));
    }
}

/// # Safety
/// `line` points to `len` bytes of valid UTF-8.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_matches_line(pattern: *const VornPattern, line: *const u8, len: usize) -> i32 {
    let pattern = &*pattern;
    let line = as_text(line, len);
    match catch_unwind(AssertUnwindSafe(|| pattern.line.is_match(line))) {
        Ok(true) => 1,
        Ok(false) => 0,
        Err(_) => -1,
    }
}

/// # Safety
/// `pattern` is valid.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_may_match_a_line(pattern: *const VornPattern) -> bool {
    !matches!((*pattern).scan, Scan::Nothing)
}

/// # Safety
/// `text` points to `len` bytes of valid UTF-8 and `start` is a character
/// boundary in it.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_scan(
    pattern: *const VornPattern,
    text: *const u8,
    len: usize,
    start: usize,
) -> usize {
    let scan = match &(*pattern).scan {
        Scan::Form(scan) => scan,
        Scan::Nothing => return NOT_FOUND,
        Scan::EveryLine => return start,
    };
    let text = as_text(text, len);
    match catch_unwind(AssertUnwindSafe(|| scan.shortest_match_at(text, start))) {
        Ok(Some(end)) => end,
        Ok(None) => NOT_FOUND,
        // Let the caller test the lines one by one.
        Err(_) => start,
    }
}

/// # Safety
/// `pattern` is valid.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_group_count(pattern: *const VornPattern) -> usize {
    (*pattern).line.captures_len() - 1
}

/// # Safety
/// `text` points to `len` bytes of valid UTF-8; `spans` has room for
/// `2 * groups` values.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_captures(
    pattern: *const VornPattern,
    text: *const u8,
    len: usize,
    spans: *mut usize,
    groups: usize,
) -> i32 {
    let pattern = &*pattern;
    let text = as_text(text, len);
    let found = catch_unwind(AssertUnwindSafe(|| {
        let mut locations = pattern.line.capture_locations();
        pattern.line.captures_read(&mut locations, text)?;
        for group in 0..groups {
            let (start, end) = locations.get(group + 1).unwrap_or((NOT_FOUND, NOT_FOUND));
            *spans.add(2 * group) = start;
            *spans.add(2 * group + 1) = end;
        }
        Some(())
    }));
    match found {
        Ok(Some(())) => 1,
        Ok(None) => 0,
        Err(_) => -1,
    }
}

/// # Safety
/// `pattern` is valid; the out pointers are writable.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_literal(
    pattern: *const VornPattern,
    literal: *mut *const u8,
    len: *mut usize,
    ignores_ascii_case: *mut bool,
) {
    let pattern = &*pattern;
    *literal = pattern.literal.as_ptr();
    *len = pattern.literal.len();
    *ignores_ascii_case = pattern.literal_ignores_ascii_case;
}

/// # Safety
/// `text` points to `len` readable bytes.
#[no_mangle]
pub unsafe extern "C" fn vorn_pattern_find_literal(
    pattern: *const VornPattern,
    text: *const u8,
    len: usize,
    start: usize,
) -> usize {
    let finder = match &(*pattern).finder {
        Some(finder) => finder,
        None => return NOT_FOUND,
    };
    if start > len {
        return NOT_FOUND;
    }
    let text = as_bytes(text, len);
    match finder.find(&text[start..]) {
        Some(at) => start + at,
        None => NOT_FOUND,
    }
}
