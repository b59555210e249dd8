#include "des/reply_chain.h"

#include <cstddef>

#include "des/des.h"
#include "klvdmi/secret_bytes.h"

namespace klv {

void RunReplyChain(const std::uint8_t* reply, std::size_t blocks, const std::uint8_t providerKey[8],
                   const std::uint8_t challenge[8], std::uint8_t state[8]) {
    const DesTables& tables = DesInit();

    // The second and third keys are the same for every block, so their schedules are set once;
    // only the reply block's own key changes from block to block.
    DesKeySchedule providerSchedule;
    DesKeySchedule challengeSchedule;
    DesKeySchedule blockSchedule;
    DesSetKey(providerSchedule, providerKey);
    DesSetKey(challengeSchedule, challenge);

    for (std::size_t i = 0; i < blocks; ++i) {
        DesSetKey(blockSchedule, reply + 8 * i);
        DesEncryptBlock(tables, blockSchedule, state);
        DesEncryptBlock(tables, providerSchedule, state);
        DesEncryptBlock(tables, challengeSchedule, state);
    }
    // The shared key can be rebuilt from its schedule: leave none of it on the stack.
    WipeSecret(&providerSchedule, sizeof providerSchedule);
}

}  // namespace klv
