// Files the Windows tests write for the programs they test (a provider's profile, a planted
// file), written whole or not at all: a write cut short by a full disk would otherwise leave an
// empty file that the program reads as a different one (the reference provider answers 53, "no
// such item", for an empty profile) and the test would blame the code it tests.
#pragma once

#include <string>

namespace klv::wine {

// Writes `bytes` to `path`, replacing what is there, and says whether it did. A file that
// cannot be opened, written whole or closed fails the current test with a message naming the
// file and the system's error, and is removed.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

}  // namespace klv::wine
