# The bridge script ships inside the library as plain UTF-8 text.
nuvra_embed_file(nuvra_app nuvra_bridge_js ${CMAKE_CURRENT_LIST_DIR}/bridge.js)
