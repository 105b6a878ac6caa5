# Compiles the JUCE modules once, into zelvo_core, and hands their headers and
# configuration on to everything that links zelvo_core. Linking the module targets
# publicly instead would compile every module again into each program and test.
set(ZELVO_JUCE_MODULES
  juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
  juce::juce_gui_basics juce::juce_audio_basics juce::juce_audio_formats juce::juce_cryptography)

target_link_libraries(zelvo_core
  PRIVATE ${ZELVO_JUCE_MODULES} juce::juce_recommended_config_flags
  PUBLIC PkgConfig::CODECS juce::pkgconfig_JUCE_IMG_LINUX_DEPS zipwriter)

foreach(module IN LISTS ZELVO_JUCE_MODULES)
  target_include_directories(zelvo_core PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(zelvo_core PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()

target_compile_definitions(zelvo_core PUBLIC
  JUCE_STANDALONE_APPLICATION=1
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_USE_CURL=1
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  # The program asks its questions with asynchronous boxes; the loops are for tests that pump messages.
  JUCE_MODAL_LOOPS_PERMITTED=1
  JUCE_APPLICATION_NAME_STRING="Zelvo"
  JUCE_APPLICATION_VERSION_STRING="1.0")
target_include_directories(zelvo_core PUBLIC ${PROJECT_SOURCE_DIR})
