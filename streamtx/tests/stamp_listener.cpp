// A listener of streamtx for the stamp tests: a unicast client that shakes
// hands and acknowledges as a player does, or a member of a multicast group,
// run where the sender is (a private network for the group). It writes each
// chunk it hears to a file: when the sender was last let go (unicast: the
// acknowledgement before the header; 0 for the group), when the header had
// come (both CLOCK_REALTIME ns), the header and the body.
//
//   streamtx_stamp_listener --unicast PORT | --group ADDR:PORT  CHUNKS OUT
//
// CHUNKS 0: until the sender ends (unicast) or is silent for 3 s.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "pcm_playfunc.h"

namespace {

int64_t Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Exactly n bytes, or false at the end, an error or 3 s of silence.
bool RecvAll(int fd, unsigned char *out, size_t n)
{
    while (n > 0) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        ssize_t got = recv(fd, out, n, 0);
        if (got <= 0)
            return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool Ack(int fd)
{
    const unsigned char ready = CTRL_READY;
    return send(fd, &ready, 1, MSG_NOSIGNAL) == 1;
}

struct Record {
    int64_t releasedNs;
    int64_t receivedNs;
    unsigned char header[CHUNK_HEADER_SIZE];
    std::vector<unsigned char> body;
};

void Write(FILE *out, const Record &r)
{
    uint32_t size = static_cast<uint32_t>(r.body.size());
    fwrite(&r.releasedNs, sizeof(r.releasedNs), 1, out);
    fwrite(&r.receivedNs, sizeof(r.receivedNs), 1, out);
    fwrite(r.header, 1, sizeof(r.header), out);
    fwrite(&size, sizeof(size), 1, out);
    fwrite(r.body.data(), 1, r.body.size(), out);
}

int Unicast(int port, long chunks, FILE *out)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        fprintf(stderr, "cannot connect to port %d: %s\n", port, strerror(errno));
        return 1;
    }
    unsigned char greeting[128];
    unsigned char hello[HOSTNAME_MSG_SIZE] = "hostName:stamp-listener";
    unsigned char info[PLAY_INFO_SIZE];
    if (recv(fd, greeting, sizeof(greeting), 0) <= 0 || send(fd, hello, sizeof(hello), MSG_NOSIGNAL) <= 0 ||
        !RecvAll(fd, info, sizeof(info))) {
        fprintf(stderr, "handshake failed\n");
        return 1;
    }
    PlayInfo play;
    ReadPlayInfo(info, &play);
    unsigned char enc[ENC_INFO_SIZE];
    if (play.chunkSize == 0 && !RecvAll(fd, enc, sizeof(enc))) {
        fprintf(stderr, "no encode information\n");
        return 1;
    }
    fprintf(stderr, "connected\n");
    Record r;
    r.releasedNs = Now();
    if (!Ack(fd))
        return 1;
    for (long n = 0; chunks == 0 || n < chunks; ++n) {
        if (!RecvAll(fd, r.header, sizeof(r.header)))
            break;
        r.receivedNs = Now();
        ChunkHeader h;
        ReadChunkHeader(r.header, &h);
        r.body.resize(static_cast<size_t>(std::max<int16_t>(0, h.bodyLength)));
        if (!Ack(fd) || !RecvAll(fd, r.body.data(), r.body.size()))
            break;
        Write(out, r);
        r.releasedNs = Now();
        if (!Ack(fd))
            break;
    }
    close(fd);
    return 0;
}

int Group(const std::string &target, long chunks, FILE *out)
{
    size_t colon = target.rfind(':');
    if (colon == std::string::npos)
        return 2;
    std::string group = target.substr(0, colon);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(target.c_str() + colon + 1)));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreq join{};
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        inet_pton(AF_INET, group.c_str(), &join.imr_multiaddr) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof(join)) != 0) {
        fprintf(stderr, "cannot join %s: %s\n", target.c_str(), strerror(errno));
        return 1;
    }
    fprintf(stderr, "joined\n");
    // Header and body come as two datagrams each.
    Record r;
    r.releasedNs = 0;
    std::vector<unsigned char> datagram(65536);
    for (long n = 0; chunks == 0 || n < chunks; ++n) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            break;
        ssize_t got = recv(fd, r.header, sizeof(r.header), MSG_TRUNC);
        r.receivedNs = Now();
        if (got != CHUNK_HEADER_SIZE) {
            fprintf(stderr, "chunk %ld: a header of %zd bytes\n", n, got);
            return 1;
        }
        if (poll(&p, 1, 3000) <= 0)
            break;
        got = recv(fd, datagram.data(), datagram.size(), 0);
        if (got < 0)
            break;
        r.body.assign(datagram.begin(), datagram.begin() + got);
        Write(out, r);
    }
    close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: streamtx_stamp_listener --unicast PORT | --group ADDR:PORT  CHUNKS OUT\n");
        return 2;
    }
    std::string mode = argv[1];
    long chunks = atol(argv[3]);
    FILE *out = fopen(argv[4], "wb");
    if (out == nullptr) {
        fprintf(stderr, "cannot write %s: %s\n", argv[4], strerror(errno));
        return 1;
    }
    int status = mode == "--unicast" ? Unicast(atoi(argv[2]), chunks, out)
                 : mode == "--group" ? Group(argv[2], chunks, out)
                                     : 2;
    fprintf(stderr, "heard the end\n");
    return fclose(out) == 0 ? status : 1;
}
