# Warnings on for every target of the project; -Werror only when asked, so a
# newer compiler on a developer's desk does not stop the build.
option(KESTRA_WERROR "Treat warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(KESTRA_WERROR)
  add_compile_options(-Werror)
endif()
