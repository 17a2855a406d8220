# nuvra_embed_file(<target> <symbol> <file>): compiles <file> into <target> as
#   extern "C" const unsigned char <symbol>[]; extern "C" const unsigned long <symbol>_size;
# The bytes are followed by one NUL that the size does not count, so text
# files can be used as C strings.
function(nuvra_embed_file target symbol file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.c)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedRun.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
