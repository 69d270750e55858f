#pragma once
// Colours of the dark theme.

namespace kestovan::app::theme {

inline constexpr const char* WINDOW_BACKGROUND = "#1a2744";

}  // namespace kestovan::app::theme
