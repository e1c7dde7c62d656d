# Lumetra is a GUI program on Windows: the Run key starts it at every log-on,
# and a console program would open a console window beside the tray icon.
# The Windows lane builds a stand-in with the same function and checks the
# subsystem that the linker wrote.
function(lumetra_gui_program target)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
endfunction()
