# Sources of the product's libraries, one list per layer. A layer may use the
# layers above it in this file and nothing below it; the include folders of
# each library (cmake/layers.cmake) make the compiler hold it to that.

# Platform: plain C++ over the operating system. One implementation per
# operating system, chosen here rather than with preprocessor switches in
# feature code.
set(LUMETRA_PLATFORM_COMMON
  src/app/platform/meta.h
  src/app/platform/clock.h
  src/app/platform/clock.cpp
  src/app/platform/os.h
  src/app/platform/run_key.h
  src/app/platform/autostart.h
  src/app/platform/autostart.cpp
  src/app/platform/system_metrics.h
  src/app/platform/child_process.h
  src/app/platform/aida64_block.h
  src/app/platform/sensors.h
  src/app/platform/sensors.cpp
  src/app/platform/shared_library.h
  src/app/platform/nvml_api.h
  src/app/platform/sensor_nvml.h
  src/app/platform/sensor_nvml.cpp
  src/app/platform/hwinfo_block.h
  src/app/platform/hwinfo_block.cpp
  src/app/platform/fonts.h
  src/app/platform/fonts.cpp
  src/app/platform/files.h
  src/app/platform/session_events.h
  src/app/platform/session_events.cpp
)
if(WIN32)
  set(LUMETRA_PLATFORM_SOURCES ${LUMETRA_PLATFORM_COMMON}
    src/app/platform/win_text.h
    src/app/platform/os_win.cpp
    src/app/platform/run_key_win.cpp
    src/app/platform/autostart_win.cpp
    src/app/platform/system_metrics_win.cpp
    src/app/platform/child_process_win.cpp
    src/app/platform/aida64_block_win.cpp
    src/app/platform/hwinfo_block_win.cpp
    src/app/platform/shared_library_win.cpp
    src/app/platform/sensors_win.cpp
    src/app/platform/fonts_win.cpp
    src/app/platform/files_win.cpp
    src/app/platform/session_events_win.cpp
  )
else()
  set(LUMETRA_PLATFORM_SOURCES ${LUMETRA_PLATFORM_COMMON}
    src/app/platform/os_posix.cpp
    src/app/platform/run_key_none.cpp
    src/app/platform/autostart_xdg.cpp
    src/app/platform/system_metrics_linux.cpp
    src/app/platform/child_process_posix.cpp
    src/app/platform/aida64_block_posix.cpp
    src/app/platform/hwinfo_block_none.cpp
    src/app/platform/shared_library_posix.cpp
    src/app/platform/sysfs_files.h
    src/app/platform/sysfs_files.cpp
    src/app/platform/sensor_sysfs.h
    src/app/platform/sensor_sysfs_processor.cpp
    src/app/platform/sensor_sysfs_card.cpp
    src/app/platform/sensors_linux.cpp
    src/app/platform/fonts_fontconfig.cpp
    src/app/platform/files_posix.cpp
  )
  # The session's news: logind on the system bus (through sd-bus) on Linux,
  # nothing on other systems.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    list(APPEND LUMETRA_PLATFORM_SOURCES src/app/platform/session_events_logind.cpp)
  else()
    list(APPEND LUMETRA_PLATFORM_SOURCES src/app/platform/session_events_none.cpp)
  endif()
endif()

# Core: settings, values, texts, metrics, imaging, the device and the stream,
# on Qt Core and Gui.
set(LUMETRA_CORE_SOURCES
  src/app/core/value.h
  src/app/core/value.cpp
  src/app/core/paths.h
  src/app/core/paths.cpp
  src/app/core/settings/settings.h
  src/app/core/settings/settings.cpp
  src/app/core/settings/display_settings.h
  src/app/core/settings/display_settings.cpp
  src/app/core/text/i18n.h
  src/app/core/text/i18n.cpp
  src/app/core/text/python_format.h
  src/app/core/text/python_format.cpp
  src/app/core/text/i18n_strings.cpp
  src/app/core/imaging/imaging.h
  src/app/core/imaging/imaging.cpp
  src/app/core/imaging/imaging_resample.cpp
  src/app/core/imaging/imaging_rotate.cpp
  src/app/core/imaging/imaging_avx2.cpp
  src/app/core/imaging/imaging_dim.cpp
  src/app/core/imaging/imaging_parallel.h
  src/app/core/imaging/imaging_parallel.cpp
  src/app/core/imaging/imaging_kernels.h
  src/app/core/orientation.h
  src/app/core/orientation.cpp
  src/app/core/metrics/metrics.h
  src/app/core/text/text_util.h
  src/app/core/text/text_util.cpp
  src/app/core/metrics/metrics_snapshot.cpp
  src/app/core/metrics/metrics_local.cpp
  src/app/core/metrics/metrics_aida64.cpp
  src/app/core/metrics/metrics_aida64_loose.cpp
  src/app/core/metrics/metrics_hub.cpp
  src/app/core/metrics/metrics_source.h
  src/app/core/metrics/metrics_source.cpp
  src/app/core/device/device_sdk.h
  src/app/core/device/device_service.h
  src/app/core/device/device_service.cpp
  src/app/core/stream/stream_worker.h
  src/app/core/stream/stream_worker.cpp
  src/app/core/stream/stream_keeper.h
  src/app/core/stream/stream_keeper.cpp
  src/app/core/stream/session_service.h
  src/app/core/stream/session_service.cpp
  src/app/core/imaging/png_encoder.h
  src/app/core/imaging/png_encoder.cpp
  src/app/core/device/virtual_display.h
  src/app/core/device/virtual_display.cpp
  src/app/core/device/virtual_display_options.h
  src/app/core/device/virtual_display_options.cpp
  src/app/core/slideshow/slideshow.h
  src/app/core/slideshow/slideshow_folder.cpp
  src/app/core/slideshow/slideshow_decode.cpp
  src/app/core/slideshow/jpeg_reader.h
  src/app/core/slideshow/jpeg_reader.cpp
  src/app/core/slideshow/photo_formats.h
  src/app/core/slideshow/photo_formats.cpp
  src/app/core/slideshow/slideshow_album.cpp
)
# Script: the embedded interpreter, the `app` modules themes import, and the
# themes themselves.
set(LUMETRA_SCRIPT_SOURCES
  src/app/script/gil_deleter.h
  src/app/script/gil_deleter.cpp
  src/app/script/deadline.h
  src/app/script/deadline.cpp
  src/app/script/error_location.h
  src/app/script/error_location.cpp
  src/app/script/error_overlay.h
  src/app/script/error_overlay.cpp
  src/app/script/interpreter.h
  src/app/script/interpreter.cpp
  src/app/script/run_path.h
  src/app/script/run_path.cpp
  src/app/script/modules.h
  src/app/script/modules.cpp
  src/app/script/pil_image.h
  src/app/script/pil_image.cpp
  src/app/script/tarrow_backend.h
  src/app/script/tarrow_backend.cpp
  src/app/script/draw_utils_module.h
  src/app/script/draw_utils_module.cpp
  src/app/script/metrics_module.h
  src/app/script/metrics_module.cpp
  src/app/script/slideshow_module.h
  src/app/script/slideshow_module.cpp
  src/app/themes/theme.h
  src/app/themes/theme.cpp
  src/app/themes/loader.h
  src/app/themes/loader.cpp
  src/app/themes/starter.h
  src/app/themes/starter.cpp
  src/app/script/device_backend.h
  src/app/script/device_backend.cpp
)

# Control: what the window drives without being a widget: the theme library
# (discovery, rescan, live reload) and the stream control (stream, previews,
# slideshow hooks and the threads given up on), on Qt Core and the script
# layer. Its signals are facts; the window turns them into texts and widgets.
set(LUMETRA_CONTROL_SOURCES
  src/app/control/theme_folder_watch.h
  src/app/control/theme_folder_watch.cpp
  src/app/control/theme_tasks.h
  src/app/control/theme_tasks.cpp
  src/app/control/preview_worker.h
  src/app/control/preview_worker.cpp
  src/app/control/left_behind.h
  src/app/control/left_behind.cpp
  src/app/control/theme_library.h
  src/app/control/theme_library.cpp
  src/app/control/stream_control.h
  src/app/control/stream_control.cpp
)

# App: the widgets and the program's start-up.
set(LUMETRA_APP_SOURCES
  src/app/ui/app_main.h
  src/app/ui/app_main.cpp
  src/app/ui/startup_args.cpp
  src/app/ui/default_icon.cpp
  src/app/ui/virtual_display_window.h
  src/app/ui/virtual_display_window.cpp
  src/app/ui/preview_pane.h
  src/app/ui/preview_pane.cpp
  src/app/ui/status_line.h
  src/app/ui/status_line.cpp
  src/app/ui/folder_label.h
  src/app/ui/folder_label.cpp
  src/app/ui/text_colour.h
  src/app/ui/text_colour.cpp
  src/app/ui/panels/named.h
  src/app/ui/panels/header_row.h
  src/app/ui/panels/header_row.cpp
  src/app/ui/panels/theme_list_panel.h
  src/app/ui/panels/theme_list_panel.cpp
  src/app/ui/panels/slideshow_panel.h
  src/app/ui/panels/slideshow_panel.cpp
  src/app/ui/panels/screen_options_panel.h
  src/app/ui/panels/screen_options_panel.cpp
  src/app/ui/panels/stream_options_panel.h
  src/app/ui/panels/stream_options_panel.cpp
  src/app/ui/main_window.h
  src/app/ui/main_window.cpp
  src/app/ui/main_window_stream.cpp
  src/app/ui/main_window_themes.cpp
  src/app/ui/main_window_slideshow.cpp
  src/app/ui/main_window_display.cpp
  src/app/ui/tray.h
  src/app/ui/tray.cpp
  src/app/ui/about_dialog.h
  src/app/ui/about_dialog.cpp
)
