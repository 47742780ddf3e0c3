# The fuzz targets in the ordinary build: each one's check over its seed corpus, as a test. Included
# from the top CMakeLists.txt when the tests are built; scripts/fuzz.sh builds the real fuzzers.
function(notica_fuzz_replay name)
  add_executable(${name}_replay ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARGN})
  target_include_directories(${name}_replay PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_test(NAME FuzzSeeds.${name} COMMAND ${name}_replay ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
endfunction()

notica_fuzz_replay(note_decoder_fuzz notica_core)
notica_fuzz_replay(key_decoder_fuzz notica_terminal)
notica_fuzz_replay(mml_notation_fuzz notica_core)
notica_fuzz_replay(rtttl_notation_fuzz notica_core)
notica_fuzz_replay(beep_notation_fuzz notica_core)
notica_fuzz_replay(midi_file_fuzz notica_core)
if(NOTICA_BUILD_FRONTEND)
  notica_fuzz_replay(note_encoder_fuzz notica_core notica_frontend_core)
  notica_fuzz_replay(song_book_fuzz notica_frontend_core)
endif()
