# The layers of the library, read both by the build (src/CMakeLists.txt, which gives each
# library an include view of just these folders) and by tests/architecture/check_layers.cmake
# (which reads every include of the sources against it).
#
# A layer is one folder of src/, with no folders inside it, and one library: the folder's
# name is the layer's. KLV_LAYER_USES_<layer> lists what the layer's sources may include
# besides their own folder: other layers, by folder, and groups of headers from outside src/
# (KLV_OUTSIDE_<group>), by whole include path. An include "a/b.h" belongs to layer a; an
# include whose folder is no layer's ("a/c/b.h", "b.h") belongs to none and is refused, unless
# a group the layer may use names it.
#
#   exports (KLVDMI.dll)  ->  dmi, mcode  ->  provider  ->  des, platform  ->  common
#                         ->  win32 (the seam bound to Win32: the only code that includes
#                                    <windows.h>, used only by the DLL's own files)
#   des and up            ->  klvdmi (what the library shares with its tools: the only part of
#                                    the library the tools may include)
set(KLV_LAYERS common klvdmi platform des provider dmi mcode win32 exports)
set(KLV_LAYER_USES_common "")
set(KLV_LAYER_USES_klvdmi "")
set(KLV_LAYER_USES_platform common)
set(KLV_LAYER_USES_des klvdmi common)
set(KLV_LAYER_USES_provider klvdmi des platform common)
set(KLV_LAYER_USES_dmi provider platform common)
set(KLV_LAYER_USES_mcode provider klvdmi platform common)
set(KLV_LAYER_USES_win32 platform common)
set(KLV_LAYER_USES_exports dmi mcode provider klvdmi platform common win32 public)

# The headers from outside src/ that a layer may name.
set(KLV_OUTSIDE_GROUPS public)
set(KLV_OUTSIDE_public KLVDMI.h)

# The only layer whose sources include Windows headers, and the headers that counts.
set(KLV_WINDOWS_LAYER win32)
set(KLV_WINDOWS_HEADERS windows.h psapi.h bcrypt.h winreg.h winbase.h wincrypt.h wintrust.h softpub.h)
