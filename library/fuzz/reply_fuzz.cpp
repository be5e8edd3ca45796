// Any bytes as the characters the device has sent, read back as the library's callers do: as
// reply lines of a given buffer size and as numbers. The first byte says whether the driver
// ends its lines with a zero and which read comes next (one bit per read), the second the
// line buffer's size, the third how many numbers to ask for; the rest waits in the input ring.
// Every line fits its buffer with its zero, and no read gives more numbers than asked for.
#include "library/fuzz/scripted_session.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    zkfuzz::ScriptedSession session;
    session.device().terminateLines = (data[0] & 1) != 0;
    session.device().input.assign(reinterpret_cast<const char*>(data + 3), size - 3);
    const uint16_t lineSize = data[1];
    const int16_t wanted = static_cast<int16_t>(data[2] % 40);

    for (int read = 0; read < 64 && ZkLineCount(session.hand()) > 0; ++read) {
        if ((data[0] >> (1 + read % 7)) & 1) {
            std::vector<char> line(lineSize + 1u, '\x7F');
            if (ZkGetString(session.hand(), line.data(), lineSize) == ZK_OK &&
                (lineSize == 0 || std::memchr(line.data(), '\0', lineSize) == nullptr))
                std::abort();
            if (line[lineSize] != '\x7F') std::abort();  // written past the buffer
        } else {
            std::array<int32_t, 41> values;
            values.fill(0x5A5A5A5A);
            const ZkStatus count = ZkLongsFromZelk(session.hand(), values.data(), wanted);
            if (count > wanted || values[static_cast<size_t>(wanted)] != 0x5A5A5A5A) std::abort();
        }
    }
    return 0;
}
