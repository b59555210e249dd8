#include "pe_exports.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/owners.h"

namespace klv::setup {
namespace {

// A provider is a small DLL; a file larger than this is not read whole.
constexpr std::uint64_t kLargestImage = 64u << 20;

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::wstring& file) {
    const tools::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
    if (!handle.valid()) return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size) || size.QuadPart <= 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > kLargestImage) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
        got != bytes.size()) {
        return std::nullopt;
    }
    return bytes;
}

// Reads the image's bytes with every offset checked against its size.
class Image {
  public:
    explicit Image(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    template <typename T>
    std::optional<T> At(std::uint64_t offset) const {
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    // The file offset of a relative virtual address, through the section table.
    std::optional<std::uint64_t> OffsetOf(std::uint32_t rva) const {
        for (const IMAGE_SECTION_HEADER& section : sections_) {
            const std::uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size) {
                const std::uint64_t inSection = rva - section.VirtualAddress;
                if (inSection >= section.SizeOfRawData) return std::nullopt;
                return section.PointerToRawData + inSection;
            }
        }
        return std::nullopt;
    }

    bool NameAt(std::uint32_t rva, std::string_view name) const {
        const auto offset = OffsetOf(rva);
        if (!offset || *offset > bytes_.size() || bytes_.size() - *offset <= name.size()) {
            return false;
        }
        return std::memcmp(bytes_.data() + *offset, name.data(), name.size()) == 0 &&
               bytes_[*offset + name.size()] == 0;
    }

    std::vector<IMAGE_SECTION_HEADER> sections_;

  private:
    const std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::optional<bool> ExportsName(const std::wstring& file, std::string_view name) {
    const auto bytes = ReadWholeFile(file);
    if (!bytes) return std::nullopt;
    Image image(*bytes);
    const auto dos = image.At<IMAGE_DOS_HEADER>(0);
    if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return std::nullopt;
    const std::uint64_t nt = static_cast<std::uint64_t>(dos->e_lfanew);
    const auto signature = image.At<std::uint32_t>(nt);
    const auto header = image.At<IMAGE_FILE_HEADER>(nt + 4);
    if (!signature || *signature != IMAGE_NT_SIGNATURE || !header) return std::nullopt;
    const std::uint64_t optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
    const auto magic = image.At<std::uint16_t>(optional);
    if (!magic) return std::nullopt;
    std::optional<IMAGE_DATA_DIRECTORY> exports;
    if (*magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        const auto opt = image.At<IMAGE_OPTIONAL_HEADER32>(optional);
        if (!opt || opt->NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return std::nullopt;
        exports = opt->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else if (*magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        const auto opt = image.At<IMAGE_OPTIONAL_HEADER64>(optional);
        if (!opt || opt->NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return std::nullopt;
        exports = opt->DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    } else {
        return std::nullopt;
    }
    // The loader's own limit on sections; a file with more is no DLL it would load, and without
    // a limit each name's look-up below would scan up to 65535 of them.
    constexpr unsigned kMostSections = 96;
    if (header->NumberOfSections > kMostSections) return std::nullopt;
    const std::uint64_t table = optional + header->SizeOfOptionalHeader;
    for (unsigned i = 0; i < header->NumberOfSections; ++i) {
        const auto section =
            image.At<IMAGE_SECTION_HEADER>(table + i * sizeof(IMAGE_SECTION_HEADER));
        if (!section) return std::nullopt;
        image.sections_.push_back(*section);
    }
    if (exports->VirtualAddress == 0 || exports->Size == 0) return false;
    const auto directoryOffset = image.OffsetOf(exports->VirtualAddress);
    if (!directoryOffset) return std::nullopt;
    const auto directory = image.At<IMAGE_EXPORT_DIRECTORY>(*directoryOffset);
    if (!directory) return std::nullopt;
    const auto names = image.OffsetOf(directory->AddressOfNames);
    if (directory->NumberOfNames > 0 && !names) return std::nullopt;
    // Each name takes 4 bytes of the table: more names than the file has room for is no table.
    if (directory->NumberOfNames > bytes->size() / 4) return std::nullopt;
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        const auto nameRva = image.At<std::uint32_t>(*names + 4ull * i);
        if (!nameRva) return std::nullopt;
        if (image.NameAt(*nameRva, name)) return true;
    }
    return false;
}

}  // namespace klv::setup
