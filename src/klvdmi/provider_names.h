// The names under the location key and the provider's entry names. Every program that names
// one takes it from here: the library, the tools, the reference provider and the benchmarks
// (the NSIS installer's build reads these definitions as it reads the location key's).
//
// Plain literals, so that each program takes the character type it needs:
// L"" KLV_VALUE_PROVIDER_KEY, u"" KLV_VALUE_LOCATION.
#pragma once

// REG_SZ: the provider's full path.
#define KLV_VALUE_LOCATION "vemora.dll"
// REG_BINARY, 8 bytes: the chain's DES key.
#define KLV_VALUE_PROVIDER_KEY "ProviderKey"
// REG_BINARY, 32 bytes: the keyed hash's key.
#define KLV_VALUE_PROVIDER_KEY256 "ProviderKey256"
// REG_DWORD: 1 forbids the chain; only absent or a 4-byte 0 allows it.
#define KLV_VALUE_REQUIRE_KEYED_REPLIES "RequireKeyedReplies"
// REG_BINARY: the SHA-256 of each certificate allowed to sign the provider, 32 bytes each.
#define KLV_VALUE_PROVIDER_SIGNERS "ProviderSigners"

// The provider's entries: the DES chain's and the keyed hash's.
#define KLV_ENTRY_CHAIN "_vemora2"
#define KLV_ENTRY_KEYED "_vemora3"
