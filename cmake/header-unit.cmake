# Writes OUTPUT, the translation unit that compiles HEADER (a path under
# SOURCE_DIR/src) alone. The compiler finds what is missing in its own
# standard library only: GCC 12's headers still bring in <cstdint> through
# <string> and others, GCC 13's and clang's with libstdc++ 14 no longer do.
# So a header that names a fixed-width integer type and includes no
# <cstdint> is refused here on every compiler.
file(READ ${SOURCE_DIR}/src/${HEADER} text)
set(fixed_width "(^|[^A-Za-z0-9_])u?int(8|16|32|64|ptr|max)_t([^A-Za-z0-9_]|$)")
if(text MATCHES "${fixed_width}" AND NOT text MATCHES "#include <(cstdint|stdint[.]h)>")
  set(unit "#error \"src/${HEADER} names a fixed-width integer type without #include <cstdint>\"\n")
else()
  set(unit "#include \"${HEADER}\"\n")
endif()
file(WRITE ${OUTPUT} "${unit}")
