# gw_embed_assets(OUTPUT source.cpp FUNCTION name DIR folder FILES file... [DEPENDS target-or-file...])
# Generates a C++ source whose function `gw::<name>()` answers the files of `folder` as a table
# of Brotli streams (see tools/embed_assets.mjs).
function(gw_embed_assets)
  cmake_parse_arguments(EMBED "" "OUTPUT;FUNCTION;DIR" "FILES;DEPENDS" ${ARGN})
  list(TRANSFORM EMBED_FILES PREPEND "${EMBED_DIR}/" OUTPUT_VARIABLE embedded_paths)
  add_custom_command(
    OUTPUT ${EMBED_OUTPUT}
    COMMAND node ${PROJECT_SOURCE_DIR}/tools/embed_assets.mjs --dir ${EMBED_DIR}
            --out ${EMBED_OUTPUT} --function ${EMBED_FUNCTION} ${EMBED_FILES}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/embed_assets.mjs ${embedded_paths} ${EMBED_DEPENDS}
    COMMENT "Embedding ${EMBED_DIR}"
    VERBATIM)
endfunction()
