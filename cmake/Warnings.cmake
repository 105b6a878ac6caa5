# Our own code builds without warnings; a new one fails the build (and so CI).
# The framework's headers are system headers (see JuceModules.cmake), so its own
# warnings stay out of this.
option(ZELVO_WARNINGS_AS_ERRORS "Fail the build on a warning in Zelvo's own code" ON)

add_library(zelvo_warnings INTERFACE)
# Results are small structs whose members have defaults; leaving the trailing ones out
# of a braced initializer is how they are meant to be written.
target_compile_options(zelvo_warnings INTERFACE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                                                 -Wno-missing-field-initializers)
if(ZELVO_WARNINGS_AS_ERRORS)
  target_compile_options(zelvo_warnings INTERFACE -Werror)
endif()
