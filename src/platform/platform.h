// The operations the library's logic needs from the machine, and nothing else.
//
// The logic never includes <windows.h>: it reaches Windows only through this interface. The DLL
// binds it to Win32 (src/win32), the native tests to a scripted fake that can fail any
// operation on demand. Each operation names the Win32 call it stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_range.h"
#include "common/types.h"

namespace klv {

// Opaque handles; every one is owned by one of the RAII owners in owners.h.
using KeyHandle = void*;     // HKEY
using ModuleHandle = void*;  // HMODULE
using EntryAddress = void*;  // FARPROC
using FixedMemory = void*;   // HGLOBAL of GMEM_FIXED memory: its own address
using FileHandle = void*;    // HANDLE of an open file (never INVALID_HANDLE_VALUE: null instead)

// Windows error codes the logic looks at: a registry value that is absent, or larger than the
// room given for it.
inline constexpr Status kErrorFileNotFound = 2;
inline constexpr Status kErrorMoreData = 234;

// Registry value types, as Windows numbers them.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

class Platform {
  public:
    virtual ~Platform() = default;

    // Registry, always under HKEY_LOCAL_MACHINE.
    // RegCreateKeyExW with options 0, KEY_ALL_ACCESS, no class, default security.
    virtual Status CreateKeyWithFullAccess(const Unit* path, KeyHandle* key) = 0;
    // RegOpenKeyExA with KEY_READ.
    virtual Status OpenKeyForReading(const char* path, KeyHandle* key) = 0;
    // RegQueryValueExW: *size is the capacity in bytes on entry, the value's size on return.
    virtual Status QueryValue(KeyHandle key, const Unit* name, std::uint32_t* type, std::byte* data,
                              std::uint32_t* size) = 0;
    // RegQueryValueExA, the same contract with ANSI names and string data.
    virtual Status QueryValueAnsi(KeyHandle key, const char* name, std::uint32_t* type,
                                  std::byte* data, std::uint32_t* size) = 0;
    // RegSetValueExW with REG_SZ.
    virtual Status SetStringValue(KeyHandle key, const Unit* name, const std::byte* data,
                                  std::uint32_t size) = 0;
    // RegCloseKey.
    virtual void CloseKey(KeyHandle key) = 0;

    // Modules.
    // LoadLibraryW by full path; null on failure. The path is never narrowed to the ANSI code
    // page, whose best-fit conversion could name another file.
    virtual ModuleHandle LoadLibraryByPath(const Unit* path) = 0;
    // GetProcAddress; null when the module has no such entry.
    virtual EntryAddress FindEntry(ModuleHandle module, const char* name) = 0;
    // Calls a provider entry found by FindEntry (cdecl, five arguments, signed status).
    virtual Status CallProviderEntry(EntryAddress entry, std::uint8_t* challenge,
                                     std::uint8_t* authenticator, std::int32_t item,
                                     std::uint8_t* data, std::int32_t* count) = 0;
    // Calls a keyed provider entry found by FindEntry (cdecl, five arguments, signed status):
    // a 32-byte challenge read only, 32 bytes for the tag, the item, the data, the count.
    virtual Status CallKeyedEntry(EntryAddress entry, const std::uint8_t* challenge,
                                  std::uint8_t* tag, std::int32_t item, std::uint8_t* data,
                                  std::int32_t* count) = 0;
    // FreeLibrary.
    virtual void FreeLibrary(ModuleHandle module) = 0;
    // GetModuleFileNameW for the process's main module: units written without the NUL, 0 on
    // failure; a name that does not fit is cut and NUL-terminated, and capacity is returned.
    virtual std::uint32_t HostExecutablePath(Unit* buffer, std::uint32_t capacity) = 0;
    // GetModuleHandleW: a module loaded in this process under that file name, or null.
    virtual ModuleHandle FindLoadedModule(const Unit* fileName) = 0;
    // GetModuleFileNameExW(GetCurrentProcess(), module, ...): units written, 0 on failure.
    virtual std::uint32_t LoadedModulePath(ModuleHandle module, Unit* buffer,
                                           std::uint32_t capacity) = 0;

    // The provider's file, held while its signature is checked and it is loaded.
    // CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING): while the handle is open
    // nobody can write, replace, rename or delete the file, and it succeeds only when nobody
    // holds the file open for writing or deleting. The Windows error on failure.
    virtual Status OpenFileHeld(const Unit* path, FileHandle* file) = 0;
    // CloseHandle.
    virtual void CloseFile(FileHandle file) = 0;
    // GetFileSizeEx: the held file's size in bytes (it cannot change while the handle is held).
    // False when it cannot be had.
    virtual bool HeldFileSize(FileHandle file, std::uint64_t* size) = 0;
    // One ReadFile through `file` from its file position, which a handle just opened has at the
    // start and each read moves on (the verification moves it too, so reads come before it):
    // up to `capacity` bytes into `buffer`, *read of them (fewer at the end of the file, none
    // past it). False when they cannot be read.
    virtual bool ReadHeldFile(FileHandle file, std::uint8_t* buffer, std::uint32_t capacity,
                              std::uint32_t* read) = 0;
    // WinVerifyTrust (Authenticode, revocation not checked, nothing fetched from the network) of
    // the file `path` names, read through `file`. 0 when the signature verifies, and then
    // `signer` holds the SHA-256 of the signing certificate's DER encoding; otherwise the
    // HRESULT (TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST, ...).
    virtual Status VerifyHeldFileSignature(const Unit* path, FileHandle file,
                                           std::uint8_t (&signer)[kSha256Bytes]) = 0;

    // Time and memory.
    // GetTickCount: milliseconds since the system started.
    virtual std::uint32_t TickCount() = 0;
    // GlobalAlloc(GMEM_FIXED, bytes): uncleared memory, null on failure.
    virtual FixedMemory AllocateFixed(std::size_t bytes) = 0;
    // GlobalFree.
    virtual void FreeFixed(FixedMemory memory) = 0;

    // Cryptography (CNG, bcrypt.dll).
    // BCryptGenRandom with the system's preferred generator: false on failure.
    virtual bool GenerateRandom(std::uint8_t* bytes, std::size_t count) = 0;
    // HMAC-SHA-256 under `key` over `parts` in order (BCryptCreateHash on the HMAC-SHA-256
    // algorithm, BCryptHashData per part, BCryptFinishHash): false on failure.
    virtual bool HmacSha256(const std::uint8_t* key, std::size_t keySize, const ByteRange* parts,
                            std::size_t partCount, std::uint8_t (&tag)[kSha256Bytes]) = 0;

    // Text.
    // MultiByteToWideChar(CP_ACP, 0, text, length, out, capacity): units written, 0 on failure.
    virtual std::int32_t AnsiToUtf16(const char* text, std::int32_t length, Unit* out,
                                     std::int32_t capacity) = 0;
    // GetLastError.
    virtual Status LastError() = 0;

    // Console.
    // The standard narrow output stream (8-bit text).
    virtual void WriteStdout(std::string_view text) = 0;
    virtual void FlushStdout() = 0;
    // Wide formatted output of one complete line to standard output.
    virtual void PrintWide(const Unit* line) = 0;

    // Sibling libraries of the same maker.
    // KLVGeneral.dll: the text of source without its trailing blanks, into destination.
    virtual void RTrim(const Unit* source, Unit* destination) = 0;
    // KLVConverters.dll: bytes as hexadecimal text into text (capacity counts the NUL).
    virtual Unit* BinaryToAHex(Unit* text, std::int32_t capacity, const std::uint8_t* bytes,
                               std::int32_t count) = 0;
    // KLVConverters.dll: the value of the leading hexadecimal digits of text.
    virtual std::int32_t Htoi(const Unit* text) = 0;
};

}  // namespace klv
