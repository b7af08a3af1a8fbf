if(MEROVANE_SANITIZE)
  add_compile_options(-fsanitize=${MEROVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MEROVANE_SANITIZE})
endif()
