# The layers of the library and of the programs around it: one table, read by the build
# (src/layers_build.cmake gives each target an include view of just what it may include, and
# checks every include of its folder before it compiles) and by docs/design.md's table (checked
# against this one by a test).
#
# A unit is one folder, named by its path from the top of the tree, with no folders inside it:
# the library's layers (src/<layer>), the parts of the tools (tools/<part>) and the stand-ins
# (standins/<name>). KLV_USES_<unit> lists what the unit's files may include besides their own
# folder: other units, "include" (the public header, KLVDMI.h) and "windows" (the Windows SDK's
# headers). A unit names another's header by that unit's folder name: "provider/location.h" for
# src/provider/location.h, "common/text.h" in a tool for tools/common/text.h. Nothing else is
# allowed: no relative path out of the folder, no header of a unit that is not listed, no
# Windows header where "windows" is not listed.
#
#   src/exports (KLVDMI.dll)  ->  dmi, mcode  ->  provider  ->  des, platform  ->  common
#                             ->  win32 (the seam bound to Win32: the library's only code that
#                                        includes Windows headers, used by src/exports alone)
#   des and up                ->  klvdmi (what the library shares with its tools: the only part
#                                        of the library the tools may include)
#   tools/<part>              ->  tools/common, klvdmi, KLVDMI.h, Windows
set(KLV_LAYERS common klvdmi platform des provider dmi mcode win32 exports)
set(KLV_USES_src/common "")
set(KLV_USES_src/klvdmi "")
set(KLV_USES_src/platform src/common)
set(KLV_USES_src/des src/klvdmi src/common)
set(KLV_USES_src/provider src/klvdmi src/des src/platform src/common)
set(KLV_USES_src/dmi src/provider src/klvdmi src/platform src/common)
set(KLV_USES_src/mcode src/provider src/klvdmi src/platform src/common)
set(KLV_USES_src/win32 src/platform src/common windows)
set(KLV_USES_src/exports
    src/dmi src/mcode src/provider src/klvdmi src/platform src/common src/win32 include)

# The tools: host programs of the public header, which see of the library's insides only
# src/klvdmi (through klvdmi_tools_support).
set(KLV_TOOL_PARTS common klvinfo klvsetup tolka)
# standins/vemora for "vemora/statuses.h" alone: the reference provider's statuses, which the
# tools' status table explains (its other headers need the provider's layers, which no tool sees).
set(KLV_USES_tools/common src/klvdmi standins/vemora include windows)
set(KLV_USES_tools/klvinfo tools/common src/klvdmi include windows)
set(KLV_USES_tools/klvsetup tools/common src/klvdmi include windows)
set(KLV_USES_tools/tolka tools/common include windows)

# The stand-ins for the libraries outside KLVDMI. The reference provider speaks the library's
# protocols with the library's own code for them.
set(KLV_STANDINS KLVGeneral KLVConverters vemora)
set(KLV_USES_standins/KLVGeneral windows)
set(KLV_USES_standins/KLVConverters windows)
set(KLV_USES_standins/vemora
    src/des src/provider src/klvdmi src/platform src/common src/win32 windows)

# Every unit, in the order above.
set(KLV_UNITS "")
foreach(layer IN LISTS KLV_LAYERS)
    list(APPEND KLV_UNITS src/${layer})
endforeach()
foreach(part IN LISTS KLV_TOOL_PARTS)
    list(APPEND KLV_UNITS tools/${part})
endforeach()
foreach(standin IN LISTS KLV_STANDINS)
    list(APPEND KLV_UNITS standins/${standin})
endforeach()

# The folders whose sources must each lie in a unit's folder.
set(KLV_UNIT_ROOTS src tools standins)
