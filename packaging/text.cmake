# Line-by-line reading for the packaging scripts. The text is never turned
# into a CMake list, which would split it at every ';' and treat brackets
# specially.

# Takes the first line (without its line feed) off the text held in the
# variable named by text_var and puts it into the variable named by line_var.
function(kestrion_pop_line text_var line_var)
  string(FIND "${${text_var}}" "\n" end)
  if(end EQUAL -1)
    set(line "${${text_var}}")
    set(rest "")
  else()
    string(SUBSTRING "${${text_var}}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${${text_var}}" ${end} -1 rest)
  endif()
  set(${line_var} "${line}" PARENT_SCOPE)
  set(${text_var} "${rest}" PARENT_SCOPE)
endfunction()

# Writes the whole file at once under a temporary name and then renames it,
# so that a failed run never leaves half a file behind for the build to use.
function(kestrion_write_file path content)
  file(WRITE "${path}.tmp" "${content}")
  file(RENAME "${path}.tmp" "${path}")
endfunction()
