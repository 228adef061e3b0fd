#pragma once
// Small PDFs that cost a renderer far more than their size: each is a few
// dozen KB on disk.
#include <cstddef>
#include <string>

namespace tarnwell::tools::fixtures {

// One page showing text in a TrueType font whose program is `inflated` zero
// bytes, deflated eight times over (a chain of eight FlateDecode filters).
std::string make_font_bomb_pdf(std::size_t inflated);

// One page whose content stream is `inflated` bytes of fills of the whole
// page ("0 0 612 792 re f"), deflated: minutes to draw.
std::string make_slow_pdf(std::size_t inflated);

// Where the inflating stream of an object stream bomb lies.
enum class BombIn { object_stream, xref_stream };

// One page whose catalog, page tree and page lie in an object stream, found
// through a cross-reference stream. The stream `where` names is padded to
// `inflated` bytes (spaces, or zero bytes after the entries) and deflated
// eight times over; the other is deflated once.
std::string make_object_stream_bomb_pdf(std::size_t inflated, BombIn where);

// The same page, costing the reader by the number of objects rather than the
// bytes: in the object stream, the page holds an array of `count` zeros; in
// the cross-reference stream, `count` more objects are listed. Deflated once.
std::string make_many_objects_pdf(std::size_t count, BombIn where);

// Where the tokens of a plain file (one without object streams) lie.
enum class PlainTokens {
  in_one_object,  // the page's /Extra array of `count` zeros
  after_endobj,   // the same array, with a misplaced "endobj" near its start
  unreferenced,   // an array of `count` zeros in an object nothing refers to
};

// One page in a plain file with an array of `count` zeros, as `where` says:
// the library parses every token of the page's /Extra array, and none of an
// object nothing refers to.
std::string make_plain_tokens_pdf(std::size_t count, PlainTokens where);

// One page whose objects lie in an object stream whose /Length is kept in a
// second object stream, padded to `inflated` bytes and deflated eight times.
std::string make_length_in_object_stream_pdf(std::size_t inflated);

// The bombs the tests use, made once: a font of 1 GiB, 40 MiB of fills, and
// an object stream of 1 GiB, and a cross-reference stream of 1 GiB.
const std::string& font_bomb_pdf();
const std::string& slow_pdf();
const std::string& object_stream_bomb_pdf();
const std::string& xref_stream_bomb_pdf();

}  // namespace tarnwell::tools::fixtures
