# Every target of ours links this: warnings are errors everywhere.
add_library(merovane_warnings INTERFACE)
if(MSVC)
  target_compile_options(merovane_warnings INTERFACE /W4 /WX)
else()
  target_compile_options(merovane_warnings INTERFACE -Wall -Wextra -Wpedantic -Werror)
endif()
