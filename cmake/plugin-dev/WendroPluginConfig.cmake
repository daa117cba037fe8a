# The Server plug-in contract, installed: share/cmake/WendroPlugin/ lies three
# levels below the prefix that holds include/wendro/.
get_filename_component(_wendro_plugin_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET Wendro::plugin)
  add_library(Wendro::plugin INTERFACE IMPORTED)
  set_target_properties(Wendro::plugin PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_wendro_plugin_prefix}/include/wendro"
    INTERFACE_COMPILE_FEATURES cxx_std_11)
endif()
unset(_wendro_plugin_prefix)
