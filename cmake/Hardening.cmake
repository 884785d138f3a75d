# Warnings and hardening for every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic)
if(KELDRA_WERROR)
  add_compile_options(-Werror)
endif()

add_compile_options(-fstack-protector-strong)
if(NOT KELDRA_SANITIZE)
  # _FORTIFY_SOURCE needs optimisation; sanitizer builds do their own checking.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()
# -pie for executables only: given to a shared library's link, it would make
# an executable of it.
add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie> -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)

if(KELDRA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(KELDRA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
