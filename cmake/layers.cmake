# Each layer's library sees only its own folders and those of the layers it
# links: its public include folder holds links to just those folders, so an
# include of a higher layer's header does not compile ("No such file"). The
# tree's own src/ is never an include folder.
# Folders are named from src/, e.g. app/core.
function(lumetra_layer_folders target)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${LUMETRA_SOURCE_ROOT}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
