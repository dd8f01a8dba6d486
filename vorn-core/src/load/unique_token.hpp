#pragma once
// Names that no other file of this process or of another one carries:
// "{pid}-{nanoseconds since the epoch}-{counter}". The counter is process-wide
// and atomic, so two tokens of one process always differ, whatever the clock.

#include <string>

namespace vorn::core::load {

std::string unique_token();

}  // namespace vorn::core::load
