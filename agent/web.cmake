# Embeds every file under agent/web into quorvel_agent_lib (and so into the agent and
# the relay). The glob is re-checked at each build, so added files re-run the step;
# changed files re-run it through DEPENDS.
set(QV_WEB_DIR ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(QV_WEB_GEN ${CMAKE_CURRENT_BINARY_DIR}/generated/web_tree_data.cpp)
set(QV_EMBED_SCRIPT ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake)
file(GLOB_RECURSE QV_WEB_FILES CONFIGURE_DEPENDS LIST_DIRECTORIES false ${QV_WEB_DIR}/*)
# The list's hash is part of the command, so a removed file re-runs the step too.
string(MD5 QV_WEB_LIST_HASH "${QV_WEB_FILES}")

add_custom_command(
  OUTPUT ${QV_WEB_GEN}
  COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${QV_WEB_DIR} -DOUT=${QV_WEB_GEN} -DLIST_HASH=${QV_WEB_LIST_HASH} -P ${QV_EMBED_SCRIPT}
  DEPENDS ${QV_WEB_FILES} ${QV_EMBED_SCRIPT}
  COMMENT "Embedding the web tree"
  VERBATIM)
target_sources(quorvel_agent_lib PRIVATE ${QV_WEB_GEN})
