# tavrin_embed_assets(<target> <web_build_dir>)
#
# Packs <web_build_dir> with tavrin_asset_pack_tool and links the pack into
# <target>, where tavrin::AssetTable::embedded() serves it. The pack is rebuilt
# whenever a file in the web build changes, appears or disappears: the tool
# writes a depfile naming every file and directory it visited, and a directory's
# time changes when entries are added to or removed from it. The tool leaves
# an unchanged pack untouched, so re-packing the same files relinks nothing.
function(tavrin_embed_assets target dist_dir)
  get_filename_component(dist "${dist_dir}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dist}" OR NOT EXISTS "${dist}/index.html")
    message(FATAL_ERROR
      "Web build not found at ${dist} (no index.html).\n"
      "Build the web app first:  npm --prefix web run build\n"
      "or point TAVRIN_WEB_DIST at an existing build.")
  endif()

  set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}_assets")
  set(pack "${work}/assets.pack")
  set(depfile "${work}/assets.pack.d")
  set(asm "${work}/embedded_pack.S")
  file(MAKE_DIRECTORY "${work}")

  add_custom_command(
    OUTPUT "${pack}"
    COMMAND tavrin_asset_pack_tool --depfile "${depfile}" "${dist}" "${pack}"
    DEPENDS tavrin_asset_pack_tool "${dist}"
    DEPFILE "${depfile}"
    COMMENT "Packing web build ${dist} for ${target}"
    VERBATIM)

  string(REPLACE "\\" "\\\\" TAVRIN_PACK_FILE_ESCAPED "${pack}")
  string(REPLACE "\"" "\\\"" TAVRIN_PACK_FILE_ESCAPED "${TAVRIN_PACK_FILE_ESCAPED}")
  configure_file("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedded_pack.S.in" "${asm}" @ONLY)
  # The assembler's own dependency scan does not see .incbin.
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${pack}")

  add_library(${target}_embedded_assets OBJECT "${asm}")
  target_link_libraries(${target} PRIVATE ${target}_embedded_assets tavrin_assets)
endfunction()
