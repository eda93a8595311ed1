// The ID page decoder on a page of any bytes (and any length).
#include <cstring>

#include "camera/core/transport/FlashBlock.h"
#include "fuzz_target.h"

KYR_FUZZ_TARGET(id_page) {
    uint8_t id[9];
    std::memset(id, 0xA5, sizeof id);
    const bool found = kyr::flash::IdOfPage(data, size, id);
    FUZZ_CHECK(found == (size >= 10 && data[0] == 'I' && data[1] == 'D'));
    if (found)
        FUZZ_CHECK(std::memcmp(id, data + 2, 8) == 0);
    else
        FUZZ_CHECK(id[0] == 0xA5 && id[7] == 0xA5);
    FUZZ_CHECK(id[8] == 0xA5);  // never more than the 8 bytes of the ID
    return 0;
}
