// Feeds arbitrary provider replies (status, count, bytes, authenticator) to the library's
// readers on the fake machine. Under AddressSanitizer any read or write past a buffer stops it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dmi/identity_getters.h"
#include "dmi/string_table.h"
#include "dmi/uuid.h"
#include "mcode/bit_tests.h"
#include "mcode/field_getters.h"
#include "mcode/readers.h"
#include "provider/location.h"
#include "provider/provider_call.h"
#include "provider/reply_chain.h"
#include "support/fake_platform.h"

namespace {

using klv::testing::FakePlatform;

// Consumes fuzz input front to back; zeros once it runs out.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }
    std::int32_t Int() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = value << 8 | Byte();
        return static_cast<std::int32_t>(value);
    }
    std::vector<std::uint8_t> Rest() {
        std::vector<std::uint8_t> rest(data_ + used_, data_ + size_);
        used_ = size_;
        return rest;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t mode = input.Byte();
    const std::int32_t reportedCount = input.Int();
    const std::uint8_t reader = input.Byte();
    const std::int32_t asked = (mode & 0x80) ? 0 : static_cast<std::int32_t>(input.Int() & 0x7FF);
    const std::vector<std::uint8_t> reply = input.Rest();

    FakePlatform machine;
    machine.RecordProvider("");
    machine.fail.allocationsAbove = 1 << 20;  // a provider may ask for gigabytes
    machine.InstallProvider(
        klv::testing::kDefaultProviderPath,
        [&](std::uint8_t* challenge, std::uint8_t* authenticator, std::int32_t,
            std::uint8_t* buffer, std::int32_t* count) -> klv::Status {
            const std::int32_t capacity = *count;
            // A provider writes at most its capacity; what it reports is up to the input.
            const std::size_t written =
                std::min<std::size_t>(reply.size(), static_cast<std::size_t>(capacity));
            if (written > 0) std::memcpy(buffer, reply.data(), written);
            *count = (mode & 1) ? reportedCount
                                : static_cast<std::int32_t>(std::min<std::size_t>(written, 0x7FFF));
            if (mode & 2) {
                // Sign it properly, as far as the buffer goes, so the copy-out path is reached.
                std::uint8_t copy[8];
                std::memcpy(copy, challenge, 8);
                std::memcpy(authenticator, challenge, 8);
                const std::int32_t covered = std::clamp(*count, 0, capacity);
                klv::RunReplyChain(buffer, (static_cast<std::size_t>(covered) + 7) / 8,
                                   klv::testing::kTestProviderKey.data(), copy, authenticator);
            } else {
                std::memset(authenticator, mode, 8);
            }
            return (mode & 4) ? 52 : 0;
        });

    // Caller buffers are exactly as large as each call is told, so ASan sees any overrun.
    switch (reader % 10) {
        case 0: {
            std::vector<std::uint8_t> destination(static_cast<std::size_t>(asked));
            std::int32_t count = asked;
            klv::ReadProviderItem(machine, 0, asked == 0 ? nullptr : destination.data(), &count);
            break;
        }
        case 1: {
            klv::DMIStringTable table;
            klv::ReadDMI(machine, table.data());
            break;
        }
        case 2: {
            const std::int32_t capacity = asked % 200;
            std::vector<klv::Unit> text(static_cast<std::size_t>(capacity) + 1);
            klv::GetManufacture(machine, text.data(), capacity);
            break;
        }
        case 3: {
            std::vector<klv::Unit> text(static_cast<std::size_t>(asked));
            klv::GetUUID(machine, asked == 0 ? nullptr : text.data(), asked);
            break;
        }
        case 4: {
            // The exported readers' caller gives room for the delivered count, at most 1024.
            std::vector<klv::Unit> text(1024);
            std::int32_t size = asked;
            klv::ReadClearMcode(machine, text.data(), &size);
            break;
        }
        case 5: {
            const std::int32_t capacity = asked % 40;
            std::vector<klv::Unit> text(static_cast<std::size_t>(capacity));
            klv::GetDecryptedSWMcode(machine, text.data(), capacity);
            klv::GetEncryptedMcode(machine, text.data(), capacity);
            break;
        }
        case 6: {
            const std::int32_t bits[] = {0, 47, 48, 79, asked % 100};
            klv::CheckMCodeSequence(machine, bits, 5);
            break;
        }
        case 7: {
            // McodeOn on the reply itself as text, with the bit number the input gives.
            std::vector<klv::Unit> text(reply.begin(), reply.end());
            text.push_back(u'\0');
            klv::McodeOn(machine, static_cast<std::int8_t>(reportedCount), text.data());
            break;
        }
        case 8: {
            // The reply's bytes as the recorded location value, of any type and length.
            machine.SetValue("SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs", "vemora.dll",
                             static_cast<std::uint32_t>(mode), reply);
            std::vector<klv::Unit> path(256);
            klv::GetVemoraReg(machine, path.data());
            klv::SetupVemoraLib(machine);
            break;
        }
        case 9: {
            // The reply's bytes as the folder given to SetupOstraVemoraLib.
            std::vector<klv::Unit> folder(reply.size() / 2 + 1, u'\0');
            if (reply.size() >= 2) std::memcpy(folder.data(), reply.data(), reply.size() / 2 * 2);
            machine.DeleteValue("SOFTWARE\\Tavrin Corporation\\Shared Info\\Shared DLLs",
                                "vemora.dll");
            klv::SetupOstraVemoraLib(machine, folder.data());
            break;
        }
    }
    return 0;
}
