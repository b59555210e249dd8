// Whether a DLL file exports a name, read from the file's export table without loading it: no
// code of the file runs, and a provider of the other bitness is read as well as one of this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace klv::setup {

// True or false when the file is a PE image whose export table could be read; nothing when
// it cannot be opened or is not a well-formed PE image.
std::optional<bool> ExportsName(const std::wstring& file, std::string_view name);

}  // namespace klv::setup
