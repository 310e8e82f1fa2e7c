#pragma once

// The saved state's tag and property names. Stored projects know the state by them: never
// change them.
namespace StateNames
{
inline constexpr const char* root = "OrboState";
inline constexpr const char* customCurves = "CustomCurves";
inline constexpr const char* rsPoints = "rsPoints";
inline constexpr const char* vsPoints = "vsPoints";
} // namespace StateNames
