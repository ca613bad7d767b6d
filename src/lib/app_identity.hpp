// The program's identity, fixed at build time.
#pragma once

#include <string_view>

namespace quorvel {

inline constexpr std::string_view APP_NAME = "Quorvel";
inline constexpr std::string_view APP_VERSION = "0.3.0";
inline constexpr std::string_view APP_IDENTIFIER = "com.quorvel.desktop";

}  // namespace quorvel
