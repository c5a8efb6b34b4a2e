// Where the registry files live.
#pragma once

#include <string>
#include <string_view>

namespace registry {

// An executable's path with its last two components removed (a component is
// dropped only where a "/" exists).
std::string dirTwoLevelsUp(std::string_view exePath);

}  // namespace registry
