#pragma once

namespace merovane::form {

// The small letter of `c` by the system's Unicode case table, or `c` itself. Only characters
// of 16 bits change, as in the Windows table.
char32_t ToLowerCase(char32_t c);

}  // namespace merovane::form
