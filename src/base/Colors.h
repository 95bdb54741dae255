#pragma once
// Colours are 0x00BBGGRR values, named as the drawing library names them.

namespace colors {
inline constexpr int clBlack = 0x000000;
inline constexpr int clRed = 0x0000FF;
inline constexpr int clLime = 0x00FF00;
inline constexpr int clYellow = 0x00FFFF;
inline constexpr int clBlue = 0xFF0000;
inline constexpr int clAqua = 0xFFFF00;
inline constexpr int clWhite = 0xFFFFFF;
inline constexpr int clSilver = 0xC0C0C0;
inline constexpr int clGreen = 0x008000;
inline constexpr int clOlive = 0x008080;
}  // namespace colors
