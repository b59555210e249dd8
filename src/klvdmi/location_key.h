// The location key: the registry key under HKEY_LOCAL_MACHINE where the provider's path and
// keys are recorded. Every program that names it takes it from here: the library, the tools,
// the reference provider, the benchmarks and the NSIS installer (whose build reads the first
// definition below).
//
// Registry names ignore letter case, so the three forms name one key; each is the form that
// some operation is defined to pass. They are plain literals, so that each program takes the
// form it needs in its own character type: L"" KLV_LOCATION_KEY, u"" KLV_LOCATION_KEY_MIXED.
#pragma once

// The provider call's form, and the one the tools, the providers and the installer write.
#define KLV_LOCATION_KEY "SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs"
// SetupVemoraLib's, GetVemoraReg's and SetVemoraReg's.
#define KLV_LOCATION_KEY_MIXED "Software\\Tavrin Corporation\\Shared Info\\Shared DLLs"
// SetupOstraVemoraLib's, and that of the gate of GetUUID and of the Mcode readers.
#define KLV_LOCATION_KEY_LOWER "software\\tavrin corporation\\shared info\\shared dlls"
