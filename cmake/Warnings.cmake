# Warnings and sanitizers apply to our own targets only (kestro_target_options).
function(kestro_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # A library the target does not use is not loaded at its start.
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  if(KESTRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(KESTRO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
