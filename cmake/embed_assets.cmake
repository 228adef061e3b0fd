# Embeds web assets (HTML, CSS, JS, images) into the binary. Each file becomes a
# byte array; asset("web/pending/pending.html") returns its text at run time.
# The generated source is rebuilt whenever an asset changes.
function(embed_assets name files)
  set(out "${CMAKE_BINARY_DIR}/generated/${name}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DROOT=${CMAKE_SOURCE_DIR}/src "-DFILES=${files}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_assets_run.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/embed_assets_run.cmake
    COMMENT "Embedding web assets"
    VERBATIM)
  set(${name}_SOURCES "${out}" PARENT_SCOPE)
endfunction()
