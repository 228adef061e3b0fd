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

// The bombs the tests use, made once: a font of 1 GiB, and 40 MiB of fills.
const std::string& font_bomb_pdf();
const std::string& slow_pdf();

}  // namespace tarnwell::tools::fixtures
