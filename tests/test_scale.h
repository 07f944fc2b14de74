// How much of a long test to run. The sanitizer builds run 20 to 50 times slower than the
// normal one: there the long tests take reduced sizes (the normal build runs them whole), so
// that the whole suite stays quick on a two-core machine.
#pragma once

#ifdef PLIMO_SANITIZED
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
