#pragma once
// How deep JSON text nests, told without parsing it: a parser that builds a
// value for every "[" of a long run of them spends far more memory than the
// text takes, so text from the network is measured first.
#include <cstddef>
#include <string_view>

namespace tarnwell::core {

// False when `text`, read as JSON, opens more than `max_depth` arrays and
// objects inside one another; brackets inside strings do not count. One pass,
// nothing allocated. True says nothing about whether the text is JSON.
bool json_depth_within(std::string_view text, std::size_t max_depth);

}  // namespace tarnwell::core
