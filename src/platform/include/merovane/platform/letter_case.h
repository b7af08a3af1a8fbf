#pragma once

namespace merovane {

// The capital and the small letter of `c` by the system's Unicode case table, or `c` itself.
// As in NTFS's and Windows' own tables, only characters of 16 bits change, and only into
// characters of 16 bits.
char32_t UpperCase(char32_t c);
char32_t LowerCase(char32_t c);

}  // namespace merovane
