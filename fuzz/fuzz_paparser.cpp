// Supervisor command decoder: every command number with any payload. The
// input is a run of records (cmd lo, cmd hi, length lo, length hi, data);
// each becomes one packet whose length field matches its data, as the packet
// cutter guarantees.
#include "paparser.h"
#include "qtfuzzsupport.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::qtApp();
    PAparser parser;
    size_t pos = 0;
    while (pos + 4 <= size) {
        const size_t wanted = data[pos + 2] | (data[pos + 3] << 8);
        const size_t take = std::min(wanted, size - pos - 4);
        QByteArray packet(reinterpret_cast<const char *>(data + pos), 2);
        packet.append(char(take & 0xff)).append(char(take >> 8));
        packet.append(reinterpret_cast<const char *>(data + pos + 4), int(take));
        parser.parseBySupervisor(packet);
        pos += 4 + take;
    }
    return 0;
}
