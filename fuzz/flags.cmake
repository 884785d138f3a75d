# Compile flags of the fuzzing build, set before the libraries are added so
# that every library is instrumented for libFuzzer and both sanitizers. The
# harnesses add -fsanitize=fuzzer when they link.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELDRA_FUZZ needs clang: libFuzzer is part of it")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -U_FORTIFY_SOURCE)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 offers <expected> only to compilers announcing concepts of
# level 202002L; clang 16 builds it but announces less until clang 19.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
endif()
